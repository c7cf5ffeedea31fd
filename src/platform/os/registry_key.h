#pragma once

#include <utility>

#include "platform/os/last_error.h"
#include "platform/os/registry.h"

namespace qm::os {

// Closes a registry key when it goes out of scope, also when an exception
// leaves the scope, and leaves the thread's last error as the work with the
// key left it: what HandleCloser is for handles. It holds no key (0) until
// an open or create call fills the place Receive() gives it:
//
//   RegKeyCloser key;
//   if (RegOpenKeyExW(root, path, KEY_READ, key.Receive()) != ERROR_SUCCESS) return;
//   ... RegQueryValueExW(key.Get(), ...)
class RegKeyCloser {
 public:
  RegKeyCloser() = default;
  explicit RegKeyCloser(HKEY key) : key_(key) {}
  ~RegKeyCloser() { Reset(); }
  RegKeyCloser(RegKeyCloser&& other) noexcept : key_(other.Release()) {}
  RegKeyCloser& operator=(RegKeyCloser&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  RegKeyCloser(const RegKeyCloser&) = delete;
  RegKeyCloser& operator=(const RegKeyCloser&) = delete;

  HKEY Get() const { return key_; }
  bool IsOpen() const { return key_ != 0; }

  // Where an open or create call writes the new key; a key held before is
  // closed first.
  HKEY* Receive() {
    Reset();
    return &key_;
  }

  // Gives the key up without closing it.
  HKEY Release() { return std::exchange(key_, 0); }

  // Closes the key held (if any) and holds `key` instead.
  void Reset(HKEY key = 0) {
    const HKEY old = std::exchange(key_, key);
    if (old != 0) {
      const KeepLastError keep;
      RegCloseKey(old);
    }
  }

 private:
  HKEY key_ = 0;
};

}  // namespace qm::os
