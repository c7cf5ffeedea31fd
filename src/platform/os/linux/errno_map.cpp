/*
 * Translates host errno values into Windows error codes by a linear search of a fixed table of
 * pairs. A compile-time check stops the build if any errno number is listed twice, so each value
 * has at most one entry and the search order never matters. Numbers missing from the table fall
 * back to ERROR_GEN_FAILURE.
 */
#include "platform/os/linux/errno_map.h"

#include <array>
#include <cerrno>
#include <cstddef>

#include "platform/os/win32_errors.h"

namespace qm::os {
namespace {

// One errno number and the Win32 code it becomes.
struct ErrnoEntry {
  int err;
  uint32_t code;
};

// The only place where host errors become Windows errors. On Linux
// EWOULDBLOCK, EOPNOTSUPP and EDEADLOCK share the numbers of EAGAIN, ENOTSUP
// and EDEADLK, so only the latter appear.
constexpr std::array kErrnoTable = {
    ErrnoEntry{0, ERROR_SUCCESS},
    ErrnoEntry{EPERM, ERROR_ACCESS_DENIED},
    ErrnoEntry{ENOENT, ERROR_FILE_NOT_FOUND},
    ErrnoEntry{ESRCH, ERROR_INVALID_PARAMETER},  // a process that no longer exists
    ErrnoEntry{EINTR, ERROR_OPERATION_ABORTED},
    ErrnoEntry{EIO, ERROR_IO_DEVICE},
    ErrnoEntry{ENXIO, ERROR_NOT_READY},
    ErrnoEntry{ENOEXEC, ERROR_BAD_EXE_FORMAT},
    ErrnoEntry{EBADF, ERROR_INVALID_HANDLE},
    ErrnoEntry{EAGAIN, ERROR_LOCK_VIOLATION},  // a lock held by someone else
    ErrnoEntry{ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    ErrnoEntry{EACCES, ERROR_ACCESS_DENIED},
    ErrnoEntry{EFAULT, ERROR_NOACCESS},
    ErrnoEntry{EBUSY, ERROR_SHARING_VIOLATION},
    ErrnoEntry{EEXIST, ERROR_ALREADY_EXISTS},
    ErrnoEntry{EXDEV, ERROR_NOT_SAME_DEVICE},
    ErrnoEntry{ENODEV, ERROR_NOT_READY},
    ErrnoEntry{ENOTDIR, ERROR_PATH_NOT_FOUND},
    ErrnoEntry{EISDIR, ERROR_ACCESS_DENIED},
    ErrnoEntry{EINVAL, ERROR_INVALID_PARAMETER},
    ErrnoEntry{ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    ErrnoEntry{EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    ErrnoEntry{ENOTTY, ERROR_INVALID_FUNCTION},
    ErrnoEntry{ETXTBSY, ERROR_SHARING_VIOLATION},
    ErrnoEntry{EFBIG, ERROR_DISK_FULL},
    ErrnoEntry{ENOSPC, ERROR_DISK_FULL},
    ErrnoEntry{ESPIPE, ERROR_SEEK},
    ErrnoEntry{EROFS, ERROR_ACCESS_DENIED},
    ErrnoEntry{EMLINK, ERROR_TOO_MANY_LINKS},
    ErrnoEntry{EPIPE, ERROR_BROKEN_PIPE},
    ErrnoEntry{ERANGE, ERROR_INSUFFICIENT_BUFFER},
    ErrnoEntry{EDEADLK, ERROR_LOCK_VIOLATION},
    ErrnoEntry{ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    ErrnoEntry{ENOSYS, ERROR_CALL_NOT_IMPLEMENTED},
    ErrnoEntry{ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    ErrnoEntry{ELOOP, ERROR_CANT_RESOLVE_FILENAME},
    ErrnoEntry{ENOTSUP, ERROR_NOT_SUPPORTED},
    ErrnoEntry{ECONNRESET, ERROR_BROKEN_PIPE},
    ErrnoEntry{ECONNREFUSED, ERROR_CONNECTION_REFUSED},
    ErrnoEntry{ETIMEDOUT, ERROR_TIMEOUT},
    ErrnoEntry{EDQUOT, ERROR_DISK_QUOTA_EXCEEDED},
    ErrnoEntry{ECANCELED, ERROR_CANCELLED},
};

// Compares every pair of entries, each pair once with i below j. It runs only at compile time, so
// its quadratic cost never reaches the program. A duplicate matters because the lookup stops at
// the first match, which would leave any later entry for the same number unreachable.
constexpr bool EachErrnoOnce() {
  for (std::size_t i = 0; i < kErrnoTable.size(); ++i) {
    for (std::size_t j = i + 1; j < kErrnoTable.size(); ++j) {
      if (kErrnoTable[i].err == kErrnoTable[j].err) return false;
    }
  }
  return true;
}
static_assert(EachErrnoOnce(), "an errno value appears twice (an alias of another?)");

}  // namespace

// Errno 0 matches the first entry and gives ERROR_SUCCESS; EINTR, for instance, gives
// ERROR_OPERATION_ABORTED.
uint32_t Win32ErrorFromErrno(int err) {
  for (const auto& entry : kErrnoTable) {
    if (entry.err == err) return entry.code;
  }
  // A number with no entry, such as EHOSTUNREACH, ends here.
  return ERROR_GEN_FAILURE;
}

}  // namespace qm::os
