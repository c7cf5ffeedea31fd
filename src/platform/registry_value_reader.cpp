/*
 * Reads registry values as text, in an 8-bit and a 16-bit form, and reads plain REG_DWORD numbers.
 * Each text reader gets the raw bytes through QueryValue, turns them into characters of its own
 * width, and then passes both bytes and characters to TextOfValue, which chooses how to render
 * them by the value's type. The width only changes three things: the query call, the expansion
 * call, and how a number becomes text. Any failure leaves the output empty or zero.
 */
#include "platform/registry_value_reader.h"

#include <algorithm>
#include <vector>

#include "platform/base/code_page.h"
#include "platform/base/utf16_bytes.h"
#include "platform/os/environment.h"
#include "platform/os/win32_errors.h"

namespace qm::platform {
namespace {

// First buffer sizes: most values fit, so one query is the common case.
constexpr std::uint32_t kFirstBufferSize = 256;
constexpr std::uint32_t kFirstBufferSizeW = 382;

// The registry's type code and the bytes it returned, trimmed to the size the last query reported.
struct RawValue {
  std::uint32_t Type = 0;
  std::vector<std::uint8_t> Data;
};

// Queries into the first buffer and, when the value is larger, once more into
// a buffer of the size the registry reports.
template <typename Query>
bool QueryValue(std::uint32_t firstSize, Query query, RawValue& value) {
  // Each attempt starts from a zeroed buffer of the offered size. The query writes the data's size
  // back into `size`, so after ERROR_MORE_DATA the second buffer is exactly as large as the value
  // reported. If the value grows between the two queries, the second call does not succeed and the
  // result is false.
  value.Data.assign(firstSize, 0);
  std::uint32_t size = firstSize;
  std::uint32_t rc = query(&value.Type, value.Data.data(), &size);
  if (rc == os::ERROR_MORE_DATA) {
    value.Data.assign(size, 0);
    rc = query(&value.Type, value.Data.data(), &size);
  }
  if (rc != os::ERROR_SUCCESS) return false;
  // The min stops the vector from growing past what was allocated. For example, a 10-byte value
  // read into the 256-byte first buffer leaves Data with 10 bytes.
  value.Data.resize(std::min<std::size_t>(size, value.Data.size()));
  return true;
}

// The four bytes of a REG_DWORD as the signed number it holds.
bool DwordOf(const std::vector<std::uint8_t>& data, std::int32_t& number) {
  // Only the first four bytes count; any further bytes are ignored. For example, bytes FF FF FF FF
  // give bits 0xFFFFFFFF and the number -1.
  if (data.size() < 4) return false;
  const std::uint32_t bits =
      static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
      static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
  number = static_cast<std::int32_t>(bits);
  return true;
}

template <typename Text>
Text UpToZero(const Text& text) {
  // With no zero present, find returns npos and substr keeps the whole text.
  return text.substr(0, text.find(typename Text::value_type{0}));
}

template <typename Text>
Text Replaced(Text text, typename Text::value_type from, typename Text::value_type to) {
  std::replace(text.begin(), text.end(), from, to);
  return text;
}

// The text of a value whose characters are already decoded; false for a
// REG_DWORD too short to hold its number.
template <typename Text, typename ExpandFn, typename NumberFn>
bool TextOfValue(std::uint32_t type, const std::vector<std::uint8_t>& data, const Text& chars,
                 bool raw, ExpandFn expand, NumberFn numberText, Text& text) {
  using Char = typename Text::value_type;
  // Any type not listed gives an empty text and still counts as success.
  switch (type) {
    case os::REG_DWORD: {
      std::int32_t number = 0;
      if (!DwordOf(data, number)) return false;
      text = numberText(number);
      return true;
    }
    case os::REG_SZ:
      text = UpToZero(chars);
      return true;
    case os::REG_EXPAND_SZ:
      text = expand(UpToZero(chars));
      return true;
    case os::REG_MULTI_SZ:
      // Every zero becomes a CR, terminators included, so "a\0b\0\0" becomes "a\rb\r\r".
      text = Replaced(chars, Char{0}, Char{'\r'});
      return true;
    case os::REG_BINARY:
      text = raw ? UpToZero(chars) : Replaced(chars, Char{0}, Char{' '});
      return true;
    default:
      text.clear();
      return true;
  }
}

}  // namespace

bool ReadRegValueText(os::HKEY key, std::string_view name, bool raw, std::string& text) {
  text.clear();
  RawValue value;
  const auto query = [&](std::uint32_t* type, std::uint8_t* data, std::uint32_t* size) {
    return os::RegQueryValueExA(key, name, type, data, size);
  };
  if (!QueryValue(kFirstBufferSize, query, value)) return false;
  // Each byte becomes one 8-bit character.
  const std::string chars(value.Data.begin(), value.Data.end());
  const auto expand = [](const std::string& source) {
    // Expansion happens in 16 bits: the text is widened, expanded and then narrowed back.
    return WideToAnsi(os::ExpandEnvironmentStringsW(AnsiToWide(source)));
  };
  const auto numberText = [](std::int32_t number) { return std::to_string(number); };
  if (!TextOfValue(value.Type, value.Data, chars, raw, expand, numberText, text)) {
    text.clear();
    return false;
  }
  return true;
}

bool ReadRegValueTextW(os::HKEY key, std::u16string_view name, bool raw, std::u16string& text) {
  text.clear();
  RawValue value;
  const auto query = [&](std::uint32_t* type, std::uint8_t* data, std::uint32_t* size) {
    return os::RegQueryValueExW(key, name, type, data, size);
  };
  if (!QueryValue(kFirstBufferSizeW, query, value)) return false;
  // An odd last byte is not a character.
  const std::u16string chars = Utf16FromLeBytes(value.Data.data(), value.Data.size());
  const auto expand = [](const std::u16string& source) {
    return os::ExpandEnvironmentStringsW(source);
  };
  // The decimal digits are built in 8 bits and then widened.
  const auto numberText = [](std::int32_t number) { return AnsiToWide(std::to_string(number)); };
  if (!TextOfValue(value.Type, value.Data, chars, raw, expand, numberText, text)) {
    text.clear();
    return false;
  }
  return true;
}

bool ReadRegDword(os::HKEY key, std::string_view name, std::uint32_t& number) {
  number = 0;
  std::uint32_t type = 0;
  // The buffer holds exactly four bytes. A larger value makes the query fail with more data, and a
  // smaller one fails the size check below, so true comes only from four bytes of type REG_DWORD.
  // The signed number is reinterpreted, so -1 comes back as 4294967295.
  std::vector<std::uint8_t> data(4);
  std::uint32_t size = 4;
  if (os::RegQueryValueExA(key, name, &type, data.data(), &size) != os::ERROR_SUCCESS) {
    return false;
  }
  std::int32_t value = 0;
  if (type != os::REG_DWORD || size != 4 || !DwordOf(data, value)) return false;
  number = static_cast<std::uint32_t>(value);
  return true;
}

}  // namespace qm::platform
