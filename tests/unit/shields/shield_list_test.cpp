// The shield list and its file.
#include <gtest/gtest.h>

#include <random>

#include "shields/shield_line.h"
#include "shields/shield_list.h"
#include "shields/shields_file.h"
#include "shields/value_shields.h"
#include "unit/shields/shields_machine.h"

namespace qm::shields {
namespace {

using os::HKEY_CURRENT_USER;
using os::HKEY_LOCAL_MACHINE;

// The base fixture supplies the registry that SetValue and SetDword write to, and the temp folder.
// file_ is the shields file placed in that folder.
class ShieldListTest : public test::ShieldsMachineTest {
 protected:
  void SetUp() override {
    ShieldsMachineTest::SetUp();
    file_ = InTemp("shields.dat");
  }
  // WriteShieldsFile reports failure through `error`, which is appended to the failure message.
  void WriteLines(std::string_view text) {
    std::string error;
    EXPECT_TRUE(WriteShieldsFile(file_, text, error)) << error;
  }

  std::string file_;
};

// Seven lines go in and three come out. The garbage line, the kind-2 line, the empty line and the
// integer line with the non-number default "ten" are dropped, and the survivors take indices 0 to
// 2 in file order.
TEST_F(ShieldListTest, LoadsEveryGoodLineAndDropsTheGarbled) {
  SetDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\X", "Flag", 0);
  SetValue(HKEY_CURRENT_USER, "SOFTWARE\\Y", "", "default value");
  WriteLines(
      "1|0|HKEY_CURRENT_USER\\SOFTWARE\\Y|@|N/A|N/A|the default value\r\n"
      "garbage\r\n"
      "2|2|HKEY_CURRENT_USER\\SOFTWARE\\Y|Z|a|b|kind 2\r\n"
      "7|1|HKEY_LOCAL_MACHINE\\SOFTWARE\\X|Flag|N/A|1|Some text\r\n"
      "\r\n"
      "8|1|HKEY_LOCAL_MACHINE\\SOFTWARE\\X|Flag|ten|1|not a number\r\n"
      "9|0|HKEY_CURRENT_USER\\SOFTWARE\\Y|Missing|approved|N/A|last, no line end");
  const TShieldList list(file_);
  EXPECT_EQ(list.FileName(), file_);
  ASSERT_EQ(list.Count(), 3);

  // With the default given as N/A, DefaultValue is filled from the registry value set above.
  // HasDefault stays false to record that the file gave none.
  const auto* byName = dynamic_cast<TRegisterStringValueShield*>(list.Items(0));
  ASSERT_NE(byName, nullptr);
  EXPECT_EQ(byName->ValueName, "");
  EXPECT_EQ(byName->DefaultValue, "default value");
  EXPECT_FALSE(byName->HasDefault);

  // An integer shield without default: the current value becomes it.
  const auto* flag = dynamic_cast<TRegisterIntegerValueShield*>(list.Items(1));
  ASSERT_NE(flag, nullptr);
  EXPECT_EQ(flag->Id, 7);
  EXPECT_EQ(flag->Kind, kIntegerShield);
  EXPECT_FALSE(flag->HasDefault);
  EXPECT_EQ(flag->DefaultValue, 0);
  EXPECT_TRUE(flag->HasRecommended);
  EXPECT_EQ(flag->RecommendedValue, 1);
  EXPECT_TRUE(flag->Enabled);
  // Existed is true because the DWORD was present when the line was parsed.
  EXPECT_TRUE(flag->Existed);

  EXPECT_EQ(list.Items(2)->Description, "last, no line end");
  // The "Missing" value is absent from the registry, so Existed is false even though the file
  // gives a default.
  EXPECT_FALSE(list.Items(2)->Existed);
  // Items returns nullptr past either end instead of failing.
  EXPECT_EQ(list.Items(3), nullptr);
  EXPECT_EQ(list.Items(-1), nullptr);
}

// Save writes every default, taking current values where the file said N/A. So each loaded-back
// shield has HasDefault set.
TEST_F(ShieldListTest, WhatItSavesLoadsBackWithEveryDefaultGiven) {
  SetValue(HKEY_CURRENT_USER, "SOFTWARE\\Y", "", "current");
  // 4294967295 as a DWORD is saved as "-1", matching the signed range integer shields accept.
  SetDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\X", "Flag", 4294967295u);
  TShieldList list;
  // This line has eight fields; the trailing "b" is ignored and the description is "a".
  list.ParseLine("3|0|HKEY_CURRENT_USER\\SOFTWARE\\Y|@|N/A|about:blank|a|b");
  list.ParseLine("4|1|HKEY_LOCAL_MACHINE\\SOFTWARE\\X|Flag|N/A|N/A|flag");
  // The recommended value holds a raw CR LF, saved as %0D%0A. The description is "100%", and the
  // final empty field is an extra one that gets dropped.
  list.ParseLine("5|0|HKEY_CURRENT_USER\\SOFTWARE\\Y|Pipe|x|y\r\nz|100%|");
  ASSERT_EQ(list.Count(), 3);
  ASSERT_TRUE(list.SaveToFile(file_));
  // Every saved line, the last one too, ends in CR LF.
  EXPECT_EQ(ReadShieldsFile(file_),
            "3|0|HKEY_CURRENT_USER\\SOFTWARE\\Y||current|about:blank|a\r\n"
            "4|1|HKEY_LOCAL_MACHINE\\SOFTWARE\\X|Flag|-1|N/A|flag\r\n"
            "5|0|HKEY_CURRENT_USER\\SOFTWARE\\Y|Pipe|x|y%0D%0Az|100%\r\n");

  const TShieldList loaded(file_);
  ASSERT_EQ(loaded.Count(), list.Count());
  for (int i = 0; i < list.Count(); ++i) {
    EXPECT_EQ(loaded.Items(i)->ToLine("|"), list.Items(i)->ToLine("|")) << i;
    EXPECT_TRUE(loaded.Items(i)->HasDefault) << i;
    EXPECT_EQ(loaded.Items(i)->HasRecommended, list.Items(i)->HasRecommended) << i;
  }
  EXPECT_EQ(dynamic_cast<TRegisterStringValueShield*>(loaded.Items(2))->RecommendedValue,
            "y\r\nz");
}

// A list that loaded no shields reports success from Save and SaveToFile but writes nothing. The
// old file stays byte for byte the same, and no new file appears.
TEST_F(ShieldListTest, AnEmptyListIsNeverWritten) {
  WriteLines("garbage only\r\n");
  const std::string before = test::ReadFileBytes(temp_ / "shields.dat");
  const TShieldList list(file_);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_TRUE(list.Save());
  EXPECT_TRUE(list.SaveToFile(file_));
  EXPECT_EQ(test::ReadFileBytes(temp_ / "shields.dat"), before);
  EXPECT_TRUE(TShieldList().SaveToFile(InTemp("none.dat")));
  EXPECT_FALSE(std::filesystem::exists(temp_ / "none.dat"));
}

// A list built with ParseLine has no file name, so Save succeeds without writing anywhere. A
// loaded list remembers its file and rewrites it with the new default.
TEST_F(ShieldListTest, SaveWritesOnlyAListThatCameFromAFile) {
  TShieldList fresh;
  fresh.ParseLine("1|0|HKEY_CURRENT_USER\\SOFTWARE\\Y|V|a|N/A|d");
  EXPECT_TRUE(fresh.Save());
  EXPECT_TRUE(fresh.FileName().empty());

  WriteLines("1|0|HKEY_CURRENT_USER\\SOFTWARE\\Y|V|a|N/A|d\r\n");
  TShieldList loaded(file_);
  dynamic_cast<TRegisterStringValueShield*>(loaded.Items(0))->SetDefaultValue("b");
  EXPECT_TRUE(loaded.Save());
  EXPECT_EQ(ReadShieldsFile(file_), "1|0|HKEY_CURRENT_USER\\SOFTWARE\\Y|V|b|N/A|d\r\n");
  // A failed save leaves the old file and says so.
  EXPECT_FALSE(loaded.SaveToFile(InTemp("no folder\\shields.dat")));
}

// Random bytes and an empty file give no shields but keep the file name. A 10 MiB file is refused
// outright and, like a missing file, leaves the name empty.
TEST_F(ShieldListTest, AFileItCannotUseLeavesTheListEmpty) {
  std::mt19937 random(7);
  std::string noise(4096, '\0');
  // The fixed seed makes the noise the same on every run.
  for (char& c : noise) c = static_cast<char>(random());
  struct Case {
    const char* what;
    std::string bytes;  // written as they are, not enciphered
    bool fileNameKept;
  };
  const std::vector<Case> cases = {
      {"random bytes", noise, true},
      {"empty file", "", true},
      {"larger than any shields file", std::string(10 << 20, 'x'), false},
  };
  for (const Case& entry : cases) {
    // Each case overwrites the same file before loading it.
    temp_.WriteFile("bad.dat", entry.bytes);
    const TShieldList list(InTemp("bad.dat"));
    EXPECT_EQ(list.Count(), 0) << entry.what;
    EXPECT_EQ(list.FileName().empty(), !entry.fileNameKept) << entry.what;
  }
  const TShieldList missing(InTemp("missing.dat"));
  EXPECT_EQ(missing.Count(), 0);
  EXPECT_TRUE(missing.FileName().empty());

  // Loading again over a list that holds shields: a failure changes nothing.
  WriteLines("1|0|HKEY_CURRENT_USER\\SOFTWARE\\Y|V|a|N/A|d\r\n");
  TShieldList list(file_);
  // Unlike the constructor, LoadFromFile throws on a missing file. The shields and file name
  // already held stay as they were.
  EXPECT_THROW(list.LoadFromFile(InTemp("missing.dat")), TShieldsFileError);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.FileName(), file_);
}

// Matching of key path and name is case-sensitive. When two shields share both, the first in list
// order is found.
TEST_F(ShieldListTest, FindComparesKeyPathAndNameExactly) {
  TShieldList list;
  list.ParseLine("1|0|HKEY_CURRENT_USER\\SOFTWARE\\Y|V|a|N/A|first");
  list.ParseLine("2|0|HKEY_CURRENT_USER\\SOFTWARE\\Y|V|a|N/A|second");
  list.ParseLine("3|0|HKEY_CURRENT_USER\\SOFTWARE\\Y|@|a|N/A|default");
  EXPECT_EQ(list.Find("HKEY_CURRENT_USER\\SOFTWARE\\Y", "V")->Description, "first");
  EXPECT_EQ(list.Find("HKEY_CURRENT_USER\\SOFTWARE\\Y", "")->Description, "default");
  EXPECT_EQ(list.Find("HKEY_CURRENT_USER\\Software\\Y", "V"), nullptr);
  EXPECT_EQ(list.Find("HKEY_CURRENT_USER\\SOFTWARE\\Y", "v"), nullptr);
  EXPECT_EQ(list.IndexOf(list.Items(1)), 1);
  // Adding a null pointer is ignored, so the count stays at 3.
  list.Add(nullptr);
  EXPECT_EQ(list.Count(), 3);
}

}  // namespace
}  // namespace qm::shields
