// The update library: without a server every check answers "no contact";
// with one, checks, downloads and runs report to the state's handler through
// the program's event poster.
#include "platform/update/update_library.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qm::update {
namespace {

// Each override logs its call in order to Calls and answers from its field; a Newer of nullopt
// stands for a check that gets no answer.
class ScriptedServer : public UpdateServer {
 public:
  std::optional<bool> Newer;
  bool DownloadWorks = true;
  bool RunEnds = true;
  std::vector<std::string> Calls;

  std::optional<bool> NewerVersionExists(const UpdateProductInfo& product) override {
    Calls.push_back(std::string("check ") + product.ProductCode);
    return Newer;
  }
  bool Download(const UpdateProductInfo&) override {
    Calls.push_back("download");
    return DownloadWorks;
  }
  bool Run(const UpdateProductInfo&) override {
    Calls.push_back("run");
    return RunEnds;
  }
};

// The library is reset before and after each test so a registered product, server or poster does
// not carry into the next test.
class UpdateLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetUpdateLibraryForTests();
    RegisterProduct(UpdateProductInfo{24, "QMK2", "Software\\Quellmark", "u", "Quellmark 2005",
                                      27000});
    InitState(state_);
    // Set to -1 after InitState so InitStateClearsTheRecord can see InitState put it back to 0.
    state_.Interactive = -1;
    // The handler records each event and checks that it is given this fixture's own state.
    state_.Handler = [this](UpdateState& state, std::int32_t event) {
      EXPECT_EQ(&state, &state_);
      events_.push_back(event);
      return 0;
    };
  }
  void TearDown() override { ResetUpdateLibraryForTests(); }

  UpdateState state_;
  std::vector<std::int32_t> events_;
};

// No server or poster is set here, so the download failure reaches the handler at once.
TEST_F(UpdateLibraryTest, WithoutAServerNothingIsFoundOrRun) {
  state_.NewerVersion = 5;
  EXPECT_EQ(CheckForUpdate(state_), 0);  // no contact
  EXPECT_EQ(state_.NewerVersion, 5);      // left alone without an answer
  EXPECT_EQ(StartAutoCheck(state_), 0);
  EXPECT_EQ(RunUpdate(state_), 0);
  EXPECT_TRUE(events_.empty());
  // A download that cannot happen still ends with its event.
  EXPECT_EQ(StartDownload(state_), 0);
  EXPECT_EQ(events_, std::vector<std::int32_t>{kEventDownloadFailed});
}

TEST_F(UpdateLibraryTest, InitStateClearsTheRecord) {
  state_.NewerVersion = 1;
  EXPECT_EQ(InitState(state_), 1);
  EXPECT_EQ(state_.Interactive, 0);
  EXPECT_EQ(state_.NewerVersion, 0);
  EXPECT_FALSE(state_.Handler);
}

TEST_F(UpdateLibraryTest, AServerAnswersChecksAndReportsThroughThePoster) {
  ScriptedServer server;
  SetUpdateServer(&server);
  std::vector<std::function<void()>> posted;
  // The poster only collects deliveries; an event reaches the handler when its deliver function is
  // called, not when it is posted.
  SetEventPoster([&](std::function<void()> deliver) { posted.push_back(std::move(deliver)); });

  // No answer gives 0 and leaves NewerVersion alone; false gives 1 with NewerVersion 0; true gives
  // 1, NewerVersion 1 and one posted event for both calls together.
  const struct {
    std::optional<bool> Newer;
    std::int32_t Checked;
    std::int32_t NewerVersion;
    bool Reported;
  } cases[] = {
      {std::nullopt, 0, 0, false},
      {false, 1, 0, false},
      {true, 1, 1, true},
  };
  for (const auto& c : cases) {
    server.Newer = c.Newer;
    state_.NewerVersion = 0;
    EXPECT_EQ(CheckForUpdate(state_), c.Checked);
    EXPECT_EQ(state_.NewerVersion, c.NewerVersion);
    EXPECT_EQ(StartAutoCheck(state_), c.Checked);
    EXPECT_EQ(posted.size(), c.Reported ? 1u : 0u);
    for (auto& deliver : posted) deliver();
    posted.clear();
  }
  // Only delivered events reach the handler.
  EXPECT_EQ(events_, std::vector<std::int32_t>{kEventNewerVersion});
  // The server is asked with the registered product's ProductCode.
  EXPECT_EQ(server.Calls.front(), "check QMK2");

  events_.clear();
  server.DownloadWorks = false;
  // A failed download returns 0 and a working one 1; each posts its event, and delivering them in
  // order yields failed then downloaded.
  EXPECT_EQ(StartDownload(state_), 0);
  server.DownloadWorks = true;
  EXPECT_EQ(StartDownload(state_), 1);
  for (auto& deliver : posted) deliver();
  EXPECT_EQ(events_, (std::vector<std::int32_t>{kEventDownloadFailed, kEventDownloaded}));

  // RunUpdate returns 1 only when the server's Run returns true.
  EXPECT_EQ(RunUpdate(state_), 1);
  server.RunEnds = false;
  EXPECT_EQ(RunUpdate(state_), 0);
}

}  // namespace
}  // namespace qm::update
