// The start-up step, the alert list, the answers to alerts and the IE
// Monitor options.
#include <gtest/gtest.h>

#include "shields/alert_answers.h"
#include "shields/ie_monitor_options.h"
#include "shields/shield_list.h"
#include "shields/shield_setup.h"
#include "shields/shields_file.h"
#include "shields/value_shields.h"
#include "unit/shields/shields_machine.h"

namespace qm::shields {
namespace {

using os::HKEY_CURRENT_USER;
using Outcome = TAlertList::TAddOutcome;

class ShieldSetupTest : public test::ShieldsMachineTest {
 protected:
  // Two guarded values besides the start page: one changed from its
  // default, one differing from its recommended value.
  void SetUp() override {
    ShieldsMachineTest::SetUp();
    file_ = InTemp("shields.dat");
    SetValue(HKEY_CURRENT_USER, "SOFTWARE\\Q", "changed", "spyware");
    SetValue(HKEY_CURRENT_USER, "SOFTWARE\\Q", "suggested", "mine");
    std::string error;
    ASSERT_TRUE(WriteShieldsFile(file_,
                                 "5|0|HKEY_CURRENT_USER\\SOFTWARE\\Q|changed|approved|N/A|c\r\n"
                                 "6|0|HKEY_CURRENT_USER\\SOFTWARE\\Q|suggested|mine|better|s\r\n",
                                 error));
    // The list loads the two lines just written. SetupShields later appends to it, so indices 0
    // and 1 keep pointing at these two.
    shields_ = std::make_unique<TShieldList>(file_);
    ASSERT_EQ(shields_->Count(), 2);
  }

  // Both accessors rely on the file order of the two lines in SetUp.
  TRegisterValueShield* Changed() const { return shields_->Items(0); }
  TRegisterValueShield* Suggested() const { return shields_->Items(1); }

  std::string file_;
  std::unique_ptr<TShieldList> shields_;
};

// Neither file line names the start page, so SetupShields appends a shield for it. Its Id is 2,
// not drawn from the file's 5 and 6, and its default text is filled in while HasDefault stays
// false.
TEST_F(ShieldSetupTest, AddsTheStartPageShieldWhenTheFileLacksIt) {
  SetupShields(*shields_, {}, false);
  ASSERT_EQ(shields_->Count(), 3);
  auto* startPage = dynamic_cast<TRegisterStringValueShield*>(FindStartPageShield(*shields_));
  ASSERT_EQ(startPage, shields_->Items(2));
  EXPECT_EQ(startPage->Id, 2);
  EXPECT_FALSE(startPage->HasDefault);
  EXPECT_FALSE(startPage->HasRecommended);
  EXPECT_EQ(startPage->DefaultValue,
            "http://www.microsoft.com/isapi/redir.dll?prd=ie&pver=6&ar=msnhome");
  EXPECT_EQ(startPage->ToLine("|"),
            "2|0|HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Internet Explorer\\Main|Start Page|"
            "http://www.microsoft.com/isapi/redir.dll?prd=ie&pver=6&ar=msnhome|N/A|"
            "IExplorer StartUp page was changed !");
  // A second start finds it.
  SetupShields(*shields_, {}, false);
  // The second run finds the shield by key and name instead of adding a duplicate.
  EXPECT_EQ(shields_->Count(), 3);
}

// The cases give the options by position. The first flag enables the start-page shield and the
// second the other shields. Kind 0 marks the changed value and needs the second flag. Kind 3 marks
// the value off its recommended one and needs the second and third flags. Kind 4 stands alone when
// neither applies. Only a hidden start with real alerts asks for a tray notification.
TEST_F(ShieldSetupTest, TheOptionsDecideWhichShieldsWatchAndWhichAlertsRise) {
  struct Case {
    TShieldOptions options;
    bool startHidden;
    bool startPageEnabled, othersEnabled;
    std::vector<int> kinds;  // of the alerts, in order
    bool notifyTray;
  };
  const std::vector<Case> cases = {
      {{true, true, true}, false, true, true, {0, 3}, false},
      {{true, true, true}, true, true, true, {0, 3}, true},
      {{false, true, false}, false, false, true, {0}, false},
      {{true, false, true}, true, true, false, {4}, false},
      {{false, false, false}, false, false, false, {4}, false},
  };
  for (const Case& entry : cases) {
    const TSetupResult result = SetupShields(*shields_, entry.options, entry.startHidden);
    EXPECT_EQ(FindStartPageShield(*shields_)->Enabled, entry.startPageEnabled);
    EXPECT_EQ(Changed()->Enabled, entry.othersEnabled);
    EXPECT_EQ(Suggested()->Enabled, entry.othersEnabled);
    std::vector<int> kinds;
    for (const TAlert& alert : result.Alerts) kinds.push_back(alert.Kind);
    EXPECT_EQ(kinds, entry.kinds);
    EXPECT_EQ(result.NotifyTray, entry.notifyTray);
  }
  // Default options raise both alerts in list order, Changed before Suggested.
  const TSetupResult result = SetupShields(*shields_, {}, false);
  EXPECT_EQ(result.Alerts[0].Shield, Changed());
  EXPECT_EQ(result.Alerts[1].Shield, Suggested());
}

// The file's default for the start page is "about:blank" and the registry's page differs from it.
// With the first flag off, the differs-from-default alert still rises while the shield itself
// stays disabled.
TEST_F(ShieldSetupTest, TheStartPageIsComparedEvenWhileItsMonitorIsOff) {
  std::string error;
  ASSERT_TRUE(WriteShieldsFile(
      file_, "0|0|HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Internet Explorer\\Main|Start Page|"
             "about:blank|N/A|d\r\n",
      error));
  TShieldList list(file_);
  const TSetupResult result = SetupShields(list, {false, true, true}, false);
  ASSERT_EQ(result.Alerts.size(), 1u);
  EXPECT_EQ(result.Alerts[0], (TAlert{kAlertDiffersFromDefault, list.Items(0)}));
  EXPECT_FALSE(list.Items(0)->Enabled);
}

TEST_F(ShieldSetupTest, TheAlertListKeepsOneAlertPerShield) {
  TAlertList alerts(*shields_);
  // The "nothing detected" alert has no shield, is added only once, and does not count as active.
  EXPECT_EQ(alerts.AddAlert(nullptr, kAlertNothingDetected), Outcome::Added);
  EXPECT_FALSE(alerts.AlertsActive());
  EXPECT_EQ(alerts.AddAlert(nullptr, kAlertNothingDetected), Outcome::Refused);

  // The first real alert replaces the "nothing detected" one.
  EXPECT_EQ(alerts.AddAlert(Changed(), kAlertDiffersFromDefault), Outcome::Added);
  EXPECT_TRUE(alerts.AlertsActive());
  EXPECT_EQ(alerts.Alerts(), (std::vector<TAlert>{{kAlertDiffersFromDefault, Changed()}}));
  // A shield keeps its first alert, and any other kind except kAlertChanged is refused.
  EXPECT_EQ(alerts.AddAlert(Changed(), kAlertDiffersFromRecommended), Outcome::Refused);
  EXPECT_EQ(alerts.AddAlert(Changed(), kAlertNewValue), Outcome::Refused);

  // A change of a shield that has an alert refreshes it, while it differs.
  EXPECT_EQ(alerts.AddAlert(Changed(), kAlertChanged), Outcome::Refreshed);
  EXPECT_EQ(alerts.FindAlert(Changed())->Kind, kAlertChanged);
  EXPECT_EQ(alerts.AddAlert(Suggested(), kAlertDiffersFromRecommended), Outcome::Added);
  // With the value back at its default "approved", the next change report removes the alert
  // instead of refreshing it.
  SetValue(HKEY_CURRENT_USER, "SOFTWARE\\Q", "changed", "approved");
  EXPECT_EQ(alerts.AddAlert(Changed(), kAlertChanged), Outcome::Removed);
  EXPECT_EQ(alerts.FindAlert(Changed()), nullptr);

  // The last alert answered brings "nothing detected" back.
  alerts.RemoveKind(kAlertDiffersFromRecommended);
  EXPECT_EQ(alerts.Alerts(), (std::vector<TAlert>{{kAlertNothingDetected, nullptr}}));
  EXPECT_FALSE(alerts.AlertsActive());
  // No alert is left for Changed, so RemoveAlert returns false. A real kind with a null shield is
  // refused.
  EXPECT_FALSE(alerts.RemoveAlert(Changed()));
  EXPECT_EQ(alerts.AddAlert(nullptr, kAlertChanged), Outcome::Refused);
}

TEST_F(ShieldSetupTest, AnswersDoTheShieldWorkAndSaveWhereTheyShould) {
  TAlertList alerts(*shields_);
  // The bytes before any answer, used to show that Restore leaves the file alone.
  const std::string saved = test::ReadFileBytes(temp_ / "shields.dat");
  alerts.AddAlert(Changed(), kAlertChanged);
  alerts.AddAlert(Suggested(), kAlertDiffersFromRecommended);

  // Restore writes the default back into the registry and drops the alert. The default itself is
  // unchanged, so nothing is saved.
  AnswerAlert(*shields_, alerts, *alerts.FindAlert(Changed()), TAlertButton::Restore);
  EXPECT_EQ(Query(HKEY_CURRENT_USER, "SOFTWARE\\Q", "changed").Data, "approved");
  EXPECT_EQ(alerts.FindAlert(Changed()), nullptr);
  EXPECT_EQ(test::ReadFileBytes(temp_ / "shields.dat"), saved);

  // SetRecommended writes "better" and also makes it the default. The file is saved, and with both
  // answered the "nothing detected" alert returns.
  AnswerAlert(*shields_, alerts, *alerts.FindAlert(Suggested()), TAlertButton::SetRecommended);
  EXPECT_EQ(Query(HKEY_CURRENT_USER, "SOFTWARE\\Q", "suggested").Data, "better");
  EXPECT_EQ(ReadShieldsFile(file_),
            "5|0|HKEY_CURRENT_USER\\SOFTWARE\\Q|changed|approved|N/A|c\r\n"
            "6|0|HKEY_CURRENT_USER\\SOFTWARE\\Q|suggested|better|better|s\r\n");
  EXPECT_EQ(alerts.Alerts(), (std::vector<TAlert>{{kAlertNothingDetected, nullptr}}));

  SetValue(HKEY_CURRENT_USER, "SOFTWARE\\Q", "changed", "wanted");
  alerts.AddAlert(Changed(), kAlertChanged);
  // KeepNew takes the current value "wanted" as the new default and saves the file. Afterwards the
  // shield no longer differs.
  AnswerAlert(*shields_, alerts, *alerts.FindAlert(Changed()), TAlertButton::KeepNew);
  EXPECT_EQ(ReadShieldsFile(file_),
            "5|0|HKEY_CURRENT_USER\\SOFTWARE\\Q|changed|wanted|N/A|c\r\n"
            "6|0|HKEY_CURRENT_USER\\SOFTWARE\\Q|suggested|better|better|s\r\n");
  EXPECT_FALSE(Changed()->DiffersFromDefault());
}

// The value did not exist when the line was parsed, so Existed is false. Restore on a new-value
// alert deletes the value again. KeepNew, after TakeNewValue, keeps it and sets Existed.
TEST_F(ShieldSetupTest, ANewValueIsDeletedOrAcceptedForGood) {
  TShieldList list;
  list.ParseLine("1|0|HKEY_CURRENT_USER\\SOFTWARE\\Q|appeared|N/A|N/A|a");
  TRegisterValueShield* shield = list.Items(0);
  ASSERT_FALSE(shield->Existed);
  TAlertList alerts(list);

  SetValue(HKEY_CURRENT_USER, "SOFTWARE\\Q", "appeared", "x");
  alerts.AddAlert(shield, kAlertNewValue);
  AnswerAlert(list, alerts, *alerts.FindAlert(shield), TAlertButton::Restore);
  EXPECT_FALSE(Query(HKEY_CURRENT_USER, "SOFTWARE\\Q", "appeared").Exists);
  EXPECT_FALSE(shield->Existed);

  SetValue(HKEY_CURRENT_USER, "SOFTWARE\\Q", "appeared", "y");
  alerts.AddAlert(shield, kAlertNewValue);
  shield->TakeNewValue();
  AnswerAlert(list, alerts, *alerts.FindAlert(shield), TAlertButton::KeepNew);
  EXPECT_TRUE(Query(HKEY_CURRENT_USER, "SOFTWARE\\Q", "appeared").Exists);
  EXPECT_TRUE(shield->Existed);
  EXPECT_EQ(alerts.FindAlert(shield), nullptr);
}

TEST_F(ShieldSetupTest, AnAnswerThatCannotWriteKeepsItsAlert) {
  TAlertList alerts(*shields_);
  alerts.AddAlert(Changed(), kAlertChanged);
  // From here on, writes to the user hive fail. The answer throws TShieldWriteError before the
  // alert is removed, so the alert stays listed.
  BreakUserHiveWrites();
  EXPECT_THROW(AnswerAlert(*shields_, alerts, *alerts.FindAlert(Changed()), TAlertButton::Restore),
               TShieldWriteError);
  EXPECT_NE(alerts.FindAlert(Changed()), nullptr);
}

// A change report becomes kAlertChanged and an appeared report becomes kAlertNewValue. A tray
// message id comes only with an Added outcome, and the id differs between the two kinds. Repeats
// are refreshed or refused, and so are a start-page report and an index past the list.
TEST_F(ShieldSetupTest, ReportsBecomeAlertsWithATrayNotificationForTheFirst) {
  TAlertList alerts(*shields_);
  alerts.AddAlert(nullptr, kAlertNothingDetected);
  struct Case {
    TShieldReport report;
    Outcome outcome;
    std::optional<int> tray;
  };
  const std::vector<Case> cases = {
      {{kValueChanged, 0, {}}, Outcome::Added, 1},
      {{kValueChanged, 0, {}}, Outcome::Refreshed, {}},
      {{kValueAppeared, 1, {}}, Outcome::Added, 0},
      {{kValueAppeared, 1, {}}, Outcome::Refused, {}},
      {{kStartPageDiffers, -1, "about:blank"}, Outcome::Refused, {}},
      {{kValueChanged, 7, {}}, Outcome::Refused, {}},
  };
  for (const Case& entry : cases) {
    const TReportReaction reaction = ReactToReport(*shields_, alerts, entry.report);
    EXPECT_EQ(reaction.Outcome, entry.outcome) << entry.report.Message;
    EXPECT_EQ(reaction.TrayMessage, entry.tray) << entry.report.Message;
  }
  // The first real alert pushed out "nothing detected", leaving only the two shields' alerts.
  EXPECT_EQ(alerts.Alerts(), (std::vector<TAlert>{{kAlertChanged, Changed()},
                                                  {kAlertNewValue, Suggested()}}));
}

// SetStartPageMonitoring switches only the start-page shield and SetImportantMonitoring only the
// others. Each leaves the other group as it was.
TEST_F(ShieldSetupTest, IeMonitorOptionsSwitchShieldsAndSaveTheStartPage) {
  SetupShields(*shields_, {}, false);
  TRegisterValueShield* startPage = FindStartPageShield(*shields_);
  SetStartPageMonitoring(*shields_, false);
  EXPECT_FALSE(startPage->Enabled);
  EXPECT_TRUE(Changed()->Enabled);
  SetImportantMonitoring(*shields_, false);
  EXPECT_FALSE(Changed()->Enabled);
  EXPECT_FALSE(Suggested()->Enabled);
  EXPECT_FALSE(startPage->Enabled);
  SetStartPageMonitoring(*shields_, true);
  EXPECT_TRUE(startPage->Enabled);
  EXPECT_FALSE(Changed()->Enabled);

  // Only Suggested has a recommended value that differs from its current one. It is listed even
  // though its shield is disabled.
  EXPECT_EQ(RecommendedAlerts(*shields_),
            (std::vector<TAlert>{{kAlertDiffersFromRecommended, Suggested()}}));

  TAlertList alerts(*shields_);
  SetValue(HKEY_CURRENT_USER, test::kIeMain, "Start Page", "http://hijacker.example/");
  alerts.AddAlert(startPage, kAlertChanged);
  // SaveStartPage writes the page, takes it as the shield's default, and removes that shield's
  // alert.
  SaveStartPage(*shields_, alerts, "about:blank");
  EXPECT_EQ(Query(HKEY_CURRENT_USER, test::kIeMain, "Start Page").Data, "about:blank");
  EXPECT_FALSE(startPage->DiffersFromDefault());
  EXPECT_EQ(alerts.FindAlert(startPage), nullptr);

  // Without a start-page shield the value is written all the same.
  TShieldList none;
  // With the whole Main key deleted, reading the value back shows that SaveStartPage creates the
  // key when it is missing.
  ASSERT_EQ(os::RegDeleteKeyA(HKEY_CURRENT_USER, test::kIeMain), os::ERROR_SUCCESS);
  SaveStartPage(none, alerts, "http://home.example/");
  EXPECT_EQ(Query(HKEY_CURRENT_USER, test::kIeMain, "Start Page").Data, "http://home.example/");
}

}  // namespace
}  // namespace qm::shields
