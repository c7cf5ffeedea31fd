// qmwatch: start-up alerts, alerts as guarded values change, and its end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include <sstream>

#include "platform/base/code_page.h"
#include "platform/host/windows_paths.h"
#include "shields/shields_file.h"
#include "support/child_process.h"
#include "support/run_program.h"
#include "support/skeleton_machine_fixture.h"

namespace qm::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The location as alerts print it: the key in brackets, then the value name in quotes.
constexpr char kStartPageLocation[] =
    "[HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Internet Explorer\\Main] \"Start Page\"";
// The kind 4 line that is the whole output of a --once run with nothing to report, which then
// exits with code 0.
constexpr char kNothingDetected[] =
    "alert\t4\tQuellmark did not detect any modification of important Internet Explorer "
    "settings\n";

// Runs the built qmwatch against the skeleton machine, with a data folder under the temp tree that
// holds shields.dat and qrm2.ini.
class QmwatchProgram : public SkeletonMachineTest {
 protected:
  void SetUp() override {
    SkeletonMachineTest::SetUp();
    // The data folder must exist before WriteShields or a qrm2.ini can be written into it.
    fs::create_directories(data_);
  }

  // The shields file of the data folder, by its Windows path.
  std::string ShieldsFile() const {
    // The shields library takes a Windows path in code-page text, so the host path is converted
    // twice.
    return platform::WideToAnsi(os::HostPathToWindows(data_ / "shields.dat"));
  }
  void WriteShields(std::string_view lines) const {
    std::string error;
    ASSERT_TRUE(shields::WriteShieldsFile(ShieldsFile(), lines, error)) << error;
  }

  // Machine root and data folder come first; for example {"--once"} gives {"--root", R, "--data",
  // D, "--once"}.
  std::vector<std::string> Arguments(std::vector<std::string> more) const {
    std::vector<std::string> all{"--root", root_.string(), "--data", data_.string()};
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }

  // Changes the machine's registry through the separate qmreg program, as another program would;
  // only the root is passed.
  ProgramResult Qmreg(const std::vector<std::string>& arguments) const {
    std::vector<std::string> all{"--root", root_.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return RunProgram(BuiltProgram("qmreg"), all);
  }

  // temp_ is a member of the base fixture, so it is already set when this initializer runs.
  fs::path data_ = temp_ / "data";
};

TEST_F(QmwatchProgram, OncePrintsTheStartUpAlertsAndTellsWhetherThereWereAny) {
  // Both current values differ from the stored values in the shield lines below.
  SetValue(os::HKEY_CURRENT_USER, "SOFTWARE\\Q", "changed", "spyware");
  SetValue(os::HKEY_CURRENT_USER, "SOFTWARE\\Q", "suggested", "mine");
  // The first line's stored value "approved" differs from "spyware", which gives a kind 0 alert;
  // the second line has current "mine" and suggests "better", which gives a kind 3 alert. The tab
  // in "Tab\there" is printed as backslash-t so the output's tab-separated fields stay intact.
  const std::string lines =
      "5|0|HKEY_CURRENT_USER\\SOFTWARE\\Q|changed|approved|N/A|Changed\r\n"
      "6|0|HKEY_CURRENT_USER\\SOFTWARE\\Q|suggested|mine|better|Tab\there\r\n";
  struct Case {
    const char* what;
    std::string settings;
    int exitCode;
    std::string out;
  };
  // RegistryRecShield=0 removes only the kind 3 suggestion; HijackShield=0 leaves nothing to
  // report, so the run exits 0 instead of 1.
  const std::vector<Case> cases = {
      {"every option on", "", 1,
       "alert\t0\tRegistry key value is different from the set as default value\t"
       "[HKEY_CURRENT_USER\\SOFTWARE\\Q] \"changed\"\tChanged\tapproved\tspyware\t\n"
       "alert\t3\tRegistry key value is different from the reccomended\t"
       "[HKEY_CURRENT_USER\\SOFTWARE\\Q] \"suggested\"\tTab\\there\tmine\tmine\tbetter\n"},
      {"no suggestions", "[IExplorer]\r\nRegistryRecShield=0\r\n", 1,
       "alert\t0\tRegistry key value is different from the set as default value\t"
       "[HKEY_CURRENT_USER\\SOFTWARE\\Q] \"changed\"\tChanged\tapproved\tspyware\t\n"},
      {"important settings not monitored", "[IExplorer]\r\nHijackShield=0\r\n", 0,
       kNothingDetected},
  };
  for (const Case& entry : cases) {
    // Shields and settings are rewritten for each case so no case sees files left by an earlier
    // run.
    WriteShields(lines);
    temp_.WriteFile("data/qrm2.ini", entry.settings);
    const ProgramResult result = RunProgram(BuiltProgram("qmwatch"), Arguments({"--once"}));
    EXPECT_EQ(result.exitCode, entry.exitCode) << entry.what << result.err;
    EXPECT_EQ(result.out, entry.out) << entry.what;
  }
}

TEST_F(QmwatchProgram, AFirstRunSavesTheShieldsItStartedWith) {
  // There is no shields file yet; the run reports nothing and saves the current start page as a
  // shield line.
  const ProgramResult first = RunProgram(BuiltProgram("qmwatch"), Arguments({"--once"}));
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(first.out, kNothingDetected);
  EXPECT_EQ(shields::ReadShieldsFile(ShieldsFile()),
            "0|0|HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Internet Explorer\\Main|Start Page|"
            "http://www.microsoft.com/isapi/redir.dll?prd=ie&pver=6&ar=msnhome|N/A|"
            "IExplorer StartUp page was changed !\r\n");

  // The start page saved is the approved one from now on.
  ASSERT_EQ(Qmreg({"add", "HKCU\\SOFTWARE\\Microsoft\\Internet Explorer\\Main", "/v", "Start Page",
                   "/d", "http://hijacker.example/", "/f"})
                .exitCode,
            0);
  const ProgramResult second =
      RunProgram(BuiltProgram("qmwatch"), Arguments({"--once", "--json"}));
  // With --json each alert is one JSON object; the stored value now differs, so the kind is 0 and
  // the run exits 1.
  ASSERT_EQ(second.exitCode, 1) << second.err;
  const auto alert = nlohmann::json::parse(second.out);
  EXPECT_EQ(alert["event"], "alert");
  EXPECT_EQ(alert["kind"], 0);
  EXPECT_EQ(alert["value"], "Start Page");
  EXPECT_EQ(alert["current"], "http://hijacker.example/");
  // The saved line has N/A as its suggestion, which comes out as JSON null.
  EXPECT_EQ(alert["recommended"], nullptr);
}

TEST_F(QmwatchProgram, TheShippedShieldsFindNothingOnAFreshMachineAndSuggestTheStandardPages) {
  // The shields.dat built with the program, copied in as the data file.
  fs::copy_file(BuiltProgram("shields.dat"), data_ / "shields.dat");
  const ProgramResult fresh = RunProgram(BuiltProgram("qmwatch"), Arguments({"--once"}));
  ASSERT_EQ(fresh.exitCode, 0) << fresh.err;
  EXPECT_EQ(fresh.out, kNothingDetected);

  // Only the search page is changed, so every alert line below must name that value.
  ASSERT_EQ(Qmreg({"add", "HKCU\\SOFTWARE\\Microsoft\\Internet Explorer\\Main", "/v",
                   "Search Page", "/d", "http://hijacker.example/search", "/f"})
                .exitCode,
            0);
  const ProgramResult hijacked =
      RunProgram(BuiltProgram("qmwatch"), Arguments({"--once", "--json"}));
  ASSERT_EQ(hijacked.exitCode, 1) << hijacked.err;
  std::istringstream lines(hijacked.out);
  std::vector<std::pair<int, std::string>> alerts;
  // Reads one JSON object per output line and keeps each alert's kind and suggestion, with "none"
  // for null.
  for (std::string line; std::getline(lines, line);) {
    const auto alert = nlohmann::json::parse(line);
    EXPECT_EQ(alert["key"], "HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Internet Explorer\\Main");
    EXPECT_EQ(alert["value"], "Search Page");
    EXPECT_EQ(alert["current"], "http://hijacker.example/search");
    alerts.emplace_back(alert["kind"].get<int>(), alert["recommended"].is_null()
                                                       ? "none"
                                                       : alert["recommended"].get<std::string>());
  }
  const std::string standard = "http://www.microsoft.com/isapi/redir.dll?prd=ie&ar=iesearch";
  // One panel per shield: the alert of the changed value offers the
  // standard page, and no second alert suggests it.
  EXPECT_EQ(alerts, (std::vector<std::pair<int, std::string>>{{0, standard}}));
}

TEST_F(QmwatchProgram, ReportsAChangeMadeByAnotherProgramWhileItRuns) {
  // Without --once the watcher keeps running and prints further alerts as values change.
  ChildProcess watch(BuiltProgram("qmwatch"), Arguments({}));
  // The start-up line shows the watcher is running before the registry is changed.
  ASSERT_TRUE(watch.WaitForOutput(kNothingDetected));

  ASSERT_EQ(Qmreg({"add", "HKCU\\SOFTWARE\\Microsoft\\Internet Explorer\\Main", "/v", "Start Page",
                   "/d", "http://hijacker.example/", "/f"})
                .exitCode,
            0);
  // The common part of a kind 1 alert: location, description and the start value, followed by the
  // current value and a trailing tab.
  const std::string changed = std::string("alert\t1\tRegistry key value was changed\t") +
                              kStartPageLocation + "\tIExplorer StartUp page was changed !\t" +
                              "http://www.microsoft.com/isapi/redir.dll?prd=ie&pver=6&ar=msnhome\t";
  ASSERT_TRUE(watch.WaitForOutput(changed + "http://hijacker.example/\t\n")) << watch.Output();

  // Other changes tell nothing new; the next change of the page refreshes
  // the alert, and putting the page back clears it.
  ASSERT_EQ(Qmreg({"add", "HKLM\\SOFTWARE\\Other", "/v", "x", "/d", "y", "/f"}).exitCode, 0);
  // The change to an unguarded key just before this adds no alert; this change brings a second
  // kind 1 alert with the new value.
  ASSERT_EQ(Qmreg({"add", "HKCU\\SOFTWARE\\Microsoft\\Internet Explorer\\Main", "/v", "Start Page",
                   "/d", "http://other.example/", "/f"})
                .exitCode,
            0);
  ASSERT_TRUE(watch.WaitForOutput(changed + "http://other.example/\t\n")) << watch.Output();
  // Writing back the start value makes the watcher print a cleared line for that location.
  ASSERT_EQ(Qmreg({"add", "HKCU\\SOFTWARE\\Microsoft\\Internet Explorer\\Main", "/v", "Start Page",
                   "/d", "http://www.microsoft.com/isapi/redir.dll?prd=ie&pver=6&ar=msnhome",
                   "/f"})
                .exitCode,
            0);
  ASSERT_TRUE(watch.WaitForOutput(std::string("cleared\t") + kStartPageLocation)) << watch.Output();

  watch.Terminate();
  // Waits up to 20 seconds; an empty result would mean the process did not end in time.
  const std::optional<int> status = watch.WaitEnd(std::chrono::seconds(20));
  ASSERT_TRUE(status.has_value());
  // After Terminate the watcher must end normally with status 0.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  std::istringstream lines(watch.Output());
  int count = 0;
  // Exactly two kind 1 alerts are expected, one for each change of the start page; the other key
  // and the restore add none.
  for (std::string line; std::getline(lines, line);) count += line.starts_with("alert\t1\t");
  EXPECT_EQ(count, 2) << watch.Output();
}

TEST_F(QmwatchProgram, RefusesAMachineThatDoesNotExist) {
  const ProgramResult result =
      RunProgram(BuiltProgram("qmwatch"), {"--root", (temp_ / "nowhere").string(), "--once"});
  // A root folder that does not exist gives exit code 2 and an error message.
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_THAT(result.err, HasSubstr("does not exist"));
}

}  // namespace
}  // namespace qm::test
