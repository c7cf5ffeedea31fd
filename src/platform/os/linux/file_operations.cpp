#include "platform/os/linux/file_operations.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/base/code_page.h"
#include "platform/host/windows_paths.h"
#include "platform/os/files.h"
#include "platform/os/last_error.h"
#include "platform/os/linux/errno_map.h"
#include "platform/os/linux/host_attributes.h"
#include "platform/os/linux/move_on_reboot.h"
#include "platform/os/win32_errors.h"

namespace qm::os {
namespace {

namespace fs = std::filesystem;

uint32_t ErrnoError() {
  return Win32ErrorFromErrno(errno);
}

// The calls' ending: true, or false with the reason as the last error.
bool Finish(uint32_t error) {
  if (error == ERROR_SUCCESS) return true;
  SetLastError(error);
  return false;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int Get() const { return fd_; }
  // Closes now, so that a failed close (a full disk) is seen.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// The host path of a Windows path that must name an existing entry.
std::optional<fs::path> ResolveExisting(std::u16string_view path, uint32_t& error) {
  auto host = ResolveWindowsPath(path, &error);
  if (!host || error != ERROR_SUCCESS) return std::nullopt;
  return host;
}

// The same, with the entry itself (a link not followed).
std::optional<fs::path> ResolveEntry(std::u16string_view path, struct stat& info, uint32_t& error) {
  std::optional<fs::path> host = ResolveExisting(path, error);
  if (host && ::lstat(host->c_str(), &info) != 0) {
    error = ErrnoError();
    host.reset();
  }
  return host;
}

// The host path of a Windows path whose folder must exist; the entry itself
// may be missing (exists tells).
std::optional<fs::path> ResolveInFolder(std::u16string_view path, uint32_t& error, bool& exists) {
  auto host = ResolveWindowsPath(path, &error);
  if (!host) return std::nullopt;
  exists = error == ERROR_SUCCESS;
  if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) return std::nullopt;
  error = ERROR_SUCCESS;
  return host;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool IsReadOnlyFile(const struct stat& info) {
  return S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR) == 0;
}

// A drive's own folder ("C:\", or a drive folder reached through another
// drive) is never removed or renamed through a path, as on Windows. A link
// is never a drive folder: removing it leaves the drive alone.
bool IsDriveFolder(const fs::path& host) {
  struct stat entry {};
  if (::lstat(host.c_str(), &entry) != 0 || S_ISLNK(entry.st_mode)) return false;
  for (char16_t letter = u'a'; letter <= u'z'; ++letter) {
    const std::optional<fs::path> folder = DriveFolder(letter);
    struct stat drive {};
    if (folder && ::stat(folder->c_str(), &drive) == 0 && SameFile(drive, entry)) return true;
  }
  return false;
}

// A new file with a random name in the target's folder, created
// exclusively; the copy is written there and renamed over the target only
// when complete, so that a failed copy leaves no half file under its name.
int CreateTemporarySibling(const fs::path& target, std::string& name) {
  name = (target.parent_path() / ".copy.XXXXXX").string();
  return ::mkostemp(name.data(), O_CLOEXEC);
}

// Renames; without replace an existing target (a link that leads nowhere
// included) fails with EEXIST, decided by the file system in one step.
int RenameEntry(const fs::path& from, const fs::path& to, bool replace) {
  if (replace) return ::rename(from.c_str(), to.c_str());
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without that rename: look first, then rename.
  struct stat existing {};
  if (::lstat(to.c_str(), &existing) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from.c_str(), to.c_str());
}

uint32_t CopyContent(int from, int to) {
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t count = ::read(from, buffer.data(), buffer.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return ErrnoError();
    }
    if (count == 0) return ERROR_SUCCESS;
    for (ssize_t done = 0; done < count;) {
      const ssize_t written =
          ::write(to, buffer.data() + done, static_cast<std::size_t>(count - done));
      if (written < 0) {
        if (errno == EINTR) continue;
        return ErrnoError();
      }
      done += written;
    }
  }
}

// Writes the copy beside the target: content, permissions (no set-id bits:
// Windows has none), hidden and system, times; flushed before it is renamed.
uint32_t WriteCopy(int from, const fs::path& source, const struct stat& info, int to,
                   const fs::path& target) {
  if (const uint32_t error = CopyContent(from, to); error != ERROR_SUCCESS) return error;
  const uint32_t attributes = AttributesFromHost(info.st_mode, source.filename().native(),
                                                 ReadDosAttribute(source.c_str()));
  if (!StoreDosAttribute(target.c_str(), to, target.filename().native(), attributes)) {
    return ErrnoError();
  }
  // After the attribute: a user attribute needs write permission to be set.
  if (::fchmod(to, info.st_mode & 0777) != 0) return ErrnoError();
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  if (::futimens(to, times) != 0) return ErrnoError();
  if (::fsync(to) != 0) return ErrnoError();
  return ERROR_SUCCESS;
}

uint32_t CopyHostFile(const fs::path& source, const fs::path& target, bool failIfExists) {
  // Not blocking: a named pipe must not hold the copy up; it is refused below.
  FileDescriptor from(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (from.Get() < 0) return ErrnoError();
  struct stat info {};
  if (::fstat(from.Get(), &info) != 0) return ErrnoError();
  if (!S_ISREG(info.st_mode)) return ERROR_ACCESS_DENIED;  // a folder or a device
  ::fcntl(from.Get(), F_SETFL, ::fcntl(from.Get(), F_GETFL) & ~O_NONBLOCK);

  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0) {
    if (failIfExists) return ERROR_FILE_EXISTS;
    if (S_ISDIR(existing.st_mode) || IsReadOnlyFile(existing)) return ERROR_ACCESS_DENIED;
    if (SameFile(existing, info)) return ERROR_SHARING_VIOLATION;  // a file copied onto itself
  }

  std::string temporary;
  FileDescriptor to(CreateTemporarySibling(target, temporary));
  if (to.Get() < 0) return errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrnoError();
  uint32_t error = WriteCopy(from.Get(), source, info, to.Get(), target);
  if (!to.Close() && error == ERROR_SUCCESS) error = ErrnoError();
  if (error == ERROR_SUCCESS && RenameEntry(temporary, target, !failIfExists) != 0) {
    error = errno == EEXIST ? ERROR_FILE_EXISTS : ErrnoError();
  }
  if (error != ERROR_SUCCESS) ::unlink(temporary.c_str());
  return error;
}

// A link taken to another file system: a new link with the same target.
uint32_t CopyHostLink(const fs::path& source, const fs::path& target, bool replace) {
  std::error_code ec;
  const fs::path text = fs::read_symlink(source, ec);
  if (ec) return Win32ErrorFromErrno(ec.value());
  if (!replace) {
    if (::symlink(text.c_str(), target.c_str()) == 0) return ERROR_SUCCESS;
    return errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrnoError();
  }
  std::string temporary;
  const int fd = CreateTemporarySibling(target, temporary);
  if (fd < 0) return ErrnoError();
  ::close(fd);
  ::unlink(temporary.c_str());
  if (::symlink(text.c_str(), temporary.c_str()) != 0) return ErrnoError();
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const uint32_t error = ErrnoError();
    ::unlink(temporary.c_str());
    return error;
  }
  return ERROR_SUCCESS;
}

uint32_t MoveAcrossDevices(const fs::path& source, const struct stat& info, const fs::path& target,
                           bool replace, bool targetExisted) {
  const uint32_t copied = S_ISLNK(info.st_mode) ? CopyHostLink(source, target, replace)
                                                : CopyHostFile(source, target, !replace);
  if (copied != ERROR_SUCCESS) return copied == ERROR_FILE_EXISTS ? ERROR_ALREADY_EXISTS : copied;
  if (::unlink(source.c_str()) == 0) return ERROR_SUCCESS;
  const uint32_t error = ErrnoError();
  // The source stays; a copy that replaced nothing goes again, so that the
  // failed move leaves the machine as it was.
  if (!targetExisted) ::unlink(target.c_str());
  return error;
}

// The folder and name of an entry with every link of the folder resolved.
fs::path EntryIdentity(const fs::path& path) {
  std::error_code ec;
  return fs::weakly_canonical(path.parent_path(), ec) / path.filename();
}

// The last component of a Windows path as typed, cleaned as the path
// resolution cleans it; empty when there is none.
std::string TypedLastName(std::u16string_view path) {
  const bool verbatim = path.starts_with(u"\\\\?\\");
  const auto isSeparator = [](char16_t c) { return c == u'\\' || c == u'/'; };
  while (!path.empty() && isSeparator(path.back())) path.remove_suffix(1);
  if (!verbatim) {
    while (!path.empty() && (path.back() == u'.' || path.back() == u' ')) path.remove_suffix(1);
  }
  const std::size_t start = path.find_last_of(u"\\/:");
  const std::u16string_view name =
      start == std::u16string_view::npos ? path : path.substr(start + 1);
  return platform::WideToUtf8(name);
}

}  // namespace

uint32_t MoveHostEntry(const fs::path& source, const fs::path& target, bool replaceExisting) {
  struct stat from {};
  if (::lstat(source.c_str(), &from) != 0) return ErrnoError();
  if (IsDriveFolder(source)) return ERROR_ACCESS_DENIED;
  struct stat to {};
  const bool targetExists = ::lstat(target.c_str(), &to) == 0;
  if (!targetExists && errno != ENOENT) return ErrnoError();

  if (targetExists && SameFile(from, to)) {
    if (S_ISDIR(from.st_mode) || from.st_nlink < 2 ||
        EntryIdentity(source) == EntryIdentity(target)) {
      // One entry under two spellings: at most its spelling changes.
      return ::rename(source.c_str(), target.c_str()) == 0 ? ERROR_SUCCESS : ErrnoError();
    }
    // Two names of one file: the target name already holds the content.
    if (!replaceExisting) return ERROR_ALREADY_EXISTS;
    return ::unlink(source.c_str()) == 0 ? ERROR_SUCCESS : ErrnoError();
  }
  if (targetExists) {
    if (!replaceExisting) return ERROR_ALREADY_EXISTS;
    if (S_ISDIR(from.st_mode) || S_ISDIR(to.st_mode) || IsReadOnlyFile(to)) {
      return ERROR_ACCESS_DENIED;
    }
  }

  if (RenameEntry(source, target, replaceExisting) == 0) return ERROR_SUCCESS;
  if (errno == EEXIST) return ERROR_ALREADY_EXISTS;
  if (errno == ENOENT) return ERROR_PATH_NOT_FOUND;  // the target's folder went away
  if (errno != EXDEV) return ErrnoError();
  if (S_ISDIR(from.st_mode)) return ERROR_NOT_SAME_DEVICE;
  return MoveAcrossDevices(source, from, target, replaceExisting, targetExists);
}

uint32_t DeleteHostEntry(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return ErrnoError();
  if (!S_ISDIR(info.st_mode)) return ::unlink(path.c_str()) == 0 ? ERROR_SUCCESS : ErrnoError();
  if (IsDriveFolder(path)) return ERROR_ACCESS_DENIED;
  if (::rmdir(path.c_str()) == 0) return ERROR_SUCCESS;
  // Some file systems say EEXIST for a folder that is not empty.
  return errno == EEXIST ? ERROR_DIR_NOT_EMPTY : ErrnoError();
}

bool CopyFileW(std::u16string_view existing, std::u16string_view newName, bool failIfExists) {
  uint32_t error = ERROR_SUCCESS;
  const std::optional<fs::path> source = ResolveExisting(existing, error);
  if (!source) return Finish(error);
  bool targetExists = false;
  const std::optional<fs::path> target = ResolveInFolder(newName, error, targetExists);
  if (!target) return Finish(error);
  return Finish(CopyHostFile(*source, *target, failIfExists));
}

bool MoveFileW(std::u16string_view existing, std::u16string_view newName) {
  return MoveFileExW(existing, newName, MOVEFILE_COPY_ALLOWED);
}

bool MoveFileExW(std::u16string_view existing, std::optional<std::u16string_view> newName,
                 uint32_t flags) {
  constexpr uint32_t kKnownFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED |
                                   MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_WRITE_THROUGH;
  if ((flags & ~kKnownFlags) != 0) return Finish(ERROR_INVALID_PARAMETER);
  if ((flags & MOVEFILE_DELAY_UNTIL_REBOOT) != 0) {
    return QueueMoveOnReboot(existing, newName, flags);
  }
  if (!newName) return Finish(ERROR_INVALID_PARAMETER);  // deleting is for the delayed form only

  uint32_t error = ERROR_SUCCESS;
  const std::optional<fs::path> source = ResolveExisting(existing, error);
  if (!source) return Finish(error);
  bool targetExists = false;
  std::optional<fs::path> target = ResolveInFolder(*newName, error, targetExists);
  if (!target) return Finish(error);

  // A new spelling of the same name ("a.txt" to "A.TXT") resolves to the
  // source itself; the rename then gives it the spelling typed.
  struct stat from {};
  struct stat to {};
  if (targetExists && target->parent_path() == source->parent_path() &&
      ::lstat(source->c_str(), &from) == 0 && ::lstat(target->c_str(), &to) == 0 &&
      SameFile(from, to)) {
    const std::string typed = TypedLastName(*newName);
    if (!typed.empty() && typed != "." && typed != "..") target = target->parent_path() / typed;
  }
  return Finish(MoveHostEntry(*source, *target, (flags & MOVEFILE_REPLACE_EXISTING) != 0));
}

bool DeleteFileW(std::u16string_view path) {
  uint32_t error = ERROR_SUCCESS;
  struct stat info {};
  const std::optional<fs::path> host = ResolveEntry(path, info, error);
  if (!host) return Finish(error);
  // A link goes itself, whatever it points to; Windows refuses folders and
  // read-only files (callers clear the attribute first).
  if (!S_ISLNK(info.st_mode) && (S_ISDIR(info.st_mode) || (info.st_mode & S_IWUSR) == 0)) {
    return Finish(ERROR_ACCESS_DENIED);
  }
  return Finish(DeleteHostEntry(*host));
}

bool DeleteFileA(std::string_view path) {
  return DeleteFileW(platform::AnsiToWide(path));
}

bool CreateDirectoryW(std::u16string_view path) {
  uint32_t error = ERROR_SUCCESS;
  const std::optional<fs::path> host = ResolveWindowsPath(path, &error);
  if (!host) return Finish(error);
  if (error == ERROR_SUCCESS) return Finish(ERROR_ALREADY_EXISTS);
  if (error != ERROR_FILE_NOT_FOUND) return Finish(error);
  if (::mkdir(host->c_str(), 0777) != 0) {
    return Finish(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrnoError());
  }
  return true;
}

bool RemoveDirectoryW(std::u16string_view path) {
  uint32_t error = ERROR_SUCCESS;
  struct stat info {};
  const std::optional<fs::path> host = ResolveEntry(path, info, error);
  if (!host) return Finish(error);
  if (S_ISLNK(info.st_mode)) {
    // A link to a folder is removed itself, never the folder it shows.
    struct stat target {};
    if (::stat(host->c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) {
      return Finish(ERROR_DIRECTORY);
    }
  } else if (!S_ISDIR(info.st_mode)) {
    return Finish(ERROR_DIRECTORY);
  }
  return Finish(DeleteHostEntry(*host));
}

bool RemoveDirectoryA(std::string_view path) {
  return RemoveDirectoryW(platform::AnsiToWide(path));
}

bool GetLongPathNameW(std::u16string_view path, std::u16string& longPath) {
  uint32_t error = ERROR_SUCCESS;
  if (!ResolveExisting(path, error)) return Finish(error);
  longPath.assign(path);
  return true;
}

bool GetLongPathNameA(std::string_view path, std::string& longPath) {
  std::u16string wide;
  if (!GetLongPathNameW(platform::AnsiToWide(path), wide)) return false;
  longPath.assign(path);
  return true;
}

bool GetShortPathNameW(std::u16string_view path, std::u16string& shortPath) {
  return GetLongPathNameW(path, shortPath);
}

}  // namespace qm::os
