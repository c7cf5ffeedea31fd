#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/code_page.h"
#include "platform/base/log_sink.h"
#include "platform/os/registry.h"
#include "platform/os/registry_seams.h"
#include "platform/os/win32_errors.h"
#include "unit/platform/machine_root_fixture.h"

// Small hives written as text, and a machine root whose registry starts
// afresh for every test.
namespace qm::test {

inline constexpr std::string_view kMachineRelativeTo = "REGISTRY\\\\Machine";
inline constexpr std::string_view kDefaultUserRelativeTo = "REGISTRY\\\\User\\\\.Default";
// The time every KeyBlock carries (1700000000 Unix seconds), as a FILETIME.
inline constexpr std::uint64_t kBlockFileTime = 0x1da1747c66d0000;

// A hive file: Wine's header, then the key blocks.
inline std::string HiveText(std::string_view relativeTo, std::string_view blocks) {
  std::string text = "WINE REGISTRY Version 2\n;; All keys relative to ";
  text += relativeTo;
  text += "\n\n#arch=win32\n";
  text += blocks;
  return text;
}

// A key block; `path` uses single backslashes, `lines` are the value lines.
inline std::string KeyBlock(std::string_view path, std::string_view lines = "") {
  std::string block = "\n[";
  for (const char c : path) {
    block += c;
    if (c == '\\') block += '\\';
  }
  block += "] 1700000000\n#time=1da1747c66d0000\n";
  block += lines;
  return block;
}

// A link key pointing at `target` ("\Registry\Machine\...").
inline std::string LinkBlock(std::string_view path, std::string_view target) {
  std::string line = "\"SymbolicLinkValue\"=hex(6):";
  for (std::size_t i = 0; i < target.size(); ++i) {
    char byte[8];
    std::snprintf(byte, sizeof byte, "%s%02x,00", i == 0 ? "" : ",",
                  static_cast<unsigned char>(target[i]));
    line += byte;
  }
  line += "\n";
  return KeyBlock(path, "#link\n" + line);
}

// UTF-16LE bytes of a text, with its terminating zero.
inline std::vector<std::uint8_t> SzBytes(std::u16string_view text) {
  std::vector<std::uint8_t> bytes;
  for (const char16_t c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

inline std::u16string W(std::string_view utf8) {
  return platform::Utf8ToWide(utf8);
}

// Closes the key when the test is done with it.
class KeyHolder {
 public:
  KeyHolder() = default;
  ~KeyHolder() {
    if (key_ != 0) os::RegCloseKey(key_);
  }
  KeyHolder(const KeyHolder&) = delete;
  KeyHolder& operator=(const KeyHolder&) = delete;
  os::HKEY* operator&() { return &key_; }
  operator os::HKEY() const { return key_; }

 private:
  os::HKEY key_ = 0;
};

// Sets a REG_SZ value below `root`, creating the key.
inline std::uint32_t SetText(os::HKEY root, std::u16string_view path, std::u16string_view name,
                             std::u16string_view text) {
  os::HKEY key = 0;
  std::uint32_t status = os::RegCreateKeyExW(root, path, os::KEY_ALL_ACCESS, &key);
  if (status != os::ERROR_SUCCESS) return status;
  const std::vector<std::uint8_t> data = SzBytes(text);
  status = os::RegSetValueExW(key, name, os::REG_SZ, data.data(),
                              static_cast<std::uint32_t>(data.size()));
  os::RegCloseKey(key);
  return status;
}

// A REG_SZ value below `root` as UTF-8, or the error number as "error N".
inline std::string ReadText(os::HKEY root, std::u16string_view path, std::u16string_view name) {
  os::HKEY key = 0;
  std::uint32_t status = os::RegOpenKeyExW(root, path, os::KEY_READ, &key);
  if (status != os::ERROR_SUCCESS) return "error " + std::to_string(status);
  std::uint8_t data[4096];
  std::uint32_t size = sizeof data;
  std::uint32_t type = 0;
  status = os::RegQueryValueExW(key, name, &type, data, &size);
  os::RegCloseKey(key);
  if (status != os::ERROR_SUCCESS) return "error " + std::to_string(status);
  std::u16string text;
  for (std::uint32_t i = 0; i + 1 < size; i += 2) {
    text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  }
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  return platform::WideToUtf8(text);
}

// The names of a key's subkeys, in enumeration order.
inline std::vector<std::string> SubkeyNames(os::HKEY key) {
  std::vector<std::string> names;
  std::u16string name;
  for (std::uint32_t index = 0; os::RegEnumKeyExW(key, index, &name) == os::ERROR_SUCCESS;
       ++index) {
    names.push_back(platform::WideToUtf8(name));
  }
  return names;
}

inline std::vector<std::string> ValueNames(os::HKEY key) {
  std::vector<std::string> names;
  std::u16string name;
  for (std::uint32_t index = 0;
       os::RegEnumValueW(key, index, &name, nullptr, nullptr, nullptr) == os::ERROR_SUCCESS;
       ++index) {
    names.push_back(platform::WideToUtf8(name));
  }
  return names;
}

class RegistryFixture : public MachineRootFixture {
 protected:
  void SetUp() override {
    MachineRootFixture::SetUp();
    os::ResetRegistry();
    SetLogSink([this](std::string_view line) {
      const std::lock_guard lock(logMutex_);
      logs_.emplace_back(line);
    });
  }
  void TearDown() override {
    os::ResetRegistry();
    SetLogSink({});
    MachineRootFixture::TearDown();
  }

  std::filesystem::path WriteHiveFile(std::string_view name, std::string_view text) const {
    return temp_.WriteFile("root/" + std::string(name), text);
  }

  std::vector<std::string> Logs() {
    const std::lock_guard lock(logMutex_);
    return logs_;
  }
  std::size_t LogsContaining(std::string_view part) {
    std::size_t count = 0;
    for (const std::string& line : Logs()) count += line.find(part) != std::string::npos;
    return count;
  }

 private:
  std::mutex logMutex_;
  std::vector<std::string> logs_;
};

}  // namespace qm::test
