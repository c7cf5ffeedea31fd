// The qmshields program as a user runs it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "shields/shields_file.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace qm::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Two shields. The second has an empty value name, a tab inside its description and no default.
// The expected file lines show an absent default or recommended value written as N/A.
constexpr char kSource[] = R"({
  "shields": [
    {
      "id": 0,
      "kind": "string",
      "key": "HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Internet Explorer\\Main",
      "value": "Start Page",
      "description": "IExplorer StartUp page was changed !"
    },
    {
      "id": 7,
      "kind": "integer",
      "key": "HKEY_LOCAL_MACHINE\\SOFTWARE\\X",
      "value": "",
      "recommended": 1,
      "description": "Tab\there"
    }
  ]
}
)";

// Each test gets its own TempFolder, so files made by one test are never seen by another.
class QmshieldsProgram : public ::testing::Test {
 protected:
  ProgramResult Qmshields(const std::vector<std::string>& arguments) {
    return RunProgram(BuiltProgram("qmshields"), arguments);
  }
  // Reads a written file and deciphers it with the library, so the test can compare the plain
  // lines the program produced.
  std::string Deciphered(const std::string& fileName) {
    const std::string bytes = ReadFileBytes(fileName);
    return shields::DecipherShieldsFile(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
  // Enciphers text directly into a file. This makes shields files that compile would refuse to
  // write, such as ones with bad lines or too large.
  std::string WriteShieldsFile(const std::string& name, const std::string& text) {
    const std::vector<std::uint8_t> bytes = shields::EncipherShieldsText(text);
    return folder.WriteFile(name, std::string(bytes.begin(), bytes.end())).string();
  }
  TempFolder folder;
};

// "string" becomes kind 0 and "integer" kind 1. Each shield becomes one CR LF-ended line of seven
// fields separated by "|", and no plain text shows in the written file.
TEST_F(QmshieldsProgram, CompileWritesTheEncipheredLinesAndDecompileGivesTheSourceBack) {
  const auto source = folder.WriteFile("shields.json", kSource);
  const auto file = (folder / "shields.dat").string();
  const auto compiled = Qmshields({"compile", source.string(), file});
  ASSERT_EQ(compiled.exitCode, 0) << compiled.err;

  const std::string plain =
      "0|0|HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Internet Explorer\\Main|Start Page|N/A|N/A|"
      "IExplorer StartUp page was changed !\r\n"
      "7|1|HKEY_LOCAL_MACHINE\\SOFTWARE\\X||N/A|1|Tab\there\r\n";
  EXPECT_THAT(ReadFileBytes(file), ::testing::Not(HasSubstr("Start Page")));
  EXPECT_EQ(Deciphered(file), plain);

  const auto dumped = Qmshields({"dump", file});
  EXPECT_EQ(dumped.exitCode, 0) << dumped.err;
  // dump numbers the lines from 1 and tags each one "shield". It drops the CR LF and shows the tab
  // in the description as <0009>.
  EXPECT_EQ(dumped.out,
            "1\tshield\t0|0|HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Internet Explorer\\Main|"
            "Start Page|N/A|N/A|IExplorer StartUp page was changed !\n"
            "2\tshield\t7|1|HKEY_LOCAL_MACHINE\\SOFTWARE\\X||N/A|1|Tab<0009>here\n");

  const auto decompiled = Qmshields({"decompile", file});
  EXPECT_EQ(decompiled.exitCode, 0) << decompiled.err;
  const auto again = folder.WriteFile("again.json", decompiled.out);
  ASSERT_EQ(Qmshields({"compile", again.string(), (folder / "again.dat").string()}).exitCode, 0);
  EXPECT_EQ(ReadFileBytes((folder / "again.dat").string()), ReadFileBytes(file));
}

// Kind 2, a non-numeric default and a line starting with a control byte are each skipped without
// stopping the program. Any skipped line gives exit status 1.
TEST_F(QmshieldsProgram, LinesTheProgramSkipsAreShownAndLeftOutWithStatusOne) {
  const std::string file =
      WriteShieldsFile("mixed.dat",
                       "1|0|HKEY_CURRENT_USER\\A|V|N/A|N/A|kept\r\n"
                       "2|2|HKEY_CURRENT_USER\\A|V|N/A|N/A|kind two\r\n"
                       "3|1|HKEY_CURRENT_USER\\A|V|abc|N/A|not a number\r\n"
                       "\x01garbage\r\n");
  const auto dumped = Qmshields({"dump", file});
  EXPECT_EQ(dumped.exitCode, 1);
  EXPECT_EQ(dumped.out,
            "1\tshield\t1|0|HKEY_CURRENT_USER\\A|V|N/A|N/A|kept\n"
            "2\tskipped\t2|2|HKEY_CURRENT_USER\\A|V|N/A|N/A|kind two\n"
            "3\tskipped\t3|1|HKEY_CURRENT_USER\\A|V|abc|N/A|not a number\n"
            "4\tskipped\t<0001>garbage\n");

  const auto decompiled = Qmshields({"decompile", file});
  EXPECT_EQ(decompiled.exitCode, 1);
  EXPECT_THAT(decompiled.out, HasSubstr("\"description\": \"kept\""));
  // Two opening braces, one for the document and one for the only line that was kept.
  EXPECT_EQ(std::count(decompiled.out.begin(), decompiled.out.end(), '{'), 2);  // document, one shield
  // For every skipped line, standard error names the file and its line number.
  for (const char* line : {" line 2: ", " line 3: ", " line 4: "})
    EXPECT_THAT(decompiled.err, HasSubstr(file + line));
}

// Every failure exits with status 2 and leaves the previously compiled file unchanged.
TEST_F(QmshieldsProgram, FailuresExitWithTwoAndLeaveTheOldFile) {
  const auto good = folder.WriteFile("good.json", kSource);
  const auto file = (folder / "shields.dat").string();
  ASSERT_EQ(Qmshields({"compile", good.string(), file}).exitCode, 0);
  const std::string before = ReadFileBytes(file);

  const auto bad = folder.WriteFile("bad.json", std::string(kSource).replace(
                                                    std::string(kSource).find("\"integer\""),
                                                    9, "\"dword\""));
  const auto empty = folder.WriteFile("empty.json", "{\"shields\": []}");
  const auto huge = WriteShieldsFile("huge.dat", std::string(shields::kMaxShieldsFileSize + 1, 'x'));
  struct Case {
    std::vector<std::string> arguments;
    std::string reason;
  };
  const Case cases[] = {
      {{"compile", bad.string(), file}, bad.string() + ":12:15: shields[1].kind: expected"},
      {{"compile", empty.string(), file}, "qmshields: " + empty.string() + ": no shields"},
      {{"compile", (folder / "missing.json").string(), file}, "qmshields: cannot read"},
      {{"dump", (folder / "missing.dat").string()}, "qmshields: cannot read"},
      {{"decompile", huge}, "qmshields: cannot read " + huge + ": larger than"},
      {{}, ""},
      {{"frobnicate", file}, ""},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(::testing::PrintToString(entry.arguments));
    const auto result = Qmshields(entry.arguments);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_THAT(result.err, StartsWith(entry.reason));
  }
  // Several cases named this file as their output, yet none of them replaced it.
  EXPECT_EQ(ReadFileBytes(file), before);
}

}  // namespace
}  // namespace qm::test
