// The qmdefs program as a user runs it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/database_file.h"
#include "core/typed_value_writer.h"
#include "support/database_builder.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace qm::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Covers escapes in the source: a tab and CR/LF in the name and description, and a non-ASCII
// character. The items of threat 20 are listed with id 2 first, and their kinds are in mixed case.
constexpr char kSource[] = R"({
  "version": "1.2",
  "date": "03/04/2005",
  "headerText3": "",
  "threats": [
    {
      "id": 20,
      "category": "Adware",
      "name": "Tab\there",
      "description": "two\r\nlines \u00e9",
      "extraText": "",
      "defaultSelected": 1,
      "items": [
        { "id": 2, "kind": "h", "pattern": "127.0.0.1 ads.example", "valueText": "0" },
        { "id": 1, "kind": "RK", "pattern": "HKLM\\Software\\Ads", "valueText": "0" }
      ]
    },
    {
      "id": 3,
      "category": "Spyware",
      "name": "Small",
      "description": "d",
      "extraText": "",
      "defaultSelected": 0,
      "items": [ { "id": 1, "kind": "fn", "pattern": "s.exe", "valueText": "0" } ]
    }
  ]
}
)";

// Each test gets its own empty TempFolder, which FolderEntries can list exactly.
class QmdefsProgram : public ::testing::Test {
 protected:
  ProgramResult Qmdefs(const std::vector<std::string>& arguments) {
    return RunProgram(BuiltProgram("qmdefs"), arguments);
  }
  // Sorted top-level file names, so the comparison does not depend on the directory's iteration
  // order.
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  TempFolder folder;
};

TEST_F(QmdefsProgram, CompileThenDumpShowsTheLoadedRecords) {
  const auto source = folder.WriteFile("defs.json", kSource);
  const auto database = (folder / "qrm2.dat").string();
  const auto compiled = Qmdefs({"compile", source.string(), database});
  ASSERT_EQ(compiled.exitCode, 0) << compiled.err;

  const auto dumped = Qmdefs({"dump", database});
  EXPECT_EQ(dumped.exitCode, 0) << dumped.err;
  // Three records, one per item. Threat 20's items come out as 20-1 then 20-2 although the source
  // lists id 2 first. Kinds are upper-cased (h becomes H, fn becomes FN), tab and CR/LF are shown
  // as backslash escapes, and the non-ASCII character is printed as two UTF-8 bytes. Fields are
  // id-item, name, kind, category, pattern, description and defaultSelected.
  EXPECT_EQ(dumped.out,
            "Version: 1.2\n"
            "Date: 03/04/2005\n"
            "Records: 3\n"
            "20-1\tTab\\there\tRK\tAdware\tHKLM\\Software\\Ads\ttwo\\r\\nlines \xC3\xA9\t1\n"
            "20-2\tTab\\there\tH\tAdware\t127.0.0.1 ads.example\ttwo\\r\\nlines \xC3\xA9\t1\n"
            "3-1\tSmall\tFN\tSpyware\ts.exe\td\t0\n");

  const auto decompiled = Qmdefs({"decompile", database});
  EXPECT_EQ(decompiled.exitCode, 0) << decompiled.err;
  const auto again = folder.WriteFile("again.json", decompiled.out);
  ASSERT_EQ(Qmdefs({"compile", again.string(), (folder / "again.dat").string()}).exitCode, 0);
  EXPECT_EQ(Qmdefs({"decompile", (folder / "again.dat").string()}).out, decompiled.out);
}

TEST_F(QmdefsProgram, FailedCompileKeepsTheOldDatabaseAndLeavesNoFileBehind) {
  const auto good = folder.WriteFile("good.json", kSource);
  const auto database = (folder / "qrm2.dat").string();
  ASSERT_EQ(Qmdefs({"compile", good.string(), database}).exitCode, 0);
  const std::string before = ReadFileBytes(database);

  std::string broken = kSource;
  // `"name": "Small",` is exactly 16 characters, so only that field and its comma go, and the rest
  // of the layout is unchanged.
  broken.replace(broken.find("\"name\": \"Small\","), 16, "");
  const auto bad = folder.WriteFile("bad.json", broken);
  const auto result = Qmdefs({"compile", bad.string(), database});

  EXPECT_EQ(result.exitCode, 2);
  EXPECT_THAT(result.err, StartsWith(bad.string() + ":18:5: threats[1]: missing field \"name\""));
  EXPECT_EQ(ReadFileBytes(database), before);
  // Only the three files that were already there, so the failed compile left no partial or
  // temporary output next to the database.
  EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"bad.json", "good.json", "qrm2.dat"}));
}

TEST_F(QmdefsProgram, UnloadableFilesExitWithOneLineReason) {
  // A signed stream with three header texts and then a fourth text. It deciphers fine, but the
  // reader rejects it with "Invalid property value", as the cases below expect.
  core::TypedValueWriter textForInteger;
  textForInteger.WriteSignature();
  textForInteger.WriteText("v"), textForInteger.WriteText("d"), textForInteger.WriteText("");
  textForInteger.WriteText("1");
  const auto readerError = folder.WriteFile(
      "reader.dat", AsString(core::EncipherDatabaseStream(textForInteger.Bytes())));
  // 100 bytes of 'g' carry no valid signature, so decoding fails before any reading.
  const auto garbage = folder.WriteFile("garbage.dat", std::string(100, 'g'));

  struct Case {
    std::vector<std::string> arguments;
    std::string reason;
  };
  const Case cases[] = {
      {{"dump", (folder / "missing.dat").string()}, "cannot open"},
      {{"dump", garbage.string()}, "cannot decode"},
      {{"dump", readerError.string()}, "Invalid property value"},
      {{"decompile", garbage.string()}, "cannot decode"},
      {{"decompile", readerError.string()}, "Invalid property value"},
      {{"compile", (folder / "missing.json").string(), (folder / "out.dat").string()},
       "cannot read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
    const auto result = Qmdefs(c.arguments);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_THAT(result.err, StartsWith("qmdefs: "));
    EXPECT_THAT(result.err, HasSubstr(c.reason));
    // Exactly one newline means the reason is a single line.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
    EXPECT_EQ(result.out, "");
  }
  // A compile whose source cannot be read must not create its output file.
  EXPECT_FALSE(std::filesystem::exists(folder / "out.dat"));
}

// Missing operands and unknown commands exit with 2, while --help succeeds with 0.
TEST_F(QmdefsProgram, BadArgumentsExitWithTwo) {
  EXPECT_EQ(Qmdefs({}).exitCode, 2);
  EXPECT_EQ(Qmdefs({"dump"}).exitCode, 2);
  EXPECT_EQ(Qmdefs({"frobnicate", "x"}).exitCode, 2);
  EXPECT_EQ(Qmdefs({"--help"}).exitCode, 0);
}

}  // namespace
}  // namespace qm::test
