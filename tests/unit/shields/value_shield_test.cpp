// Guarded string and integer values: reading by type, the operations, the
// flags they leave.
#include <gtest/gtest.h>

#include <memory>

#include "platform/os/registry_seams.h"
#include "shields/value_shields.h"
#include "unit/shields/shields_machine.h"

namespace qm::shields {
namespace {

using os::HKEY_CURRENT_USER;
using os::HKEY_LOCAL_MACHINE;

constexpr std::string_view kKey = "Software\\Guarded";
constexpr std::string_view kKeyPath = "HKEY_CURRENT_USER\\Software\\Guarded";

// Both helpers build shields on the one key kKeyPath, so every test plants its values under kKey
// in HKEY_CURRENT_USER first.
class ValueShieldTest : public test::ShieldsMachineTest {
 protected:
  // A null default or recommended is passed as the text "N/A" with its known flag false; the
  // leading 1 is the kind that ToLine writes first for a string shield.
  static std::unique_ptr<TRegisterStringValueShield> Text(std::string_view name,
                                                           const char* defaultValue = nullptr,
                                                           const char* recommended = nullptr) {
    return std::make_unique<TRegisterStringValueShield>(
        1, std::string(kKeyPath), std::string(name), defaultValue ? defaultValue : "N/A",
        recommended ? recommended : "N/A", "d", defaultValue != nullptr, recommended != nullptr);
  }
  // A missing optional becomes 0 with its flag false, so 0 as a real default stays distinct from
  // no default; kind 2 leads ToLine's output.
  static std::unique_ptr<TRegisterIntegerValueShield> Number(std::string_view name,
                                                             std::optional<int> defaultValue = {},
                                                             std::optional<int> recommended = {}) {
    return std::make_unique<TRegisterIntegerValueShield>(
        2, std::string(kKeyPath), std::string(name), defaultValue.value_or(0),
        recommended.value_or(0), "d", defaultValue.has_value(), recommended.has_value());
  }
};

TEST_F(ValueShieldTest, ReadsOnlyTheTypesOfItsKind) {
  SetValue(HKEY_CURRENT_USER, kKey, "sz", "plain");
  SetExpandString(HKEY_CURRENT_USER, kKey, "expand", "%SystemRoot%\\x");
  SetDword(HKEY_CURRENT_USER, kKey, "dword", 30);
  SetRaw(HKEY_CURRENT_USER, kKey, "binary", os::REG_BINARY, {'a', 'b', 0});
  // Typed REG_DWORD but only two bytes long, so the integer shield must not read it as a number.
  SetRaw(HKEY_CURRENT_USER, kKey, "short dword", os::REG_DWORD, {1, 2});
  // The empty name addresses the key's unnamed default value, which a shield reads like any other
  // name.
  SetValue(HKEY_CURRENT_USER, kKey, "", "the default value");

  struct Case {
    std::string_view name;
    bool exists;
    std::string text;    // CurrentText of a string shield
    std::string number;  // CurrentText of an integer shield
  };
  // A string shield reads only REG_SZ and REG_EXPAND_SZ, the latter unexpanded; an integer shield
  // reads only a full 4-byte REG_DWORD; every other type still exists but reads as empty text or
  // 0.
  const std::vector<Case> cases = {
      {"sz", true, "plain", "0x00000000 (0)"},
      {"expand", true, "%SystemRoot%\\x", "0x00000000 (0)"},
      {"dword", true, "", "0x0000001E (30)"},
      {"binary", true, "", "0x00000000 (0)"},
      {"short dword", true, "", "0x00000000 (0)"},
      {"", true, "the default value", "0x00000000 (0)"},
      {"missing", false, "", "0x00000000 (0)"},
  };
  // Both shields are built without a default on each pass, which is why DefaultText must equal
  // CurrentText.
  for (const Case& entry : cases) {
    auto text = Text(entry.name);
    auto number = Number(entry.name);
    EXPECT_EQ(text->ValueExists(), entry.exists) << entry.name;
    EXPECT_EQ(text->Existed, entry.exists) << entry.name;
    EXPECT_EQ(text->CurrentText(), entry.text) << entry.name;
    EXPECT_EQ(number->CurrentText(), entry.number) << entry.name;
    // Without a default the value read becomes it.
    EXPECT_EQ(text->DefaultText(), entry.text) << entry.name;
    EXPECT_EQ(number->DefaultText(), entry.number) << entry.name;
  }
}

// The 32-bit pattern is shown as eight uppercase hex digits, then the same bits as signed decimal,
// so INT32_MIN is 0x80000000 (-2147483648).
TEST_F(ValueShieldTest, ShowsIntegersInHexadecimalAndSignedDecimal) {
  const std::vector<std::pair<std::int32_t, std::string>> cases = {
      {30, "0x0000001E (30)"}, {-1, "0xFFFFFFFF (-1)"}, {0, "0x00000000 (0)"},
      {INT32_MIN, "0x80000000 (-2147483648)"}};
  for (const auto& [number, text] : cases) EXPECT_EQ(IntegerValueText(number), text);
  // Stored as the unsigned DWORD 4294967295, read back as signed -1.
  SetDword(HKEY_CURRENT_USER, kKey, "all bits", 4294967295u);
  EXPECT_EQ(Number("all bits")->CurrentText(), "0xFFFFFFFF (-1)");
}

// HasChanged compares the value with LastValue and then stores it, so a second call without a new
// write reports false.
TEST_F(ValueShieldTest, ChangesAreSeenOnceAndOnlyWhileTheValueExists) {
  SetValue(HKEY_CURRENT_USER, kKey, "v", "one");
  auto shield = Text("v", "approved");
  EXPECT_EQ(shield->LastValue, "one");
  EXPECT_FALSE(shield->HasChanged());
  SetValue(HKEY_CURRENT_USER, kKey, "v", "two");
  EXPECT_TRUE(shield->HasChanged());
  EXPECT_FALSE(shield->HasChanged());
  EXPECT_EQ(shield->LastValue, "two");

  // Gone: no change, and the last value stays for when it comes back.
  DeleteValue(HKEY_CURRENT_USER, kKey, "v");
  // A missing value is never a change and does not clear LastValue, so writing "two" back
  // afterwards also reports no change.
  EXPECT_FALSE(shield->HasChanged());
  EXPECT_EQ(shield->LastValue, "two");
  EXPECT_FALSE(shield->DiffersFromDefault());
  SetValue(HKEY_CURRENT_USER, kKey, "v", "two");
  EXPECT_FALSE(shield->HasChanged());

  // Compared exactly, case included; another type reads as empty.
  SetValue(HKEY_CURRENT_USER, kKey, "v", "TWO");
  // "TWO" against "two" is a change because the comparison is case-sensitive.
  EXPECT_TRUE(shield->HasChanged());
  // A DWORD under the string shield reads as "", which differs from "TWO" and from the default
  // "approved".
  SetDword(HKEY_CURRENT_USER, kKey, "v", 2);
  EXPECT_TRUE(shield->HasChanged());
  EXPECT_EQ(shield->LastValue, "");
  EXPECT_TRUE(shield->DiffersFromDefault());
}

TEST_F(ValueShieldTest, DiffersFromDefaultAndRecommendedOnlyForAnExistingValue) {
  SetDword(HKEY_CURRENT_USER, kKey, "n", 5);
  struct Case {
    const char* what;
    std::optional<int> defaultValue, recommended;
    bool existing;
    bool differsFromDefault, differsFromRecommended;
  };
  // Recommended is compared with the current value, not the default: in "recommended equal" the
  // current 5 differs from the default 4 but matches the recommended 5.
  const std::vector<Case> cases = {
      {"no default: the current value is it", {}, {}, true, false, false},
      {"default differs", 4, {}, true, true, false},
      {"recommended differs", 5, 1, true, false, true},
      {"recommended equal", 4, 5, true, true, false},
      {"missing value", 4, 1, false, false, false},
  };
  for (const Case& entry : cases) {
    auto shield = Number(entry.existing ? "n" : "missing", entry.defaultValue, entry.recommended);
    EXPECT_EQ(shield->DiffersFromDefault(), entry.differsFromDefault) << entry.what;
    EXPECT_EQ(shield->DiffersFromRecommended(), entry.differsFromRecommended) << entry.what;
  }
}

// Restore writes each shield's default with its kind's type and sets SelfWritten, so the shield's
// own write is not reported as a change.
TEST_F(ValueShieldTest, RestoreWritesTheDefaultAndMarksItsOwnWrite) {
  SetValue(HKEY_CURRENT_USER, kKey, "v", "hijacked");
  SetDword(HKEY_CURRENT_USER, kKey, "n", 7);
  auto text = Text("v", "about:blank");
  auto number = Number("n", -1);

  text->Restore();
  number->Restore();
  EXPECT_EQ(Query(HKEY_CURRENT_USER, kKey, "v").Data, "about:blank");
  EXPECT_EQ(Query(HKEY_CURRENT_USER, kKey, "v").Type, os::REG_SZ);
  // -1 written as a DWORD is the four bytes 0xFF.
  EXPECT_EQ(Query(HKEY_CURRENT_USER, kKey, "n").Data, std::string(4, '\xFF'));
  EXPECT_EQ(Query(HKEY_CURRENT_USER, kKey, "n").Type, os::REG_DWORD);
  EXPECT_TRUE(text->SelfWritten);
  EXPECT_TRUE(number->SelfWritten);
  EXPECT_FALSE(text->HasChanged());

  // An expandable string stays one: its meaning must not change.
  SetExpandString(HKEY_CURRENT_USER, kKey, "path", "C:\\evil");
  // The existing REG_EXPAND_SZ type is kept on restore instead of being replaced by REG_SZ.
  auto path = Text("path", "%SystemRoot%\\System32\\drivers\\etc");
  path->Restore();
  EXPECT_EQ(Query(HKEY_CURRENT_USER, kKey, "path").Type, os::REG_EXPAND_SZ);
  EXPECT_EQ(Query(HKEY_CURRENT_USER, kKey, "path").Data, "%SystemRoot%\\System32\\drivers\\etc");
}

// With the key gone, Restore creates nothing and leaves SelfWritten false, yet LastValue takes the
// default, so no change follows.
TEST_F(ValueShieldTest, RestoreOnADeletedKeyWritesNothingAndRaisesNoChange) {
  SetValue(HKEY_CURRENT_USER, kKey, "v", "changed");
  auto shield = Text("v", "approved");
  ASSERT_EQ(os::RegDeleteKeyA(HKEY_CURRENT_USER, kKey), os::ERROR_SUCCESS);
  shield->Restore();
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kKey));
  EXPECT_FALSE(shield->SelfWritten);
  EXPECT_EQ(shield->LastValue, "approved");
  EXPECT_FALSE(shield->HasChanged());
  EXPECT_FALSE(shield->ValueExists());
}

// A denied key behaves like a missing value: nothing reads, and Restore and DeleteValue neither
// throw nor alter the stored value.
TEST_F(ValueShieldTest, AKeyThatDeniesAccessReadsAsMissing) {
  SetValue(HKEY_CURRENT_USER, kKey, "v", "value");
  os::SetRegistryKeyDenied(HKEY_CURRENT_USER, u"Software\\Guarded", true);
  auto shield = Text("v", "approved");
  EXPECT_FALSE(shield->ValueExists());
  EXPECT_EQ(shield->CurrentText(), "");
  EXPECT_FALSE(shield->HasChanged());
  EXPECT_NO_THROW(shield->Restore());
  EXPECT_NO_THROW(shield->DeleteValue());
  os::SetRegistryKeyDenied(HKEY_CURRENT_USER, u"Software\\Guarded", false);
  EXPECT_EQ(Query(HKEY_CURRENT_USER, kKey, "v").Data, "value");
}

// Unlike a missing key, a write that fails throws TShieldWriteError and leaves SelfWritten and
// LastValue as they were.
TEST_F(ValueShieldTest, AFailedWriteThrowsAndLeavesTheFlags) {
  SetValue(HKEY_CURRENT_USER, kKey, "v", "hijacked");
  auto shield = Text("v", "approved");
  BreakUserHiveWrites();
  EXPECT_THROW(shield->Restore(), TShieldWriteError);
  EXPECT_FALSE(shield->SelfWritten);
  EXPECT_EQ(shield->LastValue, "hijacked");
  EXPECT_THROW(shield->DeleteValue(), TShieldWriteError);
  EXPECT_EQ(Query(HKEY_CURRENT_USER, kKey, "v").Data, "hijacked");
}

TEST_F(ValueShieldTest, KeepNewAndSetRecommendedMoveTheDefault) {
  SetValue(HKEY_CURRENT_USER, kKey, "v", "new");
  auto shield = Text("v", "old", "recommended");
  // TakeNewValue records "new"; KeepNew adopts that recorded value as default and last value, not
  // the "newer" written afterwards, and writes nothing.
  shield->TakeNewValue();
  SetValue(HKEY_CURRENT_USER, kKey, "v", "newer");
  shield->KeepNew();
  // The value the alert showed, not the one there now.
  EXPECT_EQ(shield->DefaultValue, "new");
  EXPECT_EQ(shield->LastValue, "new");
  EXPECT_FALSE(shield->SelfWritten);

  // SetRecommended both writes the recommended text and makes it the default.
  shield->SetRecommended();
  EXPECT_EQ(shield->DefaultValue, "recommended");
  EXPECT_EQ(Query(HKEY_CURRENT_USER, kKey, "v").Data, "recommended");
  EXPECT_TRUE(shield->SelfWritten);
  EXPECT_FALSE(shield->DiffersFromRecommended());

  // SetDefaultValue changes only DefaultValue, not the registry or LastValue.
  shield->SetDefaultValue("mine");
  EXPECT_EQ(shield->DefaultValue, "mine");
  EXPECT_EQ(shield->LastValue, "recommended");
  EXPECT_EQ(Query(HKEY_CURRENT_USER, kKey, "v").Data, "recommended");
}

TEST_F(ValueShieldTest, DeleteValueRemovesOnlyTheValue) {
  SetValue(HKEY_CURRENT_USER, kKey, "v", "x");
  SetValue(HKEY_CURRENT_USER, kKey, "other", "y");
  auto shield = Text("v");
  shield->DeleteValue();
  EXPECT_FALSE(Query(HKEY_CURRENT_USER, kKey, "v").Exists);
  EXPECT_TRUE(Query(HKEY_CURRENT_USER, kKey, "other").Exists);
  // Existed stays true after the deletion.
  EXPECT_TRUE(shield->Existed);
  EXPECT_FALSE(shield->SelfWritten);
  // Deleting an already missing value does not throw.
  EXPECT_NO_THROW(shield->DeleteValue());
}

// ToLine writes kind, recommended-known flag, key path, value name, default, recommended or "N/A",
// and the last text, joined by the given separator.
TEST_F(ValueShieldTest, ToLineWritesTheDefaultAlwaysAndTheRecommendedWhenKnown) {
  SetValue(HKEY_CURRENT_USER, kKey, "", "current");
  SetDword(HKEY_CURRENT_USER, kKey, "n", 4294967295u);
  // Without a default, the current value "current" is written in its place.
  EXPECT_EQ(Text("")->ToLine("|"), "1|0|HKEY_CURRENT_USER\\Software\\Guarded||current|N/A|d");
  // The integer default is written in signed decimal, so 4294967295 appears as -1.
  EXPECT_EQ(Number("n", {}, 1)->ToLine("|"), "2|1|HKEY_CURRENT_USER\\Software\\Guarded|n|-1|1|d");
}

}  // namespace
}  // namespace qm::shields
