/*
 * Replaces a file's content so that readers see either the old file or the new one whole. The
 * bytes go to a new, randomly named sibling and are flushed, then the sibling is renamed over the
 * target. The folder is synced afterwards so that the rename lasts. A failure before the rename
 * removes the sibling and leaves the target as it was.
 */
#include "platform/host/atomic_file.h"
#include "platform/os/linux/file_descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

namespace qm::os {
namespace {

// Opens a new file with a random name beside the target; O_EXCL makes the
// name ours alone, and the mode leaves the umask in charge as for any new file.
int CreateExclusiveSibling(const std::filesystem::path& target, std::filesystem::path& created) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  // A name clash (EEXIST) tries another number; after 100 clashes the call fails with EEXIST.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = ".";
    name += target.filename().string();
    name += '.';
    name += std::to_string(random() % 1000000000);
    name += ".tmp";
    created = target;
    created.replace_filename(name);
    const int fd = ::open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Any other open error ends the search at once, with errno left for the caller.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

bool WriteAll(int fd, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      // A write cut short by a signal is retried; a partial write advances the span by what went
      // through.
      if (errno == EINTR) continue;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

void SyncFolder(const std::filesystem::path& folder) {
  // An empty parent, as for a bare file name, means the current folder.
  const FileDescriptor fd(
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.IsOpen()) ::fsync(fd.Get());
}

}  // namespace

bool ReplaceFileAtomically(const std::filesystem::path& target, std::span<const std::byte> bytes,
                           std::error_code& error) {
  error.clear();
  std::filesystem::path temporary;
  const int fd = CreateExclusiveSibling(target, temporary);
  if (fd < 0) {
    error.assign(errno, std::generic_category());
    return false;
  }
  // A replaced file keeps its permissions.
  struct stat existing {};
  // When the target does not exist yet, stat fails, fchmod is skipped and the umask-based mode
  // stays.
  const bool ok =
      (::stat(target.c_str(), &existing) != 0 || ::fchmod(fd, existing.st_mode & 07777) == 0) &&
      WriteAll(fd, bytes) && ::fsync(fd) == 0;
  // errno is kept before close can change it, so a failed write reports its own reason; a failed
  // close matters only after a good write.
  const int writeErrno = errno;
  if (::close(fd) != 0 && ok) {
    error.assign(errno, std::generic_category());
    ::unlink(temporary.c_str());
    return false;
  }
  if (!ok) {
    error.assign(writeErrno, std::generic_category());
    ::unlink(temporary.c_str());
    return false;
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    error.assign(errno, std::generic_category());
    ::unlink(temporary.c_str());
    return false;
  }
  SyncFolder(target.parent_path());
  return true;
}

}  // namespace qm::os
