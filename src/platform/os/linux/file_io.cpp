#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <span>
#include <system_error>

#include "platform/host/atomic_file.h"
#include "platform/host/windows_paths.h"
#include "platform/os/files.h"
#include "platform/os/last_error.h"
#include "platform/os/linux/errno_map.h"
#include "platform/os/linux/file_descriptor.h"
#include "platform/os/linux/handle_table.h"
#include "platform/os/linux/host_attributes.h"
#include "platform/os/win32_errors.h"

namespace qm::os {
namespace {

namespace fs = std::filesystem;

// An open file: the host descriptor and the access it was opened for.
class OpenFile final : public HandleObject {
 public:
  OpenFile(int fd, bool canRead, bool canWrite)
      : Fd(fd), CanRead(canRead), CanWrite(canWrite), owner_(fd) {}

  const int Fd;
  const bool CanRead;
  const bool CanWrite;

 private:
  const FileDescriptor owner_;  // closes Fd with the object
};

// Only plain files open here: a folder is refused as on Windows, and pipes
// or devices a hostile machine may hold are refused before they can block.
uint32_t CheckPlainFile(const struct stat& info) {
  return S_ISREG(info.st_mode) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

bool IsReadOnly(const struct stat& info) {
  return (info.st_mode & S_IWUSR) == 0;
}

// O_NONBLOCK keeps the open of a pipe from waiting for a writer; it changes
// nothing for the plain files that pass CheckPlainFile.
constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// The open file of a handle; fails with ERROR_INVALID_HANDLE.
std::shared_ptr<OpenFile> FileOf(HANDLE file) {
  auto object = FindHandle<OpenFile>(file);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

}  // namespace

HANDLE CreateFileW(std::u16string_view path, uint32_t access, uint32_t /*shareMode*/,
                   uint32_t disposition, uint32_t attributes) {
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
    return FailHandle(ERROR_INVALID_PARAMETER);
  }
  const bool wantRead = (access & GENERIC_READ) != 0;
  const bool wantWrite = (access & GENERIC_WRITE) != 0;
  if (disposition == TRUNCATE_EXISTING && !wantWrite) return FailHandle(ERROR_INVALID_PARAMETER);
  const bool mayCreate =
      disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
  const bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;

  uint32_t error = ERROR_SUCCESS;
  const auto host = ResolveWindowsPath(path, &error);
  if (!host) return FailHandle(error);
  if (error != ERROR_SUCCESS && !(error == ERROR_FILE_NOT_FOUND && mayCreate)) {
    return FailHandle(error);
  }

  // Truncating needs a descriptor that may write, whatever the caller asked.
  const bool writeFd = wantWrite || truncates;
  const int flags = kOpenFlags | (writeFd ? (wantRead ? O_RDWR : O_WRONLY) : O_RDONLY);
  int fd = -1;
  bool created = false;
  if (mayCreate) {
    // Exclusive creation never follows a dangling link out of the machine.
    fd = open(host->c_str(), flags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      created = true;
    } else if (errno != EEXIST) {
      return FailHandle(Win32ErrorFromErrno(errno));
    } else if (disposition == CREATE_NEW) {
      return FailHandle(ERROR_FILE_EXISTS);
    }
  }
  if (!created) {
    fd = open(host->c_str(), flags);
    if (fd < 0) return FailHandle(Win32ErrorFromErrno(errno));
  }
  // Owned from here: the descriptor closes with the object on every path.
  auto file = std::make_shared<OpenFile>(fd, wantRead, wantWrite);

  struct stat info {};
  if (fstat(fd, &info) != 0) return FailHandle(Win32ErrorFromErrno(errno));
  if (const uint32_t refused = CheckPlainFile(info); refused != ERROR_SUCCESS) {
    return FailHandle(refused);
  }
  if (!created) {
    // The read-only attribute holds for every caller, the superuser too.
    if (writeFd && IsReadOnly(info)) return FailHandle(ERROR_ACCESS_DENIED);
    if (truncates && ftruncate(fd, 0) != 0) return FailHandle(Win32ErrorFromErrno(errno));
  } else {
    // A new file takes the attributes asked for; its handle may still write.
    if ((attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0 &&
        !StoreDosAttribute(nullptr, fd, host->filename().native(), attributes)) {
      return FailHandle(Win32ErrorFromErrno(errno));
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        fchmod(fd, info.st_mode & 07777 & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) != 0) {
      return FailHandle(Win32ErrorFromErrno(errno));
    }
  }
  const bool existed = !created && (disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS);
  const HANDLE handle = OpenHandle(std::move(file));
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

bool ReadFile(HANDLE file, void* buffer, uint32_t size, uint32_t* read) {
  if (read != nullptr) *read = 0;
  const auto open = FileOf(file);
  if (!open) return false;
  if (!open->CanRead) return FailWith(ERROR_ACCESS_DENIED);
  auto* bytes = static_cast<std::byte*>(buffer);
  uint32_t total = 0;
  while (total < size) {
    const ssize_t got = ::read(open->Fd, bytes + total, size - total);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (read != nullptr) *read = total;
      return FailWithErrno();
    }
    if (got == 0) break;  // end of file: success with what was there
    total += static_cast<uint32_t>(got);
  }
  if (read != nullptr) *read = total;
  return true;
}

bool WriteFile(HANDLE file, const void* buffer, uint32_t size, uint32_t* written) {
  if (written != nullptr) *written = 0;
  const auto open = FileOf(file);
  if (!open) return false;
  if (!open->CanWrite) return FailWith(ERROR_ACCESS_DENIED);
  const auto* bytes = static_cast<const std::byte*>(buffer);
  uint32_t total = 0;
  while (total < size) {
    const ssize_t put = ::write(open->Fd, bytes + total, size - total);
    if (put < 0) {
      if (errno == EINTR) continue;
      if (written != nullptr) *written = total;
      return FailWithErrno();
    }
    total += static_cast<uint32_t>(put);
  }
  if (written != nullptr) *written = total;
  return true;
}

bool SetFilePointerEx(HANDLE file, int64_t distance, int64_t* newPosition, uint32_t method) {
  const auto open = FileOf(file);
  if (!open) return false;
  int whence = SEEK_SET;
  switch (method) {
    case FILE_BEGIN:
      whence = SEEK_SET;
      break;
    case FILE_CURRENT:
      whence = SEEK_CUR;
      break;
    case FILE_END:
      whence = SEEK_END;
      break;
    default:
      return FailWith(ERROR_INVALID_PARAMETER);
  }
  const off_t position = lseek(open->Fd, static_cast<off_t>(distance), whence);
  if (position < 0) return FailWithErrno();
  if (newPosition != nullptr) *newPosition = position;
  return true;
}

bool GetFileSizeEx(HANDLE file, uint64_t* size) {
  const auto open = FileOf(file);
  if (!open) return false;
  struct stat info {};
  if (fstat(open->Fd, &info) != 0) return FailWithErrno();
  *size = static_cast<uint64_t>(info.st_size);
  return true;
}

bool FlushFileBuffers(HANDLE file) {
  const auto open = FileOf(file);
  if (!open) return false;
  if (!open->CanWrite) return FailWith(ERROR_ACCESS_DENIED);
  if (::fsync(open->Fd) != 0) return FailWithErrno();
  return true;
}

bool ReadFileContentsW(std::u16string_view path, uint64_t maxSize, std::vector<uint8_t>& bytes) {
  bytes.clear();
  uint32_t error = ERROR_SUCCESS;
  const auto host = ResolveWindowsPath(path, &error);
  if (!host || error != ERROR_SUCCESS) return FailWith(error);
  const int fd = open(host->c_str(), O_RDONLY | kOpenFlags);
  if (fd < 0) return FailWithErrno();
  const FileDescriptor closer(fd);

  struct stat info {};
  if (fstat(fd, &info) != 0) return FailWithErrno();
  if (const uint32_t refused = CheckPlainFile(info); refused != ERROR_SUCCESS) {
    return FailWith(refused);
  }
  if (static_cast<uint64_t>(info.st_size) > maxSize) return FailWith(ERROR_FILE_TOO_LARGE);

  // The size is a hint: the file may grow while it is read, and the bound
  // holds for what is actually read.
  const uint64_t limit = std::min<uint64_t>(maxSize, std::numeric_limits<std::size_t>::max() - 1);
  std::size_t filled = 0;
  bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
  for (;;) {
    if (filled == bytes.size()) {
      if (filled > limit) {
        bytes.clear();
        return FailWith(ERROR_FILE_TOO_LARGE);
      }
      bytes.resize(static_cast<std::size_t>(std::min<uint64_t>(limit + 1, filled * 2 + 4096)));
    }
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      bytes.clear();
      return FailWithErrno();
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > limit) {
    bytes.clear();
    return FailWith(ERROR_FILE_TOO_LARGE);
  }
  bytes.resize(filled);
  return true;
}

bool ReplaceFileContentsW(std::u16string_view path, std::string_view bytes) {
  uint32_t error = ERROR_SUCCESS;
  const auto host = ResolveWindowsPath(path, &error);
  if (!host) return FailWith(error);
  if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) return FailWith(error);

  // A link is written through, as any write on Windows is: the file it
  // names gets the new content and the link stays. A dangling one is
  // replaced itself, so nothing is created outside the machine.
  fs::path target = *host;
  std::optional<uint32_t> dosAttribute;
  struct stat info {};
  if (stat(host->c_str(), &info) == 0) {
    if (CheckPlainFile(info) != ERROR_SUCCESS || IsReadOnly(info)) {
      return FailWith(ERROR_ACCESS_DENIED);
    }
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(*host, ec))) {
      target = fs::canonical(*host, ec);
      if (ec) return FailWith(Win32ErrorFromErrno(ec.value()));
    }
    dosAttribute = ReadDosAttribute(target.c_str());
  }

  std::error_code ec;
  if (!ReplaceFileAtomically(target, std::as_bytes(std::span(bytes.data(), bytes.size())), ec)) {
    return FailWith(Win32ErrorFromErrno(ec.value()));
  }
  // The new file keeps the hidden and system attributes of the old one.
  if (dosAttribute && *dosAttribute != 0) {
    StoreDosAttribute(target.c_str(), -1, target.filename().native(), *dosAttribute);
  }
  return true;
}

}  // namespace qm::os
