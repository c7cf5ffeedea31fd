/*
 * Tests the ownership rules of FileDescriptor. The destructor closes without changing errno, and a
 * move leaves the source empty with the descriptor still open. Assigning over a held descriptor
 * closes the old one, Release hands the number out unclosed, and Close on an empty object reports
 * success.
 */
#include "platform/os/linux/file_descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

namespace qm::os {
namespace {

int OpenNull() {
  return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

bool IsOpenDescriptor(int fd) {
  // F_GETFD fails on a closed number, so -1 here means the descriptor is no longer open.
  return ::fcntl(fd, F_GETFD) != -1;
}

TEST(FileDescriptor, ClosesOnceWhateverWayItEnds) {
  const int plain = OpenNull();
  ASSERT_GE(plain, 0);
  {
    const FileDescriptor fd(plain);
    errno = ENOSPC;  // a failure the caller is about to report
  }
  EXPECT_EQ(errno, ENOSPC) << "closing keeps errno";
  EXPECT_FALSE(IsOpenDescriptor(plain));

  FileDescriptor first(OpenNull());
  const int moved = first.Get();
  FileDescriptor second(std::move(first));
  EXPECT_FALSE(first.IsOpen());
  EXPECT_TRUE(IsOpenDescriptor(moved)) << "a move hands it on open";
  second = FileDescriptor(OpenNull());
  EXPECT_FALSE(IsOpenDescriptor(moved)) << "replaced, the old one is closed";

  FileDescriptor released(OpenNull());
  const int kept = released.Release();
  EXPECT_FALSE(released.IsOpen());
  EXPECT_TRUE(IsOpenDescriptor(kept));
  ::close(kept);

  FileDescriptor closedNow(OpenNull());
  const int number = closedNow.Get();
  EXPECT_TRUE(closedNow.Close());
  EXPECT_FALSE(closedNow.IsOpen());
  EXPECT_FALSE(IsOpenDescriptor(number));
  EXPECT_TRUE(closedNow.Close()) << "nothing held, nothing to fail";
}

}  // namespace
}  // namespace qm::os
