#include "platform/registry_tree_delete.h"

#include <string>
#include <vector>

#include "platform/base/code_page.h"
#include "platform/os/last_error.h"
#include "platform/os/registry_key.h"
#include "platform/os/win32_errors.h"

namespace qm::platform {
namespace {

// Deeper than any key path the registry allows (512 levels); stops a walk
// through a link key that points back above itself.
constexpr int kMaxTreeDepth = 512;

// Works on 16-bit names throughout, so that a subkey whose name the 8-bit
// code page cannot hold is still found and deleted.
bool DeleteTree(os::HKEY parent, std::u16string_view name, int depth) {
  if (depth > kMaxTreeDepth) return os::FailWith(os::ERROR_CANTOPEN);
  os::RegKeyCloser key;
  std::uint32_t rc = os::RegOpenKeyExW(parent, name, os::KEY_ALL_ACCESS, key.Receive());
  if (rc != os::ERROR_SUCCESS) {
    os::SetLastError(rc);
    return rc == os::ERROR_FILE_NOT_FOUND || rc == os::ERROR_PATH_NOT_FOUND;
  }

  os::RegKeyInfo info;
  rc = os::RegQueryInfoKeyW(key.Get(), &info);
  if (rc != os::ERROR_SUCCESS) return os::FailWith(rc);

  std::vector<std::u16string> valueNames;
  for (std::uint32_t index = 0; index < info.Values; ++index) {
    std::u16string valueName;
    if (os::RegEnumValueW(key.Get(), index, &valueName, nullptr, nullptr, nullptr) ==
        os::ERROR_SUCCESS) {
      valueNames.push_back(std::move(valueName));
    }
  }
  for (const std::u16string& valueName : valueNames) os::RegDeleteValueW(key.Get(), valueName);

  // All names first: deleting while enumerating would shift the indexes, and
  // a subkey that cannot be deleted must not be met again.
  std::vector<std::u16string> subkeys;
  for (std::uint32_t index = 0; index < info.SubKeys; ++index) {
    std::u16string subkey;
    if (os::RegEnumKeyExW(key.Get(), index, &subkey) == os::ERROR_SUCCESS) {
      subkeys.push_back(std::move(subkey));
    }
  }
  for (const std::u16string& subkey : subkeys) DeleteTree(key.Get(), subkey, depth + 1);

  key.Reset();  // closed before its key goes
  rc = os::RegDeleteKeyW(parent, name);
  os::SetLastError(rc);
  return rc == os::ERROR_SUCCESS;
}

}  // namespace

bool DeleteRegKeyTreeW(os::HKEY parent, std::u16string_view name) {
  return DeleteTree(parent, name, 0);
}

bool DeleteRegKeyTree(os::HKEY parent, std::string_view name) {
  return DeleteRegKeyTreeW(parent, AnsiToWide(name));
}

}  // namespace qm::platform
