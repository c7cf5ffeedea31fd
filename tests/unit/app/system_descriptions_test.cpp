/*
 * Checks the descriptions the platform layer reports about the system and the program: the OS name
 * built from a version record, the Win9x and NT tests, the program's version and build, the
 * default browser, the installed browser versions and the user's SID. Inputs come from test hooks
 * (the version query and the file version) or from registry values set on the skeleton machine.
 * Several answers are kept once computed, so each test either calls
 * ResetSystemDescriptionsForTests before changing an input or checks that the first answer
 * survives the change.
 */
#include "platform/system_descriptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "build_settings.h"
#include "platform/base/log_sink.h"
#include "platform/os/last_error.h"
#include "platform/os/registry.h"
#include "platform/os/registry_seams.h"
#include "support/skeleton_machine_fixture.h"
#include "support/temp_folder.h"

namespace qm::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An XP record on the NT platform, shared by the format table and the version-query hook so that
// both expect the same text.
const os::OsVersionInfo kXpServicePack2{5, 1, 2600, os::VER_PLATFORM_WIN32_NT, "Service Pack 2"};

// Fields are major, minor, build, platform and service-pack text. The name depends on platform and
// version together (4.0 is NT on platform 2 but 95 on platform 1), and the service-pack text goes
// between the brackets unchanged, blanks included.
TEST(OSDescription, NamesTheSystemByPlatformAndVersion) {
  const struct {
    os::OsVersionInfo info;
    std::string_view text;
  } cases[] = {
      {kXpServicePack2, "Windows XP 5.1.2600 [Service Pack 2]"},
      {{5, 0, 2195, 2, "Service Pack 4"}, "Windows 2000 5.0.2195 [Service Pack 4]"},
      {{6, 0, 6000, 2, ""}, "Windows NT 6.0.6000 []"},
      {{4, 0, 1381, 2, "Service Pack 6"}, "Windows NT 4.0.1381 [Service Pack 6]"},
      {{6, 1, 7601, 2, "Service Pack 1"}, "Windows NT 6.1.7601 [Service Pack 1]"},
      {{5, 2, 3790, 2, ""}, "Windows NT 5.2.3790 []"},
      // The 95/98/ME family keeps the version in the high word of the build.
      {{4, 0, 0x040003B6, 1, ""}, "Windows 95 4.0.950 []"},
      {{4, 10, 0x040A08AE, 1, " A "}, "Windows 98 4.10.2222 [ A ]"},
      {{4, 90, 0x045A0BB8, 1, " "}, "Windows ME 4.90.3000 [ ]"},
      {{1, 0, 0, 0, ""}, "Win32s 1.0.0 []"},
      {{10, 0, 19045, 3, "x"}, " 10.0.19045 [x]"},
  };
  // For the 95 family only the low word of the build is printed: 0x040003B6 shows as 950 and
  // 0x040A08AE as 2222. Platform 3 has no name, so its text starts with a blank.
  for (const auto& c : cases) {
    EXPECT_EQ(FormatOSDescription(c.info), c.text);
  }
}

class SystemQueries : public test::SkeletonMachineTest {};

TEST_F(SystemQueries, OSDescriptionComesFromTheVersionQuery) {
  SetVersionQueryForTests([] { return std::optional(kXpServicePack2); });
  EXPECT_EQ(GetOSDescription(), "Windows XP 5.1.2600 [Service Pack 2]");

  // A failed query names its error code in hexadecimal.
  SetVersionQueryForTests([]() -> std::optional<os::OsVersionInfo> {
    // The last error is set before the query returns nothing, because the failure text is built
    // from it. The code is printed in hexadecimal without a prefix.
    os::SetLastError(os::ERROR_INVALID_PARAMETER);
    return std::nullopt;
  });
  EXPECT_EQ(GetOSDescription(), "Unrecognized OS 57");
}

TEST_F(SystemQueries, Win9xTestKeepsThePlatformOnceTheQueryAnswered) {
  int queries = 0;
  // The query below reads this variable on each call, so changing it between calls shows whether
  // an answer was kept or asked for again.
  std::optional<std::uint32_t> platform;  // none: the query fails
  SetVersionQueryForTests([&]() -> std::optional<os::OsVersionInfo> {
    ++queries;
    if (!platform) return std::nullopt;
    return os::OsVersionInfo{4, 10, 2222, *platform, ""};
  });

  // Both calls fail and neither result is kept, so the hook runs twice and a silent system is
  // taken as NT.
  EXPECT_FALSE(IsWin9x());
  EXPECT_TRUE(IsNTPlatform()) << "a system that does not say counts as NT";
  EXPECT_EQ(queries, 2) << "a failed query is asked again";
  platform = os::VER_PLATFORM_WIN32_WINDOWS;
  // The first answer is the 95 family. From here on it is kept, and later calls do not run the
  // hook.
  EXPECT_TRUE(IsWin9x());
  platform = os::VER_PLATFORM_WIN32_NT;
  EXPECT_TRUE(IsWin9x()) << "the known platform is kept";
  // IsNTPlatform answers from the same kept platform, so it is false while IsWin9x is true, even
  // though the hook now reports NT.
  EXPECT_FALSE(IsNTPlatform()) << "one question, one answer";
  EXPECT_EQ(queries, 3);

  // Each of these platforms, including the unnamed value 3, is tested after a reset so that it is
  // asked for fresh. None of them counts as Win9x.
  for (const std::uint32_t other : {os::VER_PLATFORM_WIN32s, os::VER_PLATFORM_WIN32_NT, 3u}) {
    ResetSystemDescriptionsForTests();
    platform = other;
    SetVersionQueryForTests([&] {
      return std::optional(os::OsVersionInfo{4, 0, 0, *platform, ""});
    });
    EXPECT_FALSE(IsWin9x()) << other;
  }
}

constexpr char kInstallKey[] = "Software\\Quellmark";

TEST_F(SystemQueries, AppVersionJoinsTheInstalledVersionAndTheFileVersion) {
  constexpr FixedFileVersion kBuild57{2 << 16 | 0, 0 << 16 | 57};
  const struct {
    std::optional<std::string_view> installed;  // CurrentVersion
    std::optional<std::string_view> suffix;     // CurrentVersionSuffix
    std::optional<FixedFileVersion> file;
    std::string_view version;
    std::string_view build;
  } cases[] = {
      {"2.1.0", {}, kBuild57, "2.1.0.57", "57"},
      {"2.1.0", "Beta", kBuild57, "2.1.0.57 Beta", "57"},
      {{}, {}, kBuild57, "2.0.0.57", "57"},
      {{}, "Beta", FixedFileVersion{3 << 16 | 4, 5 << 16 | 6}, "3.4.5.6 Beta", "6"},
      {"2.1", {}, FixedFileVersion{3 << 16 | 4, 5 << 16 | 6}, "3.4.5.6", "6"},
      {"", {}, kBuild57, "2.0.0.57", "57"},
      {"2.1.0.99", {}, kBuild57, "2.1.0.99", "57"},
      {"1.2.3.4.5", "RC", kBuild57, "1.2.3.4.5 RC", "57"},
      {"2.1.0", "Beta", std::nullopt, "2.0.0", "0"},
      {{}, {}, std::nullopt, "2.0.0", "0"},
  };
  for (const auto& c : cases) {
    // The kept answers and both registry values are cleared first, so a case never sees the
    // version of the case before it.
    ResetSystemDescriptionsForTests();
    DeleteValue(os::HKEY_LOCAL_MACHINE, kInstallKey, "CurrentVersion");
    DeleteValue(os::HKEY_LOCAL_MACHINE, kInstallKey, "CurrentVersionSuffix");
    if (c.installed) SetValue(os::HKEY_LOCAL_MACHINE, kInstallKey, "CurrentVersion", *c.installed);
    if (c.suffix) SetValue(os::HKEY_LOCAL_MACHINE, kInstallKey, "CurrentVersionSuffix", *c.suffix);
    SetFileVersionForTests(c.file);
    // The build number is known before the version is asked for.
    EXPECT_EQ(GetAppBuild(), c.build) << c.version;
    EXPECT_EQ(GetAppVersion(), c.version);
  }
}

TEST_F(SystemQueries, AppVersionIsKeptOnceComputed) {
  SetFileVersionForTests(FixedFileVersion{2 << 16, 57});
  SetValue(os::HKEY_LOCAL_MACHINE, kInstallKey, "CurrentVersion", "2.1.0");
  EXPECT_EQ(GetAppVersion(), "2.1.0.57");
  SetValue(os::HKEY_LOCAL_MACHINE, kInstallKey, "CurrentVersion", "2.2.0");
  SetFileVersionForTests(FixedFileVersion{2 << 16, 58});
  // Both inputs have changed, yet the first answer comes back, and the build follows that kept
  // answer rather than the new file version.
  EXPECT_EQ(GetAppVersion(), "2.1.0.57");
  EXPECT_EQ(GetAppBuild(), "57");
}

TEST_F(SystemQueries, AppVersionWithoutOverrideIsTheBuildsFileVersion) {
  // Without the file-version hook, the build comes from build::kBuildNumber.
  const std::string build = std::to_string(build::kBuildNumber);
  EXPECT_EQ(GetAppBuild(), build);
  EXPECT_EQ(GetAppVersion(), "2.0.0." + build);
}

// Both keys are read under HKEY_CLASSES_ROOT from their default (unnamed) value.
constexpr char kDdeKey[] = "http\\shell\\open\\ddeexec\\Application";
constexpr char kCommandKey[] = "http\\shell\\open\\command";

TEST_F(SystemQueries, DefaultBrowserNamesTheDdeApplicationAndTheProgram) {
  // The application name is N/A when missing or empty. The program is read from the command: a
  // quoted path runs to the closing quote, or to the end when no quote closes it. An empty
  // command, or an empty quoted path, gives Unknown.
  const struct {
    std::optional<std::string_view> application;
    std::optional<std::string_view> command;
    std::string_view existingFile;  // below drive C:, or empty
    std::string_view text;
  } cases[] = {
      {{},
       R"("C:\Program Files\Internet Explorer\iexplore.exe" -nohome)",
       "",
       R"(N/A (C:\Program Files\Internet Explorer\iexplore.exe))"},
      {"IExplore", R"("C:\Program Files\Internet Explorer\iexplore.exe" -nohome)", "",
       R"(IExplore (C:\Program Files\Internet Explorer\iexplore.exe))"},
      {"Firefox", R"(C:\Browsers\firefox.exe -url "%1")", "",
       R"(Firefox (C:\Browsers\firefox.exe))"},
      {{}, R"("C:\Open Quote\b.exe)", "", R"(N/A (C:\Open Quote\b.exe))"},
      // Unquoted with blanks: the whole text when it names a file ...
      {{},
       R"(C:\Program Files\Opera\opera.exe)",
       "Program Files/Opera/opera.exe",
       R"(N/A (C:\Program Files\Opera\opera.exe))"},
      // ... else only up to the first blank.
      {{}, R"(C:\Program Files\Opera\opera.exe)", "", R"(N/A (C:\Program))"},
      {"Opera", "", "", "Opera (Unknown)"},
      {{}, {}, "", "N/A (Unknown)"},
      {"", R"("" -nohome)", "", "N/A (Unknown)"},
  };
  for (const auto& c : cases) {
    // Both values are deleted before each case, so a case sees only what it sets.
    DeleteValue(os::HKEY_CLASSES_ROOT, kDdeKey, "");
    DeleteValue(os::HKEY_CLASSES_ROOT, kCommandKey, "");
    if (c.application) SetValue(os::HKEY_CLASSES_ROOT, kDdeKey, "", *c.application);
    if (c.command) SetValue(os::HKEY_CLASSES_ROOT, kCommandKey, "", *c.command);
    std::filesystem::path file;
    if (!c.existingFile.empty()) {
      file = temp_.WriteFile("machine/drive_c/" + std::string(c.existingFile), "MZ");
    }
    EXPECT_EQ(GetDefaultBrowser(), c.text) << c.command.value_or("(no command)");
    // The file is removed so that the next unquoted case does not find it.
    if (!file.empty()) std::filesystem::remove(file);
  }
}

class BrowserVersions : public test::SkeletonMachineTest {
 protected:
  void SetUp() override {
    SkeletonMachineTest::SetUp();
    // Each logged line is kept, so a test can check that none or exactly one was written.
    SetLogSink([this](std::string_view line) { logs_.emplace_back(line); });
  }
  void TearDown() override {
    // The sink captures this fixture, so it is cleared before logs_ goes away.
    SetLogSink(nullptr);
    SkeletonMachineTest::TearDown();
  }
  std::vector<std::string> logs_;
};

constexpr char kFirefoxKey[] = "Software\\Mozilla\\Mozilla Firefox";
constexpr char kNetscapeKey[] = "Software\\Netscape\\Netscape";

TEST_F(BrowserVersions, ListsEachBrowserWhoseKeyExists) {
  // The skeleton machine has the Internet Explorer key, so IE is listed. Entries take the form
  // tag:version; and come in the order IE, FF, NS.
  EXPECT_EQ(GetWebBrowserVersion(), "IE:6.0.2900.2180;");

  SetValue(os::HKEY_LOCAL_MACHINE, kFirefoxKey, "CurrentVersion", "1.0.4 (en-US)");
  EXPECT_EQ(GetWebBrowserVersion(), "IE:6.0.2900.2180;FF:1.0.4 (en-US);");

  // A key without the value still counts, with an empty version.
  SetValue(os::HKEY_LOCAL_MACHINE, kNetscapeKey, "Other", "x");
  EXPECT_EQ(GetWebBrowserVersion(), "IE:6.0.2900.2180;FF:1.0.4 (en-US);NS:;");

  // A key that cannot be opened is left out.
  os::SetRegistryKeyDenied(os::HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Internet Explorer", true);
  // A key that is denied is skipped silently: the other entries remain and nothing is logged.
  EXPECT_EQ(GetWebBrowserVersion(), "FF:1.0.4 (en-US);NS:;");
  EXPECT_THAT(logs_, IsEmpty());
}

TEST_F(BrowserVersions, AVersionThatIsNoTextStopsTheListAndIsLogged) {
  SetDword(os::HKEY_LOCAL_MACHINE, kFirefoxKey, "CurrentVersion", 104);
  SetValue(os::HKEY_LOCAL_MACHINE, kNetscapeKey, "CurrentVersion", "7.2");
  // Firefox's value is a number, not text. Reading it throws, so the list stops there and Netscape
  // is missing even though its value is text. The part built before the failure is still returned.
  EXPECT_EQ(GetWebBrowserVersion(), "IE:6.0.2900.2180;");
  EXPECT_THAT(logs_, ElementsAre("function GetWebBrowserVersion() - Exception:"
                                 "Invalid data type for 'CurrentVersion'"));
}

TEST_F(SystemQueries, UserIdIsTheSidOfTheMachinesUser) {
  // The SID comes from the skeleton machine's user hive.
  EXPECT_EQ(GetUserIdText(), "S-1-5-21-0-0-0-1000");
}

TEST_F(SystemQueries, UserIdFollowsTheUserHiveAndIsKept) {
  // A minimal user hive whose header names another user's SID.
  const std::string otherUser =
      "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-7-8-9-1001\n"
      "\n#arch=win32\n\n[Environment] 1700000000\n#time=1da1747c66d0000\n";
  temp_.WriteFile("machine/user.reg", otherUser);
  // The registry is reset so that the new hive file is read in place of the one already loaded.
  os::ResetRegistry();
  EXPECT_EQ(GetUserIdText(), "S-1-5-21-7-8-9-1001");

  // The answer is kept for the run, whatever the registry says later.
  std::filesystem::remove(root_ / "user.reg");
  os::ResetRegistry();
  // The SID found before the hive was removed is still returned.
  EXPECT_EQ(GetUserIdText(), "S-1-5-21-7-8-9-1001");
}

}  // namespace
}  // namespace qm::platform
