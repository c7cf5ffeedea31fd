#include "removal/backup_set.h"

#include <fmt/printf.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "platform/base/code_page.h"
#include "platform/base/log_sink.h"
#include "platform/base/wide_paths.h"
#include "platform/folder_tests.h"
#include "platform/os/files.h"
#include "platform/os/last_error.h"
#include "platform/os/registry_key.h"
#include "platform/os/system_error_text.h"
#include "platform/os/win32_errors.h"
#include "platform/path_text.h"
#include "platform/reg_text_writer.h"
#include "platform/registry_names.h"
#include "platform/self_registration.h"
#include "platform/text_split.h"
#include "platform/transport_form.h"

namespace qm::removal {
namespace {

constexpr std::u16string_view kManifestName = u"manifest";
constexpr std::u16string_view kRegEntriesName = u"RegEntries.reg";
constexpr std::u16string_view kLspName = u"LSP.reg";
constexpr std::string_view kRegHeader = "REGEDIT4\r\n\r\n";
constexpr std::string_view kWinsockKey = "SYSTEM\\CurrentControlSet\\Services\\WinSock2";
// Far more than any cleaning writes; a larger manifest is not read back.
constexpr std::uint64_t kMaxManifestSize = 64u << 20;

// A file of the backup set opened for appending, closed when it goes out of
// scope. A new (empty) file first gets `header`.
class BackupFileAppender {
 public:
  BackupFileAppender(const std::u16string& folder, std::u16string_view name,
                     std::string_view header = {}) {
    file_ = os::CreateFileW(platform::JoinPathW(folder, name), os::GENERIC_WRITE,
                            os::FILE_SHARE_READ, os::OPEN_ALWAYS);
    if (file_ == os::INVALID_HANDLE_VALUE) return;
    // Writing without moving to the end would overwrite what the file holds.
    std::int64_t end = 0;
    if (!os::SetFilePointerEx(file_, 0, &end, os::FILE_END)) {
      os::CloseHandle(file_);
      file_ = os::INVALID_HANDLE_VALUE;
      return;
    }
    size_ = static_cast<std::uint64_t>(end);
    if (end == 0) Write(header);
  }
  ~BackupFileAppender() {
    if (IsOpen()) os::CloseHandle(file_);
  }
  BackupFileAppender(const BackupFileAppender&) = delete;
  BackupFileAppender& operator=(const BackupFileAppender&) = delete;

  bool IsOpen() const { return file_ != os::INVALID_HANDLE_VALUE; }
  // The file's size after what was written.
  std::uint64_t Size() const { return size_; }

  // Write errors are not reported: a backup file that cannot be written is skipped.
  void Write(std::string_view text) {
    if (!IsOpen() || text.empty()) return;
    std::uint32_t written = 0;
    os::WriteFile(file_, text.data(), static_cast<std::uint32_t>(text.size()), &written);
    size_ += written;
  }

 private:
  os::HANDLE file_ = os::INVALID_HANDLE_VALUE;
  std::uint64_t size_ = 0;
};

// The backup names that a folder's manifest refers to. A name whose copy
// failed (or a folder's name, for which no file is written) leaves no file
// behind, yet the manifest points at it: handing it out again would make the
// restore put one file's content in another's place. Kept for the folder last
// asked about, and read again from the manifest whenever that is not as this
// process last left it (another run's lines, or a folder deleted and made
// again).
class ManifestNames {
 public:
  bool Contains(const std::u16string& folder, const std::u16string& name) {
    std::lock_guard lock(lock_);
    Refresh(folder);
    return names_.count(platform::WideUpCase(name)) != 0;
  }
  // A line naming `name` was appended; the manifest is now `size` bytes long.
  // (Contains was asked for the folder just before.)
  void Appended(const std::u16string& folder, const std::u16string& name, std::uint64_t size) {
    std::lock_guard lock(lock_);
    if (platform::WideUpCase(folder) != folder_) return;
    names_.insert(platform::WideUpCase(name));
    size_ = size;
  }

 private:
  void Refresh(const std::u16string& folder) {
    const std::u16string manifest = platform::JoinPathW(folder, kManifestName);
    const std::u16string key = platform::WideUpCase(folder);
    const std::uint64_t size = FileSize(manifest);
    if (key == folder_ && size == size_) return;
    folder_ = key;
    size_ = size;
    names_.clear();
    std::vector<std::uint8_t> bytes;
    if (size == 0 || !os::ReadFileContentsW(manifest, kMaxManifestSize, bytes)) return;
    std::vector<std::string> lines;
    platform::SplitText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                        '\n', &lines);
    std::vector<std::string> fields;
    for (const std::string& line : lines) {
      if (platform::SplitText(line, '|', &fields) >= 4) {
        names_.insert(platform::WideUpCase(platform::FromTransport(fields[3])));
      }
    }
  }

  // 0 for a missing file.
  static std::uint64_t FileSize(const std::u16string& path) {
    os::FindDataW entry;
    const os::HANDLE find = os::FindFirstFileW(path, entry);
    if (find == os::INVALID_HANDLE_VALUE) return 0;
    os::FindClose(find);
    return entry.FileSize;
  }

  std::mutex lock_;
  std::u16string folder_;
  std::uint64_t size_ = 0;
  std::set<std::u16string> names_;
};

ManifestNames& NamesInManifest() {
  static ManifestNames names;
  return names;
}

// The item's last name ("~uni" when it holds a character above 127), a dot
// and the first counter from 000 on that no file of the backup folder and no
// manifest line uses.
std::u16string MakeBackupName(const std::u16string& folder, const std::u16string& item) {
  std::u16string base = platform::WideExtractFileName(item);
  if (platform::HasWideChars(base)) base = u"~uni";
  for (long long counter = 0;; ++counter) {
    std::u16string name = base;
    name += u'.';
    name += platform::AnsiToWide(platform::PadNumber(counter, 3));
    if (os::GetFileAttributesW(platform::JoinPathW(folder, name)) == os::INVALID_FILE_ATTRIBUTES &&
        !NamesInManifest().Contains(folder, name)) {
      return name;
    }
  }
}

// Programs and libraries that register themselves are registered again when
// the restore puts them back.
bool IsSelfRegisteringFile(const std::u16string& path) {
  const std::u16string extension = platform::WideUpCase(platform::WideExtractFileExt(path));
  if (extension != u".EXE" && extension != u".OCX" && extension != u".DLL") return false;
  return platform::IsSelfRegistering(path);
}

bool IsFolder(std::uint32_t attributes) {
  return attributes != os::INVALID_FILE_ATTRIBUTES &&
         (attributes & os::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A link to a folder may point anywhere (a user's home, the drive root, a
// folder above itself): it is recorded but never entered.
bool IsFolderLink(std::uint32_t attributes) {
  return IsFolder(attributes) && (attributes & os::FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The attributes as a listing reports them, so that a link to a folder shows
// as one. INVALID_FILE_ATTRIBUTES when the item does not exist.
std::uint32_t ItemAttributes(const std::u16string& path) {
  // A wildcard would list other entries; such a name cannot exist anyway.
  if (platform::WideExtractFileName(path).find_first_of(u"*?") != std::u16string::npos) {
    return os::INVALID_FILE_ATTRIBUTES;
  }
  os::FindDataW entry;
  const os::HANDLE find = os::FindFirstFileW(path, entry);
  if (find == os::INVALID_HANDLE_VALUE) return os::INVALID_FILE_ATTRIBUTES;
  os::FindClose(find);
  return entry.Attributes;
}

void AppendManifestLine(const std::u16string& folder, std::string_view recordId, bool isFolder,
                        const std::u16string& backupName, const std::u16string& path,
                        bool selfRegistering) {
  BackupFileAppender manifest(folder, kManifestName);
  if (!manifest.IsOpen()) return;
  manifest.Write(fmt::sprintf("%s|%d|%d|%s|%s|%d\r\n", recordId, isFolder ? 4 : 1, isFolder ? 1 : 0,
                              platform::ToTransport(backupName), platform::ToTransport(path),
                              selfRegistering ? 1 : 0));
  NamesInManifest().Appended(folder, backupName, manifest.Size());
}

void CopyIntoBackup(const std::u16string& folder, const std::u16string& path,
                    const std::u16string& backupName) {
  if (os::CopyFileW(path, platform::JoinPathW(folder, backupName), false)) return;
  const std::uint32_t code = os::GetLastError();
  WriteLog(fmt::sprintf("Copying of %s to %s\\%s failed:\r\n Error %d: %s", platform::Escape(path),
                        platform::Escape(folder), platform::Escape(backupName),
                        static_cast<int>(code), os::SystemErrorText(code)));
}

void BackupPath(core::TOperationThread& thread, std::string_view recordId,
                const std::u16string& path, std::uint32_t attributes) {
  const std::u16string key = platform::WideUpCase(path);
  std::vector<std::u16string>& done = thread.BackedUpFiles;
  if (std::find(done.begin(), done.end(), key) != done.end()) return;

  const std::u16string& folder = thread.BackupFolder;
  const std::u16string backupName = MakeBackupName(folder, path);
  const bool isFolder = IsFolder(attributes);
  AppendManifestLine(folder, recordId, isFolder, backupName, path,
                     !isFolder && IsSelfRegisteringFile(path));
  done.push_back(key);

  if (!isFolder) {
    CopyIntoBackup(folder, path, backupName);
    return;
  }
  if (IsFolderLink(attributes)) return;

  os::FindDataW entry;
  const os::HANDLE find =
      os::FindFirstFileExW(platform::JoinPathW(path, u"*"), os::FindExInfoKindsOnly, entry);
  if (find == os::INVALID_HANDLE_VALUE) return;
  do {
    if (platform::IsDotEntry(entry.FileName)) continue;
    BackupPath(thread, recordId, platform::JoinPathW(path, entry.FileName), entry.Attributes);
  } while (os::FindNextFileW(find, entry));
  os::FindClose(find);
}

// The .reg header line of the key root\keyPath.
std::string KeyHeader(os::HKEY root, std::string_view keyPath) {
  std::string header = "[";
  header += platform::RootKeyName(root);
  if (!keyPath.empty()) {
    header += '\\';
    header += keyPath;
  }
  header += "]\r\n";
  return header;
}

// Appends to the registry backup file `fileName`: the key root\keyPath as a
// whole, or only the value `valueName` of it. A key that does not open adds
// nothing (the file and its header are written all the same).
void ExportToBackup(const std::u16string& folder, std::u16string_view fileName, os::HKEY root,
                    std::string_view keyPath, const std::string* valueName) {
  BackupFileAppender file(folder, fileName, kRegHeader);
  if (!file.IsOpen()) return;
  os::RegKeyCloser key;
  if (os::RegOpenKeyExA(root, keyPath, os::KEY_ALL_ACCESS, key.Receive()) != os::ERROR_SUCCESS) {
    return;
  }
  if (valueName != nullptr) {
    file.Write(KeyHeader(root, keyPath));
    file.Write(platform::FormatRegValueLine(key.Get(), *valueName));
    file.Write("\r\n\r\n");
  } else {
    // What the export wrote before a failure is still worth keeping.
    std::string text;
    platform::ExportRegKey(root, keyPath, text);
    file.Write(text);
  }
}

}  // namespace

void BackupItem(core::TOperationThread& thread, std::string_view recordId,
                std::u16string_view path) {
  // "C:\dir\" and "C:\dir" are one item, and its entries are joined to it.
  const std::u16string item = platform::WideExcludeTrailingBackslash(path);
  BackupPath(thread, recordId, item, ItemAttributes(item));
}

void BackupRegistryHit(core::TOperationThread& thread, const TRegistryBackupTarget& target) {
  ExportToBackup(thread.BackupFolder, kRegEntriesName, target.RootKey, target.KeyPath,
                 target.IsValue ? &target.ValueName : nullptr);
}

void BackupRegistryValue(core::TOperationThread& thread, os::HKEY root, std::string_view keyPath,
                         std::string_view valueName) {
  const std::string name(valueName);
  ExportToBackup(thread.BackupFolder, kRegEntriesName, root, keyPath, &name);
}

void BackupWinsockCatalogue(core::TOperationThread& thread) {
  ExportToBackup(thread.BackupFolder, kLspName, os::HKEY_LOCAL_MACHINE, kWinsockKey, nullptr);
  thread.LspBackupDone = true;
}

}  // namespace qm::removal
