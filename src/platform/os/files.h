#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/file_attributes.h"
#include "platform/os/handle.h"

// The file services of the machine, with Win32 semantics: paths are Windows
// paths ("C:\dir\file"), failures are reported through the return value with
// the reason as the calling thread's last error (win32_errors.h).
namespace qm::os {

// ---- Open files ------------------------------------------------------------

inline constexpr uint32_t GENERIC_READ = 0x80000000;
inline constexpr uint32_t GENERIC_WRITE = 0x40000000;

inline constexpr uint32_t FILE_SHARE_READ = 0x1;
inline constexpr uint32_t FILE_SHARE_WRITE = 0x2;
inline constexpr uint32_t FILE_SHARE_DELETE = 0x4;

inline constexpr uint32_t CREATE_NEW = 1;
inline constexpr uint32_t CREATE_ALWAYS = 2;
inline constexpr uint32_t OPEN_EXISTING = 3;
inline constexpr uint32_t OPEN_ALWAYS = 4;
inline constexpr uint32_t TRUNCATE_EXISTING = 5;

inline constexpr uint32_t FILE_BEGIN = 0;
inline constexpr uint32_t FILE_CURRENT = 1;
inline constexpr uint32_t FILE_END = 2;

// Opens or creates a file. OPEN_ALWAYS and CREATE_ALWAYS on an existing file
// succeed with the last error ERROR_ALREADY_EXISTS, else ERROR_SUCCESS;
// CREATE_NEW on one fails with ERROR_FILE_EXISTS. Only plain files open:
// folders (and pipes or devices) give ERROR_ACCESS_DENIED, as does writing
// or truncating a read-only file. A new file takes the read-only, hidden and
// system bits of `attributes`. The share mode is accepted; it is not
// enforced where the system has no mandatory sharing.
HANDLE CreateFileW(std::u16string_view path, uint32_t access, uint32_t shareMode,
                   uint32_t disposition, uint32_t attributes = FILE_ATTRIBUTE_NORMAL);
bool ReadFile(HANDLE file, void* buffer, uint32_t size, uint32_t* read);
bool WriteFile(HANDLE file, const void* buffer, uint32_t size, uint32_t* written);
bool SetFilePointerEx(HANDLE file, int64_t distance, int64_t* newPosition, uint32_t method);
bool GetFileSizeEx(HANDLE file, uint64_t* size);
// Writes the file's data through to the disk. The handle must have been
// opened for writing (ERROR_ACCESS_DENIED otherwise), as on Windows.
bool FlushFileBuffers(HANDLE file);

// The whole content of a file, refused with ERROR_FILE_TOO_LARGE when it is
// larger than maxSize bytes: every reader of outside files bounds what it
// takes in.
bool ReadFileContentsW(std::u16string_view path, uint64_t maxSize, std::vector<uint8_t>& bytes);

// Replaces (or creates) a file so that a reader, or a crash, sees the old or
// the new content, never a torn one (a new file beside it, flushed, renamed
// over the old; the old file's permissions and hidden and system attributes
// kept). The folder must exist; a read-only file or a folder gives
// ERROR_ACCESS_DENIED. A link to a file is written through.
bool ReplaceFileContentsW(std::u16string_view path, std::string_view bytes);

// ---- Listings --------------------------------------------------------------

// One entry of a find-first/find-next listing. Times are FILETIME ticks
// (100 ns since 1601-01-01 UTC).
struct FindDataW {
  uint32_t Attributes = 0;
  uint64_t CreationTime = 0;
  uint64_t LastAccessTime = 0;
  uint64_t LastWriteTime = 0;
  uint64_t FileSize = 0;
  std::u16string FileName;
  std::u16string AlternateFileName;  // always empty: no 8.3 names exist here
};
struct FindDataA {
  uint32_t Attributes = 0;
  uint64_t CreationTime = 0;
  uint64_t LastAccessTime = 0;
  uint64_t LastWriteTime = 0;
  uint64_t FileSize = 0;
  std::string FileName;  // Windows-1252; "?" for what it cannot hold
  std::string AlternateFileName;
};

// Lists the entries of the folder whose last component may hold "*" and "?"
// ("*" any run, "?" one character, case ignored; a final ".*" also matches
// names without it, so "*.*" and "*" match every name; "." and ".." are
// listed first, except for a drive root). The other entries come in the
// order NTFS gives them, names ordered by their upper-case form (code unit by
// code unit), whatever order the host's file system keeps, so that scans and
// removals go the same way on every machine; the folder is read whole when
// the listing starts. Without wildcards the one entry named is found, spelt
// as on disk. Attributes are those GetFileAttributesW
// gives; a link to a folder is listed as a folder with
// FILE_ATTRIBUTE_REPARSE_POINT, and a walk must not enter it; a link to a
// file is listed as the file; a dangling link as an empty file, so that it
// can still be found and removed. No match: INVALID_HANDLE_VALUE with
// ERROR_FILE_NOT_FOUND; a missing folder ERROR_PATH_NOT_FOUND. FindNextFile
// ends with ERROR_NO_MORE_FILES.
HANDLE FindFirstFileW(std::u16string_view pattern, FindDataW& data);
bool FindNextFileW(HANDLE find, FindDataW& data);
HANDLE FindFirstFileA(std::string_view pattern, FindDataA& data);
bool FindNextFileA(HANDLE find, FindDataA& data);
bool FindClose(HANDLE find);

// How much a listing tells of each entry. FindExInfoStandard and
// FindExInfoBasic fill every field (there are no 8.3 names to leave out).
// FindExInfoKindsOnly, for walks that look at names and kinds alone, fills
// the name and of the attributes only FILE_ATTRIBUTE_DIRECTORY and
// FILE_ATTRIBUTE_REPARSE_POINT (a file has FILE_ATTRIBUTE_ARCHIVE); sizes and
// times stay 0. It spares a status read of every entry the folder record
// already describes.
enum FINDEX_INFO_LEVELS { FindExInfoStandard, FindExInfoBasic, FindExInfoKindsOnly };
HANDLE FindFirstFileExW(std::u16string_view pattern, FINDEX_INFO_LEVELS level, FindDataW& data);

inline constexpr uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x400;

// ---- Attributes ------------------------------------------------------------

uint32_t GetFileAttributesA(std::string_view path);
bool SetFileAttributesW(std::u16string_view path, uint32_t attributes);
bool SetFileAttributesA(std::string_view path, uint32_t attributes);

// ---- Copy, move, delete, folders ---------------------------------------------

// Copies content, permissions and the hidden and system attributes. With
// failIfExists an existing target gives ERROR_FILE_EXISTS; a read-only target
// ERROR_ACCESS_DENIED.
bool CopyFileW(std::u16string_view existing, std::u16string_view newName, bool failIfExists);

inline constexpr uint32_t MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr uint32_t MOVEFILE_COPY_ALLOWED = 0x2;
inline constexpr uint32_t MOVEFILE_DELAY_UNTIL_REBOOT = 0x4;
inline constexpr uint32_t MOVEFILE_WRITE_THROUGH = 0x8;

// Renames a file or folder; an existing target gives ERROR_ALREADY_EXISTS.
// A file moves across file systems (copied, then deleted); a folder does not
// (ERROR_NOT_SAME_DEVICE).
bool MoveFileW(std::u16string_view existing, std::u16string_view newName);
// MoveFileW with flags. With MOVEFILE_DELAY_UNTIL_REBOOT nothing moves now:
// the operation is appended to PendingFileRenameOperations of
// HKLM\System\CurrentControlSet\Control\Session Manager, as Windows keeps it
// ("\??\" + source, then "" to delete or ["!" when replacing] "\??\" +
// target), for the next machine start. No newName means delete, which only
// the delayed form allows (ERROR_INVALID_PARAMETER otherwise).
bool MoveFileExW(std::u16string_view existing, std::optional<std::u16string_view> newName,
                 uint32_t flags);

// Deletes a file. A folder, or a read-only file, gives ERROR_ACCESS_DENIED
// (Windows refuses both); a link is removed itself, never its target.
bool DeleteFileW(std::u16string_view path);
bool DeleteFileA(std::string_view path);
// ERROR_ALREADY_EXISTS when the path exists, ERROR_PATH_NOT_FOUND when the
// folder above it does not.
bool CreateDirectoryW(std::u16string_view path);
// Only an empty folder (ERROR_DIR_NOT_EMPTY otherwise; ERROR_DIRECTORY for a
// file). A link to a folder is removed itself.
bool RemoveDirectoryW(std::u16string_view path);
bool RemoveDirectoryA(std::string_view path);

// ---- Path forms ---------------------------------------------------------------

// No 8.3 names exist here: both give the path itself when it names an
// existing file or folder, else fail with ERROR_FILE_NOT_FOUND or
// ERROR_PATH_NOT_FOUND.
bool GetLongPathNameW(std::u16string_view path, std::u16string& longPath);
bool GetLongPathNameA(std::string_view path, std::string& longPath);
bool GetShortPathNameW(std::u16string_view path, std::u16string& shortPath);

// The path the C library's own file functions take for a Windows path, for
// the libraries that open files by name themselves (ZIP archives, databases).
// Nothing, with the last error, for a path on no drive of the machine.
std::optional<std::filesystem::path> NativeFilePath(std::u16string_view windowsPath);

// The Windows path of the running program file.
std::u16string GetModuleFileNameW();

// ---- Drives -------------------------------------------------------------------

inline constexpr uint32_t DRIVE_UNKNOWN = 0;
inline constexpr uint32_t DRIVE_NO_ROOT_DIR = 1;
inline constexpr uint32_t DRIVE_REMOVABLE = 2;
inline constexpr uint32_t DRIVE_FIXED = 3;
inline constexpr uint32_t DRIVE_REMOTE = 4;
inline constexpr uint32_t DRIVE_CDROM = 5;
inline constexpr uint32_t DRIVE_RAMDISK = 6;

// The roots of the machine's drives ("C:\"), in letter order.
std::vector<std::u16string> GetLogicalDriveStringsW();
// The type of a drive root ("C:\", "c:" or "C:"); DRIVE_NO_ROOT_DIR for no
// such drive.
uint32_t GetDriveTypeW(std::u16string_view root);

}  // namespace qm::os
