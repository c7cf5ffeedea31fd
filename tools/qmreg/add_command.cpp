// qmreg add: creates a key, and sets a value in it when one is named.
#include <array>
#include <cstdint>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/ascii_case.h"
#include "platform/base/code_page.h"
#include "platform/base/text_chars.h"
#include "platform/base/utf16_bytes.h"
#include "platform/os/win32_errors.h"
#include "tools/qmreg/command_line.h"
#include "tools/qmreg/commands.h"
#include "tools/qmreg/registry_values.h"

namespace qm::qmreg {
namespace {

// The names /t accepts; TypeFromName compares them against the upper-cased argument, so their
// spelling here must stay upper case.
constexpr std::array<std::pair<std::string_view, std::uint32_t>, 7> kTypes{{
    {"REG_SZ", os::REG_SZ},
    {"REG_EXPAND_SZ", os::REG_EXPAND_SZ},
    {"REG_MULTI_SZ", os::REG_MULTI_SZ},
    {"REG_DWORD", os::REG_DWORD},
    {"REG_QWORD", os::REG_QWORD},
    {"REG_BINARY", os::REG_BINARY},
    {"REG_NONE", os::REG_NONE},
}};

// Only ASCII letters are upper-cased, so "reg_dword" matches REG_DWORD; an unknown name gives
// nothing, which RunAdd reports as invalid syntax.
std::optional<std::uint32_t> TypeFromName(std::string_view name) {
  const std::string upper = platform::AsciiUpCase(std::string(name));
  for (const auto& [typeName, type] : kTypes) {
    if (typeName == upper) return type;
  }
  return std::nullopt;
}

// Decimal, or hexadecimal after "0x"; nothing when it is not a number or
// does not fit `limit`.
std::optional<std::uint64_t> ParseNumber(std::string_view text, std::uint64_t limit) {
  unsigned base = 10;
  // The prefix counts only when a digit follows, so "0x" on its own is read in base 10 instead of
  // becoming an empty hexadecimal number.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // Empty text is rejected, so "/d" with an empty string never becomes zero.
  if (text.empty()) return std::nullopt;
  std::uint64_t number = 0;
  for (const char c : text) {
    const int digit = platform::HexDigitValue(c);
    // Hexadecimal letters are refused in base 10, so "1A" without "0x" fails.
    if (digit < 0 || static_cast<unsigned>(digit) >= base) return std::nullopt;
    // This keeps number * base + digit at or below limit without overflowing. With limit
    // 4294967295, number 429496729 and base 10, digit 5 passes because (4294967295 - 5) / 10 =
    // 429496729, while digit 6 fails because (4294967295 - 6) / 10 = 429496728.
    if (number > (limit - static_cast<unsigned>(digit)) / base) return std::nullopt;
    number = number * base + static_cast<unsigned>(digit);
  }
  return number;
}

// Lowest byte first, as the registry keeps DWORD and QWORD data: 0x12345678 with size 4 gives 78
// 56 34 12. Bits above size * 8 are dropped, and ParseNumber's limit keeps them zero for
// REG_DWORD.
void AppendLittleEndian(std::vector<std::uint8_t>& bytes, std::uint64_t number, int size) {
  for (int i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(number >> (8 * i)));
}

// The strings of a REG_MULTI_SZ argument, split at `separator`.
std::optional<std::vector<std::u16string>> SplitStrings(std::u16string_view data,
                                                        std::u16string_view separator) {
  std::vector<std::u16string> strings;
  // Empty DATA is an empty list, which EncodeData stores as the two closing zero bytes alone.
  if (data.empty()) return strings;
  for (;;) {
    // The piece after the last separator is taken when find gives npos. With the default
    // two-character separator, "a\0b" gives "a" and "b".
    const std::size_t at = data.find(separator);
    strings.emplace_back(data.substr(0, at));
    if (at == std::u16string_view::npos) break;
    data.remove_prefix(at + separator.size());
  }
  // A separator at the very end ends the list; an empty string inside it
  // would end the list early for every reader.
  if (strings.back().empty()) strings.pop_back();
  // An empty string left anywhere else, as in "a\0\0b", rejects the whole argument. "a\0" passes,
  // because its trailing empty piece was removed above.
  for (const std::u16string& text : strings) {
    if (text.empty()) return std::nullopt;
  }
  return strings;
}

// The bytes the registry keeps for DATA given as `type`; false, with the
// reason, when DATA does not fit the type.
bool EncodeData(std::uint32_t type, const std::optional<std::string>& data,
                std::u16string_view separator, std::vector<std::uint8_t>& bytes,
                std::string& error) {
  // Without /d the text is empty, but REG_NONE and the number types still check `data` itself to
  // tell a missing DATA from an empty one.
  const std::string text = data.value_or("");
  switch (type) {
    case os::REG_SZ:
    case os::REG_EXPAND_SZ:
      bytes = platform::Utf16LeBytes(platform::Utf8ToWide(text), true);
      return true;
    case os::REG_NONE:
      // REG_NONE without /d leaves `bytes` empty, so the value is set with zero bytes of data.
      if (data) bytes = platform::Utf16LeBytes(platform::Utf8ToWide(text), true);
      return true;
    case os::REG_MULTI_SZ: {
      const auto strings = SplitStrings(platform::Utf8ToWide(text), separator);
      if (!strings) {
        error = "REG_MULTI_SZ data cannot hold an empty string.";
        return false;
      }
      for (const std::u16string& one : *strings) {
        const std::vector<std::uint8_t> encoded = platform::Utf16LeBytes(one, true);
        bytes.insert(bytes.end(), encoded.begin(), encoded.end());
      }
      // Two more zero bytes, one UTF-16 unit, follow the last string and close the list.
      bytes.insert(bytes.end(), {0, 0});
      return true;
    }
    case os::REG_DWORD:
    case os::REG_QWORD: {
      const bool dword = type == os::REG_DWORD;
      const std::uint64_t limit = dword ? std::numeric_limits<std::uint32_t>::max()
                                        : std::numeric_limits<std::uint64_t>::max();
      // Without /d the number is 0. With /d it must parse within 32 bits for REG_DWORD or 64 bits
      // for REG_QWORD.
      const auto number = data ? ParseNumber(text, limit) : std::optional<std::uint64_t>(0);
      if (!number) {
        error = std::string("The data for ") + (dword ? "REG_DWORD" : "REG_QWORD") +
                " must be a decimal or 0x hexadecimal number of at most " + (dword ? "32" : "64") +
                " bits.";
        return false;
      }
      AppendLittleEndian(bytes, *number, dword ? 4 : 8);
      return true;
    }
    case os::REG_BINARY:
      // Checking for an even length first means text[i + 1] below always exists. Empty DATA passes
      // and gives no bytes.
      if (text.size() % 2 != 0) {
        error = "The data for REG_BINARY must be an even number of hexadecimal digits.";
        return false;
      }
      for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = platform::HexDigitValue(text[i]);
        const int low = platform::HexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) {
          error = "The data for REG_BINARY must be an even number of hexadecimal digits.";
          return false;
        }
        // Each pair is high digit then low digit, so "0A" stores the byte 10.
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
      }
      return true;
    default:
      return false;
  }
}

}  // namespace

// Validates everything and encodes DATA before it touches the registry, so bad arguments fail
// without creating the key. It then asks before overwriting, creates the key, and sets the value
// only when a value option was given.
int RunAdd(const std::vector<std::string>& words) {
  CommandArguments arguments;
  if (!ParseCommandArguments(
          words, {{"v", true}, {"ve", false}, {"t", true}, {"s", true}, {"d", true}, {"f", false}},
          arguments)) {
    return InvalidSyntax(kAddUsage);
  }
  if (arguments.HelpAsked) {
    std::cout << kAddUsage << "\n";
    return kExitSuccess;
  }
  // Exactly one key must be named, and /v and /ve cannot both be given.
  if (arguments.Positionals.size() != 1 || (arguments.Has("v") && arguments.Has("ve"))) {
    return InvalidSyntax(kAddUsage);
  }
  KeyName keyName;
  if (!ParseKeyName(arguments.Positionals[0], false, keyName)) return Fail("Invalid key name.");

  const std::optional<std::uint32_t> type =
      arguments.Has("t") ? TypeFromName(arguments.Value("t")) : os::REG_SZ;
  if (!type) return InvalidSyntax(kAddUsage);
  // The default separator is the two characters backslash and zero. A /s separator must be a
  // single character and is accepted only with REG_MULTI_SZ.
  std::u16string separator = u"\\0";
  if (arguments.Has("s")) {
    separator = platform::Utf8ToWide(arguments.Value("s"));
    if (*type != os::REG_MULTI_SZ || separator.size() != 1) return InvalidSyntax(kAddUsage);
  }
  const std::optional<std::string> data =
      arguments.Has("d") ? std::optional<std::string>(arguments.Value("d")) : std::nullopt;
  // As with reg.exe, a type or data without a value name sets the default value.
  const bool setsValue =
      arguments.Has("v") || arguments.Has("ve") || arguments.Has("t") || arguments.Has("d");
  // An empty name, from /ve or from no /v at all, addresses the default value.
  const std::u16string valueName =
      arguments.Has("v") ? platform::Utf8ToWide(arguments.Value("v")) : std::u16string();
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (setsValue && !EncodeData(*type, data, separator, bytes, error)) return Fail(error);

  // The question is asked only when the key can be opened and the value already exists. A "no"
  // ends with Canceled, which still exits with success.
  if (setsValue && !arguments.Has("f")) {
    OpenKey existing;
    RegValue value;
    if (existing.Open(keyName.Root, keyName.Path, os::KEY_QUERY_VALUE) == os::ERROR_SUCCESS &&
        QueryValue(existing.Handle(), valueName, value) == os::ERROR_SUCCESS &&
        !Confirm("Value " + ValueDisplayName(valueName) + " exists, overwrite(Yes/No)?")) {
      return Canceled();
    }
  }

  OpenKey key;
  // This runs even when no value is set, so "qmreg add KEY" on its own just makes the key.
  if (const std::uint32_t result =
          key.Create(keyName.Root, keyName.Path, os::KEY_QUERY_VALUE | os::KEY_SET_VALUE);
      result != os::ERROR_SUCCESS) {
    return FailRegistry(result);
  }
  if (setsValue) {
    const std::uint32_t result = os::RegSetValueExW(key.Handle(), valueName, *type, bytes.data(),
                                                    static_cast<std::uint32_t>(bytes.size()));
    if (result != os::ERROR_SUCCESS) return FailRegistry(result);
  }
  return Succeed();
}

}  // namespace qm::qmreg
