/*
 * Builds lists of drive roots from the roots os::GetLogicalDriveStringsW reports, either converted
 * to 8-bit text or kept in 16-bit form; GetLocalDrives reuses GetDrives and then drops the roots
 * whose drive type is remote.
 */
#include "platform/drive_lists.h"

#include <vector>

#include "platform/base/code_page.h"
#include "platform/os/files.h"

namespace qm::platform {

void GetDrives(std::vector<std::string>* list) {
  if (list == nullptr) return;
  list->clear();
  for (const std::u16string& root : os::GetLogicalDriveStringsW()) {
    list->push_back(WideToAnsi(root));
  }
}

void GetDrivesW(TWideStringList* list) {
  if (list == nullptr) return;
  list->Clear();
  for (std::u16string& root : os::GetLogicalDriveStringsW()) list->Add(std::move(root));
}

void GetLocalDrives(std::vector<std::string>* list) {
  if (list == nullptr) return;
  GetDrives(list);
  // Each 8-bit root is turned back into 16-bit form only to ask for its drive type.
  std::erase_if(*list, [](const std::string& root) {
    return os::GetDriveTypeW(AnsiToWide(root)) == os::DRIVE_REMOTE;
  });
}

}  // namespace qm::platform
