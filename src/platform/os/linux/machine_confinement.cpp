#include "platform/host/machine_confinement.h"

#include <algorithm>
#include <system_error>

#include "platform/host/machine_root.h"

namespace qm::os {
namespace {

namespace fs = std::filesystem;

// True when `path` is `folder` or lies below it; both canonical.
bool IsWithin(const fs::path& path, const fs::path& folder) {
  const auto [folderEnd, pathEnd] =
      std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return folderEnd == folder.end();
}

}  // namespace

MachinePlace PlaceInMachine(const fs::path& hostPath) {
  std::error_code ec;
  const fs::path root = fs::canonical(MachineRoot(), ec);
  if (ec) return MachinePlace::Outside;  // no machine: nothing lies inside it

  // Not cleaned lexically: after a link, ".." leads where the link's target
  // leads, and only resolving the path on disk tells where that is.
  fs::path entry = fs::absolute(hostPath, ec);
  if (ec) return MachinePlace::FolderMissing;
  if (!entry.has_filename() && entry.has_relative_path()) entry = entry.parent_path();  // "/a/b/"
  if (entry.filename() == "." || entry.filename() == "..") {
    // No name of its own: the path stands for the folder it resolves to.
    entry = fs::canonical(entry, ec);
    if (ec) return MachinePlace::FolderMissing;
  }
  if (!entry.has_relative_path()) return MachinePlace::Outside;  // the host's root
  // Every link of the folder resolved; a folder that does not exist (or a
  // link on the way that leads nowhere) cannot be judged.
  const fs::path folder = fs::canonical(entry.parent_path(), ec);
  if (ec) return MachinePlace::FolderMissing;
  return IsWithin(folder, root) ? MachinePlace::Inside : MachinePlace::Outside;
}

}  // namespace qm::os
