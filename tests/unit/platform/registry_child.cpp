// A second process for the registry tests: it changes the registry of a
// machine root the way another instance of the program would.
//
//   registry_child ROOT set KEY NAME TEXT         one REG_SZ value below HKLM
//                                                 (below HKCU when KEY starts "HKCU\\")
//   registry_child ROOT set-many KEY PREFIX COUNT  values PREFIX0.. one write each
//   registry_child ROOT query KEY NAME             prints a REG_SZ value
//   registry_child ROOT save-loop KEY              writes until killed; "ready" after the first
//
// Exit code 0 on success, 1 with a message on stderr otherwise.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/code_page.h"
#include "platform/host/machine_root.h"
#include "platform/os/registry.h"
#include "platform/os/win32_errors.h"

namespace {

using namespace qm::os;
using qm::platform::Utf8ToWide;
using qm::platform::WideToUtf8;

std::vector<std::uint8_t> SzBytes(const std::u16string& text) {
  std::vector<std::uint8_t> bytes;
  for (const char16_t c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

int Fail(const char* what, std::uint32_t status) {
  std::fprintf(stderr, "%s failed: error %u\n", what, status);
  return 1;
}

int SetValues(HKEY key, const std::string& prefix, int count) {
  for (int i = 0; i < count; ++i) {
    const std::vector<std::uint8_t> data = SzBytes(Utf8ToWide(std::to_string(i)));
    const std::uint32_t status = RegSetValueExW(key, Utf8ToWide(prefix + std::to_string(i)), REG_SZ,
                                                data.data(), data.size());
    if (status != ERROR_SUCCESS) return Fail("RegSetValueExW", status);
  }
  return 0;
}

// Each write leaves a state that can be checked whole: Counter and a Blob whose
// every byte is the low byte of the same counter.
int SaveLoop(HKEY key) {
  for (std::uint32_t counter = 1;; ++counter) {
    const std::vector<std::uint8_t> blob(2000, static_cast<std::uint8_t>(counter));
    std::uint32_t status = RegSetValueExW(key, u"Blob", REG_BINARY, blob.data(), blob.size());
    if (status != ERROR_SUCCESS) return Fail("RegSetValueExW", status);
    status = RegSetValueExW(key, u"Counter", REG_DWORD,
                            reinterpret_cast<const std::uint8_t*>(&counter), sizeof counter);
    if (status != ERROR_SUCCESS) return Fail("RegSetValueExW", status);
    if (counter == 1) {
      std::puts("ready");
      std::fflush(stdout);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: registry_child ROOT COMMAND KEY ...\n", stderr);
    return 1;
  }
  SetMachineRoot(argv[1]);
  const std::string command = argv[2];
  std::string keyPath = argv[3];
  HKEY root = HKEY_LOCAL_MACHINE;
  if (keyPath.starts_with("HKCU\\")) {
    root = HKEY_CURRENT_USER;
    keyPath.erase(0, 5);
  }
  HKEY key = 0;
  std::uint32_t status = command == "query"
                             ? RegOpenKeyExW(root, Utf8ToWide(keyPath), KEY_READ, &key)
                             : RegCreateKeyExW(root, Utf8ToWide(keyPath), KEY_ALL_ACCESS, &key);
  if (status != ERROR_SUCCESS) return Fail("opening the key", status);

  if (command == "set" && argc == 6) {
    const std::vector<std::uint8_t> data = SzBytes(Utf8ToWide(argv[5]));
    status = RegSetValueExW(key, Utf8ToWide(argv[4]), REG_SZ, data.data(), data.size());
    return status == ERROR_SUCCESS ? 0 : Fail("RegSetValueExW", status);
  }
  if (command == "set-many" && argc == 6) return SetValues(key, argv[4], std::atoi(argv[5]));
  if (command == "query" && argc == 5) {
    std::uint8_t data[4096];
    std::uint32_t size = sizeof data;
    status = RegQueryValueExW(key, Utf8ToWide(argv[4]), nullptr, data, &size);
    if (status != ERROR_SUCCESS) return Fail("RegQueryValueExW", status);
    std::u16string text;
    for (std::uint32_t i = 0; i + 1 < size; i += 2) {
      text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    }
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    std::printf("%s\n", WideToUtf8(text).c_str());
    return 0;
  }
  if (command == "save-loop") return SaveLoop(key);
  std::fputs("unknown command\n", stderr);
  return 1;
}
