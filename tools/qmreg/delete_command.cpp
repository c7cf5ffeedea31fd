// qmreg delete: a key with everything below it, one value, or all values.
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "platform/base/code_page.h"
#include "platform/os/last_error.h"
#include "platform/os/win32_errors.h"
#include "platform/registry_tree_delete.h"
#include "tools/qmreg/command_line.h"
#include "tools/qmreg/commands.h"
#include "tools/qmreg/registry_values.h"

namespace qm::qmreg {
namespace {

// The key is opened only to report a missing or unreadable key before any question is asked. The
// block closes that handle before the tree is deleted.
int DeleteKey(const KeyName& keyName, bool force) {
  {
    OpenKey key;
    if (const std::uint32_t result = key.Open(keyName.Root, keyName.Path, os::KEY_READ);
        result != os::ERROR_SUCCESS) {
      return FailRegistry(result);
    }
  }
  if (!force && !Confirm("Permanently delete the registry key " + keyName.Text + " (Yes/No)?")) {
    return Canceled();
  }
  if (!platform::DeleteRegKeyTreeW(keyName.Root, keyName.Path)) {
    const std::uint32_t error = os::GetLastError();
    // If the delete helper fails without setting a last error, access denied is reported instead
    // of a success code.
    return FailRegistry(error != os::ERROR_SUCCESS ? error : os::ERROR_ACCESS_DENIED);
  }
  return Succeed();
}

// The value is queried before the question, so a missing value gives an error rather than a
// prompt.
int DeleteValue(const KeyName& keyName, const std::u16string& valueName, bool force) {
  OpenKey key;
  if (const std::uint32_t result =
          key.Open(keyName.Root, keyName.Path, os::KEY_QUERY_VALUE | os::KEY_SET_VALUE);
      result != os::ERROR_SUCCESS) {
    return FailRegistry(result);
  }
  RegValue value;
  if (const std::uint32_t result = QueryValue(key.Handle(), valueName, value);
      result != os::ERROR_SUCCESS) {
    return FailRegistry(result);
  }
  if (!force &&
      !Confirm("Delete the registry value " + ValueDisplayName(valueName) + " (Yes/No)?")) {
    return Canceled();
  }
  const std::uint32_t result = os::RegDeleteValueW(key.Handle(), valueName);
  return result == os::ERROR_SUCCESS ? Succeed() : FailRegistry(result);
}

// The question comes before the listing. All values are read into a list first and then deleted by
// name, so the deletions do not change the list being walked.
int DeleteAllValues(const KeyName& keyName, bool force) {
  OpenKey key;
  if (const std::uint32_t result =
          key.Open(keyName.Root, keyName.Path, os::KEY_QUERY_VALUE | os::KEY_SET_VALUE);
      result != os::ERROR_SUCCESS) {
    return FailRegistry(result);
  }
  if (!force &&
      !Confirm("Delete all values under the registry key " + keyName.Text + " (Yes/No)?")) {
    return Canceled();
  }
  std::vector<RegValue> values;
  if (const std::uint32_t result = ListValues(key.Handle(), values); result != os::ERROR_SUCCESS) {
    return FailRegistry(result);
  }
  for (const RegValue& value : values) {
    const std::uint32_t result = os::RegDeleteValueW(key.Handle(), value.Name);
    // A value that is already gone is not an error. Any other failure stops the loop and leaves
    // the remaining values in place.
    if (result != os::ERROR_SUCCESS && result != os::ERROR_FILE_NOT_FOUND) {
      return FailRegistry(result);
    }
  }
  return Succeed();
}

}  // namespace

int RunDelete(const std::vector<std::string>& words) {
  CommandArguments arguments;
  if (!ParseCommandArguments(words, {{"v", true}, {"ve", false}, {"va", false}, {"f", false}},
                             arguments)) {
    return InvalidSyntax(kDeleteUsage);
  }
  if (arguments.HelpAsked) {
    std::cout << kDeleteUsage << "\n";
    return kExitSuccess;
  }
  // The bools add up as 0 or 1 each. More than one target is a syntax error, and none means the
  // whole key is deleted.
  const int targets = arguments.Has("v") + arguments.Has("ve") + arguments.Has("va");
  if (arguments.Positionals.size() != 1 || targets > 1) return InvalidSyntax(kDeleteUsage);
  KeyName keyName;
  if (!ParseKeyName(arguments.Positionals[0], false, keyName)) return Fail("Invalid key name.");

  const bool force = arguments.Has("f");
  if (arguments.Has("v"))
    return DeleteValue(keyName, platform::Utf8ToWide(arguments.Value("v")), force);
  if (arguments.Has("ve")) return DeleteValue(keyName, std::u16string(), force);
  if (arguments.Has("va")) return DeleteAllValues(keyName, force);
  return DeleteKey(keyName, force);
}

}  // namespace qm::qmreg
