/*
 * Maps Windows drive paths to host paths under the machine root, and host paths back to drive
 * paths. Drive letters resolve through the entries in the root's dosdevices folder. ParseDrivePath
 * cleans a path the way Windows would. ResolveWindowsPath then walks the components on disk,
 * matching without regard to case where the exact spelling is missing, and reports a Win32 code
 * beside the host path. HostPathToWindows picks the drive whose folder is the deepest leading part
 * of a host path. The long and short path name calls are built on ResolveWindowsPath.
 */
#include "platform/host/windows_paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <system_error>
#include <vector>

#include "platform/base/code_page.h"
#include "platform/base/wide_paths.h"
#include "platform/host/machine_root.h"
#include "platform/os/files.h"
#include "platform/os/last_error.h"
#include "platform/os/linux/errno_map.h"
#include "platform/os/win32_errors.h"

namespace qm::os {
namespace {

namespace fs = std::filesystem;

bool IsSeparator(char16_t c) {
  return c == u'\\' || c == u'/';
}

bool IsAsciiLetter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

char ToLowerAscii(char16_t c) {
  return static_cast<char>(c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c);
}

// The error pointer is optional; callers that pass null get no code.
void SetError(uint32_t* error, uint32_t code) {
  if (error != nullptr) *error = code;
}

// "/a/b/" and "/a/b" are one folder; comparisons want one spelling.
fs::path WithoutTrailingSeparator(fs::path path) {
  // "/a/b/" has no filename but has a relative path, so it becomes "/a/b". "/" has no relative
  // path and stays as it is.
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return path;
}

// The components view the caller's string, so a DrivePath must not outlive it.
struct DrivePath {
  char letter = 0;  // lower case
  std::vector<std::u16string_view> components;
};

// Splits a drive path into its letter and cleaned components, as Windows
// does before it touches the disk.
std::optional<DrivePath> ParseDrivePath(std::u16string_view path) {
  // A verbatim path keeps its trailing dots and blanks, but "." and ".." are still folded below.
  // "C:foo" is parsed the same as "C:\foo".
  constexpr std::u16string_view kVerbatimPrefix = u"\\\\?\\";
  const bool verbatim = path.starts_with(kVerbatimPrefix);
  if (verbatim) path.remove_prefix(kVerbatimPrefix.size());
  if (path.size() < 2 || !IsAsciiLetter(path[0]) || path[1] != u':') return std::nullopt;

  DrivePath parsed;
  parsed.letter = ToLowerAscii(path[0]);
  std::u16string_view rest = path.substr(2);

  // Windows drops trailing dots and blanks from the last component, unless
  // the path ends in a separator or is taken verbatim.
  if (!verbatim && !rest.empty() && !IsSeparator(rest.back())) {
    // The index just past the last separator, or 0 when there is none. For "\dir\name. ." it is 5,
    // and trimming leaves "\dir\name". The size check stops the trimming at the separator, so
    // "..." trims to an empty last component, which is then dropped.
    const auto lastStart =
        std::find_if(rest.rbegin(), rest.rend(), IsSeparator).base() - rest.begin();
    const std::u16string_view last = rest.substr(static_cast<std::size_t>(lastStart));
    if (last != u"." && last != u"..") {
      while (!rest.empty() && (rest.back() == u'.' || rest.back() == u' ') &&
             static_cast<std::ptrdiff_t>(rest.size()) > lastStart) {
        rest.remove_suffix(1);
      }
    }
  }

  std::size_t start = 0;
  // Using "<=" lets the final piece after the last separator be visited too; empty pieces are
  // dropped. A ".." at the drive root is ignored, so "C:\a\..\..\b" gives the single component
  // "b".
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    const std::u16string_view component = rest.substr(start, end - start);
    if (component == u"..") {
      if (!parsed.components.empty()) parsed.components.pop_back();
    } else if (!component.empty() && component != u".") {
      parsed.components.push_back(component);
    }
    start = end + 1;
  }
  return parsed;
}

}  // namespace

// Compares each entry with WideCompareText, where 0 means equal. When several entries match, the
// byte-wise smallest wins, so the choice does not depend on readdir's order. folderMissing is set
// only when the folder itself cannot be opened because it is missing or is not a folder.
std::optional<std::string> FindWithoutCase(const fs::path& folder, std::u16string_view wanted,
                                           bool& folderMissing) {
  folderMissing = false;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    folderMissing = errno == ENOENT || errno == ENOTDIR;
    return std::nullopt;
  }
  std::optional<std::string> best;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (platform::WideCompareText(platform::Utf8ToWide(name), wanted) != 0) continue;
    if (!best || name < *best) best = std::string(name);
  }
  closedir(dir);
  return best;
}

// Looks for "<root>/dosdevices/<letter>:" with the letter in lower case. A relative link target is
// taken from dosdevices, so "../drive_c" gives "<root>/drive_c". The result is normalised only
// lexically; its existence is not checked.
std::optional<fs::path> DriveFolder(char16_t letter) {
  if (!IsAsciiLetter(letter)) return std::nullopt;
  const fs::path link = MachineRoot() / "dosdevices" / std::string{ToLowerAscii(letter), ':'};
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(link, ec);
  if (ec || !fs::exists(status)) return std::nullopt;
  if (!fs::is_symlink(status)) return link;  // a plain folder standing in for the drive
  fs::path target = fs::read_symlink(link, ec);
  if (ec) return std::nullopt;
  if (target.is_relative()) target = link.parent_path() / target;
  return WithoutTrailingSeparator(target.lexically_normal());
}

// Returns nullopt only for an embedded NUL, a path that is not a drive path, or a drive with no
// folder. Otherwise the full host path comes back even when parts of it are missing, and *error
// tells whether it exists.
std::optional<fs::path> ResolveWindowsPath(std::u16string_view windowsPath, uint32_t* error) {
  if (windowsPath.find(u'\0') != std::u16string_view::npos) {
    SetError(error, ERROR_INVALID_NAME);
    return std::nullopt;
  }
  const std::optional<DrivePath> parsed = ParseDrivePath(windowsPath);
  if (!parsed) {
    SetError(error, ERROR_PATH_NOT_FOUND);
    return std::nullopt;
  }
  std::optional<fs::path> host = DriveFolder(static_cast<char16_t>(parsed->letter));
  if (!host) {
    SetError(error, ERROR_PATH_NOT_FOUND);
    return std::nullopt;
  }

  // Most paths are spelt as on disk: when the whole path exists, so does
  // every folder on the way, and one look settles it.
  if (!parsed->components.empty()) {
    fs::path whole = *host;
    for (const std::u16string_view component : parsed->components) {
      whole /= platform::WideToUtf8(component);
    }
    struct stat info {};
    // lstat, so a final symlink counts as existing even when it dangles.
    if (lstat(whole.c_str(), &info) == 0) {
      SetError(error, ERROR_SUCCESS);
      return whole;
    }
  }

  // Once a component is missing, the rest are appended as spelt. For example, with "dir" on disk
  // and no "new.txt" in it, "C:\Dir\new.txt" gives "<drive>/dir/new.txt" with
  // ERROR_FILE_NOT_FOUND.
  uint32_t result = ERROR_SUCCESS;
  bool onDisk = true;  // every component so far names an existing entry
  const std::size_t count = parsed->components.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::u16string_view component = parsed->components[i];
    const std::string name = platform::WideToUtf8(component);
    if (onDisk) {
      struct stat info {};
      if (lstat((*host / name).c_str(), &info) == 0) {
        *host /= name;
        continue;
      }
      // Saved before FindWithoutCase, whose directory calls may change errno.
      const int err = errno;
      bool folderMissing = false;
      if (err == ENOENT) {
        if (auto match = FindWithoutCase(*host, component, folderMissing)) {
          *host /= *match;
          continue;
        }
      }
      onDisk = false;
      const bool last = i + 1 == count;
      if (err == ENOENT) {
        // A missing folder on the way gives ERROR_PATH_NOT_FOUND, as does a missing last entry
        // whose folder could not be opened. Any other errno, such as EACCES, is mapped.
        result = last && !folderMissing ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
      } else {
        result = Win32ErrorFromErrno(err);
      }
    }
    *host /= name;
  }
  SetError(error, result);
  return host;
}

// True for "C:", "C:\" and also "C:\a\..", because cleaning comes first.
bool NamesDriveRoot(std::u16string_view windowsPath) {
  const std::optional<DrivePath> parsed = ParseDrivePath(windowsPath);
  return parsed && parsed->components.empty();
}

// Returns an empty string when the path cannot be made absolute or lies under no drive. With c: at
// "/home/u/.wine/drive_c" (depth 5) and z: at "/" (depth 1), "/home/u/.wine/drive_c/x" gives
// "C:\x". Among equal depths the earlier letter wins.
std::u16string HostPathToWindows(const fs::path& hostPath) {
  std::error_code ec;
  fs::path absolute = fs::absolute(hostPath, ec);
  if (ec) return {};
  // Canonical for the part that exists; the rest stays as written, cleaned.
  fs::path target = fs::weakly_canonical(absolute, ec);
  if (ec) target = absolute.lexically_normal();
  target = WithoutTrailingSeparator(target);

  char bestLetter = 0;
  std::ptrdiff_t bestDepth = -1;
  fs::path bestFolder;
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    const std::optional<fs::path> folder = DriveFolder(static_cast<char16_t>(letter));
    if (!folder) continue;
    const fs::path canonical = fs::canonical(*folder, ec);
    if (ec) continue;
    const auto [folderEnd, targetEnd] =
        std::mismatch(canonical.begin(), canonical.end(), target.begin(), target.end());
    if (folderEnd != canonical.end()) continue;  // not a leading part of the path
    const std::ptrdiff_t depth = std::distance(canonical.begin(), canonical.end());
    if (depth > bestDepth) {
      bestLetter = letter;
      bestDepth = depth;
      bestFolder = canonical;
    }
  }
  if (bestDepth < 0) return {};

  std::u16string windows{static_cast<char16_t>(bestLetter - 'a' + u'A'), u':'};
  auto part = target.begin();
  std::advance(part, bestDepth);
  for (; part != target.end(); ++part) {
    windows += u'\\';
    windows += platform::Utf8ToWide(part->native());
  }
  // The drive folder itself becomes "C:\" rather than "C:".
  if (windows.size() == 2) windows += u'\\';
  return windows;
}

// The last error is set only when no host path comes back. A path whose file is missing is still
// returned, without an error.
std::optional<std::filesystem::path> NativeFilePath(std::u16string_view windowsPath) {
  uint32_t error = ERROR_SUCCESS;
  auto host = ResolveWindowsPath(windowsPath, &error);
  if (!host) SetLastError(error);
  return host;
}

// Short (8.3) names do not exist on a machine root: the long form of an
// existing path and its short form are the path itself.
bool GetLongPathNameW(std::u16string_view path, std::u16string& longPath) {
  // Any code other than success fails, so a missing file fails with ERROR_FILE_NOT_FOUND or
  // ERROR_PATH_NOT_FOUND. An existing path is returned exactly as given, not case-corrected.
  uint32_t error = ERROR_SUCCESS;
  if (!ResolveWindowsPath(path, &error) || error != ERROR_SUCCESS) return FailWith(error);
  longPath.assign(path);
  return true;
}

// The ANSI text is converted only to check the path; the result is the input, unchanged.
bool GetLongPathNameA(std::string_view path, std::string& longPath) {
  std::u16string wide;
  if (!GetLongPathNameW(platform::AnsiToWide(path), wide)) return false;
  longPath.assign(path);
  return true;
}

bool GetShortPathNameW(std::u16string_view path, std::u16string& shortPath) {
  return GetLongPathNameW(path, shortPath);
}

}  // namespace qm::os
