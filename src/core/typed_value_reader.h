#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

// Reads the typed-value stream of the definitions database: a four-byte
// signature, then values that each start with a type byte. Only integers and
// texts occur. Errors carry the texts the program logs and shows.
namespace qm::core {

// A read failure: "Invalid stream format", "Invalid property value" or
// "Stream read error".
class EReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class ValueType : std::uint8_t {
  Int8 = 2,
  Int16 = 3,
  Int32 = 4,
  ShortText = 6,
  LongText = 12,
  WideText = 18,
  Utf8Text = 20,
};

inline constexpr char kStreamSignature[] = "TPF0";

class TypedValueReader {
 public:
  explicit TypedValueReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  void Rewind() { position_ = 0; }
  std::size_t Position() const { return position_; }

  // Throws "Invalid stream format" unless the next four bytes are "TPF0".
  void ReadSignature();
  // Accepts the three integer types; yields a signed 32-bit value.
  std::int32_t ReadInteger();
  // Accepts the four text types; the result is Windows-1252 text, wide and
  // UTF-8 forms converted ("?" for characters the code page lacks).
  std::string ReadText();
  // The same without a copy where the stream holds 8-bit text: the answer
  // views the stream, or `scratch` where a wide or UTF-8 form was converted.
  std::string_view ReadTextView(std::string& scratch);

 private:
  std::span<const std::uint8_t> Take(std::size_t count);
  std::uint32_t TakeLength();

  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

}  // namespace qm::core
