#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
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
// flag is cleared however the test ends.
class ImmutableGuard {
 public:
  explicit ImmutableGuard(std::filesystem::path path)
      : path_(std::move(path)), set_(SetImmutable(path_, true)) {}
  ~ImmutableGuard() {
    if (set_) SetImmutable(path_, false);
  }
  ImmutableGuard(const ImmutableGuard&) = delete;
  ImmutableGuard& operator=(const ImmutableGuard&) = delete;

  bool IsSet() const { return set_; }

 private:
  std::filesystem::path path_;
  bool set_;
};

}  // namespace qm::test
