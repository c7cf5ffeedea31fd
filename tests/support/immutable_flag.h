#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

namespace qm::test {

// Sets or clears the immutable flag, which stops even root from changing or
// removing a file or from changing a folder's entries; false when the file
// system has no such flag.
inline bool SetImmutable(const std::filesystem::path& path, bool immutable) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

// Makes a file or folder immutable for the object's lifetime, so that the
// flag is cleared however the test ends. Where the flag cannot be set (it
// needs root), a user other than root gets the same effect from the
// permissions: the entry and the folder holding it lose their write
// permission, so that it can be neither changed nor removed, and a folder's
// entries neither added nor removed.
class ImmutableGuard {
 public:
  explicit ImmutableGuard(std::filesystem::path path) : path_(std::move(path)) {
    if (SetImmutable(path_, true)) {
      set_ = true;
      return;
    }
    if (::geteuid() == 0) return;  // root ignores permissions
    set_ = DenyWrites(path_, 0) && DenyWrites(path_.parent_path(), 1);
  }
  ~ImmutableGuard() { Release(); }
  ImmutableGuard(const ImmutableGuard&) = delete;
  ImmutableGuard& operator=(const ImmutableGuard&) = delete;

  bool IsSet() const { return set_; }

  // Lifts the lock before the guard goes away.
  void Release() {
    if (locked_[0].empty()) {
      if (set_) SetImmutable(path_, false);
    } else {
      for (int i = 1; i >= 0; --i) {
        if (!locked_[i].empty()) ::chmod(locked_[i].c_str(), modes_[i]);
        locked_[i].clear();
      }
    }
    set_ = false;
  }

 private:
  bool DenyWrites(const std::filesystem::path& path, int slot) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    modes_[slot] = info.st_mode & 07777;
    if (::chmod(path.c_str(), modes_[slot] & ~static_cast<mode_t>(0222)) != 0) return false;
    locked_[slot] = path;
    return true;
  }

  std::filesystem::path path_;
  std::filesystem::path locked_[2];  // entries whose permissions stand in for the flag
  mode_t modes_[2] = {0, 0};
  bool set_ = false;
};

}  // namespace qm::test
