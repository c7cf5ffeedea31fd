#pragma once

#include "platform/os/registry.h"

namespace qm::os {

// An open registry key that is closed when the object goes away.
class RegKey {
 public:
  RegKey() = default;
  explicit RegKey(HKEY key) : key_(key) {}
  ~RegKey() { Close(); }
  RegKey(RegKey&& other) noexcept : key_(other.key_) { other.key_ = 0; }
  RegKey& operator=(RegKey&& other) noexcept {
    if (this != &other) {
      Close();
      key_ = other.key_;
      other.key_ = 0;
    }
    return *this;
  }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  HKEY Get() const { return key_; }
  explicit operator bool() const { return key_ != 0; }
  void Close() {
    if (key_ != 0) RegCloseKey(key_);
    key_ = 0;
  }

 private:
  HKEY key_ = 0;
};

}  // namespace qm::os
