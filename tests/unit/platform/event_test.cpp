/*
 * Tests Event and WaitForAnyEvent. A set event stays set across waits until Reset. A wait returns
 * WAIT_OBJECT_0 plus the position of the first set event, and null entries are skipped but still
 * count as positions. A Set from another thread ends an INFINITE wait.
 */
#include "platform/os/event.h"

#include <gtest/gtest.h>

#include <thread>

namespace qm::test {
namespace {

using os::Event;
using os::INFINITE;
using os::WAIT_OBJECT_0;
using os::WAIT_TIMEOUT;
using os::WaitForAnyEvent;

TEST(EventTest, StaysSignalledUntilReset) {
  Event event;
  EXPECT_EQ(WaitForAnyEvent({&event}, 0), WAIT_TIMEOUT);
  event.Set();
  EXPECT_EQ(WaitForAnyEvent({&event}, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForAnyEvent({&event}, 0), WAIT_OBJECT_0) << "a wait does not reset it";
  event.Reset();
  EXPECT_FALSE(event.IsSet());
  EXPECT_EQ(WaitForAnyEvent({&event}, 0), WAIT_TIMEOUT);
}

TEST(EventTest, WaitAnswersThePositionOfTheFirstSignalledEvent) {
  Event first;
  Event second(true);
  Event third(true);
  EXPECT_EQ(WaitForAnyEvent({&first, nullptr, &second, &third}, 0), WAIT_OBJECT_0 + 2);
}

TEST(EventTest, SetFromAnotherThreadEndsAnEndlessWait) {
  Event user;
  Event machine;
  std::thread setter([&] { machine.Set(); });
  EXPECT_EQ(WaitForAnyEvent({&user, &machine}, INFINITE), WAIT_OBJECT_0 + 1);
  setter.join();
}

}  // namespace
}  // namespace qm::test
