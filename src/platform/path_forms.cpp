#include "platform/path_forms.h"

#include "platform/base/code_page.h"
#include "platform/folder_tests.h"
#include "platform/os/file_attributes.h"
#include "platform/os/files.h"

namespace qm::platform {

std::string GetLongName(std::string_view path) {
  // A "?" stands for a character the code page lost: the system would look
  // for another name.
  if (path.find('~') == std::string_view::npos || path.find('?') != std::string_view::npos) {
    return std::string(path);
  }
  std::string longPath;
  if (!IsPlainFile(path) || !os::GetLongPathNameA(path, longPath) || longPath.empty()) {
    return std::string(path);
  }
  return longPath;
}

std::string GetShortName(std::u16string_view path) {
  std::u16string shortPath;
  if (os::GetFileAttributesW(path) == os::INVALID_FILE_ATTRIBUTES ||
      !os::GetShortPathNameW(path, shortPath) || shortPath.empty()) {
    return WideToAnsi(path);
  }
  return WideToAnsi(shortPath);
}

}  // namespace qm::platform
