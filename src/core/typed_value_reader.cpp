/*
 * Decodes the typed-value stream over a borrowed byte span, keeping a moving position. Every read
 * goes through Take, which bounds-checks the request and advances the position. The integer and
 * text readers dispatch on a leading type byte and throw EReadError on an unknown type or a short
 * stream.
 */
#include "core/typed_value_reader.h"

#include <cstring>

#include "platform/base/code_page.h"

namespace qm::core {
namespace {

constexpr char kInvalidStreamFormat[] = "Invalid stream format";
constexpr char kInvalidPropertyValue[] = "Invalid property value";
constexpr char kStreamReadError[] = "Stream read error";

std::uint32_t LittleEndian(std::span<const std::uint8_t> bytes) {
  std::uint32_t value = 0;
  // The last byte is shifted in first, so the bytes {0x34, 0x12} give 0x1234.
  for (std::size_t i = bytes.size(); i-- > 0;) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace

std::span<const std::uint8_t> TypedValueReader::Take(std::size_t count) {
  // Lengths come from the file: check them against what is left before use.
  if (count > bytes_.size() - position_) throw EReadError(kStreamReadError);
  const auto taken = bytes_.subspan(position_, count);
  position_ += count;
  return taken;
}

std::uint32_t TypedValueReader::TakeLength() {
  return LittleEndian(Take(4));
}

void TypedValueReader::ReadSignature() {
  if (bytes_.size() - position_ < 4 ||
      std::memcmp(bytes_.data() + position_, kStreamSignature, 4) != 0) {
    throw EReadError(kInvalidStreamFormat);
  }
  position_ += 4;
}

std::int32_t TypedValueReader::ReadInteger() {
  switch (static_cast<ValueType>(Take(1)[0])) {
    case ValueType::Int8:
      // The casts sign-extend: an Int8 byte 0xFF reads as -1, and so does an Int16 0xFFFF.
      return static_cast<std::int8_t>(Take(1)[0]);
    case ValueType::Int16:
      return static_cast<std::int16_t>(LittleEndian(Take(2)));
    case ValueType::Int32:
      return static_cast<std::int32_t>(LittleEndian(Take(4)));
    default:
      throw EReadError(kInvalidPropertyValue);
  }
}

std::string TypedValueReader::ReadText() {
  std::string scratch;
  const std::string_view text = ReadTextView(scratch);
  // A converted text already lives in scratch and is moved out; an 8-bit text views the stream and
  // is copied.
  return text.data() == scratch.data() ? std::move(scratch) : std::string(text);
}

std::string_view TypedValueReader::ReadTextView(std::string& scratch) {
  const auto asText = [](std::span<const std::uint8_t> bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  switch (static_cast<ValueType>(Take(1)[0])) {
    case ValueType::ShortText:
      return asText(Take(Take(1)[0]));
    case ValueType::LongText:
      return asText(Take(TakeLength()));
    case ValueType::WideText: {
      const std::uint32_t units = TakeLength();
      // The unit count is checked before allocating, so a huge count fails without reserving
      // memory; the size_t product below cannot overflow.
      if (units > (bytes_.size() - position_) / 2) throw EReadError(kStreamReadError);
      const auto bytes = Take(std::size_t{units} * 2);
      std::u16string wide(units, u'\0');
      for (std::size_t i = 0; i < units; ++i) {
        wide[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
      }
      scratch = platform::WideToAnsi(wide);
      return scratch;
    }
    case ValueType::Utf8Text:
      scratch = platform::Utf8ToAnsi(asText(Take(TakeLength())));
      return scratch;
    default:
      throw EReadError(kInvalidPropertyValue);
  }
}

}  // namespace qm::core
