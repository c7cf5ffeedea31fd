/*
 * Copies a host file or symbolic link onto a target path and reports Windows error codes. A file
 * copy opens and checks the source, then checks the target. It then writes a temporary sibling
 * with the content, DOS attributes, permissions and times, flushes and closes it, and renames it
 * onto the target. Any failure unlinks the temporary. RenameHostEntry supplies a rename that can
 * refuse to replace, and a replacing link copy also goes through a temporary name.
 */
#include "platform/os/linux/host_copy.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "platform/os/linux/errno_map.h"
#include "platform/os/linux/file_descriptor.h"
#include "platform/os/linux/host_attributes.h"
#include "platform/os/win32_errors.h"

namespace qm::os {
namespace {

namespace fs = std::filesystem;

// A new file with a random name in the target's folder, created exclusively.
int CreateTemporarySibling(const fs::path& target, std::string& name) {
  // mkostemp rewrites the X characters in place in name's buffer and returns the open descriptor,
  // or -1 with errno set.
  name = (target.parent_path() / ".copy.XXXXXX").string();
  return ::mkostemp(name.data(), O_CLOEXEC);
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
    // A write may take fewer bytes than asked, so the loop writes the rest; an interrupted write
    // is retried at the same offset.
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

// Writes the copy beside the target: content, permissions, hidden and
// system, times; flushed before it is renamed.
uint32_t WriteCopy(int from, const fs::path& source, const struct stat& info, int to,
                   const fs::path& target) {
  if (const uint32_t error = CopyContent(from, to); error != ERROR_SUCCESS) return error;
  const uint32_t attributes = AttributesFromHost(info.st_mode, source.filename().native(),
                                                 ReadDosAttribute(source.c_str()));
  // The bits go through the open descriptor, so they land on the temporary file while it is still
  // writable.
  if (!StoreDosAttribute(target.c_str(), to, target.filename().native(), attributes)) {
    return ErrnoError();
  }
  // After the attribute: a user attribute needs write permission to be set.
  if (::fchmod(to, info.st_mode & 0777) != 0) return ErrnoError();
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  // This runs after all writes, since each write changes the modification time; times[0] is the
  // access time and times[1] the modification time.
  if (::futimens(to, times) != 0) return ErrnoError();
  if (::fsync(to) != 0) return ErrnoError();
  return ERROR_SUCCESS;
}

}  // namespace

int RenameHostEntry(const fs::path& from, const fs::path& to, bool replace) {
  if (replace) return ::rename(from.c_str(), to.c_str());
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // EINVAL or ENOSYS means the file system or kernel lacks RENAME_NOREPLACE; any other error,
  // EEXIST included, is returned with errno set.
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without that rename: look first, then rename.
  struct stat existing {};
  // lstat is used, so a dangling symbolic link at the target still counts as existing.
  if (::lstat(to.c_str(), &existing) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from.c_str(), to.c_str());
}

uint32_t CopyHostFile(const fs::path& source, const fs::path& target, bool failIfExists) {
  // Not blocking: a named pipe must not hold the copy up; it is refused below.
  FileDescriptor from(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!from.IsOpen()) return ErrnoError();
  struct stat info {};
  if (::fstat(from.Get(), &info) != 0) return ErrnoError();
  if (!S_ISREG(info.st_mode)) return ERROR_ACCESS_DENIED;  // a folder or a device
  ::fcntl(from.Get(), F_SETFL, ::fcntl(from.Get(), F_GETFL) & ~O_NONBLOCK);

  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0) {
    if (failIfExists) return ERROR_FILE_EXISTS;
    // stat follows links, so a link to a folder or to a read-only file is judged by what it names.
    if (S_ISDIR(existing.st_mode) || IsReadOnlyFile(existing)) return ERROR_ACCESS_DENIED;
    if (SameFile(existing, info)) return ERROR_SHARING_VIOLATION;  // a file copied onto itself
  }

  std::string temporary;
  FileDescriptor to(CreateTemporarySibling(target, temporary));
  // Here ENOENT means the target's folder does not exist.
  if (!to.IsOpen()) return errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrnoError();
  uint32_t error = WriteCopy(from.Get(), source, info, to.Get(), target);
  // A failing close is reported only when nothing failed earlier, so the first error is the one
  // returned.
  if (!to.Close() && error == ERROR_SUCCESS) error = ErrnoError();
  // With failIfExists the rename refuses to replace, so a target created after the check above
  // still gives ERROR_FILE_EXISTS.
  if (error == ERROR_SUCCESS && RenameHostEntry(temporary, target, !failIfExists) != 0) {
    error = errno == EEXIST ? ERROR_FILE_EXISTS : ErrnoError();
  }
  // After a successful rename the temporary name no longer exists, so it is unlinked only on
  // failure.
  if (error != ERROR_SUCCESS) ::unlink(temporary.c_str());
  return error;
}

uint32_t CopyHostLink(const fs::path& source, const fs::path& target, bool replace) {
  std::error_code ec;
  const fs::path text = fs::read_symlink(source, ec);
  if (ec) return Win32ErrorFromErrno(ec.value());
  if (!replace) {
    if (::symlink(text.c_str(), target.c_str()) == 0) return ERROR_SUCCESS;
    // symlink does not replace an existing entry, even a dangling link, so one at the target gives
    // EEXIST.
    return errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrnoError();
  }
  std::string temporary;
  // mkostemp only reserves a free name here: the file is closed and unlinked so that symlink can
  // create the link under that name, and the rename then replaces the target in one step.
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

}  // namespace qm::os
