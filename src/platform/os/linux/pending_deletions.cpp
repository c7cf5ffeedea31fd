#include "platform/os/pending_deletions.h"

#include <algorithm>

#include "platform/base/wide_paths.h"
#include "platform/os/last_error.h"
#include "platform/os/linux/machine_registry_values.h"
#include "platform/os/win32_errors.h"

namespace qm::os {
namespace {

constexpr std::u16string_view kDelFileKey = u"Software\\Quellmark\\DelFile";
constexpr std::u16string_view kPendingValue = u"Pending";

// The list as stored; a list that is not there is empty.
uint32_t ReadList(std::vector<std::u16string>& paths) {
  paths.clear();
  std::u16string data;
  const uint32_t rc = ReadMachineValueUnits(kDelFileKey, kPendingValue, data);
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (rc != ERROR_SUCCESS) return rc;
  // Strings up to the empty one that ends the list.
  for (std::size_t start = 0; start < data.size();) {
    std::size_t end = data.find(u'\0', start);
    if (end == std::u16string::npos) end = data.size();
    if (end == start) break;
    paths.emplace_back(data, start, end - start);
    start = end + 1;
  }
  return ERROR_SUCCESS;
}

}  // namespace

bool AddPendingDeletion(std::u16string_view path) {
  if (path.empty() || path.find(u'\0') != std::u16string_view::npos) {
    return FailWith(ERROR_INVALID_PARAMETER);
  }
  std::vector<std::u16string> paths;
  // A list that cannot be read is not overwritten: its entries would be lost.
  if (const uint32_t rc = ReadList(paths); rc != ERROR_SUCCESS) return FailWith(rc);
  const bool listed =
      std::any_of(paths.begin(), paths.end(), [&](const std::u16string& listedPath) {
        return platform::WideCompareText(listedPath, path) == 0;
      });
  if (listed) return true;
  paths.emplace_back(path);
  return SetPendingDeletions(paths);
}

std::vector<std::u16string> PendingDeletions() {
  std::vector<std::u16string> paths;
  ReadList(paths);
  return paths;
}

bool SetPendingDeletions(const std::vector<std::u16string>& paths) {
  std::u16string data;
  for (const std::u16string& path : paths) {
    // An empty string would end the list early.
    if (path.empty() || path.find(u'\0') != std::u16string::npos) continue;
    data += path;
    data += u'\0';
  }
  uint32_t rc = ERROR_SUCCESS;
  if (data.empty()) {
    rc = DeleteMachineValue(kDelFileKey, kPendingValue);
  } else {
    data += u'\0';
    rc = WriteMachineMultiString(kDelFileKey, kPendingValue, data);
  }
  if (rc != ERROR_SUCCESS) return FailWith(rc);
  return true;
}

}  // namespace qm::os
