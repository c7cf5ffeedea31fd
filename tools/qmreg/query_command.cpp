// qmreg query: a key's values and subkeys in reg.exe's layout.
#include <fmt/format.h>

#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/code_page.h"
#include "platform/base/utf16_bytes.h"
#include "platform/base/wide_paths.h"
#include "platform/os/win32_errors.h"
#include "platform/registry_names.h"
#include "tools/qmreg/command_line.h"
#include "tools/qmreg/commands.h"
#include "tools/qmreg/registry_values.h"

namespace qm::qmreg {
namespace {

// Windows keeps key paths to 512 levels; a link loop stops here as well.
constexpr int kMaxDepth = 512;

// Each byte becomes two upper-case hex digits, so {0x0A, 0xFF} gives "0AFF".
std::string HexBytes(const std::vector<std::uint8_t>& data) {
  std::string text;
  text.reserve(data.size() * 2);
  for (const std::uint8_t byte : data) text += fmt::format("{:02X}", byte);
  return text;
}

// Reads from the last byte down to the first, so 78 56 34 12 gives 0x12345678. Callers pass only 4
// or 8 bytes.
std::uint64_t LittleEndian(const std::vector<std::uint8_t>& data) {
  std::uint64_t number = 0;
  for (std::size_t i = data.size(); i-- > 0;) number = (number << 8) | data[i];
  return number;
}

// Three types are named here directly. Types up to REG_RESOURCE_LIST take RegTypeName's name, and
// any other type prints as lower-case hex with "0x".
std::string TypeText(std::uint32_t type) {
  switch (type) {
    case os::REG_FULL_RESOURCE_DESCRIPTOR:
      return "REG_FULL_RESOURCE_DESCRIPTOR";
    case os::REG_RESOURCE_REQUIREMENTS_LIST:
      return "REG_RESOURCE_REQUIREMENTS_LIST";
    case os::REG_QWORD:
      return "REG_QWORD";
    default:
      if (type <= os::REG_RESOURCE_LIST) return platform::RegTypeName(type);
      return fmt::format("0x{:x}", type);
  }
}

std::string DataText(std::uint32_t type, const std::vector<std::uint8_t>& data) {
  switch (type) {
    case os::REG_SZ:
    case os::REG_EXPAND_SZ: {
      const std::u16string units = platform::Utf16FromLeBytes(data.data(), data.size());
      // The text stops at the first zero unit. Data without one is shown in full.
      return platform::WideToUtf8(std::u16string_view(units).substr(0, units.find(u'\0')));
    }
    case os::REG_MULTI_SZ: {
      const std::u16string units = platform::Utf16FromLeBytes(data.data(), data.size());
      std::string text;
      // The list ends at its empty string (the double zero) or with the data.
      for (std::size_t start = 0; start < units.size();) {
        std::size_t end = units.find(u'\0', start);
        if (end == std::u16string::npos) end = units.size();
        if (end == start) break;
        // Strings are joined with the two characters backslash and zero, the same as add's default
        // separator.
        if (start != 0) text += "\\0";
        text += platform::WideToUtf8(std::u16string_view(units).substr(start, end - start));
        start = end + 1;
      }
      return text;
    }
    case os::REG_DWORD:
      // DWORD and QWORD data of the wrong size fall through to the hex dump at the end.
      if (data.size() == 4) return fmt::format("0x{:x}", LittleEndian(data));
      break;
    case os::REG_DWORD_BIG_ENDIAN:
      if (data.size() == 4) {
        // The most significant byte comes first here, the opposite of REG_DWORD.
        return fmt::format(
            "0x{:x}", (std::uint32_t{data[0]} << 24) | (data[1] << 16) | (data[2] << 8) | data[3]);
      }
      break;
    case os::REG_QWORD:
      if (data.size() == 8) return fmt::format("0x{:x}", LittleEndian(data));
      break;
    default:
      break;
  }
  return HexBytes(data);
}

// The value `name` with the name spelled as the registry keeps it.
std::uint32_t QueryStoredValue(os::HKEY key, std::u16string_view name, RegValue& value) {
  // The value is queried first, and then the names are enumerated to find the stored spelling.
  // When no name matches, value.Name stays as QueryValue left it.
  const std::uint32_t result = QueryValue(key, name, value);
  if (result != os::ERROR_SUCCESS) return result;
  std::u16string stored;
  for (std::uint32_t index = 0;
       os::RegEnumValueW(key, index, &stored, nullptr, nullptr, nullptr) == os::ERROR_SUCCESS;
       ++index) {
    if (platform::WideCompareText(stored, name) == 0) {
      value.Name = stored;
      break;
    }
  }
  return result;
}

void PrintValue(const RegValue& value) {
  std::cout << "    " << ValueDisplayName(value.Name) << "    " << TypeText(value.Type) << "    "
            << DataText(value.Type, value.Data) << "\n";
}

// What one query asks for in each key.
struct QueryRequest {
  std::optional<std::u16string> ValueName;  // only this value (empty: the default value)
  bool Recursive = false;
};

// /s: the key's block (blank line, name, values), then each subkey's, depth
// first. Keys without the value asked for are left out. Counts the keys shown
// and keeps the first error met.
void PrintTree(os::HKEY key, const std::string& name, const QueryRequest& request, int depth,
               std::size_t& shown, std::uint32_t& firstError) {
  // Only the first error is kept; later ones are dropped.
  const auto keepError = [&firstError](std::uint32_t error) {
    if (firstError == os::ERROR_SUCCESS) firstError = error;
  };
  std::vector<RegValue> values;
  // With /v or /ve, a key without the value is skipped silently, and any other error is kept.
  if (request.ValueName) {
    RegValue value;
    const std::uint32_t result = QueryStoredValue(key, *request.ValueName, value);
    if (result == os::ERROR_SUCCESS) {
      values.push_back(std::move(value));
    } else if (result != os::ERROR_FILE_NOT_FOUND) {
      keepError(result);
    }
  } else if (const std::uint32_t result = ListValues(key, values); result != os::ERROR_SUCCESS) {
    keepError(result);
  }
  // Without a value name, every key is printed, even one with no values. With a value name, only
  // keys that have it are printed.
  if (!request.ValueName || !values.empty()) {
    std::cout << "\n" << name << "\n";
    for (const RegValue& value : values) PrintValue(value);
    ++shown;
  }

  // The depth check comes after printing, so a key at depth 512 is shown but its subkeys are not.
  if (depth >= kMaxDepth) return;
  std::vector<std::u16string> subkeys;
  if (const std::uint32_t result = ListSubkeys(key, subkeys); result != os::ERROR_SUCCESS) {
    keepError(result);
  }
  for (const std::u16string& subkeyName : subkeys) {
    OpenKey subkey;
    // A subkey that cannot be opened records its error, and the walk goes on with its siblings.
    if (const std::uint32_t result = subkey.Open(key, subkeyName, os::KEY_READ);
        result != os::ERROR_SUCCESS) {
      keepError(result);
      continue;
    }
    PrintTree(subkey.Handle(), name + "\\" + platform::WideToUtf8(subkeyName), request, depth + 1,
              shown, firstError);
  }
}

// Without /s, it shows one value, or all values followed by the full paths of the direct subkeys.
// Values and subkeys are listed before anything is printed, so an error prints no partial block.
int QueryOneKey(os::HKEY key, const std::string& name, const QueryRequest& request) {
  std::vector<RegValue> values;
  if (request.ValueName) {
    RegValue value;
    const std::uint32_t result = QueryStoredValue(key, *request.ValueName, value);
    // A missing default value is shown as "(value not set)", as reg.exe does. Any other missing
    // value is an error.
    const bool missingDefault = result == os::ERROR_FILE_NOT_FOUND && request.ValueName->empty();
    if (result != os::ERROR_SUCCESS && !missingDefault) return FailRegistry(result);
    std::cout << "\n" << name << "\n";
    if (missingDefault) {
      std::cout << "    (Default)    REG_SZ    (value not set)\n";
    } else {
      PrintValue(value);
    }
    std::cout << "\n";
    return kExitSuccess;
  }

  if (const std::uint32_t result = ListValues(key, values); result != os::ERROR_SUCCESS) {
    return FailRegistry(result);
  }
  std::vector<std::u16string> subkeys;
  if (const std::uint32_t result = ListSubkeys(key, subkeys); result != os::ERROR_SUCCESS) {
    return FailRegistry(result);
  }
  std::cout << "\n" << name << "\n";
  for (const RegValue& value : values) PrintValue(value);
  std::cout << "\n";
  for (const std::u16string& subkey : subkeys) {
    std::cout << name << "\\" << platform::WideToUtf8(subkey) << "\n";
  }
  return kExitSuccess;
}

}  // namespace

int RunQuery(const std::vector<std::string>& words) {
  CommandArguments arguments;
  if (!ParseCommandArguments(words, {{"v", true}, {"ve", false}, {"s", false}}, arguments)) {
    return InvalidSyntax(kQueryUsage);
  }
  if (arguments.HelpAsked) {
    std::cout << kQueryUsage << "\n";
    return kExitSuccess;
  }
  if (arguments.Positionals.size() != 1 || (arguments.Has("v") && arguments.Has("ve"))) {
    return InvalidSyntax(kQueryUsage);
  }
  KeyName keyName;
  // query alone accepts a bare root such as "HKLM".
  if (!ParseKeyName(arguments.Positionals[0], true, keyName)) return Fail("Invalid key name.");

  QueryRequest request;
  if (arguments.Has("v")) request.ValueName = platform::Utf8ToWide(arguments.Value("v"));
  if (arguments.Has("ve")) request.ValueName = std::u16string();
  request.Recursive = arguments.Has("s");

  OpenKey key;
  if (const std::uint32_t result = key.Open(keyName.Root, keyName.Path, os::KEY_READ);
      result != os::ERROR_SUCCESS) {
    return FailRegistry(result);
  }
  // The displayed name is built only after the key opened, so each component that exists shows its
  // stored spelling.
  const std::string name = FullKeyName(keyName);
  if (!request.Recursive) return QueryOneKey(key.Handle(), name, request);

  std::size_t shown = 0;
  std::uint32_t firstError = os::ERROR_SUCCESS;
  PrintTree(key.Handle(), name, request, 0, shown, firstError);
  // Output already printed stays on screen, but the first error still decides the exit code.
  if (firstError != os::ERROR_SUCCESS) return FailRegistry(firstError);
  // Nothing shown means no key had the requested value. Without /v or /ve the starting key is
  // always printed, so this cannot happen then.
  if (shown == 0) return FailRegistry(os::ERROR_FILE_NOT_FOUND);
  return kExitSuccess;
}

}  // namespace qm::qmreg
