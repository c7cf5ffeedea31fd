#include "platform/os/file_attributes.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/text_chars.h"
#include "platform/host/windows_paths.h"
#include "platform/os/files.h"
#include "platform/os/last_error.h"
#include "platform/os/linux/errno_map.h"
#include "platform/os/linux/host_attributes.h"
#include "platform/os/win32_errors.h"

namespace qm::os {
namespace {

// Hidden and system live where Wine keeps them: the extended attribute
// user.DOSATTRIB, ASCII "0x%x".
constexpr const char* kDosAttributeName = "user.DOSATTRIB";
constexpr uint32_t kKeptInDosAttribute = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
constexpr std::size_t kDosAttributeBuffer = 256;

// Reads the leading hex number of the attribute, "0x" optional; whatever
// follows it (Samba appends a binary record) is ignored. Nothing when the
// value holds no number.
std::optional<uint32_t> ParseDosAttribute(std::string_view text) {
  while (!text.empty() && platform::IsBlank(text.front())) text.remove_prefix(1);
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
  }
  uint32_t value = 0;
  int digits = 0;
  for (char c : text) {
    const int digit = platform::HexDigitValue(c);
    if (digit < 0) break;
    if (++digits > 8) return std::nullopt;  // wider than the 32 bits attributes have
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  if (digits == 0) return std::nullopt;
  return value;
}

std::optional<uint32_t> DosBitsFromValue(const char* buffer, ssize_t size) {
  if (size <= 0) return std::nullopt;
  const auto value = ParseDosAttribute(std::string_view(buffer, static_cast<std::size_t>(size)));
  if (!value) return std::nullopt;
  return *value & kKeptInDosAttribute;
}

bool IsUnsupported(int err) {
  return err == ENOTSUP || err == EOPNOTSUPP;
}

// getxattrat() reads an attribute relative to an open folder (Linux 6.13 and
// later); older kernels, or a sandbox that forbids it, answer ENOSYS or
// EPERM once and the path form is used from then on.
#ifndef SYS_getxattrat
#define SYS_getxattrat 464
#endif
struct XattrArgs {
  alignas(8) uint64_t Value;
  uint32_t Size;
  uint32_t Flags;
};
std::atomic<bool> getxattratMissing{false};

ssize_t GetXattrAt(int folderFd, const char* name, char* buffer, std::size_t size) {
  XattrArgs args{reinterpret_cast<uintptr_t>(buffer), static_cast<uint32_t>(size), 0};
  return syscall(SYS_getxattrat, folderFd, name, 0, kDosAttributeName, &args, sizeof args);
}

// The host path of an existing entry and its (link-followed) status; nothing,
// with the last error set, when the path names none.
std::optional<std::filesystem::path> StatExisting(std::u16string_view path, struct stat& info) {
  uint32_t error = ERROR_SUCCESS;
  auto host = ResolveWindowsPath(path, &error);
  if (!host || error != ERROR_SUCCESS) return FailWith(error, std::nullopt);
  if (stat(host->c_str(), &info) != 0) return FailWith(Win32ErrorFromErrno(errno), std::nullopt);
  return host;
}

}  // namespace

uint32_t AttributesFromHost(mode_t mode, std::string_view name,
                            std::optional<uint32_t> dosAttribute) {
  uint32_t attributes = S_ISDIR(mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if ((mode & S_IWUSR) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  if (dosAttribute) {
    attributes |= *dosAttribute;
  } else if (name.starts_with('.')) {
    attributes |= FILE_ATTRIBUTE_HIDDEN;
  }
  return attributes;
}

std::optional<uint32_t> ReadDosAttribute(const char* hostPath) {
  char buffer[kDosAttributeBuffer];
  return DosBitsFromValue(buffer, getxattr(hostPath, kDosAttributeName, buffer, sizeof buffer));
}

std::optional<uint32_t> ReadDosAttributeAt(int folderFd, std::string_view folderPath,
                                           const char* name, bool* unsupported) {
  char buffer[kDosAttributeBuffer];
  ssize_t size = -1;
  if (!getxattratMissing.load(std::memory_order_relaxed)) {
    size = GetXattrAt(folderFd, name, buffer, sizeof buffer);
    if (size < 0 && (errno == ENOSYS || errno == EPERM)) {
      getxattratMissing.store(true, std::memory_order_relaxed);
    }
  }
  if (getxattratMissing.load(std::memory_order_relaxed)) {
    thread_local std::string path;  // keeps its capacity from entry to entry
    path.assign(folderPath);
    path += '/';
    path += name;
    size = getxattr(path.c_str(), kDosAttributeName, buffer, sizeof buffer);
  }
  if (size < 0 && unsupported != nullptr && IsUnsupported(errno)) *unsupported = true;
  return DosBitsFromValue(buffer, size);
}

bool StoreDosAttribute(const char* hostPath, int fd, std::string_view name, uint32_t attributes) {
  const uint32_t bits = attributes & kKeptInDosAttribute;
  int result = 0;
  if (bits != 0 || name.starts_with('.')) {
    const std::string value = fmt::format("0x{:x}", bits);
    result = fd >= 0 ? fsetxattr(fd, kDosAttributeName, value.data(), value.size(), 0)
                     : setxattr(hostPath, kDosAttributeName, value.data(), value.size(), 0);
  } else {
    result =
        fd >= 0 ? fremovexattr(fd, kDosAttributeName) : removexattr(hostPath, kDosAttributeName);
    if (result != 0 && errno == ENODATA) result = 0;
  }
  return result == 0 || IsUnsupported(errno);
}

uint32_t GetFileAttributesW(std::u16string_view path) {
  struct stat info {};
  const auto host = StatExisting(path, info);
  if (!host) return INVALID_FILE_ATTRIBUTES;
  return AttributesFromHost(info.st_mode, host->filename().native(),
                            ReadDosAttribute(host->c_str()));
}

bool SetFileAttributesW(std::u16string_view path, uint32_t attributes) {
  struct stat info {};
  const auto host = StatExisting(path, info);
  if (!host) return false;
  // Read-only clears every write bit; writable gives the owner's back. The
  // attribute is written while the file is writable: an owner who is not
  // the superuser may not change attributes of a file he may not write.
  const mode_t mode = info.st_mode & 07777;
  const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  const mode_t wanted =
      readOnly ? mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH) : mode | S_IWUSR;
  const auto changeMode = [&] { return wanted == mode || chmod(host->c_str(), wanted) == 0; };
  const auto storeDos = [&] {
    return StoreDosAttribute(host->c_str(), -1, host->filename().native(), attributes);
  };
  if (readOnly ? !(storeDos() && changeMode()) : !(changeMode() && storeDos())) {
    return FailWith(Win32ErrorFromErrno(errno));
  }
  return true;
}

}  // namespace qm::os
