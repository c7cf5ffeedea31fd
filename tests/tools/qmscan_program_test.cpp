// The qmscan program end to end on a new machine whose hosts file holds
// entries of a test database: the hit lines and exit codes, cleaning with
// and without backups, the exclude list, a failed removal, the JSON
// document, the log and the scan record, and bad arguments.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/database_file.h"
#include "platform/base/code_page.h"
#include "platform/data_folder.h"
#include "platform/host/windows_paths.h"
#include "platform/settings_store.h"
#include "support/backup_archives.h"
#include "support/child_process.h"
#include "support/database_builder.h"
#include "support/immutable_flag.h"
#include "support/run_program.h"
#include "support/skeleton_machine_fixture.h"

namespace qm::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::SizeIs;

// 1001 is selected by default, 1002 is not; 1003 is for a scan not built.
const std::vector<ThreatFixture> kThreats{
    {1001,
     "Hijacker",
     "SearchSwap",
     "Sends searches elsewhere.",
     1,
     {{1, "H", "* www.searchswap.example"}, {2, "H", "* search.msn.com"}}},
    {1002,
     "Trackware",
     "ClickCount",
     "Counts clicks.",
     0,
     {{1, "H", "10.0.0.* *.clickcount.example"}}},
    {1003, "Adware", "ShopPal", "Shows offers.", 1, {{1, "FN", "shoppal.exe"}}},
};

// Holds no name from the test database, so a scan of this file finds nothing. Its lines end in CR
// LF, and the cleaning tests expect the lines that stay to keep exactly these bytes.
constexpr std::string_view kCleanHosts =
    "# the machine's own names\r\n"
    "127.0.0.1       localhost\r\n";
// The third line holds two names on one address, and each matches a different entry of threat
// 1001, so this one line gives two hits (1001-1 and 1001-2). The fourth line fits 1002's pattern
// in both address and name. The trailing "# hijack" comment lets the exclude test check that a
// comment survives a partial removal.
constexpr std::string_view kInfectedHosts =
    "# the machine's own names\r\n"
    "127.0.0.1       localhost\r\n"
    "203.0.113.7     www.searchswap.example search.msn.com # hijack\r\n"
    "10.0.0.5        stats.clickcount.example\r\n";

// The lines of kInfectedHosts that qmscan shows, in the hosts collection's order.
constexpr std::string_view kHitLines =
    "1001-1\tHost\t203.0.113.7 www.searchswap.example\n"
    "1001-2\tHost\t203.0.113.7 search.msn.com\n"
    "1002-1\tHost\t10.0.0.5 stats.clickcount.example\n";

// Turns a path on the host into the path the machine inside sees, as a narrow string, because the
// settings file stores paths in that form.
std::string WindowsPath(const fs::path& host) {
  return platform::WideToAnsi(os::HostPathToWindows(host));
}

// Each test gets a skeleton machine from SkeletonMachineTest. It also gets a data folder holding a
// database built from kThreats and a settings file that sends the log and the backups into the
// test's temporary folder.
class QmscanProgram : public SkeletonMachineTest {
 protected:
  // The base SetUp runs first because the folders below are made inside temp_. The backups folder
  // is made ahead of time, so tests that list it see an empty folder when nothing was archived.
  void SetUp() override {
    SkeletonMachineTest::SetUp();
    fs::create_directories(backups_);
    // The database is written in the program's own file format from kThreats. This lets each test
    // control exactly which threats and items exist.
    temp_.WriteFile("data/qrm2.dat", AsString(core::WriteDatabaseFile(MakeTree(kThreats))));
    WriteSettings();
  }
  // Setting() changes the data folder and settings file name inside this test process. Resetting
  // both here keeps later tests from reading this test's qrm2.ini.
  void TearDown() override {
    platform::ResetDataFolder();
    platform::ResetSettingsFileName();
    SkeletonMachineTest::TearDown();
  }

  // qrm2.ini: the log and the backups in the test's folder, plus `advanced`
  // lines of "Advanced Features" and further sections.
  void WriteSettings(std::string_view advanced = "", std::string_view sections = "") const {
    // Every call rewrites the whole file, so a test's own WriteSettings replaces the one from
    // SetUp instead of adding to it. `advanced` is appended while the "Advanced Features" section
    // is still open, so its lines join that section. `sections` must start with its own section
    // header.
    std::string text = "[Advanced Features]\r\nLogFilename=" + WindowsPath(log_) +
                       "\r\nBackupPath=" + WindowsPath(backups_) + "\r\n";
    text += advanced;
    text += sections;
    temp_.WriteFile("data/qrm2.ini", text);
  }

  void WriteHosts(std::string_view text) const {
    temp_.WriteFile("machine/drive_c/windows/system32/drivers/etc/hosts", text);
  }
  // The bytes are read raw, so comparisons see CR LF line ends and any change of spacing.
  std::string Hosts() const { return ReadFileBytes(HostsPath()); }
  fs::path HostsPath() const { return DriveC("windows/system32/drivers/etc/hosts"); }

  // qmscan on the test's machine and data folder.
  ProgramResult Qmscan(const std::vector<std::string>& arguments) const {
    // Runs the built program against this test's machine root and data folder.
    return QmscanOn(root_, data_, arguments);
  }
  static ProgramResult QmscanOn(const fs::path& root, const fs::path& data,
                                const std::vector<std::string>& arguments) {
    // The root and data folder are always passed first, as --root and --data, followed by the
    // test's arguments. QmscanOn is static so ErrorsGiveTwo can point it at other roots and data
    // folders.
    std::vector<std::string> all{"--root", root.string(), "--data", data.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return RunProgram(BuiltProgram("qmscan"), all);
  }

  // A setting of the data folder, read as the program reads it.
  int32_t Setting(std::string_view section, std::string_view key) const {
    // Points the platform at data_ and drops the cached settings file name, so the read below
    // opens data_/qrm2.ini freshly. The fallback -1 marks a key the program never wrote. The data
    // folder stays set afterwards, which a later ReadIniString call relies on.
    platform::SetDataFolder(WindowsPath(data_));
    platform::ResetSettingsFileName();
    return platform::ReadIniInteger(section, key, -1);
  }

  // data_ is where SetUp writes qrm2.dat and qrm2.ini. backups_ and log_ are the paths named in
  // those settings.
  fs::path data_ = temp_ / "data";
  fs::path backups_ = temp_ / "backups";
  fs::path log_ = temp_ / "scan.log";
};

// Finding nothing gives exit code 0 and no standard output. The scan is still logged, with the
// "<Nothing found>" result.
TEST_F(QmscanProgram, ACleanMachineGivesZeroAndNoLines) {
  WriteHosts(kCleanHosts);
  const ProgramResult result = Qmscan({});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(ReadFileBytes(log_), HasSubstr("Scan result: <Nothing found>\r\n"));
}

// Any shown hit gives exit code 1. Standard output holds one tab-separated line per hit: id, kind,
// then the address and name.
TEST_F(QmscanProgram, PrintsTheShownHitsInListOrderAndLogsTheScan) {
  WriteHosts(kInfectedHosts);
  const ProgramResult result = Qmscan({});
  ASSERT_EQ(result.exitCode, 1) << result.err;
  EXPECT_EQ(result.out, kHitLines);
  EXPECT_EQ(Hosts(), kInfectedHosts) << "a scan alone changes nothing";

  // The settings switch every kind on; the registry, file and hosts scans are built.
  for (const char* kind : {"bundles", "cookies", "processes"}) {
    EXPECT_THAT(result.err,
                HasSubstr(std::string("qmscan: ") + kind + " scan is not available yet\n"));
  }
  EXPECT_THAT(result.err, Not(HasSubstr("hosts scan is not available")));
  EXPECT_THAT(result.err, Not(HasSubstr("files scan is not available")));
  EXPECT_THAT(result.err, Not(HasSubstr("registry scan is not available")));

  // The log: the kinds as the wizard lists them, then the result grouped by
  // threat (groups by name, items of a group newest first).
  const std::string log = ReadFileBytes(log_);
  EXPECT_THAT(log, HasSubstr(" Start Scaning:\r\n\tRegistry,Files,Hosts\r\n"));
  EXPECT_THAT(log, HasSubstr(" Scan result: \r\n\t"
                             "\r\n\t1002-1: Host: 10.0.0.5 stats.clickcount.example\r\n\t"
                             "\r\n\t1001-2: Host: 203.0.113.7 search.msn.com\r\n\t"
                             "1001-1: Host: 203.0.113.7 www.searchswap.example\r\n\t\r\n"));
  // A scan without a cleaning option never starts the removal section of the log.
  EXPECT_THAT(log, Not(HasSubstr("Start removing/backuping")));

  // The scan record of the status page counts the run.
  EXPECT_EQ(Setting("Scan Record", "TotalScans"), 1);
  // Reads from the same qrm2.ini, because the Setting call just before left the data folder
  // pointing at data_.
  EXPECT_THAT(platform::ReadIniString("Scan Record", "LastScanTime", ""),
              MatchesRegex("[0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
  EXPECT_THAT(result.err, HasSubstr("3 item(s) found\n"));

  // --quiet drops the summary line from standard error but leaves the hit lines and the exit code
  // as they are. TotalScans still counts the quiet run, bringing it to 2.
  const ProgramResult quiet = Qmscan({"--quiet"});
  EXPECT_EQ(quiet.exitCode, 1);
  EXPECT_EQ(quiet.out, kHitLines);
  EXPECT_THAT(quiet.err, Not(HasSubstr("found")));
  EXPECT_EQ(Setting("Scan Record", "TotalScans"), 2);
  // -1 is Setting's fallback, so the program never wrote TotalRemoved.
  EXPECT_EQ(Setting("Scan Record", "TotalRemoved"), -1) << "no cleaning ran";
}

// A name found on the machine cannot start an output line of its own or
// drive the terminal: control characters are written in the escaped form;
// other characters beyond ASCII stay as they are, in UTF-8.
TEST_F(QmscanProgram, ControlCharactersOfAHitAreWrittenEscaped) {
  // The line holds an escape byte, a DEL byte and the single byte E9 inside the name. The test
  // expects the first two as <001B> and <007F> (four hex digits in angle brackets) and E9
  // re-encoded as the UTF-8 pair C3 A9. The hit still matches 1002 because the name ends in
  // ".clickcount.example".
  WriteHosts("10.0.0.5 st\x1b[2J\x7f\xe9.clickcount.example\r\n");
  const ProgramResult result = Qmscan({});
  ASSERT_EQ(result.exitCode, 1) << result.err;
  EXPECT_EQ(result.out, "1002-1\tHost\t10.0.0.5 st<001B>[2J<007F>\xc3\xa9.clickcount.example\n");
}

// --deep only adds a notice. The name checks still run and the exit code still reflects the hits.
TEST_F(QmscanProgram, DeepSaysPlainlyThatTheContentScanIsNotAvailableYet) {
  WriteHosts(kInfectedHosts);
  const ProgramResult deep = Qmscan({"--deep", "--quiet"});
  EXPECT_EQ(deep.exitCode, 1) << deep.err;
  EXPECT_EQ(deep.out, kHitLines) << "the other kinds still run";
  EXPECT_THAT(deep.err, HasSubstr("qmscan: the content scan (--deep) is not available yet; only "
                                  "names are checked\n"));
  // The notice appears only when --deep is given.
  const ProgramResult plain = Qmscan({"--quiet"});
  EXPECT_THAT(plain.err, Not(HasSubstr("content scan")));
}

TEST_F(QmscanProgram, TheScanOptionsSettingsChooseTheKindsUnlessKindsIsGiven) {
  WriteHosts(kInfectedHosts);
  // The settings turn hosts off and registry on, so a run with no --kinds finds nothing and exits
  // 0. Any --kinds list overrides the settings, and a kind repeated in it yields each hit line
  // only once.
  WriteSettings("", "[Scan Options]\r\nHosts=0\r\nReg=1\r\n");
  const struct {
    std::vector<std::string> arguments;
    int exitCode;
    std::string_view out;
  } cases[] = {
      {{}, 0, ""},
      {{"--kinds", "hosts"}, 1, kHitLines},
      {{"--kinds", "hosts,registry,hosts"}, 1, kHitLines},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const ProgramResult result = Qmscan(c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_EQ(result.out, c.out);
  }
}

// --clean removes only the items of threats selected by default (1001 but not 1002). --clean-all
// removes every item. "found" is 3 in both cases because the scan itself is the same.
TEST_F(QmscanProgram, CleaningRemovesTheChosenNamesAndArchivesTheOldHostsFile) {
  const struct {
    std::string_view option;
    std::string_view hostsAfter;
    std::string_view hostsLine;
  } cases[] = {
      // 1002 is not selected by default: its line stays.
      {"--clean",
       "# the machine's own names\r\n127.0.0.1       localhost\r\n"
       "10.0.0.5        stats.clickcount.example\r\n",
       "Hosts: 3 found, 2 removed, 0 failed\n"},
      {"--clean-all", "# the machine's own names\r\n127.0.0.1       localhost\r\n",
       "Hosts: 3 found, 3 removed, 0 failed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    // The backups folder is emptied for each case, so SizeIs(1) counts only this case's archive.
    // The hosts file is rewritten because the previous case cleaned it.
    fs::remove_all(backups_);
    fs::create_directories(backups_);
    WriteHosts(kInfectedHosts);

    const ProgramResult result = Qmscan({std::string(c.option)});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_EQ(result.out, kHitLines);
    EXPECT_EQ(Hosts(), c.hostsAfter) << result.err;
    EXPECT_THAT(result.err, HasSubstr(c.hostsLine));
    EXPECT_THAT(result.err, HasSubstr("Registry: 0 found, 0 removed, 0 failed\n"));
    EXPECT_THAT(result.err, HasSubstr("Cookies: skipped\n"));

    // One archive per cleaning. Its HostsBackup.txt entry holds the hosts file as it was before
    // any removal.
    const std::vector<fs::path> archives = Archives(backups_);
    ASSERT_THAT(archives, SizeIs(1));
    EXPECT_EQ(ZipEntry(archives[0], "HostsBackup.txt"), std::string(kInfectedHosts));
    EXPECT_THAT(result.err, HasSubstr("Backup archive: " + archives[0].string() + "\n"));
    // The archived backup folder is gone.
    for (const auto& entry : fs::directory_iterator(backups_)) {
      EXPECT_FALSE(entry.is_directory()) << entry.path();
    }
    EXPECT_THAT(ReadFileBytes(log_), HasSubstr(" Start removing/backuping\r\n"));
  }
  // TotalRemoved adds up over both runs: 2 from --clean plus 3 from --clean-all gives 5.
  EXPECT_EQ(Setting("Scan Record", "TotalRemoved"), 5);
}

// Backups can be turned off by the --no-backup option or by the AutoBackup=0 setting. Each case
// rewrites the settings and the hosts file, so the first case's cleaning does not carry into the
// second.
TEST_F(QmscanProgram, WithoutBackupNoArchiveIsWritten) {
  const struct {
    std::vector<std::string> arguments;
    std::string_view advanced;
  } cases[] = {
      {{"--clean", "--no-backup"}, ""},
      {{"--clean"}, "AutoBackup=0\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.advanced);
    WriteSettings(c.advanced);
    WriteHosts(kInfectedHosts);
    const ProgramResult result = Qmscan(c.arguments);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    // Only the searchswap name is checked, because --clean leaves 1002's line in place.
    EXPECT_THAT(Hosts(), Not(HasSubstr("searchswap")));
    EXPECT_THAT(Archives(backups_), IsEmpty());
    EXPECT_THAT(result.err, Not(HasSubstr("Backup archive")));
  }
}

TEST_F(QmscanProgram, AHitOnTheExcludeListIsNeitherShownNorRemoved) {
  WriteHosts(kInfectedHosts);
  // The exclude list holds one entry for item 1001-2. The excluded item is dropped from the
  // output, counted separately in the summary, and left untouched even under --clean-all.
  WriteSettings("", "[Exclude List]\r\nCount=1\r\nItem1=1001-2|\r\n");
  const ProgramResult result = Qmscan({"--clean-all"});
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_EQ(result.out,
            "1001-1\tHost\t203.0.113.7 www.searchswap.example\n"
            "1002-1\tHost\t10.0.0.5 stats.clickcount.example\n");
  EXPECT_THAT(result.err, HasSubstr("2 item(s) found, 1 excluded\n"));
  // The excluded name keeps its line; the other name of it goes.
  EXPECT_EQ(Hosts(),
            "# the machine's own names\r\n127.0.0.1       localhost\r\n"
            "203.0.113.7\tsearch.msn.com  # hijack\r\n");

  // With every hit excluded nothing is found.
  WriteHosts("203.0.113.7 search.msn.com\r\n");
  // An excluded hit does not count as found: with nothing else left in the file, the exit code is
  // 0 and there is no output.
  const ProgramResult excluded = Qmscan({});
  EXPECT_EQ(excluded.exitCode, 0) << excluded.err;
  EXPECT_EQ(excluded.out, "");
}

TEST_F(QmscanProgram, ANameThatCannotBeRemovedGivesThree) {
  WriteHosts(kInfectedHosts);
  // Makes the hosts file's folder unchangeable so that removal fails. Where the guard cannot be
  // set, the test is skipped instead of passing falsely.
  ImmutableGuard locked(HostsPath().parent_path());
  if (!locked.IsSet()) GTEST_SKIP() << "the hosts folder cannot be made unchangeable here";

  const ProgramResult result = Qmscan({"--clean"});
  // Released straight after the run, before any check, so the folder is changeable again whatever
  // the checks find.
  locked.Release();
  // A failed removal gives exit code 3. "failed" is 2 because --clean tries only the two
  // default-selected items. The third item is found but never attempted.
  EXPECT_EQ(result.exitCode, 3) << result.err;
  EXPECT_EQ(Hosts(), kInfectedHosts);
  EXPECT_THAT(result.err, HasSubstr("Hosts: 3 found, 0 removed, 2 failed\n"));
  EXPECT_THAT(result.err,
              HasSubstr("Not removed: 1001-1\tHost\t203.0.113.7 www.searchswap.example: "));
  EXPECT_THAT(result.err, HasSubstr("Not removed: 1001-2\tHost\t203.0.113.7 search.msn.com: "));
}

TEST_F(QmscanProgram, JsonHoldsTheRunAndNamesTheKindsNotBuilt) {
  WriteHosts(kInfectedHosts);
  // With --json, standard output carries one JSON document that json::parse must accept whole.
  const ProgramResult result = Qmscan({"--json", "--clean"});
  ASSERT_EQ(result.exitCode, 1) << result.err;
  const json document = json::parse(result.out);

  EXPECT_EQ(document["machine"], root_.string());
  EXPECT_EQ(document["database"]["file"], (data_ / "qrm2.dat").string());
  EXPECT_EQ(document["database"]["date"], "06/01/2005");
  // 4 is the count of item entries in kThreats: two for 1001, one for 1002 and one for 1003.
  EXPECT_EQ(document["database"]["records"], 4);
  // "kinds" lists the kinds that ran, in the order registry, files, hosts. "unavailable" lists the
  // enabled kinds that are not built.
  EXPECT_EQ(document["kinds"], json::array({"registry", "files", "hosts"}));
  EXPECT_EQ(document["unavailable"], json::array({"bundles", "cookies", "processes"}));
  EXPECT_EQ(document["excluded"], 0);
  ASSERT_THAT(document["hits"], SizeIs(3));
  EXPECT_EQ(document["hits"][0], (json{{"id", "1001-1"},
                                       {"threat", "SearchSwap"},
                                       {"kind", "Host"},
                                       {"category", "Hijacker"},
                                       {"description", "203.0.113.7 www.searchswap.example"},
                                       {"defaultSelected", true}}));
  EXPECT_EQ(document["hits"][2]["id"], "1002-1");
  EXPECT_EQ(document["hits"][2]["defaultSelected"], false);

  const json& clean = document["clean"];
  // Seven categories. Index 0 totals all items, index 1 is registry, index 3 is cookies and index
  // 5 is hosts. The totals match the Hosts entry because only hosts items were found.
  ASSERT_THAT(clean["categories"], SizeIs(7));
  EXPECT_EQ(clean["categories"][0], (json{{"category", 0},
                                          {"name", "All items"},
                                          {"skipped", false},
                                          {"found", 3},
                                          {"removed", 2},
                                          {"failed", 0}}));
  EXPECT_EQ(clean["categories"][1]["skipped"], false) << "the registry scan ran";
  EXPECT_EQ(clean["categories"][3]["skipped"], true) << "the cookie scan is not built";
  EXPECT_EQ(clean["categories"][5], (json{{"category", 5},
                                          {"name", "Hosts"},
                                          {"skipped", false},
                                          {"found", 3},
                                          {"removed", 2},
                                          {"failed", 0}}));
  EXPECT_THAT(clean["failedItems"], IsEmpty());
  const std::vector<fs::path> archives = Archives(backups_);
  ASSERT_THAT(archives, SizeIs(1));
  EXPECT_EQ(clean["archive"], archives[0].string());
  // Standard error carries no summary in JSON mode.
  EXPECT_THAT(result.err, Not(HasSubstr("All items")));

  // With --kinds hosts, "unavailable" still names bundles but not cookies or processes. Without a
  // cleaning option the document has no "clean" key.
  const ProgramResult hostsOnly = Qmscan({"--json", "--kinds", "hosts"});
  ASSERT_EQ(hostsOnly.exitCode, 1) << hostsOnly.err;
  EXPECT_EQ(json::parse(hostsOnly.out)["unavailable"], json::array({"bundles"}));
  EXPECT_FALSE(json::parse(hostsOnly.out).contains("clean"));
}

// The file scan walks the roots it is given (by default every drive inside
// the machine, never the host's z:) and cleans what it finds with a backup
// that the archive holds.
TEST_F(QmscanProgram, FilesAreFoundUnderTheRootsAndCleanedWithABackup) {
  WriteHosts(kCleanHosts);
  // The file's name differs in case from the database entry "shoppal.exe", yet it is still found.
  const fs::path bad = temp_.WriteFile("machine/drive_c/Program Files/Shop/ShopPal.exe", "MZbad");
  const std::string line = "1003-1\tFile\tC:\\Program Files\\Shop\\ShopPal.exe\n";
  const struct {
    std::vector<std::string> arguments;
    int exitCode;
    std::string out;
  } cases[] = {
      {{"--kinds", "files"}, 1, line},
      {{"--kinds", "files", "--roots", "D:\\;C:\\windows"}, 0, ""},
      {{"--kinds", "files", "--roots", "C:\\windows;C:\\program files"}, 1,
       "1003-1\tFile\tC:\\PROGRAM FILES\\Shop\\ShopPal.exe\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const ProgramResult result = Qmscan(c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_EQ(result.out, c.out);
  }

  // Cleaning a file removes it and writes an archive. The archive's manifest names the file's
  // machine path, and the archive holds the file's bytes.
  const ProgramResult clean = Qmscan({"--kinds", "files", "--clean"});
  EXPECT_EQ(clean.exitCode, 1) << clean.err;
  EXPECT_FALSE(fs::exists(bad));
  EXPECT_THAT(clean.err, HasSubstr("Files: 1 found, 1 removed, 0 failed\n"));
  const std::vector<fs::path> archives = Archives(backups_);
  ASSERT_THAT(archives, SizeIs(1));
  const std::optional<std::string> manifest = ZipEntry(archives[0], "manifest");
  ASSERT_TRUE(manifest.has_value());
  EXPECT_THAT(*manifest, HasSubstr("C:\\Program Files\\Shop\\ShopPal.exe"));
  EXPECT_TRUE(ArchiveHolds(archives[0], "MZbad"));
  // The files cleanup writes its own begin and end markers into the log, with one line per removed
  // file between them.
  const std::string log = ReadFileBytes(log_);
  EXPECT_THAT(log, HasSubstr("*** begin files cleanup ***"));
  EXPECT_THAT(log, HasSubstr("Removing file   C:\\Program Files\\Shop\\ShopPal.exe"));
  EXPECT_THAT(log, HasSubstr("*** end files cleanup ***"));
}

TEST_F(QmscanProgram, DryRunPrintsWhatACleaningWouldRemoveAndChangesNothing) {
  WriteHosts(kInfectedHosts);
  // The bad file sits at the root of C:, so the default roots find it alongside the three hosts
  // hits.
  const fs::path bad = temp_.WriteFile("machine/drive_c/shoppal.exe", "MZbad");
  const std::string fileLine = "1003-1\tFile\tC:\\shoppal.exe\n";
  const ProgramResult result = Qmscan({"--clean", "--dry-run"});
  EXPECT_EQ(result.exitCode, 1) << result.err;
  // 1002 is not selected by default.
  EXPECT_EQ(result.out, fileLine + std::string(kHitLines) + "Would remove:\t" + fileLine +
                            "Would remove:\t1001-1\tHost\t203.0.113.7 www.searchswap.example\n"
                            "Would remove:\t1001-2\tHost\t203.0.113.7 search.msn.com\n");
  EXPECT_THAT(result.err, HasSubstr("Dry run: 3 item(s) would be removed; nothing was changed\n"));
  EXPECT_EQ(Hosts(), kInfectedHosts);
  EXPECT_TRUE(fs::exists(bad));
  EXPECT_THAT(Archives(backups_), IsEmpty());
  EXPECT_THAT(ReadFileBytes(log_), Not(HasSubstr("Start removing/backuping")));

  // Under --clean-all the list grows to 4, with 1002-1 last. A dry run never produces a "clean"
  // report.
  const json document = json::parse(Qmscan({"--clean-all", "--dry-run", "--json"}).out);
  ASSERT_THAT(document["wouldRemove"], SizeIs(4));
  EXPECT_EQ(document["wouldRemove"][3]["id"], "1002-1");
  EXPECT_FALSE(document.contains("clean"));

  // --dry-run without --clean or --clean-all is an argument error, exit 2.
  EXPECT_EQ(Qmscan({"--dry-run"}).exitCode, 2);
}

// Wine keeps the registry of a machine it runs in memory: a cleaning says so
// before it starts, or with --stop-wine ends the machine's server first.
TEST_F(QmscanProgram, ACleaningBesideWineSaysSoOrEndsItsServer) {
  WriteHosts(kInfectedHosts);
  const fs::path fake = BuiltProgram("wineserver-fake");
  const std::string advice = "qmscan: Wine runs the machine " + root_.string() +
                             " and keeps its registry in memory, so the scan may miss its "
                             "latest changes and registry changes will be refused; end it "
                             "first (WINEPREFIX=" +
                             root_.string() + " wineserver -k) or add --stop-wine\n";
  ChildProcess server(fake, {"--prefix", root_.string()});
  ASSERT_TRUE(server.WaitReady());

  // Neither a scan nor a dry run writes: they say nothing of Wine.
  for (const std::vector<std::string>& quiet :
       {std::vector<std::string>{}, std::vector<std::string>{"--clean", "--dry-run"}}) {
    EXPECT_THAT(Qmscan(quiet).err, Not(HasSubstr("Wine")));
  }
  const ProgramResult told = Qmscan({"--clean", "--kinds", "hosts"});
  EXPECT_EQ(told.exitCode, 1) << told.err;
  // The advice must be the very first thing on standard error, before any other output. The server
  // must still be running right after the run.
  EXPECT_EQ(told.err.find(advice), 0u) << told.err;
  EXPECT_FALSE(server.WaitEnd(std::chrono::milliseconds(0)).has_value()) << "left running";

  // The hosts file is rewritten because the cleaning just above already removed the
  // default-selected names.
  WriteHosts(kInfectedHosts);
  // With --stop-wine the server is ended before cleaning, the advice is not printed, and the
  // server's end must be seen within five seconds.
  const ProgramResult stopped = Qmscan({"--clean", "--stop-wine", "--kinds", "hosts"});
  EXPECT_EQ(stopped.exitCode, 1) << stopped.err;
  EXPECT_THAT(stopped.err, HasSubstr("qmscan: the wineserver of " + root_.string() + " has ended\n"));
  EXPECT_THAT(stopped.err, Not(HasSubstr("add --stop-wine")));
  EXPECT_TRUE(server.WaitEnd(std::chrono::seconds(5)).has_value());
}

TEST_F(QmscanProgram, ErrorsGiveTwo) {
  WriteHosts(kInfectedHosts);
  // Data folders without a usable database; their log goes to the test's folder.
  const std::string settings = "[Advanced Features]\r\nLogFilename=" + WindowsPath(log_) + "\r\n";
  const fs::path empty = temp_.WriteFile("empty/qrm2.ini", settings).parent_path();
  const fs::path damaged = temp_.WriteFile("damaged/qrm2.ini", settings).parent_path();
  temp_.WriteFile("damaged/qrm2.dat", "not a database");
  const fs::path noRecords = temp_.WriteFile("no records/qrm2.ini", settings).parent_path();
  temp_.WriteFile("no records/qrm2.dat", AsString(core::WriteDatabaseFile(MakeTree({}))));
  const struct {
    fs::path root;
    fs::path data;
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {root_, data_, {"--bogus"}, ""},
      {root_, data_, {"extra"}, ""},
      {root_,
       data_,
       {"--kinds", "hosts,bogus"},
       "qmscan: unknown kind of scan \"bogus\" in --kinds\n"},
      {root_, data_, {"--kinds", ""}, "qmscan: unknown kind of scan \"\" in --kinds\n"},
      {root_, data_, {"--clean", "--clean-all"}, ""},
      {root_, data_, {"--stop-wine"}, "qmscan: --stop-wine goes with --clean or --clean-all\n"},
      {root_, data_, {"--clean", "--dry-run", "--stop-wine"}, "excludes"},
      {temp_ / "no machine", data_, {}, " does not exist\n"},
      {root_,
       empty,
       {},
       "qmscan: no definitions database at " + (empty / "qrm2.dat").string() + "\n"},
      {root_,
       damaged,
       {},
       "qmscan: no definitions database at " + (damaged / "qrm2.dat").string() + "\n"},
      {root_,
       noRecords,
       {},
       "qmscan: no definitions database at " + (noRecords / "qrm2.dat").string() + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments) + " " + c.data.string());
    const ProgramResult result = QmscanOn(c.root, c.data, c.arguments);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, Not(IsEmpty()));
    EXPECT_THAT(result.err, HasSubstr(c.message));
  }
  // No error case reached a cleaning: the hosts file is unchanged.
  EXPECT_EQ(Hosts(), kInfectedHosts);
}

}  // namespace
}  // namespace qm::test
