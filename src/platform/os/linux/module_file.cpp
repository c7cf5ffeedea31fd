/*
 * Gives the running executable's Windows path: /proc/self/exe is mapped onto the machine's drives,
 * or empty when unreadable.
 */
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/host/windows_paths.h"
#include "platform/os/files.h"

namespace qm::os {

std::u16string GetModuleFileNameW() {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return HostPathToWindows(program);
}

}  // namespace qm::os
