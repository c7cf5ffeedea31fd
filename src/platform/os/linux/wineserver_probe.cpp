#include "platform/os/linux/wineserver_probe.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::os {
namespace {

constexpr std::size_t kMaxEnvironmentSize = 1 << 20;

// Up to `limit` bytes of a /proc file; nullopt when it cannot be read.
std::optional<std::string> ReadProcFile(const std::string& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  while (text.size() < limit) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

std::optional<std::string> ReadLink(const std::string& path) {
  char buffer[4096];
  const ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(length));
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The spellings under which a process may name the root: as given, and with
// every link resolved (what /proc shows for folders and files).
std::vector<std::string> RootSpellings(const std::filesystem::path& root) {
  std::vector<std::string> spellings{WithoutTrailingSlash(root.lexically_normal().string())};
  std::error_code ignored;
  const std::filesystem::path real = std::filesystem::canonical(root, ignored);
  if (!real.empty()) {
    std::string text = WithoutTrailingSlash(real.string());
    if (text != spellings.front()) spellings.push_back(std::move(text));
  }
  return spellings;
}

bool IsInside(std::string_view path, const std::vector<std::string>& roots) {
  for (const std::string& root : roots) {
    if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) continue;
    if (path.size() == root.size() || path[root.size()] == '/' || root == "/") return true;
  }
  return false;
}

bool SameAsRoot(const std::string& folder, const std::vector<std::string>& roots) {
  std::string normal = WithoutTrailingSlash(std::filesystem::path(folder).lexically_normal());
  for (const std::string& root : roots) {
    if (normal == root) return true;
  }
  std::error_code ignored;
  const std::filesystem::path real = std::filesystem::canonical(folder, ignored);
  if (real.empty()) return false;
  const std::string realText = WithoutTrailingSlash(real.string());
  for (const std::string& root : roots) {
    if (realText == root) return true;
  }
  return false;
}

bool EnvironmentNamesRoot(const std::string& procFolder, const std::vector<std::string>& roots) {
  const std::optional<std::string> environment =
      ReadProcFile(procFolder + "/environ", kMaxEnvironmentSize);
  if (!environment) return false;
  constexpr std::string_view kName = "WINEPREFIX=";
  std::size_t start = 0;
  while (start < environment->size()) {
    std::size_t end = environment->find('\0', start);
    if (end == std::string::npos) end = environment->size();
    const std::string_view entry(environment->data() + start, end - start);
    if (entry.starts_with(kName) && entry.size() > kName.size()) {
      std::string value(entry.substr(kName.size()));
      if (value.front() != '/') {
        // A relative prefix is taken from the process's current folder.
        const std::optional<std::string> cwd = ReadLink(procFolder + "/cwd");
        if (!cwd) return false;
        value = *cwd + "/" + value;
      }
      return SameAsRoot(value, roots);
    }
    start = end + 1;
  }
  return false;
}

bool UsesFilesInside(const std::string& procFolder, const std::vector<std::string>& roots) {
  if (const std::optional<std::string> cwd = ReadLink(procFolder + "/cwd")) {
    if (IsInside(*cwd, roots)) return true;
  }
  const std::string fdFolder = procFolder + "/fd";
  DIR* fds = ::opendir(fdFolder.c_str());
  if (fds == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    const std::optional<std::string> target = ReadLink(fdFolder + "/" + entry->d_name);
    if (target && IsInside(*target, roots)) {
      found = true;
      break;
    }
  }
  ::closedir(fds);
  return found;
}

bool IsProcessNumber(const char* name) {
  if (*name == '\0') return false;
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9') return false;
  }
  return true;
}

struct ProbeCache {
  std::mutex Mutex;
  std::filesystem::path Root;
  bool Answer = false;
  std::optional<std::chrono::steady_clock::time_point> When;
};

ProbeCache& Cache() {
  static ProbeCache cache;
  return cache;
}

}  // namespace

bool FindWineserverFor(const std::filesystem::path& root) {
  const std::vector<std::string> roots = RootSpellings(root);
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(proc)) {
    if (!IsProcessNumber(entry->d_name)) continue;
    const std::string folder = std::string("/proc/") + entry->d_name;
    const std::optional<std::string> name = ReadProcFile(folder + "/comm", 64);
    if (!name || !name->starts_with("wineserver")) continue;
    if (EnvironmentNamesRoot(folder, roots) || UsesFilesInside(folder, roots)) {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

bool WineserverRunsFor(const std::filesystem::path& root) {
  ProbeCache& cache = Cache();
  const std::lock_guard lock(cache.Mutex);
  const auto now = std::chrono::steady_clock::now();
  if (cache.When && cache.Root == root && now - *cache.When < std::chrono::seconds(1)) {
    return cache.Answer;
  }
  cache.Answer = FindWineserverFor(root);
  cache.Root = root;
  cache.When = now;
  return cache.Answer;
}

void ForgetWineserverProbe() {
  ProbeCache& cache = Cache();
  const std::lock_guard lock(cache.Mutex);
  cache.When.reset();
}

}  // namespace qm::os
