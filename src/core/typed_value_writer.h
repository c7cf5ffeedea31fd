#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/typed_value_reader.h"

// Writes the typed-value stream that TypedValueReader reads. Used by the
// definitions compiler and by tests that need databases of every shape.
namespace qm::core {

// How a text is stored. Automatic picks the short form up to 255 bytes and the
// long form above, as the stream's usual writer does.
enum class TextForm { Automatic, Short, Long, Wide, Utf8 };

class TypedValueWriter {
 public:
  void WriteSignature();
  // Smallest integer type that holds the value.
  void WriteInteger(std::int32_t value);
  // text is Windows-1252; the wide and UTF-8 forms convert it.
  void WriteText(std::string_view text, TextForm form = TextForm::Automatic);
  // For fixtures that need a byte the writer would never produce.
  void WriteRawByte(std::uint8_t byte) { bytes_.push_back(byte); }

  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  void WriteLittleEndian(std::uint32_t value, int byteCount);

  std::vector<std::uint8_t> bytes_;
};

}  // namespace qm::core
