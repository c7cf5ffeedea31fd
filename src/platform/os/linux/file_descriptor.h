#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace qm::os {

// Owns a host file descriptor and closes it when it goes out of scope.
// Closing there keeps errno as it was, so a failure that a caller is about
// to report is not replaced by the close's outcome.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { Reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }

  // Gives the descriptor up without closing it.
  int Release() { return std::exchange(fd_, -1); }

  // Closes the descriptor held (if any) and holds `fd` instead.
  void Reset(int fd = -1) {
    const int old = std::exchange(fd_, fd);
    if (old >= 0) {
      const int savedErrno = errno;
      ::close(old);
      errno = savedErrno;
    }
  }

  // Closes now and tells whether that worked: a file just written can report
  // a write failure (a full disk) only here.
  bool Close() {
    const int old = std::exchange(fd_, -1);
    return old < 0 || ::close(old) == 0;
  }

 private:
  int fd_ = -1;
};

}  // namespace qm::os
