#include "platform/protected_processes.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/ascii_case.h"
#include "platform/os/handle.h"
#include "platform/os/last_error.h"
#include "platform/os/machine_generation.h"
#include "platform/os/processes.h"
#include "platform/path_text.h"
#include "platform/special_folders.h"
#include "platform/system_descriptions.h"

namespace qm::platform {
namespace {

bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::any_of(names.begin(), names.end(),
                     [name](std::string_view known) { return AsciiSameText(name, known); });
}

// The image of the host's first process as this machine sees it. It never
// changes while the host runs, but its Windows path depends on the machine's
// drives, so the answer is kept per machine root. Nothing when we may not
// read it.
std::optional<std::string> FirstProcessImage() {
  struct Cache {
    std::mutex Lock;
    std::uint64_t Generation = 0;
    bool Known = false;
    std::optional<std::string> Image;
  };
  static Cache cache;
  const std::uint64_t generation = os::MachineGeneration();
  {
    const std::lock_guard lock(cache.Lock);
    if (cache.Known && cache.Generation == generation) return cache.Image;
  }
  std::optional<std::string> image;
  {
    // Looked up outside the lock; the last error of the caller is left alone.
    const os::KeepLastError keep;
    const os::HANDLE process =
        os::OpenProcess(os::PROCESS_QUERY_INFORMATION | os::PROCESS_VM_READ, 1);
    if (process != 0) {
      std::string path;
      if (os::GetModuleFileNameExA(process, 0, path) && !path.empty()) image = std::move(path);
      os::CloseHandle(process);
    }
  }
  const std::lock_guard lock(cache.Lock);
  cache.Generation = generation;
  cache.Known = true;
  cache.Image = image;
  return image;
}

}  // namespace

bool IsProtectedSystemProcess(std::string_view path) {
  const std::size_t slash = path.rfind('\\');
  const std::string folder = slash == std::string_view::npos
                                 ? std::string()
                                 : ExcludeTrailingBackslash(path.substr(0, slash + 1));
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);

  const std::string systemFolder = GetSpecialFolder("SYSTEM");
  if (!systemFolder.empty() && AsciiSameText(folder, systemFolder)) {
    if (IsOneOf(name, {"svchost.exe", "lsass.exe", "winlogon.exe"})) return true;
    if (IsWin9x() && AsciiSameText(name, "ddhelp.exe")) return true;
  }
  if (IsWin9x() && AsciiSameText(name, "explorer.exe")) {
    const std::string windowsFolder = GetSpecialFolder("WINDOWS");
    if (!windowsFolder.empty() && AsciiSameText(folder, windowsFolder)) return true;
  }
  const std::optional<std::string> firstImage = FirstProcessImage();
  return firstImage && AsciiSameText(path, *firstImage);
}

}  // namespace qm::platform
