#include "removal/backup_archive.h"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/code_page.h"
#include "platform/base/log_sink.h"
#include "platform/base/wide_paths.h"
#include "platform/file_removal.h"
#include "platform/folder_tests.h"
#include "platform/os/file_attributes.h"
#include "platform/os/files.h"
#include "platform/os/last_error.h"
#include "platform/os/system_error_text.h"
#include "platform/os/win32_errors.h"
#include "platform/path_text.h"
#include "platform/random_source.h"
#include "platform/transport_form.h"

namespace qm::removal {
namespace {

// Kinds that are packed already: deflating them again only costs time.
constexpr std::array<std::u16string_view, 24> kStoredExtensions = {
    u".ACE", u".ARC", u".ARJ", u".BH",  u".CAB", u".ENC", u".GZ",  u".HA",
    u".JAR", u".LHA", u".LZH", u".PAK", u".PK3", u".PK_", u".RAR", u".TAR",
    u".TGZ", u".UUE", u".UU",  u".WAR", u".XXE", u".Z",   u".ZIP", u".ZOO"};

// Two cleanings within one minute share a folder name; later archives of
// that name are numbered instead of replacing the first.
constexpr int kMaxArchiveNumber = 10000;
constexpr int kTemporaryNameAttempts = 100;

bool IsStoredKind(std::u16string_view name) {
  const std::u16string extension = platform::WideUpCase(platform::WideExtractFileExt(name));
  return std::find(kStoredExtensions.begin(), kStoredExtensions.end(), extension) !=
         kStoredExtensions.end();
}

struct TFolderContents {
  std::vector<std::u16string> Files;
  bool HasRealSubfolders = false;
};

// The plain files of the folder; false with the last error when it cannot
// be listed. A missing folder holds nothing.
bool ListFolder(const std::u16string& folder, TFolderContents& contents) {
  os::FindDataW entry;
  const os::HANDLE find = os::FindFirstFileW(platform::JoinPathW(folder, u"*.*"), entry);
  if (find == os::INVALID_HANDLE_VALUE) {
    const uint32_t code = os::GetLastError();
    return code == os::ERROR_FILE_NOT_FOUND || code == os::ERROR_PATH_NOT_FOUND;
  }
  do {
    if (platform::IsDotEntry(entry.FileName)) continue;
    if ((entry.Attributes & os::FILE_ATTRIBUTE_DIRECTORY) == 0) {
      contents.Files.push_back(entry.FileName);
    } else if ((entry.Attributes & os::FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      contents.HasRealSubfolders = true;
    }
  } while (os::FindNextFileW(find, entry));
  const uint32_t code = os::GetLastError();
  os::FindClose(find);
  os::SetLastError(code);
  return code == os::ERROR_NO_MORE_FILES;
}

std::string FailureText(std::string_view what, uint32_t code) {
  std::string text(what);
  text += ": ";
  text += os::ErrorNumberText(code);
  return text;
}

// Reserves a new file with a random name beside the archive; created
// exclusively, so an existing file is never taken over.
std::optional<std::u16string> CreateTemporaryFile(const std::u16string& folder,
                                                  std::string& error) {
  const std::u16string stem =
      platform::WideExtractFilePath(folder) + u"." + platform::WideExtractFileName(folder) + u".";
  uint32_t code = os::ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    const std::u16string path =
        stem + platform::AnsiToWide(std::to_string(platform::RandomBelow(1000000000))) + u".tmp";
    const os::HANDLE file = os::CreateFileW(path, os::GENERIC_WRITE, 0, os::CREATE_NEW);
    if (file != os::INVALID_HANDLE_VALUE) {
      os::CloseHandle(file);
      return path;
    }
    code = os::GetLastError();
    if (code != os::ERROR_FILE_EXISTS && code != os::ERROR_ALREADY_EXISTS) break;
  }
  error = FailureText("couldn't create a temporary file beside it", code);
  return std::nullopt;
}

// The entry name: the 8-bit name as the folder holds it. A name the code
// page cannot hold goes in as UTF-8, so that its content is not lost.
struct TEntryName {
  std::string Name;
  zip_flags_t Flags = ZIP_FL_ENC_GUESS;
};
TEntryName EntryNameOf(std::u16string_view fileName) {
  std::string ansi = platform::WideToAnsi(fileName);
  if (platform::AnsiToWide(ansi) == fileName) return {std::move(ansi), ZIP_FL_ENC_GUESS};
  return {platform::WideToUtf8(fileName), ZIP_FL_ENC_UTF_8};
}

// Adds one file by its host path; libzip reads it when the archive closes.
bool AddFile(zip_t* archive, const std::u16string& folder, const std::u16string& fileName,
             std::string& error) {
  const std::u16string path = platform::JoinPathW(folder, fileName);
  const std::optional<std::filesystem::path> host = os::NativeFilePath(path);
  if (!host) {
    error =
        FailureText(fmt::format("couldn't reach {}", platform::Escape(path)), os::GetLastError());
    return false;
  }
  zip_error_t zipError;
  zip_error_init(&zipError);
  // Length -1: the whole file.
  zip_source_t* source = zip_source_file_create(host->c_str(), 0, -1, &zipError);
  if (source == nullptr) {
    error =
        fmt::format("couldn't read {}: {}", platform::Escape(path), zip_error_strerror(&zipError));
    zip_error_fini(&zipError);
    return false;
  }
  zip_error_fini(&zipError);
  const TEntryName name = EntryNameOf(fileName);
  const zip_int64_t index = zip_file_add(archive, name.Name.c_str(), source, name.Flags);
  if (index < 0) {
    zip_source_free(source);
    error = fmt::format("couldn't add {}: {}", platform::Escape(path), zip_strerror(archive));
    return false;
  }
  const zip_int32_t method = IsStoredKind(fileName) ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
  if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), method, 0) != 0) {
    error = fmt::format("couldn't add {}: {}", platform::Escape(path), zip_strerror(archive));
    return false;
  }
  return true;
}

// Writes the archive into the reserved temporary file (libzip writes a file
// of its own beside it and renames that over it on closing).
bool WriteArchive(const std::u16string& temporary, const std::u16string& folder,
                  const std::vector<std::u16string>& files, std::string& error) {
  const std::optional<std::filesystem::path> host = os::NativeFilePath(temporary);
  if (!host) {
    error = FailureText("couldn't reach the temporary file", os::GetLastError());
    return false;
  }
  int openError = 0;
  zip_t* archive = zip_open(host->c_str(), ZIP_TRUNCATE, &openError);
  if (archive == nullptr) {
    zip_error_t zipError;
    zip_error_init_with_code(&zipError, openError);
    error = std::string("couldn't open the archive: ") + zip_error_strerror(&zipError);
    zip_error_fini(&zipError);
    return false;
  }
  for (const std::u16string& file : files) {
    if (!AddFile(archive, folder, file, error)) {
      zip_discard(archive);
      return false;
    }
  }
  if (zip_close(archive) != 0) {
    error = std::string("couldn't write the archive: ") + zip_strerror(archive);
    zip_discard(archive);
    return false;
  }
  return true;
}

bool FlushToDisk(const std::u16string& path, std::string& error) {
  const os::HANDLE file = os::CreateFileW(path, os::GENERIC_WRITE, 0, os::OPEN_EXISTING);
  bool flushed = file != os::INVALID_HANDLE_VALUE && os::FlushFileBuffers(file);
  const uint32_t code = os::GetLastError();
  if (file != os::INVALID_HANDLE_VALUE) os::CloseHandle(file);
  if (!flushed) error = FailureText("couldn't flush the archive to disk", code);
  return flushed;
}

// Gives the finished archive its name: folder + ".zip", or the first free
// folder + "-n.zip". The rename never replaces a file.
std::optional<std::u16string> NameArchive(const std::u16string& temporary,
                                          const std::u16string& folder, std::string& error) {
  for (int number = 1; number <= kMaxArchiveNumber; ++number) {
    std::u16string target = folder;
    if (number > 1) target += platform::AnsiToWide(fmt::format("-{}", number));
    target += u".zip";
    if (os::MoveFileW(temporary, target)) return target;
    const uint32_t code = os::GetLastError();
    if (code != os::ERROR_ALREADY_EXISTS && code != os::ERROR_FILE_EXISTS) {
      error = FailureText(
          fmt::format("couldn't rename the archive to {}", platform::Escape(target)), code);
      return std::nullopt;
    }
  }
  error = "no free archive name is left";
  return std::nullopt;
}

// The archive holds everything the folder held; only then does it go.
void DeleteFolder(const std::u16string& folder, TArchiveResult& result) {
  const std::string ansiFolder = platform::WideToAnsi(folder);
  if (platform::AnsiToWide(ansiFolder) != folder) {
    result.Error = "the folder's path cannot be named in the code page; it was kept";
    return;
  }
  std::string message;
  if (platform::EraseFolderTree(ansiFolder, message)) {
    result.FolderDeleted = true;
  } else {
    result.Error = message;
  }
}

void LogFailure(const std::u16string& folder, const TArchiveResult& result) {
  if (result.Written) {
    qm::WriteLog(fmt::format("Backup folder {} was archived into {} but not deleted: {}",
                             platform::Escape(folder), platform::Escape(result.ArchivePath),
                             result.Error));
  } else {
    qm::WriteLog(fmt::format("Archiving of backup folder {} failed: {}", platform::Escape(folder),
                             result.Error));
  }
}

}  // namespace

TArchiveResult ArchiveBackupFolder(const std::u16string& folderPath) {
  TArchiveResult result;
  const std::u16string folder = platform::WideExcludeTrailingBackslash(folderPath);
  TFolderContents contents;
  if (!ListFolder(folder, contents)) {
    result.Error = FailureText("couldn't list the folder", os::GetLastError());
    LogFailure(folder, result);
    return result;
  }
  if (contents.Files.empty()) return result;

  const std::optional<std::u16string> temporary = CreateTemporaryFile(folder, result.Error);
  if (!temporary) {
    LogFailure(folder, result);
    return result;
  }
  std::optional<std::u16string> archive;
  if (WriteArchive(*temporary, folder, contents.Files, result.Error) &&
      FlushToDisk(*temporary, result.Error)) {
    archive = NameArchive(*temporary, folder, result.Error);
  }
  if (!archive) {
    os::DeleteFileW(*temporary);
    LogFailure(folder, result);
    return result;
  }
  result.Written = true;
  result.ArchivePath = *archive;
  result.FilesArchived = static_cast<int>(contents.Files.size());

  if (contents.HasRealSubfolders) {
    // Folders do not go into the archive; deleting them would lose them.
    result.Error = "the folder holds subfolders that are not archived; it was kept";
  } else {
    DeleteFolder(folder, result);
  }
  if (!result.FolderDeleted) LogFailure(folder, result);
  return result;
}

}  // namespace qm::removal
