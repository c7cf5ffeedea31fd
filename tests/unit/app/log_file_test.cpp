/*
 * Tests of the log file writer: when the header is written, the on/off switch, the database line,
 * time stamps built from the machine's separators, messages written byte for byte, open failures,
 * entries from several threads, log lines raised while the header is built, the default file name,
 * and start-up from the settings file. The fixture freezes the clock and file version and points
 * the log at C:\logs on the skeleton machine. It resets the log state before each case, so no
 * header flag or file name carries over between cases.
 */
#include "app/log_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/database.h"
#include "core/database_file.h"
#include "platform/base/log_sink.h"
#include "platform/clock.h"
#include "platform/data_folder.h"
#include "platform/settings_store.h"
#include "platform/system_descriptions.h"
#include "platform/text_split.h"
#include "support/database_builder.h"
#include "support/skeleton_machine_fixture.h"
#include "support/temp_folder.h"

namespace qm::app {
namespace {

namespace fs = std::filesystem;

// 31 May 2005, 14:05:09.
constexpr platform::LocalDateTime kNow{2005, 5, 31, 14, 5, 9, 0};
// Built from kNow with the default separators: "= ", month/day/year, hours:minutes:seconds, then
// one space before the message.
constexpr std::string_view kStamp = "= 05/31/2005 14:05:09 ";
// Maps to drive_c/logs on the host, which LogPath reads back.
constexpr char kLogName[] = "C:\\logs\\Quellmark 2 Log File.txt";

// The header on the skeleton machine, around the optional database line.
constexpr std::string_view kHeaderTop =
    "********* Quellmark Log File **********\r\n"
    "- Version: 2.0.0.57 Build 57\r\n";
// The header lines after the optional database line; the values come from the skeleton machine's
// registry and files.
constexpr std::string_view kHeaderRest =
    "- OS version: Windows XP 5.1.2600 [Service Pack 2]\r\n"
    "- Default Browser: N/A (C:\\Program Files\\Internet Explorer\\iexplore.exe)\r\n"
    "- Browser Versions: IE:6.0.2900.2180;\r\n"
    "- User ID: S-1-5-21-0-0-0-1000\r\n";

// With no argument the header has no database line; a database line goes between the version line
// and the OS line.
std::string Header(std::string_view databaseLine = "") {
  std::string header(kHeaderTop);
  header += databaseLine;
  header += kHeaderRest;
  return header;
}

// One log line is the stamp, the message as given and CRLF; for example Entry("x") is "=
// 05/31/2005 14:05:09 x\r\n".
std::string Entry(std::string_view message) {
  std::string entry(kStamp);
  entry += message;
  entry += "\r\n";
  return entry;
}

class LogFileTest : public test::SkeletonMachineTest {
 protected:
  void SetUp() override {
    SkeletonMachineTest::SetUp();
    // Clears the header-written flag and file name left by an earlier test.
    ResetLogForTests();
    core::ResetPublishedDatabase();
    // Every stamp then equals kNow, so entries can be compared as whole text.
    platform::SetClockForTests([] { return kNow; });
    platform::SetFileVersionForTests(platform::FixedFileVersion{2 << 16, 57});
    // The folder must exist here, because the later open-failure case shows a missing folder is
    // not created.
    fs::create_directories(DriveC("logs"));
    SetLogFileName(kLogName);
  }
  void TearDown() override {
    // Removes the sink first so no log line is sent to the writer while its state is being reset.
    SetLogSink(nullptr);
    ResetLogForTests();
    platform::SetClockForTests(nullptr);
    core::ResetPublishedDatabase();
    SkeletonMachineTest::TearDown();
  }

  fs::path LogPath() const { return DriveC("logs/Quellmark 2 Log File.txt"); }
  std::string LogText() const { return test::ReadFileBytes(LogPath()); }
};

// The old text stays and the header comes after it, once per run; the second entry gets no new
// header.
TEST_F(LogFileTest, FirstEntryOfARunFollowsTheOldLogWithAHeaderAndLaterEntriesDoNot) {
  const std::string old = "********* old header\r\n= 05/30/2005 09:00:00 yesterday\r\n";
  temp_.WriteFile("machine/drive_c/logs/Quellmark 2 Log File.txt", old);
  EXPECT_FALSE(LogHeaderWritten());

  WriteLog("Scan started");
  EXPECT_TRUE(LogHeaderWritten());
  EXPECT_EQ(LogText(), old + Header() + Entry("Scan started"));

  WriteLog("Scan finished");
  EXPECT_EQ(LogText(), old + Header() + Entry("Scan started") + Entry("Scan finished"));
}

TEST_F(LogFileTest, AnEmptyOrMissingFileAlwaysGetsAHeader) {
  WriteLog("one");
  // The file is removed after the header was already written, and the next entry still gets a
  // header because the file is missing again.
  fs::remove(LogPath());
  WriteLog("two");
  EXPECT_EQ(LogText(), Header() + Entry("two"));

  temp_.WriteFile("machine/drive_c/logs/Quellmark 2 Log File.txt", "");
  WriteLog("three");
  EXPECT_EQ(LogText(), Header() + Entry("three"));

  // A file chosen in the middle of the run gets no header of its own
  // unless it is empty.
  temp_.WriteFile("machine/drive_c/logs/other.txt", "before\r\n");
  // This file already holds text, so switching to it mid-run adds only the entry.
  SetLogFileName("C:\\logs\\other.txt");
  WriteLog("four");
  EXPECT_EQ(test::ReadFileBytes(DriveC("logs/other.txt")), "before\r\n" + Entry("four"));
}

TEST_F(LogFileTest, SwitchedOffLogWritesNothingNotEvenTheHeader) {
  SetLogEnabled(false);
  WriteLog("hidden");
  EXPECT_FALSE(fs::exists(LogPath()));
  EXPECT_FALSE(LogHeaderWritten());

  SetLogEnabled(true);
  WriteLog("shown");
  EXPECT_EQ(LogText(), Header() + Entry("shown"));
}

// The database line appears only when a loaded database has entries; an empty one gives no line,
// just as no database does.
TEST_F(LogFileTest, HeaderNamesTheDatabaseOnlyWhenItHoldsDefinitions) {
  using test::ThreatFixture;
  const struct {
    std::optional<std::vector<ThreatFixture>> threats;  // none: no database loaded
    std::string_view databaseLine;
  } cases[] = {
      {std::nullopt, ""},
      {std::vector<ThreatFixture>{}, ""},
      {std::vector<ThreatFixture>{
           {7, "Adware", "Seven", "", 1, {{1, "FN", "a.exe"}, {2, "FN", "b.exe"}}},
           {9, "Dialer", "Nine", "", 1, {{1, "FN", "c.exe"}}}},
       "- Definition Database Date: 05/30/2005 (3 entries)\r\n"},
  };
  for (const auto& c : cases) {
    ResetLogForTests();
    core::ResetPublishedDatabase();
    SetLogFileName(kLogName);
    fs::remove(LogPath());
    // The database is built from the threat list for this case only, and is destroyed at the end
    // of the iteration.
    std::optional<core::TDB> database;
    if (c.threats) {
      const fs::path file = temp_.WriteFile(
          core::kDatabaseFileName,
          test::AsString(core::WriteDatabaseFile(test::MakeTree(*c.threats, "1.0", "05/30/2005"))));
      database.emplace(file);
    }
    WriteLog("x");
    // The count is the number of file entries, 2 + 1 = 3 here, not the two threats.
    EXPECT_EQ(LogText(), Header(c.databaseLine) + Entry("x")) << c.databaseLine;
  }
}

// Separators come from sDate and sTime under Control Panel\International; a missing or empty value
// falls back to "/" and ":".
TEST_F(LogFileTest, TimeStampUsesTheMachinesSeparators) {
  constexpr char kInternational[] = "Control Panel\\International";
  const struct {
    platform::LocalDateTime time;
    std::optional<std::string_view> dateSeparator;
    std::optional<std::string_view> timeSeparator;
    std::string_view entry;
  } cases[] = {
      {kNow, {}, {}, "= 05/31/2005 14:05:09 x\r\n"},
      {{2006, 2, 1, 3, 4, 5, 999}, {}, {}, "= 02/01/2006 03:04:05 x\r\n"},
      {{2005, 12, 24, 23, 59, 59, 0}, ".", ".", "= 12.24.2005 23.59.59 x\r\n"},
      {kNow, "-", {}, "= 05-31-2005 14:05:09 x\r\n"},
      {kNow, {}, "h", "= 05/31/2005 14h05h09 x\r\n"},
      {kNow, "", "", "= 05/31/2005 14:05:09 x\r\n"},
  };
  for (const auto& c : cases) {
    ResetLogForTests();
    SetLogFileName(kLogName);
    // Deletes both values before each case so one case's separators cannot reach the next.
    DeleteValue(os::HKEY_CURRENT_USER, kInternational, "sDate");
    DeleteValue(os::HKEY_CURRENT_USER, kInternational, "sTime");
    if (c.dateSeparator) SetValue(os::HKEY_CURRENT_USER, kInternational, "sDate", *c.dateSeparator);
    if (c.timeSeparator) SetValue(os::HKEY_CURRENT_USER, kInternational, "sTime", *c.timeSeparator);
    // The lambda captures the case by reference, which holds while this iteration calls WriteLog.
    platform::SetClockForTests([&c] { return c.time; });
    fs::remove(LogPath());
    WriteLog("x");
    EXPECT_EQ(LogText(), Header() + std::string(c.entry));
  }
}

// Line breaks, bytes above 0x7F, format specifiers, an empty message and an embedded NUL all come
// out byte for byte.
TEST_F(LogFileTest, MessagesAreWrittenUnchanged) {
  const std::string_view messages[] = {"first\r\nsecond\nthird\r", "caf\xE9 \x80 100%s %d", "",
                                       std::string_view("nul\0byte", 8)};
  std::string expected = Header();
  for (const std::string_view message : messages) {
    WriteLog(message);
    expected += Entry(message);
  }
  EXPECT_EQ(LogText(), expected);
}

TEST_F(LogFileTest, FileThatCannotBeOpenedLosesTheEntryAndKeepsTheReason) {
  // A folder with a file's name cannot be opened as the log, which gives error 5.
  fs::create_directories(DriveC("logs/folder.txt"));
  const struct {
    std::string_view name;
    std::uint32_t code;
    std::string_view text;
  } cases[] = {
      {"C:\\missing\\log.txt", 3, "The system cannot find the path specified."},
      {"C:\\logs\\folder.txt", 5, "Access is denied."},
  };
  for (const auto& c : cases) {
    ResetLogForTests();
    SetLogFileName(c.name);
    WriteLog("lost");
    // The entry is lost, but its error code and system text stay available.
    EXPECT_EQ(LastLogError().Code, c.code) << c.name;
    EXPECT_EQ(LastLogError().Text, c.text);
    EXPECT_FALSE(LogHeaderWritten());
  }
  EXPECT_FALSE(fs::exists(DriveC("missing")));
}

TEST_F(LogFileTest, EntriesOfTwoThreadsNeverInterleave) {
  constexpr int kEntries = 200;
  // The latch makes both writers start at the same moment, so their entries contend for the file.
  std::latch start(2);
  const auto writer = [&start](char name) {
    start.arrive_and_wait();
    for (int i = 0; i < kEntries; ++i) {
      WriteLog(std::string("thread ") + name + " entry " + std::to_string(i) + " of the scan");
    }
  };
  std::thread first(writer, 'A');
  std::thread second(writer, 'B');
  first.join();
  second.join();

  const std::string text = LogText();
  ASSERT_TRUE(text.starts_with(Header()));
  std::vector<std::string> lines;
  // The text is split on '\n', so each line keeps its '\r', and the final line end leaves one
  // empty piece: 2 × 200 + 1 pieces.
  platform::SplitText(text.substr(Header().size()), '\n', &lines);
  ASSERT_EQ(lines.size(), 2 * kEntries + 1);  // the text ends with a line end
  EXPECT_EQ(lines.back(), "");
  int next[2] = {0, 0};
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    ASSERT_TRUE(line.starts_with(std::string(kStamp) + "thread ")) << line;
    // "thread " is seven characters, so this index is the writer's letter right after the stamp.
    const char name = line[kStamp.size() + 7];
    ASSERT_TRUE(name == 'A' || name == 'B') << line;
    // Each thread has its own counter, so each thread's entries must appear whole and in the order
    // written.
    int& expected = next[name - 'A'];
    EXPECT_EQ(line, std::string(kStamp) + "thread " + name + " entry " + std::to_string(expected) +
                        " of the scan\r");
    ++expected;
  }
  EXPECT_EQ(next[0], kEntries);
  EXPECT_EQ(next[1], kEntries);
}

// A DWORD where a text version is expected makes the header code log an exception; the sink sends
// it back into WriteLog while the first entry is being written.
TEST_F(LogFileTest, LinesLoggedWhileTheHeaderIsComposedFollowTheEntry) {
  // The browser versions log an error while the header is put together.
  SetDword(os::HKEY_LOCAL_MACHINE, "Software\\Mozilla\\Mozilla Firefox", "CurrentVersion", 1);
  SetLogSink([](std::string_view message) { WriteLog(message); });

  qm::WriteLog("Scan started");
  // The inner line is written after the entry that caused it, not inside or before the header.
  EXPECT_EQ(LogText(), Header() + Entry("Scan started") +
                           Entry("function GetWebBrowserVersion() - Exception:"
                                 "Invalid data type for 'CurrentVersion'"));
}

TEST_F(LogFileTest, DefaultNameIsBesideTheProgramFile) {
  // The skeleton's drive Z: is the host's root folder.
  const fs::path programFolder = fs::read_symlink("/proc/self/exe").parent_path();
  std::string expected = "Z:";
  // Drive Z: is the host root, so the expected name is "Z:" followed by the host folder with '/'
  // turned into '\'.
  for (const char c : programFolder.string()) expected += c == '/' ? '\\' : c;
  expected += "\\Quellmark 2 Log File.txt";
  EXPECT_EQ(DefaultLogFileName(), expected);

  const fs::path hostFile = programFolder / "Quellmark 2 Log File.txt";
  fs::remove(hostFile);
  // An empty name selects the default, which LogFileName reports once an entry has been written.
  SetLogFileName("");
  WriteLog("beside the program");
  EXPECT_EQ(LogFileName(), expected);
  const std::string text = test::ReadFileBytes(hostFile);
  fs::remove(hostFile);
  EXPECT_EQ(text, Header() + Entry("beside the program"));
}

// Settings are read from qrm2.ini in C:\data.
class LogStartTest : public LogFileTest {
 protected:
  void SetUp() override {
    LogFileTest::SetUp();
    platform::SetDataFolder("C:\\data");
    platform::ResetSettingsFileName();
  }
  void TearDown() override {
    platform::ResetDataFolder();
    platform::ResetSettingsFileName();
    LogFileTest::TearDown();
  }
};

// SaveLog=0 switches the log off, while 2 or no SaveLog key leave it on; LogFilename is used in
// every case.
TEST_F(LogStartTest, SettingsSwitchTheLogAndNameItsFile) {
  const struct {
    std::string_view settings;
    bool enabled;
  } cases[] = {
      {"[Advanced Features]\r\nSaveLog=0\r\nLogFilename=C:\\logs\\custom.txt\r\n", false},
      {"[Advanced Features]\r\nSaveLog=2\r\nLogFilename=C:\\logs\\custom.txt\r\n", true},
      {"[Advanced Features]\r\nLogFilename=C:\\logs\\custom.txt\r\n", true},
  };
  for (const auto& c : cases) {
    ResetLogForTests();
    fs::remove(DriveC("logs/custom.txt"));
    temp_.WriteFile("machine/drive_c/data/qrm2.ini", c.settings);

    InitializeLog();
    EXPECT_EQ(LogEnabled(), c.enabled) << c.settings;
    EXPECT_EQ(LogFileName(), "C:\\logs\\custom.txt");
    // Every subsystem's log lines now reach the file.
    qm::WriteLog("through the sink");
    if (c.enabled) {
      EXPECT_EQ(test::ReadFileBytes(DriveC("logs/custom.txt")),
                Header() + Entry("through the sink"));
    } else {
      EXPECT_FALSE(fs::exists(DriveC("logs/custom.txt")));
    }
  }
  // Without the settings file the log is on, under its default name.
  ResetLogForTests();
  fs::remove(DriveC("data/qrm2.ini"));
  InitializeLog();
  EXPECT_TRUE(LogEnabled());
  EXPECT_EQ(LogFileName(), "");
}

}  // namespace
}  // namespace qm::app
