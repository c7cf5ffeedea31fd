#include "platform/os/last_error.h"

#include <gtest/gtest.h>

#include <thread>

namespace qm::os {
namespace {

TEST(LastError, EachThreadKeepsItsOwn) {
  SetLastError(5);
  uint32_t seenByOtherThread = 1;
  std::thread other([&] {
    seenByOtherThread = GetLastError();
    SetLastError(183);
  });
  other.join();
  EXPECT_EQ(seenByOtherThread, 0u);  // a new thread starts without an error
  EXPECT_EQ(GetLastError(), 5u);     // and its own setting stays with it
  SetLastError(0);
  EXPECT_EQ(GetLastError(), 0u);
}

}  // namespace
}  // namespace qm::os
