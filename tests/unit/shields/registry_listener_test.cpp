// The registry listener on real change notifications: changes made through
// the registry calls and by another process rewriting the hive file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "core/ui_dispatcher.h"
#include "platform/os/registry_seams.h"
#include "shields/registry_listener.h"
#include "shields/shield_alerts.h"
#include "shields/shield_list.h"
#include "shields/value_shields.h"
#include "support/run_program.h"
#include "unit/shields/shields_machine.h"

namespace qm::shields {
namespace {

using os::HKEY_CURRENT_USER;
using os::HKEY_LOCAL_MACHINE;

constexpr std::string_view kUserKey = "SOFTWARE\\Watched";
constexpr std::string_view kMachineKey = "SOFTWARE\\WatchedToo";

// Shield positions in the list.
enum : int { kUserValue, kMachineValue, kAppearing, kMarker };

class RegistryListenerTest : public test::ShieldsMachineTest {
 protected:
  void SetUp() override {
    ShieldsMachineTest::SetUp();
    SetValue(HKEY_CURRENT_USER, kUserKey, "page", "approved");
    SetValue(HKEY_LOCAL_MACHINE, kMachineKey, "page", "approved");
    SetValue(HKEY_CURRENT_USER, kUserKey, "marker", "0");
    for (const char* line : {
             "0|0|HKEY_CURRENT_USER\\SOFTWARE\\Watched|page|approved|N/A|user value",
             "1|0|HKEY_LOCAL_MACHINE\\SOFTWARE\\WatchedToo|page|approved|N/A|machine value",
             "2|1|HKEY_CURRENT_USER\\SOFTWARE\\Watched|appearing|N/A|N/A|appears later",
             // Last, so its report ends a check: every earlier report is in.
             "3|0|HKEY_CURRENT_USER\\SOFTWARE\\Watched|marker|N/A|N/A|marker",
         }) {
      ASSERT_TRUE(shields_.ParseLine(line));
    }
  }
  void TearDown() override {
    listener_.reset();
    ShieldsMachineTest::TearDown();
  }

  void StartListener(std::function<std::string()> startPageText = {}) {
    listener_ = std::make_unique<TRegListenerThread>(
        shields_,
        TRegListenerThread::THost{
            .Ready = {},
            .StartPageText = std::move(startPageText),
            .Report =
                [this](const TShieldReport& report) {
                  EXPECT_TRUE(dispatcher_.IsUiThread());
                  reports_.push_back(report);
                  if (onReport_) onReport_(report);
                  if (report.Message == kStartPageDiffers) shownStartPage_ = report.StartPage;
                }},
        dispatcher_);
    listener_->Start();
  }

  // Runs the window thread's side until `done` or a generous limit.
  bool PumpUntil(const std::function<bool()>& done) {
    std::atomic<bool> over{false};
    std::thread waker([&] {
      while (!over) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        dispatcher_.Wake();
      }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    dispatcher_.ProcessUntil([&] { return done() || std::chrono::steady_clock::now() > deadline; });
    over = true;
    waker.join();
    return done();
  }

  int Count(int message, int index) const {
    int count = 0;
    for (const TShieldReport& report : reports_) {
      if (report.Message == message && report.Index == index) ++count;
    }
    return count;
  }

  // Changes the marker and waits for the check that sees it: every change
  // made before has been looked at when this returns.
  void Settle() {
    const int before = Count(kValueChanged, kMarker);
    SetValue(HKEY_CURRENT_USER, kUserKey, "marker", std::to_string(++marker_));
    ASSERT_TRUE(PumpUntil([&] { return Count(kValueChanged, kMarker) > before; }));
  }

  core::LoopDispatcher dispatcher_;
  TShieldList shields_;
  std::unique_ptr<TRegListenerThread> listener_;
  std::vector<TShieldReport> reports_;
  std::string shownStartPage_;
  std::function<void(const TShieldReport&)> onReport_;
  int marker_ = 0;
};

TEST_F(RegistryListenerTest, ReportsEachChangeOnceWhateverElseChanges) {
  StartListener();
  SetValue(HKEY_CURRENT_USER, kUserKey, "page", "hijacked");
  Settle();
  EXPECT_EQ(Count(kValueChanged, kUserValue), 1);

  // Changes anywhere else wake it again, and the change is not told twice.
  for (int i = 0; i < 20; ++i) SetDword(HKEY_CURRENT_USER, "SOFTWARE\\Other", "n", i);
  SetValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Other", "x", "y");
  Settle();
  EXPECT_EQ(Count(kValueChanged, kUserValue), 1);

  SetValue(HKEY_CURRENT_USER, kUserKey, "page", "hijacked again");
  Settle();
  EXPECT_EQ(Count(kValueChanged, kUserValue), 2);
  EXPECT_EQ(Count(kValueChanged, kMachineValue), 0);
}

TEST_F(RegistryListenerTest, AChangeMadeWhileItLooksIsNotLost) {
  // While the report is handled the listener is in the middle of the check
  // that the change below HKEY_LOCAL_MACHINE woke; a second change there,
  // made then, must wake the next check.
  onReport_ = [this](const TShieldReport& report) {
    if (report.Message == kValueChanged && report.Index == kMachineValue &&
        Count(kValueChanged, kMachineValue) == 1) {
      SetValue(HKEY_LOCAL_MACHINE, kMachineKey, "page", "changed meanwhile");
    }
  };
  StartListener();
  SetValue(HKEY_LOCAL_MACHINE, kMachineKey, "page", "hijacked");
  EXPECT_TRUE(PumpUntil([&] { return Count(kValueChanged, kMachineValue) == 2; }));
}

TEST_F(RegistryListenerTest, AChangeBelowTheMachineRootAloneWakesIt) {
  StartListener();
  SetValue(HKEY_LOCAL_MACHINE, kMachineKey, "page", "hijacked");
  ASSERT_TRUE(PumpUntil([&] { return Count(kValueChanged, kMachineValue) == 1; }));
  Settle();
  EXPECT_EQ(Count(kValueChanged, kMachineValue), 1);
}

TEST_F(RegistryListenerTest, AnotherProgramRewritingTheHiveWakesIt) {
  StartListener();
  const test::ProgramResult result =
      test::RunProgram(test::BuiltProgram("qmreg"),
                       {"--root", root_.string(), "add", "HKCU\\SOFTWARE\\Watched", "/v", "page",
                        "/d", "set by another program", "/f"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // No write of ours in between: the hive file's change alone wakes it.
  ASSERT_TRUE(PumpUntil([&] { return Count(kValueChanged, kUserValue) == 1; }));
  Settle();
  EXPECT_EQ(Count(kValueChanged, kUserValue), 1);
  const auto lock = shields_.Lock();
  EXPECT_EQ(shields_.Items(kUserValue)->CurrentText(), "set by another program");
}

TEST_F(RegistryListenerTest, TheProgramsOwnWritesRaiseNothing) {
  StartListener();
  SetValue(HKEY_CURRENT_USER, kUserKey, "page", "hijacked");
  Settle();
  ASSERT_EQ(Count(kValueChanged, kUserValue), 1);
  {
    const auto lock = shields_.Lock();
    shields_.Items(kUserValue)->Restore();
  }
  Settle();
  EXPECT_EQ(Count(kValueChanged, kUserValue), 1);
  EXPECT_FALSE(shields_.Items(kUserValue)->SelfWritten);

  // A write announced beforehand is absorbed too.
  {
    const auto lock = shields_.Lock();
    shields_.Items(kMachineValue)->SetExpectChange(true);
    shields_.Items(kMachineValue)->SetExisted(false);
  }
  SetValue(HKEY_LOCAL_MACHINE, kMachineKey, "page", "repaired");
  Settle();
  EXPECT_EQ(Count(kValueChanged, kMachineValue), 0);
  const auto lock = shields_.Lock();
  EXPECT_FALSE(shields_.Items(kMachineValue)->ExpectChange);
  EXPECT_TRUE(shields_.Items(kMachineValue)->Existed);
  EXPECT_FALSE(shields_.Items(kMachineValue)->HasChanged());
}

TEST_F(RegistryListenerTest, AValueThatAppearsIsToldAtEveryCheckAndShownOnce) {
  StartListener();
  TAlertList alerts(shields_);
  SetDword(HKEY_CURRENT_USER, kUserKey, "appearing", 1);
  Settle();
  Settle();
  EXPECT_EQ(Count(kValueAppeared, kAppearing), 2);
  for (const TShieldReport& report : reports_) {
    if (report.Message == kValueAppeared) alerts.AddAlert(shields_.Items(report.Index), 2);
  }
  EXPECT_EQ(alerts.Alerts(), (std::vector<TAlert>{{kAlertNewValue, shields_.Items(kAppearing)}}));
}

TEST_F(RegistryListenerTest, ADisabledShieldIsNotLookedAt) {
  StartListener();
  {
    const auto lock = shields_.Lock();
    shields_.Items(kUserValue)->SetEnabled(false);
  }
  SetValue(HKEY_CURRENT_USER, kUserKey, "page", "changed while off");
  Settle();
  EXPECT_EQ(Count(kValueChanged, kUserValue), 0);
  {
    const auto lock = shields_.Lock();
    auto* shield = dynamic_cast<TRegisterStringValueShield*>(shields_.Items(kUserValue));
    EXPECT_EQ(shield->LastValue, "approved");
    shield->SetEnabled(true);
  }
  // The next check, whatever woke it, tells the change made meanwhile.
  Settle();
  EXPECT_EQ(Count(kValueChanged, kUserValue), 1);
}

TEST_F(RegistryListenerTest, TellsAStartPageThatDiffersFromTheOneShown) {
  shownStartPage_ = "http://www.microsoft.com/isapi/redir.dll?prd=ie&pver=6&ar=msnhome";
  StartListener([this] { return shownStartPage_; });
  Settle();
  EXPECT_EQ(Count(kStartPageDiffers, -1), 0);
  SetValue(HKEY_CURRENT_USER, test::kIeMain, "Start Page", "about:blank");
  Settle();
  Settle();
  EXPECT_EQ(Count(kStartPageDiffers, -1), 1);
  EXPECT_EQ(shownStartPage_, "about:blank");
  // Another type is no start page.
  SetDword(HKEY_CURRENT_USER, test::kIeMain, "Start Page", 1);
  Settle();
  EXPECT_EQ(Count(kStartPageDiffers, -1), 1);
}

TEST_F(RegistryListenerTest, StopEndsItWithinOneWaitEvenWithAReportWaiting) {
  StartListener();
  listener_->Stop();
  SetValue(HKEY_CURRENT_USER, kUserKey, "page", "after the stop");
  EXPECT_TRUE(reports_.empty());
  EXPECT_EQ(listener_->Checks(), 0u);

  // A report on its way to a window thread that is not listening yet.
  StartListener();
  SetValue(HKEY_CURRENT_USER, kUserKey, "page", "while stopping");
  listener_->Stop();
  listener_->Stop();
}

TEST_F(RegistryListenerTest, AFloodOfChangesGivesOneReportPerChangeAndNoPileOfWatches) {
  StartListener();
  for (int round = 1; round <= 10; ++round) {
    SetValue(HKEY_CURRENT_USER, kUserKey, "page", "round " + std::to_string(round));
    for (int i = 0; i < 20; ++i) SetDword(HKEY_CURRENT_USER, "SOFTWARE\\Noise", "n", i);
    Settle();
    EXPECT_EQ(Count(kValueChanged, kUserValue), round);
    // One watch per root at most, however many checks ran.
    EXPECT_LE(os::PendingRegistryNotifications(), 2u);
  }
  EXPECT_EQ(Count(kValueChanged, kMachineValue), 0);
  EXPECT_EQ(Count(kValueAppeared, kAppearing), 0);
}

}  // namespace
}  // namespace qm::shields
