/*
 * Finds and caches the folder that holds the machine. DiscoverRoot tries QUELLMARK_ROOT, then
 * WINEPREFIX, then an existing ~/.wine, then the XDG data folder, and the first answer is made
 * absolute. That answer stays cached under rootMutex until SetMachineRoot replaces it or
 * ResetMachineRoot drops it. Each of those two calls bumps rootGeneration, so a caller that
 * compares MachineGeneration values learns that the root may have changed since it last looked.
 */
#include "platform/host/machine_root.h"
#include "platform/os/machine_generation.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace qm::os {
namespace {

// Guards cachedRoot only; rootGeneration is atomic and is read without it.
std::mutex rootMutex;
std::optional<std::filesystem::path> cachedRoot;  // the override or the discovered root
// Starts at 0 and grows by one on every set or reset, even one that leaves the same root.
std::atomic<std::uint64_t> rootGeneration{0};

// An environment variable; unset and empty count the same.
std::optional<std::string> EnvValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::filesystem::path HomeFolder() {
  if (auto home = EnvValue("HOME")) return *home;
  // Services and cron jobs may run without HOME; the password database knows.
  long bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when the system sets no limit, so 16384 bytes is the fallback buffer size.
  if (bufferSize <= 0) bufferSize = 16384;
  std::vector<char> buffer(static_cast<std::size_t>(bufferSize));
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with found left null when the uid has no entry, so both are checked.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return found->pw_dir;
  }
  // The last resort, so DiscoverRoot always has a folder to build on.
  return "/";
}

std::filesystem::path Absolute(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
  // absolute reports failure only through the ignored code; the given path is then normalized as
  // it stands.
  std::filesystem::path normal = (absolute.empty() ? path : absolute).lexically_normal();
  // "/x/root/" and "/x/root" name the same machine; keep one spelling.
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

std::filesystem::path DiscoverRoot() {
  if (auto root = EnvValue("QUELLMARK_ROOT")) return Absolute(*root);
  if (auto prefix = EnvValue("WINEPREFIX")) return Absolute(*prefix);
  const std::filesystem::path home = HomeFolder();
  std::error_code ignored;
  if (std::filesystem::exists(home / ".wine", ignored)) return Absolute(home / ".wine");
  std::filesystem::path dataHome;
  // The XDG rules ignore a relative XDG_DATA_HOME.
  if (auto xdg = EnvValue("XDG_DATA_HOME"); xdg && xdg->front() == '/') {
    dataHome = *xdg;
  } else {
    dataHome = home / ".local" / "share";
  }
  return Absolute(dataHome / "quellmark" / "machine");
}

}  // namespace

std::filesystem::path MachineRoot() {
  const std::lock_guard lock(rootMutex);
  // Discovery runs under the lock, so concurrent first callers discover once and all get the same
  // root.
  if (!cachedRoot) cachedRoot = DiscoverRoot();
  return *cachedRoot;
}

void SetMachineRoot(std::filesystem::path root) {
  // Made absolute before taking the lock, so the current-folder lookup is not done while holding
  // it.
  std::filesystem::path absolute = Absolute(root);
  const std::lock_guard lock(rootMutex);
  cachedRoot = std::move(absolute);
  ++rootGeneration;
}

void ResetMachineRoot() {
  const std::lock_guard lock(rootMutex);
  cachedRoot.reset();
  ++rootGeneration;
}

std::uint64_t MachineGeneration() {
  return rootGeneration.load();
}

}  // namespace qm::os
