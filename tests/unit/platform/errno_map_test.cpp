/*
 * Tests Win32ErrorFromErrno, which turns host errno values into Windows error numbers. Several
 * errno values may share one Windows code, and zero maps to zero. Any value without an entry gives
 * ERROR_GEN_FAILURE, including negative and very large ones.
 */
#include "platform/os/linux/errno_map.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/os/win32_errors.h"

namespace qm::os {
namespace {

TEST(ErrnoMap, HostErrorsBecomeTheirWindowsNumbers) {
  struct Case {
    int err;
    uint32_t code;
  };
  // EPERM, EROFS and EISDIR all map to 5, like EACCES, so a caller cannot tell them apart after
  // mapping.
  const Case cases[] = {
      {0, 0},
      {ENOENT, 2},
      {ENOTDIR, 3},
      {EACCES, 5},
      {EPERM, 5},
      {EROFS, 5},
      {EISDIR, 5},
      {EBADF, 6},
      {ENOMEM, 8},
      {EXDEV, 17},
      {EBUSY, 32},
      {ETXTBSY, 32},
      {EINVAL, 87},
      {ESRCH, 87},
      {EPIPE, 109},
      {ENOSPC, 112},
      {ENOSYS, 120},
      {ENOTEMPTY, 145},
      {EEXIST, 183},
      {ENAMETOOLONG, 206},
      {EIO, 1117},
      {ELOOP, 1921},
      // Linux aliases reach the entry of the number they share.
      {EWOULDBLOCK, ERROR_LOCK_VIOLATION},
      {EOPNOTSUPP, ERROR_NOT_SUPPORTED},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Win32ErrorFromErrno(c.err), c.code) << "errno " << c.err;
  }
}

TEST(ErrnoMap, UnknownValuesGiveGeneralFailure) {
  for (int err : {ENOLINK, EPROTO, -1, 100000}) {
    EXPECT_EQ(Win32ErrorFromErrno(err), ERROR_GEN_FAILURE) << "errno " << err;
  }
}

}  // namespace
}  // namespace qm::os
