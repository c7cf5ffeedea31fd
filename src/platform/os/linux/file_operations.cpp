#include "platform/os/linux/file_operations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "platform/base/code_page.h"
#include "platform/host/windows_paths.h"
#include "platform/os/files.h"
#include "platform/os/last_error.h"
#include "platform/os/linux/errno_map.h"
#include "platform/os/linux/host_attributes.h"
#include "platform/os/linux/host_copy.h"
#include "platform/os/linux/move_on_reboot.h"
#include "platform/os/win32_errors.h"

namespace qm::os {
namespace {

namespace fs = std::filesystem;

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

  if (RenameHostEntry(source, target, replaceExisting) == 0) return ERROR_SUCCESS;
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
  if (!source) return SucceedOrFail(error);
  bool targetExists = false;
  const std::optional<fs::path> target = ResolveInFolder(newName, error, targetExists);
  if (!target) return SucceedOrFail(error);
  return SucceedOrFail(CopyHostFile(*source, *target, failIfExists));
}

bool MoveFileW(std::u16string_view existing, std::u16string_view newName) {
  return MoveFileExW(existing, newName, MOVEFILE_COPY_ALLOWED);
}

bool MoveFileExW(std::u16string_view existing, std::optional<std::u16string_view> newName,
                 uint32_t flags) {
  constexpr uint32_t kKnownFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED |
                                   MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_WRITE_THROUGH;
  if ((flags & ~kKnownFlags) != 0) return SucceedOrFail(ERROR_INVALID_PARAMETER);
  if ((flags & MOVEFILE_DELAY_UNTIL_REBOOT) != 0) {
    return QueueMoveOnReboot(existing, newName, flags);
  }
  if (!newName)
    return SucceedOrFail(ERROR_INVALID_PARAMETER);  // deleting is for the delayed form only

  uint32_t error = ERROR_SUCCESS;
  const std::optional<fs::path> source = ResolveExisting(existing, error);
  if (!source) return SucceedOrFail(error);
  bool targetExists = false;
  std::optional<fs::path> target = ResolveInFolder(*newName, error, targetExists);
  if (!target) return SucceedOrFail(error);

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
  return SucceedOrFail(MoveHostEntry(*source, *target, (flags & MOVEFILE_REPLACE_EXISTING) != 0));
}

bool DeleteFileW(std::u16string_view path) {
  uint32_t error = ERROR_SUCCESS;
  struct stat info {};
  const std::optional<fs::path> host = ResolveEntry(path, info, error);
  if (!host) return SucceedOrFail(error);
  // A link goes itself, whatever it points to; Windows refuses folders and
  // read-only files (callers clear the attribute first).
  if (!S_ISLNK(info.st_mode) && (S_ISDIR(info.st_mode) || (info.st_mode & S_IWUSR) == 0)) {
    return SucceedOrFail(ERROR_ACCESS_DENIED);
  }
  return SucceedOrFail(DeleteHostEntry(*host));
}

bool DeleteFileA(std::string_view path) {
  return DeleteFileW(platform::AnsiToWide(path));
}

bool CreateDirectoryW(std::u16string_view path) {
  uint32_t error = ERROR_SUCCESS;
  const std::optional<fs::path> host = ResolveWindowsPath(path, &error);
  if (!host) return SucceedOrFail(error);
  if (error == ERROR_SUCCESS) return SucceedOrFail(ERROR_ALREADY_EXISTS);
  if (error != ERROR_FILE_NOT_FOUND) return SucceedOrFail(error);
  if (::mkdir(host->c_str(), 0777) != 0) {
    return SucceedOrFail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrnoError());
  }
  return true;
}

bool RemoveDirectoryW(std::u16string_view path) {
  uint32_t error = ERROR_SUCCESS;
  struct stat info {};
  const std::optional<fs::path> host = ResolveEntry(path, info, error);
  if (!host) return SucceedOrFail(error);
  if (S_ISLNK(info.st_mode)) {
    // A link to a folder is removed itself, never the folder it shows.
    struct stat target {};
    if (::stat(host->c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) {
      return SucceedOrFail(ERROR_DIRECTORY);
    }
  } else if (!S_ISDIR(info.st_mode)) {
    return SucceedOrFail(ERROR_DIRECTORY);
  }
  return SucceedOrFail(DeleteHostEntry(*host));
}

bool RemoveDirectoryA(std::string_view path) {
  return RemoveDirectoryW(platform::AnsiToWide(path));
}

}  // namespace qm::os
