/*
 * Finds wineserver processes that belong to a machine root by scanning the process list. A process
 * counts when its name starts with "wineserver" and either its WINEPREFIX names the root or its
 * current folder or an open file lies inside the root. The root is compared in two spellings, as
 * written and with links resolved. WineserverRunsFor keeps the yes/no answer for one root for up
 * to one second under a mutex, and ForgetWineserverProbe clears it.
 */
#include "platform/os/linux/wineserver_probe.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/os/linux/proc_reader.h"

namespace qm::os {
namespace {

// Stops at one character, so "/" stays "/" rather than becoming empty.
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The spellings under which a process may name the root: as given, and with
// every link resolved (what /proc shows for folders and files).
std::vector<std::string> RootSpellings(const std::filesystem::path& root) {
  // When the root cannot be canonicalised, for example because it is missing, only the written
  // spelling is used. An equal resolved spelling is not added twice.
  std::vector<std::string> spellings{WithoutTrailingSlash(root.lexically_normal().string())};
  std::error_code ignored;
  const std::filesystem::path real = std::filesystem::canonical(root, ignored);
  if (!real.empty()) {
    std::string text = WithoutTrailingSlash(real.string());
    if (text != spellings.front()) spellings.push_back(std::move(text));
  }
  return spellings;
}

// A match must end at a separator. Root "/m" matches "/m" and "/m/x" but not "/mx", and root "/"
// matches every absolute path.
bool IsInside(std::string_view path, const std::vector<std::string>& roots) {
  for (const std::string& root : roots) {
    if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) continue;
    if (path.size() == root.size() || path[root.size()] == '/' || root == "/") return true;
  }
  return false;
}

// First compares lexically, which works even for a missing folder, and then with links resolved,
// so "/x/../m" or a link to the root both count.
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

// The first non-empty WINEPREFIX entry decides; empty ones are skipped. A relative value is joined
// to the process's current folder, and an unreadable current folder means no match.
bool EnvironmentNamesRoot(const ProcFolder& process, const std::vector<std::string>& roots) {
  constexpr std::string_view kName = "WINEPREFIX=";
  for (const std::string& entry : process.ReadEnvironment()) {
    if (!entry.starts_with(kName) || entry.size() == kName.size()) continue;
    std::string value = entry.substr(kName.size());
    if (value.front() != '/') {
      // A relative prefix is taken from the process's current folder.
      const std::optional<std::string> cwd = process.ReadLink("cwd");
      if (!cwd) return false;
      value = *cwd + "/" + value;
    }
    return SameAsRoot(value, roots);
  }
  return false;
}

// Links that cannot be read count as not inside, so such a process can match only through its
// environment.
bool UsesFilesInside(const ProcFolder& process, const std::vector<std::string>& roots) {
  if (const std::optional<std::string> cwd = process.ReadLink("cwd")) {
    if (IsInside(*cwd, roots)) return true;
  }
  for (const int descriptor : process.ReadDescriptorNumbers()) {
    const std::string link = "fd/" + std::to_string(descriptor);
    const std::optional<std::string> target = process.ReadLink(link.c_str());
    if (target && IsInside(*target, roots)) return true;
  }
  return false;
}

// No When means no answer is kept. Root records which root the kept answer belongs to.
struct ProbeCache {
  std::mutex Mutex;
  std::filesystem::path Root;
  bool Answer = false;
  std::optional<std::chrono::steady_clock::time_point> When;
};

// A function-local static is built once, even when first reached from several threads.
ProbeCache& Cache() {
  static ProbeCache cache;
  return cache;
}

// The wineservers of the root; with `firstOnly`, at most one.
std::vector<WineserverProcess> FindWineservers(const std::filesystem::path& root, bool firstOnly) {
  // Servers come in the order of the process ids. With firstOnly set, the scan stops at the first
  // match.
  const std::vector<std::string> roots = RootSpellings(root);
  std::vector<WineserverProcess> servers;
  std::vector<pid_t> ids;
  if (!ListProcessIds(ids)) return servers;
  for (const pid_t id : ids) {
    const ProcFolder process(id);
    // The name check comes first because it is the cheapest; the environment and links are read
    // only for candidates.
    if (!process.Valid() || !process.ReadName().starts_with("wineserver")) continue;
    if (!EnvironmentNamesRoot(process, roots) && !UsesFilesInside(process, roots)) continue;
    WineserverProcess server{id, {}};
    if (const std::optional<std::string> program = process.ReadLink("exe")) server.Program = *program;
    servers.push_back(std::move(server));
    if (firstOnly) break;
  }
  return servers;
}

}  // namespace

std::vector<WineserverProcess> ListWineserversFor(const std::filesystem::path& root) {
  return FindWineservers(root, false);
}

bool FindWineserverFor(const std::filesystem::path& root) {
  return !FindWineservers(root, true).empty();
}

bool WineserverRunsFor(const std::filesystem::path& root) {
  ProbeCache& cache = Cache();
  const std::lock_guard lock(cache.Mutex);
  const auto now = std::chrono::steady_clock::now();
  // Asked for the same root at 0 s and 0.5 s, the second call is answered from the cache. At 1.0
  // s, or for another root, it scans again. The lock is held during the scan, so concurrent
  // callers wait instead of scanning twice.
  if (cache.When && cache.Root == root && now - *cache.When < std::chrono::seconds(1)) {
    return cache.Answer;
  }
  cache.Answer = FindWineserverFor(root);
  cache.Root = root;
  cache.When = now;
  return cache.Answer;
}

// The next WineserverRunsFor call scans, however young the kept answer is.
void ForgetWineserverProbe() {
  ProbeCache& cache = Cache();
  const std::lock_guard lock(cache.Mutex);
  cache.When.reset();
}

}  // namespace qm::os
