#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/code_page.h"
#include "platform/base/wide_paths.h"
#include "platform/host/windows_paths.h"
#include "platform/os/files.h"
#include "platform/os/folder_listing.h"
#include "platform/os/last_error.h"
#include "platform/os/linux/errno_map.h"
#include "platform/os/linux/file_descriptor.h"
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

// One name of a folder as its record gives it.
struct FolderRecord {
  std::string HostName;  // as on disk (UTF-8)
  std::u16string Name;
  std::u16string Key;  // the upper-case form: the listing order
  unsigned char Type;  // DT_*, DT_UNKNOWN when the file system does not say
};

// The order NTFS gives: names compared by their upper-case forms, code unit
// by code unit. Names the host keeps apart that have one upper-case form
// ("Foo" and "FOO") follow in code unit order, then in byte order, so the
// order never depends on the order the host's records come in.
bool ListedBefore(const FolderRecord& a, const FolderRecord& b) {
  if (a.Key != b.Key) return a.Key < b.Key;
  if (a.Name != b.Name) return a.Name < b.Name;
  return a.HostName < b.HostName;
}

// Where the calling thread reads directory records, one block at a time.
char* RecordBuffer() {
  thread_local const std::unique_ptr<char[]> buffer =
      std::make_unique_for_overwrite<char[]>(kRecordBufferSize);
  return buffer.get();
}

// Reads every record of the open folder but "." and "..", keeps those whose
// name `keep` accepts, and sorts them in listing order. A folder that fails
// half way ends there, as a short listing.
template <typename Keep>
std::vector<FolderRecord> ReadSortedRecords(int folderFd, Keep keep) {
  char* const buffer = RecordBuffer();
  std::vector<FolderRecord> records;
  std::u16string name;
  for (;;) {
    const ssize_t got = getdents64(folderFd, buffer, kRecordBufferSize);
    if (got <= 0) break;
    for (std::size_t offset = 0; offset < static_cast<std::size_t>(got);) {
      const auto* record = reinterpret_cast<const struct dirent64*>(buffer + offset);
      offset += record->d_reclen;
      const std::string_view hostName = record->d_name;
      if (IsDotOrDotDot(hostName)) continue;
      WidenName(hostName, name);
      if (!keep(name)) continue;
      std::u16string key(name.size(), u'\0');
      std::transform(name.begin(), name.end(), key.begin(), platform::WideFoldCaseChar);
      records.push_back({std::string(hostName), name, std::move(key), record->d_type});
    }
  }
  std::sort(records.begin(), records.end(), ListedBefore);
  return records;
}

// An open folder and how much its entries are to be described.
struct OpenFolder {
  FileDescriptor Fd;
  std::string Path;
  bool KindsOnly = false;         // FindExInfoKindsOnly
  bool NoAttributeStore = false;  // the file system keeps no user attributes
};

// Every description fills these fields, whether of a FindDataW or of a
// FolderEntry.
template <typename Data>
void ClearDescription(Data& data) {
  data.CreationTime = data.LastAccessTime = data.LastWriteTime = data.FileSize = 0;
}

// Fills data for the entry `name` of the open folder (".." and "" for the
// folder itself allowed). hostName is the name the hidden-by-dot rule looks
// at; type the kind the folder record gives. False when the entry is gone.
template <typename Data>
bool DescribeEntry(OpenFolder& folder, const char* name, std::string_view hostName,
                   unsigned char type, Data& data) {
  const int lookup = *name == '\0' ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW;
  struct statx info {};
  if (statx(folder.Fd.Get(), name, lookup | AT_NO_AUTOMOUNT, kStatxMask, &info) != 0) {
    if (errno == ENOENT) return false;
    // Listed from its folder record alone: the folder says it exists.
    const mode_t mode = (type == DT_DIR ? S_IFDIR : S_IFREG) | S_IWUSR;
    data.Attributes = AttributesFromHost(mode, hostName, std::nullopt);
    ClearDescription(data);
    return true;
  }
  uint32_t linkAttributes = 0;
  bool dangling = false;
  if (S_ISLNK(info.stx_mode)) {
    // A link is described by what it points to; a link to a folder is marked
    // so that walks do not enter it. A dangling link is listed as a file.
    struct statx target {};
    if (statx(folder.Fd.Get(), name, AT_NO_AUTOMOUNT, kStatxMask, &target) == 0) {
      info = target;
      if (S_ISDIR(info.stx_mode)) linkAttributes = FILE_ATTRIBUTE_REPARSE_POINT;
    } else {
      dangling = true;
      info.stx_size = 0;
    }
  }
  std::optional<uint32_t> dosAttribute;
  if (!dangling && !folder.NoAttributeStore) {
    dosAttribute = ReadDosAttributeAt(folder.Fd.Get(), folder.Path, *name == '\0' ? "." : name,
                                      &folder.NoAttributeStore);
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

// The kinds-only description of an entry whose folder record tells its kind;
// false when the record does not (links, unknown types), which then need a
// full description.
template <typename Data>
bool DescribeKindFromRecord(unsigned char type, Data& data) {
  if (type != DT_DIR && type != DT_REG) return false;
  data.Attributes = type == DT_DIR ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  ClearDescription(data);
  return true;
}

// Fills data for one entry as the folder's level asks.
template <typename Data>
bool DescribeListed(OpenFolder& folder, const char* name, std::string_view hostName,
                    unsigned char type, Data& data) {
  if (folder.KindsOnly && DescribeKindFromRecord(type, data)) return true;
  if (!DescribeEntry(folder, name, hostName, type, data)) return false;
  if (folder.KindsOnly) {
    data.Attributes &= FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if ((data.Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) data.Attributes = FILE_ATTRIBUTE_ARCHIVE;
    ClearDescription(data);
  }
  return true;
}

// An open listing: the folder, its matching entries in listing order, and
// how far the caller has come.
class FindListing final : public HandleObject {
 public:
  std::mutex Lock;  // one caller at a time per listing
  OpenFolder Folder;
  std::u16string UpperPattern;
  bool MatchAll = false;
  int DotsLeft = 0;  // 2: "." and ".." still to come, 1: "..", 0: none
  std::vector<FolderRecord> Records;
  std::size_t Next = 0;
};

bool Matches(const FindListing& listing, std::u16string_view name) {
  return listing.MatchAll || MatchesPattern(listing.UpperPattern, name);
}

// The next matching entry of the listing, or false at its end.
bool NextEntry(FindListing& listing, FindDataW& data) {
  while (listing.DotsLeft > 0) {
    const bool self = listing.DotsLeft == 2;
    --listing.DotsLeft;
    const std::u16string_view dotName = self ? u"." : u"..";
    if (!Matches(listing, dotName)) continue;
    if (!DescribeListed(listing.Folder, self ? "" : "..",
                        HostComponent(listing.Folder.Path, self ? 0 : 1), DT_DIR, data)) {
      continue;
    }
    data.FileName.assign(dotName);
    data.AlternateFileName.clear();
    return true;
  }
  while (listing.Next < listing.Records.size()) {
    FolderRecord& record = listing.Records[listing.Next++];
    if (!DescribeListed(listing.Folder, record.HostName.c_str(), record.HostName, record.Type,
                        data)) {
      continue;
    }
    data.FileName = std::move(record.Name);
    data.AlternateFileName.clear();
    return true;
  }
  return false;
}

// Opens a listed folder for reading its records; the Win32 error otherwise.
uint32_t OpenListedFolder(const std::filesystem::path& host, OpenFolder& folder) {
  folder.Path = host.native();
  folder.Fd.Reset(open(folder.Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.Fd.IsOpen()) return ERROR_SUCCESS;
  const int err = errno;
  return err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(err);
}

// The host folder of a Windows folder path that must exist.
std::optional<std::filesystem::path> ResolveListedFolder(std::u16string_view folder,
                                                         uint32_t& error) {
  error = ERROR_SUCCESS;
  auto host = ResolveWindowsPath(folder, &error);
  if (host && error != ERROR_SUCCESS) {
    if (error == ERROR_FILE_NOT_FOUND) error = ERROR_PATH_NOT_FOUND;
    host.reset();
  }
  return host;
}

// A pattern without wildcards finds the one entry it names, with the
// spelling it has on disk.
HANDLE FindNamedEntry(std::u16string_view path, bool kindsOnly, FindDataW& data) {
  if (NamesDriveRoot(path)) return FailHandle(ERROR_FILE_NOT_FOUND);  // a root is no entry
  uint32_t error = ERROR_SUCCESS;
  const auto host = ResolveWindowsPath(path, &error);
  if (!host) return FailHandle(error);
  if (error != ERROR_SUCCESS) return FailHandle(error);
  const std::string name = host->filename().native();

  auto listing = std::make_shared<FindListing>();
  listing->Folder.Path = host->parent_path().native();
  listing->Folder.Fd.Reset(open(listing->Folder.Path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!listing->Folder.Fd.IsOpen()) return FailHandle(Win32ErrorFromErrno(errno));
  listing->Folder.KindsOnly = kindsOnly;
  if (!DescribeListed(listing->Folder, name.c_str(), name, DT_UNKNOWN, data)) {
    return FailHandle(ERROR_FILE_NOT_FOUND);
  }
  WidenName(name, data.FileName);
  data.AlternateFileName.clear();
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
    return FailHandle(lastStart == 0 ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND);
  }
  if (!HasWildcards(last)) return FindNamedEntry(pattern, kindsOnly, data);

  const std::u16string_view folder = pattern.substr(0, lastStart);
  uint32_t error = ERROR_SUCCESS;
  const auto host = ResolveListedFolder(folder, error);
  if (!host) return FailHandle(error);

  auto listing = std::make_shared<FindListing>();
  if (const uint32_t failed = OpenListedFolder(*host, listing->Folder); failed != ERROR_SUCCESS) {
    return FailHandle(failed);
  }
  listing->UpperPattern = platform::WideUpCase(last);
  listing->MatchAll = listing->UpperPattern == u"*" || listing->UpperPattern == u"*.*";
  listing->Folder.KindsOnly = kindsOnly;
  listing->DotsLeft = NamesDriveRoot(folder) ? 0 : 2;  // a drive root has no "." and ".."
  // The whole folder is read at once: the order of its entries is known
  // only then.
  listing->Records = ReadSortedRecords(
      listing->Folder.Fd.Get(), [&](std::u16string_view name) { return Matches(*listing, name); });
  if (!NextEntry(*listing, data)) return FailHandle(ERROR_FILE_NOT_FOUND);
  return OpenHandle(std::move(listing));
}

HANDLE FindFirstFileW(std::u16string_view pattern, FindDataW& data) {
  return FindFirstFileExW(pattern, FindExInfoStandard, data);
}

bool FindNextFileW(HANDLE find, FindDataW& data) {
  const auto listing = FindHandle<FindListing>(find);
  if (!listing) return FailWith(ERROR_INVALID_HANDLE);
  const std::lock_guard lock(listing->Lock);
  if (!NextEntry(*listing, data)) return FailWith(ERROR_NO_MORE_FILES);
  return true;
}

uint32_t ListFolder(std::u16string_view folder, FINDEX_INFO_LEVELS level,
                    std::vector<FolderEntry>& entries) {
  entries.clear();
  uint32_t error = ERROR_SUCCESS;
  const auto host = ResolveListedFolder(folder, error);
  if (!host) return error;
  OpenFolder opened;
  if (const uint32_t failed = OpenListedFolder(*host, opened); failed != ERROR_SUCCESS) {
    return failed;
  }
  opened.KindsOnly = level == FindExInfoKindsOnly;
  std::vector<FolderRecord> records =
      ReadSortedRecords(opened.Fd.Get(), [](std::u16string_view) { return true; });
  entries.reserve(records.size());
  for (FolderRecord& record : records) {
    FolderEntry entry;
    if (!DescribeListed(opened, record.HostName.c_str(), record.HostName, record.Type, entry)) {
      continue;
    }
    entry.Name = std::move(record.Name);
    entries.push_back(std::move(entry));
  }
  return ERROR_SUCCESS;
}

bool FindClose(HANDLE find) {
  if (!CloseHandleAs<FindListing>(find)) return FailWith(ERROR_INVALID_HANDLE);
  return true;
}

}  // namespace qm::os
