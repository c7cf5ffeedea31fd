/*
 * Appends typed values to an owned byte buffer in the layout TypedValueReader reads: a type byte,
 * then a little-endian length or value, then any payload. Callers write the signature first and
 * read the result through Bytes.
 */
#include "core/typed_value_writer.h"

#include <limits>
#include <stdexcept>

#include "platform/base/code_page.h"

namespace qm::core {

void TypedValueWriter::WriteLittleEndian(std::uint32_t value, int byteCount) {
  // The lowest byte goes first, and only the low byteCount bytes of the value are kept.
  for (int i = 0; i < byteCount; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void TypedValueWriter::WriteSignature() {
  bytes_.insert(bytes_.end(), kStreamSignature, kStreamSignature + 4);
}

void TypedValueWriter::WriteInteger(std::int32_t value) {
  // Examples: 100 is written as Int8 in two bytes, 300 as Int16, and 70000 as Int32. -1 goes out
  // as Int8 0xFF and reads back as -1.
  if (value >= std::numeric_limits<std::int8_t>::min() &&
      value <= std::numeric_limits<std::int8_t>::max()) {
    bytes_.push_back(static_cast<std::uint8_t>(ValueType::Int8));
    WriteLittleEndian(static_cast<std::uint32_t>(value), 1);
  } else if (value >= std::numeric_limits<std::int16_t>::min() &&
             value <= std::numeric_limits<std::int16_t>::max()) {
    bytes_.push_back(static_cast<std::uint8_t>(ValueType::Int16));
    WriteLittleEndian(static_cast<std::uint32_t>(value), 2);
  } else {
    bytes_.push_back(static_cast<std::uint8_t>(ValueType::Int32));
    WriteLittleEndian(static_cast<std::uint32_t>(value), 4);
  }
}

void TypedValueWriter::WriteText(std::string_view text, TextForm form) {
  if (form == TextForm::Automatic) form = text.size() <= 255 ? TextForm::Short : TextForm::Long;
  switch (form) {
    case TextForm::Short:
      // A forced short form has only one length byte, so it cannot hold a length over 255 and
      // throws instead of truncating.
      if (text.size() > 255) throw std::length_error("short text longer than 255 bytes");
      bytes_.push_back(static_cast<std::uint8_t>(ValueType::ShortText));
      WriteLittleEndian(static_cast<std::uint32_t>(text.size()), 1);
      bytes_.insert(bytes_.end(), text.begin(), text.end());
      break;
    case TextForm::Long:
      bytes_.push_back(static_cast<std::uint8_t>(ValueType::LongText));
      WriteLittleEndian(static_cast<std::uint32_t>(text.size()), 4);
      bytes_.insert(bytes_.end(), text.begin(), text.end());
      break;
    case TextForm::Wide: {
      const std::u16string wide = platform::AnsiToWide(text);
      bytes_.push_back(static_cast<std::uint8_t>(ValueType::WideText));
      // The length counts UTF-16 units, not bytes, which matches the reader's units * 2.
      WriteLittleEndian(static_cast<std::uint32_t>(wide.size()), 4);
      for (const char16_t unit : wide) WriteLittleEndian(unit, 2);
      break;
    }
    case TextForm::Utf8: {
      const std::string utf8 = platform::AnsiToUtf8(text);
      bytes_.push_back(static_cast<std::uint8_t>(ValueType::Utf8Text));
      WriteLittleEndian(static_cast<std::uint32_t>(utf8.size()), 4);
      bytes_.insert(bytes_.end(), utf8.begin(), utf8.end());
      break;
    }
    // This case is never reached, because Automatic is replaced before the switch.
    case TextForm::Automatic:
      break;
  }
}

}  // namespace qm::core
