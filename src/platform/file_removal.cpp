#include "platform/file_removal.h"

#include <fmt/printf.h>

#include <cstdint>

#include "platform/base/code_page.h"
#include "platform/base/wide_paths.h"
#include "platform/folder_tests.h"
#include "platform/os/file_attributes.h"
#include "platform/os/files.h"
#include "platform/os/last_error.h"
#include "platform/os/system_error_text.h"
#include "platform/path_text.h"
#include "platform/wide_files.h"

namespace qm::platform {
namespace {

// Attributes that keep Windows from deleting a file, or that spyware sets
// to hide it.
constexpr uint32_t kProtectingAttributes =
    os::FILE_ATTRIBUTE_READONLY | os::FILE_ATTRIBUTE_HIDDEN | os::FILE_ATTRIBUTE_SYSTEM;

// Deletes a file whose attributes are known; `shown` is its path as the
// message names it. The attributes are cleared only when the deletion needs
// it: a link is deleted as it is, and clearing them through the link would
// change the file it points to, which may lie outside what is removed.
bool RemoveFile(std::u16string_view path, std::string_view shown, uint32_t attributes,
                std::string& message) {
  if (os::DeleteFileW(path)) return true;
  uint32_t code = os::GetLastError();
  if (attributes != os::INVALID_FILE_ATTRIBUTES && (attributes & kProtectingAttributes) != 0) {
    uint32_t remaining = attributes & ~kProtectingAttributes;
    if (remaining == 0) remaining = os::FILE_ATTRIBUTE_NORMAL;
    os::SetFileAttributesW(path, remaining);
    if (os::DeleteFileW(path)) return true;
    code = os::GetLastError();
  }
  if (!WideFileExists(path)) return true;
  message = "couldn't remove file \"";
  message += shown;
  message += "\": ";
  message += os::ErrorNumberText(code);
  return false;
}

// Removes an empty folder, or a link to a folder.
bool RemoveFolder(std::u16string_view path, std::string_view shown, std::string& message) {
  if (os::RemoveDirectoryW(path)) return true;
  const uint32_t code = os::GetLastError();
  if (!WideDirectoryExists(path)) return true;
  if (message.empty()) {
    message = fmt::sprintf("Couldn't delete directory %s: Error %d: %s", shown,
                           static_cast<int>(code), os::SystemErrorText(code));
  }
  return false;
}

bool IsLink(uint32_t attributes) {
  return (attributes & os::FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool IsRealFolder(uint32_t attributes) {
  return (attributes & os::FILE_ATTRIBUTE_DIRECTORY) != 0 && !IsLink(attributes);
}

bool RemoveTree(const std::u16string& folder, const std::string& shown, std::string& message) {
  os::FindDataW entry;
  const os::HANDLE find = os::FindFirstFileW(JoinPathW(folder, u"*"), entry);
  if (find != os::INVALID_HANDLE_VALUE) {
    bool removed = true;
    do {
      if (IsDotEntry(entry.FileName)) continue;
      const std::u16string child = JoinPathW(folder, entry.FileName);
      const std::string childShown = JoinPath(shown, WideToAnsi(entry.FileName));
      if (IsRealFolder(entry.Attributes)) {
        removed = RemoveTree(child, childShown, message);
      } else if ((entry.Attributes & os::FILE_ATTRIBUTE_DIRECTORY) != 0) {
        // A link to a folder that may lie outside the tree: the link goes,
        // what it points to stays.
        removed = RemoveFolder(child, childShown, message);
      } else {
        removed = RemoveFile(child, childShown, entry.Attributes, message);
      }
    } while (removed && os::FindNextFileW(find, entry));
    os::FindClose(find);
  }
  return RemoveFolder(folder, shown, message);
}

}  // namespace

bool EraseFile(std::string_view path, std::string& message) {
  // Windows would first switch off its critical-error boxes for removable
  // drives here; there are none to switch off.
  const std::string shown = ExcludeTrailingBackslash(path);
  const std::u16string file = AnsiToWide(shown);
  const uint32_t attributes = os::GetFileAttributesW(file);
  if (attributes == os::INVALID_FILE_ATTRIBUTES ||
      (attributes & os::FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return true;
  }
  return RemoveFile(file, shown, attributes, message);
}

bool EraseFolderTree(std::string_view folder, std::string& message) {
  const std::string shown = ExcludeTrailingBackslash(folder);
  const std::u16string path = AnsiToWide(shown);
  if (!WideDirectoryExists(path)) return true;
  std::string firstFailure;
  const bool removed = IsFolderLink(path) ? RemoveFolder(path, shown, firstFailure)
                                          : RemoveTree(path, shown, firstFailure);
  if (!removed) message = std::move(firstFailure);
  return removed;
}

}  // namespace qm::platform
