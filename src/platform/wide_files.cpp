/*
 * Both checks read the path's attributes once and tell files from folders by the directory bit; a
 * missing or unreadable path counts as neither.
 */
#include "platform/wide_files.h"

#include "platform/os/file_attributes.h"

namespace qm::platform {

bool WideFileExists(std::u16string_view path) {
  const uint32_t attributes = os::GetFileAttributesW(path);
  return attributes != os::INVALID_FILE_ATTRIBUTES &&
         (attributes & os::FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool WideDirectoryExists(std::u16string_view path) {
  const uint32_t attributes = os::GetFileAttributesW(path);
  return attributes != os::INVALID_FILE_ATTRIBUTES &&
         (attributes & os::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace qm::platform
