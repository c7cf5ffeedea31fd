/*
 * Keeps one registry hive file of a machine root in step with its tree in memory. Refresh compares
 * the file's device, inode, size and modification time with those seen at the last read, and calls
 * Load only when they differ, nothing was read yet, or the tree is marked stale. Load reads the
 * bytes through one descriptor, parses them with ReadHive and sets the state and status. Save
 * writes the tree with WriteHive through ReplaceFileAtomically and records the new identity.
 * HiveWriteLock serializes writers across processes with flock on a sibling lock file and, once it
 * holds the lock, deletes temporaries left by interrupted saves.
 */
#include "platform/os/linux/hive_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/host/atomic_file.h"
#include "platform/os/linux/errno_map.h"
#include "platform/os/win32_errors.h"

namespace qm::os {
namespace {

FileIdentity IdentityOfStat(const struct stat& info) {
  FileIdentity identity;
  identity.Exists = true;
  identity.Device = info.st_dev;
  identity.Inode = info.st_ino;
  identity.Size = info.st_size;
  identity.ModifiedSeconds = info.st_mtim.tv_sec;
  identity.ModifiedNanoseconds = info.st_mtim.tv_nsec;
  return identity;
}

std::string ErrnoText(int err) {
  return std::generic_category().message(err);
}

// ReplaceFileAtomically names its temporary ".<name>.<digits>.tmp" beside the
// target.
bool IsTemporaryOf(const std::string& candidate, const std::string& name) {
  // For the name "system.reg" a temporary looks like ".system.reg.12345.tmp"; the size test
  // demands at least one character between the start and the end.
  const std::string start = "." + name + ".";
  constexpr std::string_view kEnd = ".tmp";
  if (candidate.size() <= start.size() + kEnd.size() || !candidate.starts_with(start) ||
      !candidate.ends_with(kEnd)) {
    return false;
  }
  // Every character between the two parts must be a decimal digit.
  for (std::size_t i = start.size(); i < candidate.size() - kEnd.size(); ++i) {
    if (candidate[i] < '0' || candidate[i] > '9') return false;
  }
  return true;
}

void RemoveOrphanedTemporaries(const std::filesystem::path& hivePath) {
  const std::string name = hivePath.filename().string();
  std::error_code error;
  // A folder that cannot be listed, or an error while listing, ends the sweep quietly; failed
  // removals are ignored as well, leaving the file for the next Acquire.
  std::filesystem::directory_iterator entries(hivePath.parent_path(), error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (IsTemporaryOf(entries->path().filename().string(), name)) {
      std::error_code ignored;
      std::filesystem::remove(entries->path(), ignored);
    }
  }
}

// Reads a whole file through an open descriptor, refusing more than `limit`
// bytes so that a huge file cannot exhaust memory.
bool ReadAll(int fd, std::size_t limit, std::string& text, int& error) {
  text.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      // A read interrupted by a signal is retried.
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    if (got == 0) return true;
    // The check comes before appending, so the text never grows past `limit`; a file of exactly
    // `limit` bytes is still accepted.
    if (text.size() + static_cast<std::size_t>(got) > limit) {
      error = EFBIG;
      return false;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

FileIdentity IdentityOfFile(const std::filesystem::path& path, int& error) {
  error = 0;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    // A missing file or a missing folder on the path gives the empty FileIdentity, whose Exists is
    // false, with `error` left at 0.
    if (errno != ENOENT && errno != ENOTDIR) error = errno;
    return {};
  }
  return IdentityOfStat(info);
}

HiveWriteLock::~HiveWriteLock() {
  Release();
}

std::uint32_t HiveWriteLock::Acquire(const std::filesystem::path& hivePath) {
  // Any lock already held is dropped first, so a second Acquire still holds just one lock file.
  Release();
  std::filesystem::path lockPath = hivePath;
  lockPath += ".lock";
  FileDescriptor fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.IsOpen()) {
    // No folder to write in: the machine root itself is missing.
    return errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno);
  }
  // flock waits while another process holds the lock; EINTR restarts the wait, and any other
  // failure returns with fd_ still empty, so no lock is held.
  while (::flock(fd.Get(), LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    return Win32ErrorFromErrno(errno);
  }
  fd_ = std::move(fd);
  RemoveOrphanedTemporaries(hivePath);
  return ERROR_SUCCESS;
}

void HiveWriteLock::Release() {
  // Closing the only descriptor of the open file drops the flock.
  fd_.Reset();
}

HiveFile::HiveFile(std::filesystem::path hostPath, std::u16string_view relativeTo)
    : hostPath_(std::move(hostPath)),
      defaultRelativeTo_(relativeTo),
      tree_(std::make_unique<hive::Hive>()) {}

std::uint32_t HiveFile::Refresh(bool& reloaded, std::unique_ptr<hive::Hive>* previous,
                                std::vector<std::string>& log) {
  reloaded = false;
  int error = 0;
  const FileIdentity now = IdentityOfFile(hostPath_, error);
  if (error != 0) {
    // Without an identity there is nothing to compare; try again next time.
    if (state_ == HiveState::Unreadable && status_ == Win32ErrorFromErrno(error)) return status_;
    log.push_back("Registry file " + hostPath_.string() + " cannot be read: " + ErrnoText(error));
    if (previous != nullptr) *previous = std::move(tree_);
    tree_ = std::make_unique<hive::Hive>();
    state_ = HiveState::Unreadable;
    status_ = Win32ErrorFromErrno(error);
    identity_ = {};
    stale_ = true;
    ++generation_;
    reloaded = true;
    return status_;
  }
  // A loaded tree with nothing marking it stale and the same identity is kept; a NotAHive file
  // that has not changed therefore stays refused without being read again.
  if (state_ != HiveState::Unloaded && !stale_ && now == identity_) return status_;
  if (previous != nullptr) *previous = std::move(tree_);
  Load(now, log);
  ++generation_;
  reloaded = true;
  return status_;
}

void HiveFile::Load(const FileIdentity& identity, std::vector<std::string>& log) {
  // The earlier read failure, or 0 when there was none, lets the same failure go unlogged below.
  const std::uint32_t wasUnreadableWith = state_ == HiveState::Unreadable ? status_ : 0;
  tree_ = std::make_unique<hive::Hive>();
  // Cleared up front and set again only on a read failure, so a refused file is read again only
  // when its identity changes.
  stale_ = false;
  identity_ = identity;
  if (!identity.Exists) {
    // A missing hive is an empty one; the first write creates the file with
    // the header Wine would write.
    tree_->RelativeTo = defaultRelativeTo_;
    tree_->Arch = "win32";
    state_ = HiveState::Ready;
    status_ = ERROR_SUCCESS;
    return;
  }
  const FileDescriptor fd(::open(hostPath_.c_str(), O_RDONLY | O_CLOEXEC));
  std::string text;
  int error = 0;
  if (!fd.IsOpen()) {
    error = errno;
  } else {
    struct stat info {};
    // The identity of what is read, not of what was there a moment before.
    if (::fstat(fd.Get(), &info) == 0) identity_ = IdentityOfStat(info);
    // ReadAll's answer is not needed here: `error` stays 0 on success and holds errno or EFBIG
    // otherwise.
    ReadAll(fd.Get(), hive::kMaxHiveFileSize, text, error);
  }
  // A file that is too large counts as NotAHive rather than Unreadable, so it is not retried on
  // every use and Save never overwrites it.
  if (error == EFBIG) {
    log.push_back("Registry file " + hostPath_.string() + " not used: larger than " +
                  std::to_string(hive::kMaxHiveFileSize >> 20) + " MB");
    state_ = HiveState::NotAHive;
    status_ = ERROR_BADDB;
    return;
  }
  if (error != 0) {
    // Logged once per failure, though the file is tried again at every use.
    if (wasUnreadableWith != Win32ErrorFromErrno(error)) {
      log.push_back("Registry file " + hostPath_.string() + " cannot be read: " + ErrnoText(error));
    }
    state_ = HiveState::Unreadable;
    status_ = Win32ErrorFromErrno(error);
    // Stale, so the next Refresh tries again even when the identity is unchanged.
    stale_ = true;
    return;
  }
  const hive::HiveReadResult result = hive::ReadHive(text, *tree_);
  if (!result.Ok) {
    log.push_back("Registry file " + hostPath_.string() + " not used: " + result.Error);
    // Discards whatever ReadHive had put into the tree before refusing the file.
    tree_ = std::make_unique<hive::Hive>();
    state_ = HiveState::NotAHive;
    status_ = ERROR_BADDB;
    return;
  }
  for (const hive::HiveProblem& problem : result.Problems) {
    log.push_back("Registry file " + hostPath_.string() + " line " + std::to_string(problem.Line) +
                  ": " + problem.Reason + "; line skipped");
  }
  state_ = HiveState::Ready;
  status_ = ERROR_SUCCESS;
}

std::uint32_t HiveFile::Save() {
  // Only a Ready hive is written: a NotAHive or Unreadable file keeps its content and its status
  // is answered, and a hive never read answers ERROR_BADDB.
  if (state_ != HiveState::Ready) return state_ == HiveState::Unloaded ? ERROR_BADDB : status_;
  const std::string text = hive::WriteHive(*tree_);
  std::error_code failure;
  if (!ReplaceFileAtomically(hostPath_, std::as_bytes(std::span(text.data(), text.size())),
                             failure)) {
    stale_ = true;
    return Win32ErrorFromErrno(failure.value());
  }
  int error = 0;
  // The identity of the file just written, so the next Refresh does not read back this save; when
  // it cannot be taken, stale_ forces a reread instead.
  identity_ = IdentityOfFile(hostPath_, error);
  if (error != 0 || !identity_.Exists) stale_ = true;
  return ERROR_SUCCESS;
}

}  // namespace qm::os
