/*
 * Tests how registry records are read into patterns and how registry hits present themselves.
 * TRegistryPattern::FromRecord splits a record's pattern according to its kind (RK, RV, RD or
 * LSPStr) into shape, root key, key path, value name and data, and the pattern keeps a pointer to
 * the record. CanMatch, RegistryQueryName and ActivityText are then checked on the result. The
 * TRegistryHit tests go through every constructor shape, each text a hit gives, and how IsSameHit
 * compares two hits.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "core/database.h"
#include "support/database_builder.h"
#include "core/hit_kinds.h"
#include "platform/os/registry.h"
#include "scanners/registry/registry_hit.h"
#include "scanners/registry/registry_pattern.h"

namespace qm::scanners {
namespace {

// Every record gets id 7-2, which the hit texts show. A pattern points at its record, so the
// record must outlive the pattern.
core::TDbRecord Record(std::string_view kind, std::string_view pattern) {
  return test::MakeRecord({.Id = "7-2", .Kind = kind, .Pattern = pattern});
}

TEST(RegistryPatternTest, SplitsEveryRecordFormat) {
  struct Case {
    const char* name;
    std::string kind;
    std::string pattern;
    TRegistryShape shape;
    os::HKEY root;
    std::string keyPath;
    std::string valueName;
    std::string valueData;
  };
  using enum TRegistryShape;
  // Key paths lose the escape before a backslash or a "|" but keep "\*". RV splits name from data
  // at the first unescaped "=", so "a=b=c" gives name a and data b=c, and an escaped "=" stays in
  // the name, backslash included. RD splits at bars, so an "=" belongs to the name, and it stays a
  // data test even with empty or missing data, while RV with empty data tests only the value. An
  // unknown root gives root 0 and still splits the path.
  const Case cases[] = {
      {"key", "RK", "HKLM\\Software\\Bad", rsKey, os::HKEY_LOCAL_MACHINE, "Software\\Bad", "", ""},
      {"long root name in any case", "RK", "hkey_current_user\\Software\\Bad", rsKey,
       os::HKEY_CURRENT_USER, "Software\\Bad", "", ""},
      {"escaped backslash and bar unescaped, star kept", "RK", "HKCR\\a\\\\b\\|c\\*d", rsKey,
       os::HKEY_CLASSES_ROOT, "a\\b|c\\*d", "", ""},
      {"value", "RV", "HKCU\\Software\\Run|Bad", rsValue, os::HKEY_CURRENT_USER, "Software\\Run",
       "Bad", ""},
      {"value and data", "RV", "HKCU\\Software\\Bad|Path=C:\\Bad\\u.exe", rsValueData,
       os::HKEY_CURRENT_USER, "Software\\Bad", "Path", "C:\\Bad\\u.exe"},
      {"RV with an empty data part tests the value", "RV", "HKCU\\Software\\Bad|Path=", rsValue,
       os::HKEY_CURRENT_USER, "Software\\Bad", "Path", ""},
      {"RV splits at the first equals sign", "RV", "HKCU\\k|a=b=c", rsValueData,
       os::HKEY_CURRENT_USER, "k", "a", "b=c"},
      {"escaped equals sign is part of the name", "RV", "HKCU\\k|a\\=b=c", rsValueData,
       os::HKEY_CURRENT_USER, "k", "a\\=b", "c"},
      {"escaped bar is part of the key path", "RV", "HKCU\\k\\|x|name", rsValue,
       os::HKEY_CURRENT_USER, "k|x", "name", ""},
      {"RV without bar tests the default value", "RV", "HKLM\\Software\\Bad", rsValue,
       os::HKEY_LOCAL_MACHINE, "Software\\Bad", "", ""},
      {"RD", "RD", "HKCU\\Software\\Bad|Path|C:\\Bad\\u.exe", rsValueData, os::HKEY_CURRENT_USER,
       "Software\\Bad", "Path", "C:\\Bad\\u.exe"},
      {"RD keeps an equals sign in the name", "RD", "HKCU\\k|a=b|c", rsValueData,
       os::HKEY_CURRENT_USER, "k", "a=b", "c"},
      {"RD with an empty data part still tests the data", "RD", "HKCU\\k|a|", rsValueData,
       os::HKEY_CURRENT_USER, "k", "a", ""},
      {"RD without second bar", "RD", "HKCU\\k|a", rsValueData, os::HKEY_CURRENT_USER, "k", "a",
       ""},
      {"unknown root", "RK", "HKXX\\Software", rsKey, 0, "Software", "", ""},
      {"HKU is not a root name", "RK", "HKU\\S-1-5-18", rsKey, 0, "S-1-5-18", "", ""},
      {"root name alone", "RK", "HKLM", rsKey, os::HKEY_LOCAL_MACHINE, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const core::TDbRecord record = Record(c.kind, c.pattern);
    const auto pattern = TRegistryPattern::FromRecord(record);
    ASSERT_NE(pattern, nullptr);
    EXPECT_EQ(pattern->Record, &record);
    EXPECT_EQ(pattern->Shape, c.shape);
    EXPECT_EQ(pattern->RootKey, c.root);
    EXPECT_EQ(pattern->KeyPath, c.keyPath);
    EXPECT_EQ(pattern->ValueName, c.valueName);
    EXPECT_EQ(pattern->ValueData, c.valueData);
  }
}

// The LSPStr kind is accepted in any case and keeps the whole pattern in LspText, but such a
// pattern can never match as a registry key. The other kinds are case-sensitive, so "rk" and "Rv"
// give null just like unknown kinds.
TEST(RegistryPatternTest, TakesLspStringInAnyCaseAndNoOtherKind) {
  for (const char* kind : {"LSPStr", "LSPSTR", "lspstr"}) {
    const core::TDbRecord record = Record(kind, "*badlsp.dll*");
    const auto pattern = TRegistryPattern::FromRecord(record);
    ASSERT_NE(pattern, nullptr) << kind;
    EXPECT_EQ(pattern->Shape, TRegistryShape::rsLspString);
    EXPECT_EQ(pattern->LspText, "*badlsp.dll*");
    EXPECT_FALSE(pattern->CanMatch());
  }
  for (const char* kind : {"rk", "Rv", "FN", "H", ""}) {
    EXPECT_EQ(TRegistryPattern::FromRecord(Record(kind, "HKLM\\Software")), nullptr) << kind;
  }
}

// A key path made only of backslashes counts as empty and cannot match, while an escaped backslash
// followed by a name can; an unknown root never can.
TEST(RegistryPatternTest, OnlyAKnownRootWithAKeyBelowItCanMatch) {
  const struct {
    const char* pattern;
    bool canMatch;
  } cases[] = {
      {"HKLM\\Software", true},   {"HKLM", false},        {"HKLM\\", false},
      {"HKLM\\\\\\\\", false},    {"HKXX\\Software", false}, {"HKLM\\\\\\x", true},
  };
  for (const auto& c : cases) {
    const core::TDbRecord record = Record("RK", c.pattern);
    EXPECT_EQ(TRegistryPattern::FromRecord(record)->CanMatch(), c.canMatch) << c.pattern;
  }
}

// The name used for the registry query: "(Default)" in any case becomes the empty default name. An
// escaped backslash, "\*" and "\|" lose their escape, while "\=", a backslash before any other
// character and a trailing backslash stay as they are.
TEST(RegistryPatternTest, QueryNameUnescapesAndMapsDefault) {
  const struct {
    const char* name;
    const char* query;
  } cases[] = {
      {"", ""},
      {"(Default)", ""},
      {"(DEFAULT)", ""},
      {"C:\\\\Bad\\\\x.dll", "C:\\Bad\\x.dll"},
      {"C:\\Bad\\x.dll", "C:\\Bad\\x.dll"},
      {"a\\*b", "a*b"},
      {"a\\|b", "a|b"},
      {"a\\=b", "a\\=b"},
      {"trailing\\", "trailing\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(RegistryQueryName(c.name), c.query) << c.name;
}

// The root is spelled out in full and the name is joined with a backslash without unescaping, so
// "Bad\*" keeps its backslash.
TEST(RegistryPatternTest, ActivityTextIsRootPathAndNameAsStored) {
  const core::TDbRecord record = Record("RV", "HKCU\\Software\\Run|Bad\\*");
  EXPECT_EQ(TRegistryPattern::FromRecord(record)->ActivityText(),
            "HKEY_CURRENT_USER\\Software\\Run\\Bad\\*");
}

// ---- Hits --------------------------------------------------------------------

TEST(RegistryHitTest, EveryTextOfEveryShape) {
  // One RK record with no pattern serves every hit; only its id 7-2 shows in the texts below.
  const core::TDbRecord record = Record("RK", "");
  struct Case {
    const char* name;
    TRegistryHit hit;
    std::int32_t kind;
    const char* caption;
    const char* identity;
    const char* description;
    const char* hint;
    const char* log;
  };
  // The constructor's arguments decide the shape: path and root for a key; name, path and root for
  // a value; type, data, name, path and root for a value with data; kLspEntry added for a
  // catalogue entry. Log text uses short root names, HKUS for HKEY_USERS, and adds the type name
  // when data is present. An empty name shows as (Default) except in the identity key, which then
  // ends in a backslash, and an unknown root prints as eight hex digits.
  Case cases[] = {
      {"key", TRegistryHit(&record, "Software\\Bad", os::HKEY_LOCAL_MACHINE),
       core::kRegistryKeyHitKind, "Registry Key", "7-2|HKEY_LOCAL_MACHINE\\Software\\Bad",
       "HKEY_LOCAL_MACHINE\\Software\\Bad",
       "Registry Entry:\r\n\r\n   Key Name:   HKEY_LOCAL_MACHINE\\Software\\Bad", "HKLM\\Software\\Bad"},
      {"value", TRegistryHit(&record, "Bad", "Software\\Run", os::HKEY_CURRENT_USER),
       core::kRegistryValueHitKind, "Registry Value", "7-2|HKEY_CURRENT_USER\\Software\\Run\\Bad",
       "HKEY_CURRENT_USER\\Software\\Run:Bad",
       "Registry Entry:\r\n\r\n   Key Name:   HKEY_CURRENT_USER\\Software\\Run\r\n   Value Name: Bad",
       "HKCU\\Software\\Run:Bad"},
      {"default value", TRegistryHit(&record, "", "Software\\Run", os::HKEY_CURRENT_USER),
       core::kRegistryValueHitKind, "Registry Value", "7-2|HKEY_CURRENT_USER\\Software\\Run\\",
       "HKEY_CURRENT_USER\\Software\\Run:(Default)",
       "Registry Entry:\r\n\r\n   Key Name:   HKEY_CURRENT_USER\\Software\\Run\r\n   Value Name: "
       "(Default)",
       "HKCU\\Software\\Run:(Default)"},
      {"value with data",
       TRegistryHit(&record, os::REG_EXPAND_SZ, "c:\\bad\\U.EXE", "Path", "Software\\Bad",
                    os::HKEY_USERS),
       core::kRegistryValueHitKind, "Registry Value", "7-2|HKEY_USERS\\Software\\Bad\\Path",
       "HKEY_USERS\\Software\\Bad:Path:c:\\bad\\U.EXE",
       "Registry Entry:\r\n\r\n   Key Name:   HKEY_USERS\\Software\\Bad\r\n   Value Name: "
       "Path\r\n   Data: c:\\bad\\U.EXE",
       "HKUS\\Software\\Bad:Path:REG_EXPAND_SZ:c:\\bad\\U.EXE"},
      {"catalogue entry", TRegistryHit(&record, "SYSTEM\\x\\000000000001", os::HKEY_LOCAL_MACHINE,
                                       kLspEntry),
       core::kRegistryKeyHitKind, "Registry Key", "7-2|HKEY_LOCAL_MACHINE\\SYSTEM\\x\\000000000001",
       "HKEY_LOCAL_MACHINE\\SYSTEM\\x\\000000000001",
       "Registry Entry:\r\n\r\n   Key Name:   HKEY_LOCAL_MACHINE\\SYSTEM\\x\\000000000001",
       "HKLM\\SYSTEM\\x\\000000000001"},
      {"unknown root", TRegistryHit(&record, "x", 0x1234), core::kRegistryKeyHitKind,
       "Registry Key", "7-2|0x00001234\\x", "0x00001234\\x",
       "Registry Entry:\r\n\r\n   Key Name:   0x00001234\\x", "0x00001234\\x"},
  };
  // Description and report text are the same for every shape, only the catalogue entry is flagged
  // as an LSP entry, and every shape falls in the Registry category.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.hit.HitKind, c.kind);
    EXPECT_EQ(c.hit.GetKindCaption(), c.caption);
    EXPECT_EQ(c.hit.GetIdentityKey(), c.identity);
    EXPECT_EQ(c.hit.GetDescription(), c.description);
    EXPECT_EQ(c.hit.GetReportText(), c.description);
    EXPECT_EQ(c.hit.GetHintText(), c.hint);
    EXPECT_EQ(c.hit.GetLogText(), c.log);
    EXPECT_EQ(c.hit.IsLspEntry, std::string(c.name) == "catalogue entry");
    EXPECT_EQ(core::CategoryOfHitKind(c.hit.HitKind), core::TCategory::Registry);
  }
}

// Hits made from different records still compare equal, but name, path and root are compared
// exactly, case included, and a value with data never equals one without. A key made as a
// catalogue entry still equals the plain key.
TEST(RegistryHitTest, SameHitComparesShapeRootPathAndNameExactly) {
  const core::TDbRecord record = Record("RK", "");
  const core::TDbRecord other = Record("RV", "");
  const TRegistryHit value(&record, "Bad", "Software\\Run", os::HKEY_CURRENT_USER);
  EXPECT_TRUE(value.IsSameHit(TRegistryHit(&other, "Bad", "Software\\Run", os::HKEY_CURRENT_USER)));
  EXPECT_FALSE(value.IsSameHit(
      TRegistryHit(&record, os::REG_SZ, "", "Bad", "Software\\Run", os::HKEY_CURRENT_USER)));
  EXPECT_FALSE(value.IsSameHit(TRegistryHit(&record, "bad", "Software\\Run", os::HKEY_CURRENT_USER)));
  EXPECT_FALSE(value.IsSameHit(TRegistryHit(&record, "Bad", "Software\\RUN", os::HKEY_CURRENT_USER)));
  EXPECT_FALSE(value.IsSameHit(TRegistryHit(&record, "Bad", "Software\\Run", os::HKEY_USERS)));
  // Where the path ends and the name begins matters.
  EXPECT_FALSE(value.IsSameHit(TRegistryHit(&record, "ad", "Software\\RunB", os::HKEY_CURRENT_USER)));
  const TRegistryHit key(&record, "Software\\Run", os::HKEY_CURRENT_USER);
  EXPECT_FALSE(key.IsSameHit(value));
  EXPECT_TRUE(key.IsSameHit(TRegistryHit(&record, "Software\\Run", os::HKEY_CURRENT_USER, kLspEntry)));
}

}  // namespace
}  // namespace qm::scanners
