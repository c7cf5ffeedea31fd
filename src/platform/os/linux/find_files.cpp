#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/code_page.h"
#include "platform/base/wide_paths.h"
#include "platform/host/windows_paths.h"
#include "platform/os/files.h"
#include "platform/os/last_error.h"
#include "platform/os/linux/errno_map.h"
#include "platform/os/linux/handle_table.h"
#include "platform/os/linux/hive.h"
#include "platform/os/linux/host_attributes.h"
#include "platform/os/win32_errors.h"

namespace qm::os {
namespace {

// Directory records are read in blocks of this size: one read covers most
// folders.
constexpr std::size_t kRecordBufferSize = 32 * 1024;

constexpr unsigned kStatxMask = STATX_BASIC_STATS | STATX_BTIME;

bool IsSeparator(char16_t c) {
  return c == u'\\' || c == u'/';
}

bool HasWildcards(std::u16string_view text) {
  return text.find_first_of(u"*?") != std::u16string_view::npos;
}

bool IsDotOrDotDot(std::string_view name) {
  return name == "." || name == "..";
}

// The "*" and "?" of a listing pattern against a name, case ignored (the
// pattern comes upper-cased): "*" any run, "?" one character. Greedy with a
// return to the last "*", so no input makes it slow.
bool MatchesUpperPattern(std::u16string_view pattern, std::u16string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t starAt = std::u16string_view::npos;
  std::size_t starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      starAt = p++;
      starName = n;
    } else if (p < pattern.size() &&
               (pattern[p] == u'?' || pattern[p] == platform::WideUpCaseChar(name[n]))) {
      ++p;
      ++n;
    } else if (starAt != std::u16string_view::npos) {
      p = starAt + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

// A final ".*" also matches a name without that part, as on Windows: "*.*"
// lists every name, "readme.*" finds "readme".
bool MatchesPattern(std::u16string_view upperPattern, std::u16string_view name) {
  if (MatchesUpperPattern(upperPattern, name)) return true;
  return upperPattern.ends_with(u".*") &&
         MatchesUpperPattern(upperPattern.substr(0, upperPattern.size() - 2), name);
}

// The last component of a host path, `up` levels above its end.
std::string_view HostComponent(std::string_view path, int up) {
  for (; up > 0; --up) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return {};
    path = path.substr(0, slash);
  }
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

uint64_t FileTimeOf(const struct statx_timestamp& time) {
  return hive::FileTimeFromUnixSeconds(time.tv_sec) + time.tv_nsec / 100;
}

// Names on disk are UTF-8; most are ASCII, which widens in place without a
// new string.
void WidenName(std::string_view name, std::u16string& wide) {
  if (platform::IsAscii(name)) {
    wide.resize(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) wide[i] = static_cast<char16_t>(name[i]);
  } else {
    wide = platform::Utf8ToWide(name);
  }
}

// An open listing: the folder, the pattern, and where the reading stands.
// Entries are read from the folder as the caller asks for them.
class FindListing final : public HandleObject {
 public:
  ~FindListing() override {
    if (FolderFd >= 0) close(FolderFd);
  }

  std::mutex Lock;  // one caller at a time per listing
  int FolderFd = -1;
  std::string FolderPath;
  std::u16string UpperPattern;
  bool MatchAll = false;
  bool KindsOnly = false;         // FindExInfoKindsOnly
  int DotsLeft = 0;               // 2: "." and ".." still to come, 1: "..", 0: none
  bool NoAttributeStore = false;  // the file system keeps no user attributes
  std::unique_ptr<char[]> Records;
  std::size_t RecordOffset = 0;
  std::size_t RecordBytes = 0;
  bool AtEnd = false;
  std::u16string Name;  // the candidate's name, reused from entry to entry
};

bool Matches(const FindListing& listing, std::u16string_view name) {
  return listing.MatchAll || MatchesPattern(listing.UpperPattern, name);
}

// Fills data for the entry `name` of the open folder (".." and "" for the
// folder itself allowed). hostName is the name the hidden-by-dot rule looks
// at; type the kind the folder record gives. False when the entry is gone.
bool DescribeEntry(FindListing& listing, const char* name, std::string_view hostName,
                   unsigned char type, FindDataW& data) {
  const int lookup = *name == '\0' ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW;
  struct statx info {};
  if (statx(listing.FolderFd, name, lookup | AT_NO_AUTOMOUNT, kStatxMask, &info) != 0) {
    if (errno == ENOENT) return false;
    // Listed from its folder record alone: the folder says it exists.
    const mode_t mode = (type == DT_DIR ? S_IFDIR : S_IFREG) | S_IWUSR;
    data.Attributes = AttributesFromHost(mode, hostName, std::nullopt);
    data.CreationTime = data.LastAccessTime = data.LastWriteTime = data.FileSize = 0;
    return true;
  }
  uint32_t linkAttributes = 0;
  bool dangling = false;
  if (S_ISLNK(info.stx_mode)) {
    // A link is described by what it points to; a link to a folder is marked
    // so that walks do not enter it. A dangling link is listed as a file.
    struct statx target {};
    if (statx(listing.FolderFd, name, AT_NO_AUTOMOUNT, kStatxMask, &target) == 0) {
      info = target;
      if (S_ISDIR(info.stx_mode)) linkAttributes = FILE_ATTRIBUTE_REPARSE_POINT;
    } else {
      dangling = true;
      info.stx_size = 0;
    }
  }
  std::optional<uint32_t> dosAttribute;
  if (!dangling && !listing.NoAttributeStore) {
    dosAttribute = ReadDosAttributeAt(listing.FolderFd, listing.FolderPath,
                                      *name == '\0' ? "." : name, &listing.NoAttributeStore);
  }
  data.Attributes = AttributesFromHost(info.stx_mode, hostName, dosAttribute) | linkAttributes;
  data.LastWriteTime = FileTimeOf(info.stx_mtime);
  data.LastAccessTime = FileTimeOf(info.stx_atime);
  // Without a birth time, the last write is the latest the creation can be.
  data.CreationTime =
      (info.stx_mask & STATX_BTIME) != 0 ? FileTimeOf(info.stx_btime) : data.LastWriteTime;
  data.FileSize = S_ISDIR(info.stx_mode) ? 0 : info.stx_size;
  return true;
}

const struct dirent64* NextRecord(FindListing& listing) {
  for (;;) {
    if (listing.RecordOffset < listing.RecordBytes) {
      const auto* record =
          reinterpret_cast<const struct dirent64*>(listing.Records.get() + listing.RecordOffset);
      listing.RecordOffset += record->d_reclen;
      return record;
    }
    if (listing.AtEnd) return nullptr;
    const ssize_t got = getdents64(listing.FolderFd, listing.Records.get(), kRecordBufferSize);
    if (got <= 0) {
      listing.AtEnd = true;  // a folder that fails half way ends there, as a short listing
      return nullptr;
    }
    listing.RecordBytes = static_cast<std::size_t>(got);
    listing.RecordOffset = 0;
  }
}

// The kinds-only description of an entry whose folder record tells its kind;
// false when the record does not (links, unknown types), which then need a
// full description.
bool DescribeKindFromRecord(unsigned char type, FindDataW& data) {
  if (type != DT_DIR && type != DT_REG) return false;
  data.Attributes = type == DT_DIR ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  data.CreationTime = data.LastAccessTime = data.LastWriteTime = data.FileSize = 0;
  return true;
}

// Fills data for one entry as the listing's level asks.
bool DescribeListed(FindListing& listing, const char* name, std::string_view hostName,
                    unsigned char type, FindDataW& data) {
  if (listing.KindsOnly && DescribeKindFromRecord(type, data)) return true;
  if (!DescribeEntry(listing, name, hostName, type, data)) return false;
  if (listing.KindsOnly) {
    data.Attributes &= FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if ((data.Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) data.Attributes = FILE_ATTRIBUTE_ARCHIVE;
    data.CreationTime = data.LastAccessTime = data.LastWriteTime = data.FileSize = 0;
  }
  return true;
}

// The next matching entry of the listing, or false at its end.
bool NextEntry(FindListing& listing, FindDataW& data) {
  while (listing.DotsLeft > 0) {
    const bool self = listing.DotsLeft == 2;
    --listing.DotsLeft;
    const std::u16string_view dotName = self ? u"." : u"..";
    if (!Matches(listing, dotName)) continue;
    if (!DescribeListed(listing, self ? "" : "..", HostComponent(listing.FolderPath, self ? 0 : 1),
                        DT_DIR, data)) {
      continue;
    }
    data.FileName.assign(dotName);
    data.AlternateFileName.clear();
    return true;
  }
  while (const struct dirent64* record = NextRecord(listing)) {
    const std::string_view name = record->d_name;
    if (IsDotOrDotDot(name)) continue;
    WidenName(name, listing.Name);
    if (!Matches(listing, listing.Name)) continue;
    if (!DescribeListed(listing, record->d_name, name, record->d_type, data)) continue;
    data.FileName.assign(listing.Name);
    data.AlternateFileName.clear();
    return true;
  }
  return false;
}

HANDLE Fail(uint32_t error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

// A pattern without wildcards finds the one entry it names, with the
// spelling it has on disk.
HANDLE FindNamedEntry(std::u16string_view path, bool kindsOnly, FindDataW& data) {
  if (NamesDriveRoot(path)) return Fail(ERROR_FILE_NOT_FOUND);  // a root is no entry
  uint32_t error = ERROR_SUCCESS;
  const auto host = ResolveWindowsPath(path, &error);
  if (!host) return Fail(error);
  if (error != ERROR_SUCCESS) return Fail(error);
  const std::string name = host->filename().native();

  auto listing = std::make_shared<FindListing>();
  listing->FolderPath = host->parent_path().native();
  listing->FolderFd = open(listing->FolderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (listing->FolderFd < 0) return Fail(Win32ErrorFromErrno(errno));
  listing->KindsOnly = kindsOnly;
  if (!DescribeListed(*listing, name.c_str(), name, DT_UNKNOWN, data)) {
    return Fail(ERROR_FILE_NOT_FOUND);
  }
  WidenName(name, data.FileName);
  data.AlternateFileName.clear();
  listing->AtEnd = true;
  return OpenHandle(std::move(listing));
}

}  // namespace

HANDLE FindFirstFileExW(std::u16string_view pattern, FINDEX_INFO_LEVELS level, FindDataW& data) {
  const bool kindsOnly = level == FindExInfoKindsOnly;
  // Split off the last component: it may hold the wildcards.
  std::size_t lastStart = pattern.size();
  while (lastStart > 0 && !IsSeparator(pattern[lastStart - 1])) --lastStart;
  if (lastStart == 0 && pattern.size() >= 2 && pattern[1] == u':') lastStart = 2;  // "C:*.txt"
  const std::u16string_view last = pattern.substr(lastStart);
  if (last.empty()) {
    // "C:\dir\" and "C:\" name no entry to find.
    return Fail(lastStart == 0 ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND);
  }
  if (!HasWildcards(last)) return FindNamedEntry(pattern, kindsOnly, data);

  const std::u16string_view folder = pattern.substr(0, lastStart);
  uint32_t error = ERROR_SUCCESS;
  const auto host = ResolveWindowsPath(folder, &error);
  if (!host) return Fail(error);
  if (error != ERROR_SUCCESS) {
    return Fail(error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error);
  }

  auto listing = std::make_shared<FindListing>();
  listing->FolderPath = host->native();
  listing->FolderFd = open(listing->FolderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing->FolderFd < 0) {
    const int err = errno;
    return Fail(err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(err));
  }
  listing->UpperPattern = platform::WideUpCase(last);
  listing->MatchAll = listing->UpperPattern == u"*" || listing->UpperPattern == u"*.*";
  listing->KindsOnly = kindsOnly;
  listing->DotsLeft = NamesDriveRoot(folder) ? 0 : 2;  // a drive root has no "." and ".."
  listing->Records = std::make_unique_for_overwrite<char[]>(kRecordBufferSize);
  if (!NextEntry(*listing, data)) return Fail(ERROR_FILE_NOT_FOUND);
  return OpenHandle(std::move(listing));
}

HANDLE FindFirstFileW(std::u16string_view pattern, FindDataW& data) {
  return FindFirstFileExW(pattern, FindExInfoStandard, data);
}

bool FindNextFileW(HANDLE find, FindDataW& data) {
  const auto listing = FindHandle<FindListing>(find);
  if (!listing) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  const std::lock_guard lock(listing->Lock);
  if (!NextEntry(*listing, data)) {
    SetLastError(ERROR_NO_MORE_FILES);
    return false;
  }
  return true;
}

bool FindClose(HANDLE find) {
  if (!CloseHandleAs<FindListing>(find)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return true;
}

}  // namespace qm::os
