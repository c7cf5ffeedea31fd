/*
 * Maps Win32 error codes to their English message text from a built-in table, without asking the
 * host system. The table is kept sorted by code, which is checked at compile time, and
 * SystemErrorText searches it by bisection. Codes that are not in it get a generic "Unknown error"
 * string carrying the number. ErrorNumberText prefixes either result with "Error " and the decimal
 * code.
 */
#include "platform/os/system_error_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/os/win32_errors.h"

namespace qm::os {
namespace {

// One table row: a Win32 code and its message. The text is returned verbatim, so the "%1"
// placeholder and the embedded "\r\n" reach the caller unchanged.
struct ErrorText {
  std::uint32_t Code;
  std::string_view Text;
};

// Sorted by number. Each text is the one an English Windows gives, line
// breaks inside a text included.
constexpr std::array kErrorTexts{
    ErrorText{ERROR_SUCCESS, "The operation completed successfully."},
    ErrorText{ERROR_INVALID_FUNCTION, "Incorrect function."},
    ErrorText{ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    ErrorText{ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    ErrorText{ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
    ErrorText{ERROR_ACCESS_DENIED, "Access is denied."},
    ErrorText{ERROR_INVALID_HANDLE, "The handle is invalid."},
    ErrorText{ERROR_NOT_ENOUGH_MEMORY,
              "Not enough memory resources are available to process this command."},
    ErrorText{ERROR_INVALID_ACCESS, "The access code is invalid."},
    ErrorText{ERROR_INVALID_DATA, "The data is invalid."},
    ErrorText{ERROR_OUTOFMEMORY,
              "Not enough memory resources are available to complete this operation."},
    ErrorText{ERROR_INVALID_DRIVE, "The system cannot find the drive specified."},
    ErrorText{ERROR_NOT_SAME_DEVICE, "The system cannot move the file to a different disk drive."},
    ErrorText{ERROR_NO_MORE_FILES, "There are no more files."},
    ErrorText{ERROR_WRITE_PROTECT, "The media is write protected."},
    ErrorText{ERROR_NOT_READY, "The device is not ready."},
    ErrorText{ERROR_SEEK, "The drive cannot locate a specific area or track on the disk."},
    ErrorText{ERROR_WRITE_FAULT, "The system cannot write to the specified device."},
    ErrorText{ERROR_READ_FAULT, "The system cannot read from the specified device."},
    ErrorText{ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
    ErrorText{ERROR_SHARING_VIOLATION,
              "The process cannot access the file because it is being used by another process."},
    ErrorText{ERROR_LOCK_VIOLATION,
              "The process cannot access the file because another process has locked a portion "
              "of the file."},
    ErrorText{ERROR_HANDLE_EOF, "Reached the end of the file."},
    ErrorText{ERROR_HANDLE_DISK_FULL, "The disk is full."},
    ErrorText{ERROR_NOT_SUPPORTED, "The request is not supported."},
    ErrorText{ERROR_BAD_NETPATH, "The network path was not found."},
    ErrorText{ERROR_FILE_EXISTS, "The file exists."},
    ErrorText{ERROR_CANNOT_MAKE, "The directory or file cannot be created."},
    ErrorText{ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    ErrorText{ERROR_BROKEN_PIPE, "The pipe has been ended."},
    ErrorText{ERROR_OPEN_FAILED, "The system cannot open the device or file specified."},
    ErrorText{ERROR_BUFFER_OVERFLOW, "The file name is too long."},
    ErrorText{ERROR_DISK_FULL, "There is not enough space on the disk."},
    ErrorText{ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system."},
    ErrorText{ERROR_SEM_TIMEOUT, "The semaphore timeout period has expired."},
    ErrorText{ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    ErrorText{ERROR_INVALID_NAME,
              "The filename, directory name, or volume label syntax is incorrect."},
    ErrorText{ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
    ErrorText{ERROR_PROC_NOT_FOUND, "The specified procedure could not be found."},
    ErrorText{ERROR_DIR_NOT_EMPTY, "The directory is not empty."},
    ErrorText{ERROR_BAD_PATHNAME, "The specified path is invalid."},
    ErrorText{ERROR_BUSY, "The requested resource is in use."},
    ErrorText{ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    ErrorText{ERROR_BAD_EXE_FORMAT, "%1 is not a valid Win32 application."},
    ErrorText{ERROR_ENVVAR_NOT_FOUND,
              "The system could not find the environment option that was entered."},
    ErrorText{ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
    ErrorText{ERROR_FILE_TOO_LARGE, "The file size exceeds the limit allowed and cannot be saved."},
    ErrorText{ERROR_PIPE_BUSY, "All pipe instances are busy."},
    ErrorText{ERROR_NO_DATA, "The pipe is being closed."},
    ErrorText{ERROR_PIPE_NOT_CONNECTED, "No process is on the other end of the pipe."},
    ErrorText{ERROR_MORE_DATA, "More data is available."},
    ErrorText{WAIT_TIMEOUT, "The wait operation timed out."},
    ErrorText{ERROR_NO_MORE_ITEMS, "No more data is available."},
    ErrorText{ERROR_DIRECTORY, "The directory name is invalid."},
    ErrorText{ERROR_NOT_OWNER, "Attempt to release mutex not owned by caller."},
    ErrorText{ERROR_PARTIAL_COPY,
              "Only part of a ReadProcessMemory or WriteProcessMemory request was completed."},
    ErrorText{ERROR_OPERATION_ABORTED,
              "The I/O operation has been aborted because of either a thread exit or an "
              "application request."},
    ErrorText{ERROR_NOACCESS, "Invalid access to memory location."},
    ErrorText{ERROR_INVALID_FLAGS, "Invalid flags."},
    ErrorText{ERROR_FILE_INVALID,
              "The volume for a file has been externally altered so that the opened file is no "
              "longer valid."},
    ErrorText{ERROR_NO_TOKEN, "An attempt was made to reference a token that does not exist."},
    ErrorText{ERROR_BADDB, "The configuration registry database is corrupt."},
    ErrorText{ERROR_BADKEY, "The configuration registry key is invalid."},
    ErrorText{ERROR_CANTOPEN, "The configuration registry key could not be opened."},
    ErrorText{ERROR_CANTREAD, "The configuration registry key could not be read."},
    ErrorText{ERROR_CANTWRITE, "The configuration registry key could not be written."},
    ErrorText{ERROR_REGISTRY_CORRUPT,
              "The registry is corrupted. The structure of one of the files containing registry "
              "data is corrupted, or the system's memory image of the file is corrupted, or the "
              "file could not be recovered because the alternate copy or log was absent or "
              "corrupted."},
    ErrorText{ERROR_REGISTRY_IO_FAILED,
              "An I/O operation initiated by the registry failed unrecoverably. The registry "
              "could not read in, or write out, or flush, one of the files that contain the "
              "system's image of the registry."},
    ErrorText{ERROR_KEY_DELETED,
              "Illegal operation attempted on a registry key that has been marked for deletion."},
    ErrorText{ERROR_KEY_HAS_CHILDREN,
              "Cannot create a symbolic link in a registry key that already has subkeys or "
              "values."},
    ErrorText{ERROR_IO_DEVICE,
              "The request could not be performed because of an I/O device error."},
    ErrorText{ERROR_TOO_MANY_LINKS,
              "An attempt was made to create more links on a file than the file system "
              "supports."},
    ErrorText{ERROR_NOT_FOUND, "Element not found."},
    ErrorText{ERROR_CANCELLED, "The operation was canceled by the user."},
    ErrorText{ERROR_CONNECTION_REFUSED, "The remote computer refused the network connection."},
    ErrorText{ERROR_DISK_QUOTA_EXCEEDED,
              "The requested file operation failed because the storage quota was exceeded.\r\n"
              "To free up disk space, move files to a different location or delete unnecessary "
              "files. For more information, contact your system administrator."},
    ErrorText{ERROR_PRIVILEGE_NOT_HELD, "A required privilege is not held by the client."},
    ErrorText{ERROR_INVALID_WINDOW_HANDLE, "Invalid window handle."},
    ErrorText{ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
    ErrorText{ERROR_CANT_RESOLVE_FILENAME,
              "The name of the file cannot be resolved by the system."},
};

// Evaluated at compile time by the static_assert below; it walks neighbouring rows and fails on
// any pair that is not strictly increasing.
constexpr bool TableIsSorted() {
  for (std::size_t i = 1; i < kErrorTexts.size(); ++i) {
    // The >= test rejects repeats as well as disorder, because lower_bound plus the equality test
    // in SystemErrorText relies on at most one row per code.
    if (kErrorTexts[i - 1].Code >= kErrorTexts[i].Code) return false;
  }
  return true;
}
// A new code placed out of numeric order, or listed twice, stops the build here instead of making
// lookups miss it.
static_assert(TableIsSorted(), "the error texts must stay sorted by number, without repeats");

}  // namespace

// Bisection over the sorted table, so the cost grows with the logarithm of its size.
std::string SystemErrorText(std::uint32_t code) {
  // The comparator receives a table row and the code, so lower_bound finds the first row whose
  // Code is not below `code`.
  const auto found = std::lower_bound(
      kErrorTexts.begin(), kErrorTexts.end(), code,
      [](const ErrorText& entry, std::uint32_t value) { return entry.Code < value; });
  // For an absent code, lower_bound lands on the next larger code, or on end() past the largest,
  // so both the end check and the equality test are needed.
  if (found != kErrorTexts.end() && found->Code == code) return std::string(found->Text);
  // The lookup never fails outright: an unlisted code yields "Unknown error " followed by the code
  // in decimal.
  return fmt::format("Unknown error {}", code);
}

// Builds "Error N: " plus whatever SystemErrorText gives, with N in decimal, so an unlisted code
// reads "Error N: Unknown error N".
std::string ErrorNumberText(std::uint32_t code) {
  std::string text = "Error ";
  text += std::to_string(code);
  text += ": ";
  text += SystemErrorText(code);
  return text;
}

}  // namespace qm::os
