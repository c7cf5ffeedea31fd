/*
 * Turns a host process's executable path, file mappings and command line into a Windows image
 * path, image base and module list. ReadProcessImage gathers the facts through a ProcFolder, and
 * DescribeProcess picks the Wine or the host branch by the executable's file name. Both branches
 * fill a ModuleList, which keeps the image first and drops repeats. WindowsPathCache answers path
 * conversions and program-image checks from one process-wide table guarded by a mutex; path
 * answers are dropped whenever the description of the machine's drives changes. Win32 error codes
 * are chosen from errno when a /proc read fails.
 */
#include "platform/os/linux/process_images.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/base/code_page.h"
#include "platform/base/wide_paths.h"
#include "platform/host/machine_root.h"
#include "platform/host/windows_paths.h"
#include "platform/os/linux/file_descriptor.h"
#include "platform/os/machine_generation.h"
#include "platform/os/win32_errors.h"

namespace qm::os {
namespace {

std::string_view FileNameOf(std::string_view hostPath) {
  const std::size_t slash = hostPath.rfind('/');
  return slash == std::string_view::npos ? hostPath : hostPath.substr(slash + 1);
}

// Or-ing with 0x20 folds ASCII upper case to lower, so ".EXE" and ".exe" both match; the dot is
// compared as is.
bool EndsWithExe(std::string_view name) {
  if (name.size() < 4) return false;
  const std::string_view ext = name.substr(name.size() - 4);
  return ext[0] == '.' && (ext[1] | 0x20) == 'e' && (ext[2] | 0x20) == 'x' &&
         (ext[3] | 0x20) == 'e';
}

// Wine's own host libraries ("ntdll.so", "libc.so.6"): no Windows module.
bool IsHostLibrary(std::string_view hostPath) {
  // Both "x.so" and versioned names such as "x.so.6" count.
  const std::string_view name = FileNameOf(hostPath);
  return name.ends_with(".so") || name.find(".so.") != std::string_view::npos;
}

// "C:\..." or "c:/...": a full path on a drive, as Wine puts it first on a
// program's command line.
bool IsDrivePath(std::string_view text) {
  return text.size() >= 3 && ((text[0] | 0x20) >= 'a' && (text[0] | 0x20) <= 'z') &&
         text[1] == ':' && (text[2] == '\\' || text[2] == '/');
}

// Where a Wine process's file is on the machine: a built-in module of Wine
// is one of the system folder's.
std::u16string WineModulePath(const std::string& hostPath, WindowsPathCache& paths) {
  // Example: a built-in "/usr/lib/wine/x86_64-windows/kernel32.dll" becomes
  // "C:\windows\system32\kernel32.dll"; other files go through the drive mapping.
  if (paths.IsWineBuiltin(hostPath)) {
    return u"C:\\windows\\system32\\" + platform::Utf8ToWide(FileNameOf(hostPath));
  }
  return paths.ToWindows(hostPath);
}

// Returns the start of the first mapping of that exact path, or 0 when the file is not mapped.
// With mappings in address order, this is the lowest address.
HMODULE FirstMappingOf(const ProcessFacts& facts, const std::string& hostPath) {
  for (const MappedFile& file : facts.Mappings) {
    if (file.Path == hostPath) return static_cast<HMODULE>(file.Start);
  }
  return 0;
}

// Collects modules in address order, each file and each Windows path once.
class ModuleList {
 public:
  // The image is pushed first and its Windows path marked seen, so the same file reached under
  // another host path is not listed twice.
  explicit ModuleList(ProcessImage& image) : image_(image) {
    image_.Modules.push_back({image_.ImageBase, image_.ImagePath});
    windowsSeen_.insert(platform::WideUpCase(image_.ImagePath));
  }
  // The first call for a path records it and returns false, and later calls return true, so a file
  // mapped several times is handled once.
  bool Seen(const std::string& hostPath) { return !hostSeen_.insert(hostPath).second; }
  // Empty paths, meaning no drive holds the file, are dropped, and so are Windows paths already
  // listed, compared upper-cased.
  void Add(std::uint64_t base, std::u16string windowsPath) {
    if (windowsPath.empty() || !windowsSeen_.insert(platform::WideUpCase(windowsPath)).second)
      return;
    image_.Modules.push_back({static_cast<HMODULE>(base), std::move(windowsPath)});
  }

 private:
  ProcessImage& image_;
  std::unordered_set<std::string> hostSeen_;
  std::unordered_set<std::u16string> windowsSeen_;
};

// The image is the first mapped .exe other than the loader itself; since mappings are in address
// order, this is the lowest one.
ProcessImage DescribeWineProcess(const ProcessFacts& facts, WindowsPathCache& paths) {
  ProcessImage image;
  const MappedFile* imageFile = nullptr;
  for (const MappedFile& file : facts.Mappings) {
    if (file.Path != facts.Executable && EndsWithExe(FileNameOf(file.Path))) {
      imageFile = &file;
      break;
    }
  }
  if (imageFile != nullptr) {
    image.ImagePath = WineModulePath(imageFile->Path, paths);
    image.ImageBase = static_cast<HMODULE>(imageFile->Start);
  } else {
    // When no .exe is mapped, a drive path as the first command-line word names the image, with
    // '/' turned into '\'; failing that, the loader's own path is converted.
    if (!facts.CommandLine.empty() && IsDrivePath(facts.CommandLine.front())) {
      image.ImagePath = platform::Utf8ToWide(facts.CommandLine.front());
      std::replace(image.ImagePath.begin(), image.ImagePath.end(), u'/', u'\\');
    } else {
      image.ImagePath = paths.ToWindows(facts.Executable);
    }
    // The base then falls back to the loader's first mapping, or 0.
    image.ImageBase = FirstMappingOf(facts, facts.Executable);
  }
  // Without an image path no modules are gathered; ReadProcessImage treats the empty path as
  // failure.
  if (image.ImagePath.empty()) return image;

  ModuleList modules(image);
  for (const MappedFile& file : facts.Mappings) {
    // Skips the loader, Wine's host .so files and non-images. Seen is asked before IsProgramImage,
    // so each path's image check runs at most once per description.
    if (file.Path == facts.Executable || IsHostLibrary(file.Path) || modules.Seen(file.Path) ||
        !paths.IsProgramImage(file)) {
      continue;
    }
    modules.Add(file.Start, WineModulePath(file.Path, paths));
  }
  return image;
}

// A host process's own executable is its image. Other mapped program images, host libraries
// included, become modules under their converted paths.
ProcessImage DescribeHostProcess(const ProcessFacts& facts, WindowsPathCache& paths) {
  ProcessImage image;
  image.ImagePath = paths.ToWindows(facts.Executable);
  image.ImageBase = FirstMappingOf(facts, facts.Executable);
  if (image.ImagePath.empty()) return image;

  ModuleList modules(image);
  for (const MappedFile& file : facts.Mappings) {
    if (file.Path == facts.Executable || modules.Seen(file.Path) || !paths.IsProgramImage(file)) {
      continue;
    }
    modules.Add(file.Start, paths.ToWindows(file.Path));
  }
  return image;
}

// Answers of HostPathToWindows shared by every cache, valid for one state
// of the drives.
struct KnownPaths {
  std::mutex Lock;
  // The drive description that the Paths entries belong to; Images does not depend on it and is
  // kept across drive changes.
  std::string Drives;
  std::unordered_map<std::string, std::u16string> Paths;
  // Whether a mapped file (by path, checked against its inode) is a
  // program image.
  std::unordered_map<std::string, std::pair<std::uint64_t, bool>> Images;
};

// Both tables are emptied all at once when they reach this many entries, which bounds memory
// without tracking age.
constexpr std::size_t kMaxKnownPaths = 8192;

KnownPaths& SharedKnownPaths() {
  static KnownPaths known;
  return known;
}

// What the answers depend on: which machine root, and where its drive links
// point. A few system calls, far cheaper than one conversion.
std::string DescribeDrives() {
  const std::filesystem::path dosdevices = MachineRoot() / "dosdevices";
  std::string description = std::to_string(MachineGeneration()) + '\n' + dosdevices.string();
  std::vector<std::string> entries;
  std::error_code ec;
  // Each entry adds its name, a NUL and its link target; a plain folder adds an empty target
  // because read_symlink's error is ignored. Sorting makes equal drives give equal text whatever
  // the directory order.
  for (auto it = std::filesystem::directory_iterator(dosdevices, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string line = it->path().filename().string();
    line += '\0';
    std::error_code notLink;  // a plain folder standing in for a drive
    line += std::filesystem::read_symlink(it->path(), notLink).string();
    entries.push_back(std::move(line));
  }
  std::sort(entries.begin(), entries.end());
  for (const std::string& line : entries) {
    description += '\n';
    description += line;
  }
  return description;
}

// Permission errors map to ERROR_ACCESS_DENIED; any other errno, a vanished process included, maps
// to ERROR_PARTIAL_COPY.
uint32_t ReasonFromErrno(int err) {
  return err == EACCES || err == EPERM ? ERROR_ACCESS_DENIED : ERROR_PARTIAL_COPY;
}

}  // namespace

// The drive description is taken once per cache object, on first use. When the shared table was
// built under a different description, its answers are dropped and it adopts this one. The
// conversion runs outside the lock, so two callers may convert the same path. The answer is stored
// only if the table still matches, since another cache may have reset it meanwhile.
std::u16string WindowsPathCache::ToWindows(const std::string& hostPath) {
  if (!drives_) drives_ = DescribeDrives();
  KnownPaths& known = SharedKnownPaths();
  {
    const std::lock_guard guard(known.Lock);
    if (known.Drives != *drives_) {
      known.Paths.clear();
      known.Drives = *drives_;
    }
    const auto found = known.Paths.find(hostPath);
    if (found != known.Paths.end()) return found->second;
  }
  std::u16string windows = HostPathToWindows(hostPath);
  const std::lock_guard guard(known.Lock);
  if (known.Drives == *drives_) {
    if (known.Paths.size() >= kMaxKnownPaths) known.Paths.clear();
    known.Paths.emplace(hostPath, windows);
  }
  return windows;
}

// A cached answer counts only when the inode matches, so a file replaced under the same path is
// checked again. The check reads up to four bytes: "MZ" at the start, or all four bytes of the ELF
// signature. A file that cannot be opened is recorded as not an image.
bool WindowsPathCache::IsProgramImage(const MappedFile& file) {
  KnownPaths& known = SharedKnownPaths();
  {
    const std::lock_guard guard(known.Lock);
    const auto found = known.Images.find(file.Path);
    if (found != known.Images.end() && found->second.first == file.Inode) {
      return found->second.second;
    }
  }
  bool image = false;
  // O_NONBLOCK keeps opening a FIFO from blocking, and O_NOCTTY keeps a terminal from becoming the
  // controlling one.
  const FileDescriptor fd(open(file.Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.IsOpen()) {
    char magic[4] = {};
    const ssize_t got = read(fd.Get(), magic, sizeof magic);
    image = (got >= 2 && magic[0] == 'M' && magic[1] == 'Z') ||
            (got == 4 && magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F');
  }
  const std::lock_guard guard(known.Lock);
  if (known.Images.size() >= kMaxKnownPaths) known.Images.clear();
  known.Images[file.Path] = {file.Inode, image};
  return image;
}

// The root is resolved once per cache object, with the unresolved path used if resolving fails. A
// trailing '/' is added so that "/x/root" does not match "/x/rootfile". Files under the root are
// the machine's own. Otherwise each folder name on the path, but not the file name, is compared
// with "wine": "/opt/wine/x.dll" matches, and "/opt/winery/x.dll" does not.
bool WindowsPathCache::IsWineBuiltin(const std::string& hostPath) {
  if (!root_) {
    std::error_code ec;
    std::filesystem::path root = std::filesystem::weakly_canonical(MachineRoot(), ec);
    if (ec) root = MachineRoot();
    root_ = root.string();
    if (!root_->ends_with('/')) *root_ += '/';
  }
  if (hostPath.starts_with(*root_)) return false;
  std::string_view folders = hostPath;
  folders.remove_suffix(FileNameOf(hostPath).size());
  while (!folders.empty()) {
    const std::size_t slash = folders.find('/');
    if (folders.substr(0, slash) == "wine") return true;
    if (slash == std::string_view::npos) break;
    folders.remove_prefix(slash + 1);
  }
  return false;
}

bool IsWineLoader(std::string_view executablePath) {
  const std::string_view name = FileNameOf(executablePath);
  return name == "wine" || name == "wine64" || name == "wine64-preloader";
}

ProcessImage DescribeProcess(const ProcessFacts& facts, WindowsPathCache& paths) {
  return IsWineLoader(facts.Executable) ? DescribeWineProcess(facts, paths)
                                        : DescribeHostProcess(facts, paths);
}

// The executable is read first because it decides whether the mappings are needed; a Wine process
// always reads them, since its image is found there.
std::optional<ProcessImage> ReadProcessImage(const ProcFolder& folder, WindowsPathCache& paths,
                                             bool withModules, uint32_t* error) {
  ProcessFacts facts;
  std::optional<std::string> executable = folder.ReadExecutable();
  if (!executable) {
    *error = ReasonFromErrno(errno);
    return std::nullopt;
  }
  facts.Executable = std::move(*executable);
  const bool wine = IsWineLoader(facts.Executable);
  if (withModules || wine) {
    if (!folder.ReadMappedFiles(facts.Mappings)) {
      *error = ReasonFromErrno(errno);
      return std::nullopt;
    }
  }
  if (wine) facts.CommandLine = folder.ReadCommandLine();

  ProcessImage image = DescribeProcess(facts, paths);
  if (image.ImagePath.empty()) {
    *error = ERROR_PARTIAL_COPY;
    return std::nullopt;
  }
  // Modules starts with the image whenever the path is non-empty, so cutting the list to one entry
  // keeps just the image.
  if (!withModules) image.Modules.resize(1);
  return image;
}

}  // namespace qm::os
