/*
 * Runs a fake wineserver binary as a child process to test WineServerRuns and StopWineServer,
 * which only concern the server of the fixture's machine root. A server started for another prefix
 * is neither seen nor stopped. A server that stays up makes StopWineServer fail with a message
 * naming the root and the wait in seconds.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/host/machine_root.h"
#include "platform/host/wine_server.h"
#include "support/child_process.h"
#include "unit/platform/machine_root_fixture.h"

namespace qm::os {
namespace {

using namespace std::chrono_literals;

class WineServerTest : public test::MachineRootFixture {
 protected:
  static std::filesystem::path FakeServer() {
    // The fake binary is looked up in the folder named by the QM_TEST_BIN_DIR environment
    // variable.
    return std::filesystem::path(std::getenv("QM_TEST_BIN_DIR")) / "wineserver-fake";
  }
};

TEST_F(WineServerTest, WithoutServerThereIsNothingToStop) {
  EXPECT_FALSE(WineServerRuns());
  std::string error;
  // With no server running, stopping counts as success and leaves the error empty.
  EXPECT_TRUE(StopWineServer(1s, &error));
  EXPECT_EQ(error, "");
}

TEST_F(WineServerTest, StopEndsTheServerOfTheRootAndNoOther) {
  const std::filesystem::path otherPrefix = temp_.Path() / "other";
  std::filesystem::create_directories(otherPrefix);
  test::ChildProcess other(FakeServer(), {"--prefix", otherPrefix.string()});
  ASSERT_TRUE(other.WaitReady());
  EXPECT_FALSE(WineServerRuns());

  test::ChildProcess server(FakeServer(), {"--prefix", root_.string()});
  ASSERT_TRUE(server.WaitReady());
  EXPECT_TRUE(WineServerRuns());
  std::string error;
  EXPECT_TRUE(StopWineServer(20s, &error)) << error;
  EXPECT_FALSE(WineServerRuns());
  EXPECT_TRUE(server.WaitEnd(5s).has_value());
  // A zero wait only confirms that the other prefix's server is still alive.
  EXPECT_FALSE(other.WaitEnd(0ms).has_value());
}

TEST_F(WineServerTest, AServerThatStaysIsReported) {
  // With --deaf the fake stays up, so the 300 ms wait runs out and is reported as 0.3 seconds.
  test::ChildProcess server(FakeServer(), {"--prefix", root_.string(), "--deaf"});
  ASSERT_TRUE(server.WaitReady());
  std::string error;
  EXPECT_FALSE(StopWineServer(300ms, &error));
  EXPECT_EQ(error, "the wineserver of " + root_.string() + " did not end within 0.3 seconds");
  EXPECT_TRUE(WineServerRuns());
}

}  // namespace
}  // namespace qm::os
