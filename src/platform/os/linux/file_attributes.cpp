#include "platform/os/file_attributes.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "platform/os/last_error.h"
#include "platform/os/linux/errno_map.h"
#include "platform/os/linux/windows_paths.h"
#include "platform/os/win32_errors.h"

namespace qm::os {
namespace {

// Hidden and system live where Wine keeps them: the extended attribute
// user.DOSATTRIB, ASCII "0x%x".
constexpr const char* kDosAttributeName = "user.DOSATTRIB";
constexpr uint32_t kKeptInDosAttribute = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the leading hex number of the attribute, "0x" optional; whatever
// follows it (Samba appends a binary record) is ignored. Nothing when the
// value holds no number.
std::optional<uint32_t> ParseDosAttribute(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
  }
  uint32_t value = 0;
  int digits = 0;
  for (char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) break;
    if (++digits > 8) return std::nullopt;  // wider than the 32 bits attributes have
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  if (digits == 0) return std::nullopt;
  return value;
}

// The hidden and system bits of user.DOSATTRIB; nothing when the file has no
// such attribute (or none we can read).
std::optional<uint32_t> ReadDosAttribute(const char* hostPath) {
  char buffer[256];
  const ssize_t size = getxattr(hostPath, kDosAttributeName, buffer, sizeof buffer);
  if (size <= 0) return std::nullopt;
  const auto value = ParseDosAttribute(std::string_view(buffer, static_cast<std::size_t>(size)));
  if (!value) return std::nullopt;
  return *value & kKeptInDosAttribute;
}

}  // namespace

uint32_t GetFileAttributesW(std::u16string_view path) {
  uint32_t error = ERROR_SUCCESS;
  const auto host = ResolveWindowsPath(path, &error);
  if (!host || error != ERROR_SUCCESS) {
    SetLastError(error);
    return INVALID_FILE_ATTRIBUTES;
  }
  struct stat info {};
  if (stat(host->c_str(), &info) != 0) {
    SetLastError(Win32ErrorFromErrno(errno));
    return INVALID_FILE_ATTRIBUTES;
  }

  uint32_t attributes = S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if ((info.st_mode & S_IWUSR) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  if (const auto dosAttributes = ReadDosAttribute(host->c_str())) {
    attributes |= *dosAttributes;
  } else if (host->filename().native().starts_with('.')) {
    attributes |= FILE_ATTRIBUTE_HIDDEN;
  }
  return attributes;
}

}  // namespace qm::os
