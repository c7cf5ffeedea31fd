// The qminfo program on a new machine: the log header's descriptions, the
// special folders, the drives and a process the test started, with its
// modules; bad arguments.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "build_settings.h"
#include "platform/os/registry.h"
#include "platform/text_split.h"
#include "support/child_process.h"
#include "support/run_program.h"
#include "support/skeleton_machine_fixture.h"

namespace qm::test {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Each;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;

class QminfoProgram : public SkeletonMachineTest {
 protected:
  ProgramResult Qminfo() const {
    return RunProgram(BuiltProgram("qminfo"), {"--root", root_.string()});
  }

  // The lines of one section ("[Drives]" up to the blank line before the
  // next heading); fails the test when the section is missing.
  static std::vector<std::string> Section(const std::string& output, std::string_view title) {
    const std::string heading = fmt::format("[{}]\n", title);
    std::size_t start = output.find(heading);
    if (start == std::string::npos) {
      ADD_FAILURE() << "no section " << heading << "in:\n" << output;
      return {};
    }
    start += heading.size();
    const std::size_t end = output.find("\n\n[", start);
    std::string body = output.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
    if (body.ends_with('\n')) body.pop_back();
    std::vector<std::string> lines;
    platform::SplitText(body, '\n', &lines);
    return lines;
  }
};

TEST_F(QminfoProgram, DescribesTheMachineAsTheLogHeaderDoesInUtf8) {
  // A Windows-1252 character (0xEA) in one of the texts must come out as UTF-8.
  SetValue(os::HKEY_LOCAL_MACHINE, "Software\\Quellmark", "CurrentVersionSuffix", "b\xEAta");

  const ProgramResult result = Qminfo();
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out, StartsWith("[System]\n"));
  const std::string version =
      fmt::format("- Version: {}.{}.{}.{} b\xC3\xAAta Build {}", build::kFileVersionMajor,
                  build::kFileVersionMinor, build::kFileVersionRelease, build::kBuildNumber,
                  build::kBuildNumber);
  EXPECT_THAT(Section(result.out, "System"),
              ElementsAre(version, "- OS version: Windows XP 5.1.2600 [Service Pack 2]",
                          "- Default Browser: N/A (C:\\Program Files\\Internet Explorer\\iexplore.exe)",
                          "- Browser Versions: IE:6.0.2900.2180;",
                          "- User ID: S-1-5-21-0-0-0-1000"));
}

TEST_F(QminfoProgram, ListsEverySpecialFolderAndTheDrives) {
  const ProgramResult result = Qminfo();
  ASSERT_EQ(result.exitCode, 0) << result.err;

  const std::vector<std::string> folders = Section(result.out, "Special folders");
  EXPECT_THAT(folders, SizeIs(46));
  // Name, folder number, path; a folder the machine lacks has an empty path.
  EXPECT_THAT(folders, Each(MatchesRegex("[A-Z_ ]+\t[0-9]+\t.*")));
  EXPECT_THAT(folders, Contains("WINDOWS\t36\tC:\\windows"));
  EXPECT_THAT(folders, Contains("FONTS\t20\tC:\\windows\\Fonts"));

  const std::vector<std::string> drives = Section(result.out, "Drives");
  EXPECT_THAT(drives, Contains("C:\\\tfixed"));
  EXPECT_THAT(drives, Each(MatchesRegex("[A-Z]:\\\\\t[a-z ]+")));
}

TEST_F(QminfoProgram, ListsAProcessWithItsImageAndModules) {
  const fs::path probe = DriveC("x/probe.exe");
  const fs::path hook = temp_.WriteFile("machine/drive_c/x/badhook.dll", "MZ not really a library");
  fs::copy_file(BuiltProgram("map_probe"), probe);
  ChildProcess child(probe, {"--map", hook.string()});
  ASSERT_TRUE(child.WaitReady()) << "map_probe did not get ready";

  const ProgramResult result = Qminfo();
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::vector<std::string> lines = Section(result.out, "Processes");
  // Every line is a process (twelve digits, a blank, its image) or one of
  // its modules (four blanks first).
  EXPECT_THAT(lines, Each(MatchesRegex("([0-9]{12} .+)|(    .+)")));

  const std::string header = fmt::format("{:012} C:\\x\\probe.exe", child.Pid());
  std::vector<std::string> modules;
  auto line = std::find(lines.begin(), lines.end(), header);
  ASSERT_NE(line, lines.end()) << result.out;
  for (++line; line != lines.end() && line->starts_with("    "); ++line) modules.push_back(*line);
  ASSERT_THAT(modules, Not(IsEmpty()));
  EXPECT_THAT(modules, Not(Contains("    C:\\x\\probe.exe"))) << "the image is no other module";
  EXPECT_THAT(modules, Contains("    C:\\x\\badhook.dll"));
}

TEST_F(QminfoProgram, BadArgumentsOrAMissingMachineGiveTwo) {
  const std::vector<std::vector<std::string>> cases{
      {"--root", root_.string(), "extra"},
      {"--root"},
      {"--bogus"},
      {"--root", (temp_ / "no such machine").string()},
  };
  for (const std::vector<std::string>& arguments : cases) {
    SCOPED_TRACE(arguments.back());
    const ProgramResult result = RunProgram(BuiltProgram("qminfo"), arguments);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, Not(IsEmpty()));
  }
}

}  // namespace
}  // namespace qm::test
