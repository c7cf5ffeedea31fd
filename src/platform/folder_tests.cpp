/*
 * Answers questions about files and folders from attribute reads and find-first listings, and
 * creates folder chains one level at a time. AnyEntry is the shared listing loop: it skips "." and
 * ".." and stops at the first entry its callback accepts. Then HasSubfolders and IsFolderEmpty
 * differ only in pattern and callback.
 */
#include "platform/folder_tests.h"

#include <string>

#include "platform/base/wide_paths.h"
#include "platform/os/file_attributes.h"
#include "platform/os/files.h"
#include "platform/path_text.h"
#include "platform/text_split.h"
#include "platform/wide_files.h"

namespace qm::platform {
namespace {

bool IsFolderAttribute(uint32_t attributes) {
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so it must be ruled out
  // before the bit test.
  return attributes != os::INVALID_FILE_ATTRIBUTES &&
         (attributes & os::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

template <typename Char>
bool IsDotName(std::basic_string_view<Char> name) {
  return (name.size() == 1 && name[0] == Char('.')) ||
         (name.size() == 2 && name[0] == Char('.') && name[1] == Char('.'));
}

// Calls `visit` for every entry of the listing other than "." and ".." until
// it answers true; answers whether one did.
template <typename Visit>
bool AnyEntry(std::string_view pattern, Visit visit) {
  os::FindDataA entry;
  const os::HANDLE find = os::FindFirstFileA(pattern, entry);
  if (find == os::INVALID_HANDLE_VALUE) return false;
  bool found = false;
  do {
    if (!IsDotEntry(entry.FileName) && visit(entry)) {
      found = true;
      break;
    }
  } while (os::FindNextFileA(find, entry));
  os::FindClose(find);
  return found;
}

}  // namespace

bool FolderExists(std::string_view path) {
  return IsFolderAttribute(os::GetFileAttributesA(path));
}

bool FolderExists(std::u16string_view path) {
  return WideDirectoryExists(path);
}

bool IsPlainFile(std::string_view path) {
  const uint32_t attributes = os::GetFileAttributesA(path);
  return attributes != os::INVALID_FILE_ATTRIBUTES && !IsFolderAttribute(attributes);
}

bool IsDotEntry(std::string_view name) {
  return IsDotName(name);
}

bool IsDotEntry(std::u16string_view name) {
  return IsDotName(name);
}

bool IsFolderLink(std::u16string_view path) {
  const std::u16string name = WideExtractFileName(path);
  // A name with wildcards would make FindFirstFileW report whichever entry matched, and an empty
  // last name, as for a drive root, names no entry.
  if (name.empty() || name.find_first_of(u"*?") != std::u16string::npos) return false;
  os::FindDataW entry;
  const os::HANDLE find = os::FindFirstFileW(path, entry);
  if (find == os::INVALID_HANDLE_VALUE) return false;
  os::FindClose(find);
  // Without wildcards the listing yields the named entry itself, so its reparse bit describes this
  // path and not a folder above it.
  return (entry.Attributes & os::FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool HasSubfolders(std::string_view folder) {
  return AnyEntry(JoinPath(folder, "*.*"),
                  [](const os::FindDataA& entry) { return IsFolderAttribute(entry.Attributes); });
}

bool IsFolderEmpty(std::string_view folder) {
  // Windows would first switch off its critical-error boxes for removable
  // drives here; there are none to switch off.
  return !AnyEntry(JoinPath(folder, "*"), [](const os::FindDataA&) { return true; });
}

bool ForceFolders(std::u16string_view path) {
  TWideStringList components;
  SplitTextW(path, u'\\', &components);
  std::u16string level;
  for (const std::u16string& component : components) {
    // Each level is the path joined so far, so folders are created from the top down and each
    // CreateDirectoryW finds its parent already made.
    level = JoinPathW(level, component);
    // A level made meanwhile by someone else is as good as one made here.
    if (!WideDirectoryExists(level) && !os::CreateDirectoryW(level) &&
        !WideDirectoryExists(level)) {
      return false;
    }
  }
  return true;
}

bool ForceFileFolder(std::u16string_view filePath) {
  return ForceFolders(WideExtractFilePath(filePath));
}

}  // namespace qm::platform
