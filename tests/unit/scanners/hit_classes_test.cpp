/*
 * Checks how file, process and base hits describe themselves and decide whether two hits are the
 * same. Each test builds a record by Id, makes hits that point at it, and compares kind, caption,
 * description, hint, identity key and report text against fixed strings. The same-hit tests pair
 * one hit with candidates that each differ in one property. File names with characters beyond the
 * code page show as UTF-8 behind a "=?utf8?" prefix in descriptions, and as hex escapes in
 * reports.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/data_hit.h"
#include "core/database.h"
#include "core/hit_kinds.h"
#include "platform/base/code_page.h"
#include "platform/base/wide_paths.h"
#include "scanners/files/file_hit.h"
#include "scanners/processes/process_hit.h"
#include "support/database_builder.h"
#include "unit/core/fake_scanner.h"

namespace qm::scanners {
namespace {

// Only the Id is set; the hits keep a pointer to the record, so each test keeps it alive as long
// as its hits.
core::TDbRecord MakeRecord(std::string_view id) {
  return test::MakeRecord({.Id = id});
}

TEST(FileHitTest, DescribesTheFullPathInEachForm) {
  const core::TDbRecord record = MakeRecord("12-3");
  struct Case {
    std::u16string folder;
    std::u16string name;
    bool isFolder;
    std::int32_t kind;
    const char* caption;
    std::string description;  // also the details and the hint
    std::string identity;
    std::string report;
  };
  // Folder and name are joined with one backslash, so "C:" and "Bad Folder" give "C:\Bad Folder".
  // In reports each character beyond the code page becomes its code unit as four hex digits in
  // angle brackets: U+00E4 gives "<00E4>", and the control character U+0001 gives "<0001>".
  const Case cases[] = {
      {u"C:\\windows", u"bad.exe", false, core::kFileHitKind, "File", "C:\\windows\\bad.exe",
       "12-3|C:\\windows\\bad.exe", "C:\\windows\\bad.exe"},
      {u"C:", u"Bad Folder", true, core::kFolderHitKind, "Folder", "C:\\Bad Folder",
       "12-3|C:\\Bad Folder", "C:\\Bad Folder"},
      {u"C:\\Dokumente", u"b\u00e4d.exe", false, core::kFileHitKind, "File",
       "=?utf8?C:\\Dokumente\\b\xc3\xa4"
       "d.exe",
       "12-3|=?utf8?C:\\Dokumente\\b\xc3\xa4"
       "d.exe",
       "C:\\Dokumente\\b<00E4>d.exe"},
      {u"C:\\\u4e2d", u"x\u0001.dll", false, core::kFileHitKind, "File",
       "=?utf8?C:\\\xe4\xb8\xad\\x\x01.dll", "12-3|=?utf8?C:\\\xe4\xb8\xad\\x\x01.dll",
       "C:\\<4E2D>\\x<0001>.dll"},
  };
  for (const Case& c : cases) {
    // The fifth argument is the self-registering flag, false here; the same-hit test shows it
    // decides sameness.
    const TFileHit hit(&record, c.folder, c.name, c.isFolder, false);
    SCOPED_TRACE(c.report);
    EXPECT_EQ(hit.HitKind, c.kind);
    EXPECT_EQ(hit.GetKindCaption(), c.caption);
    EXPECT_EQ(hit.Details, c.description);
    EXPECT_EQ(hit.GetDescription(), c.description);
    EXPECT_EQ(hit.GetHintText(), c.description);
    EXPECT_EQ(hit.GetIdentityKey(), c.identity);
    EXPECT_EQ(hit.GetReportText(), c.report);
    // A newly made file hit is removable, and starts neither hidden, excluded nor selected.
    EXPECT_TRUE(hit.IsRemovable());
    EXPECT_FALSE(hit.Hidden);
    EXPECT_FALSE(hit.Excluded);
    EXPECT_FALSE(hit.Selected);
  }
}

TEST(FileHitTest, IsTheSameHitAsAnEqualEntryInAnyCase) {
  const core::TDbRecord record = MakeRecord("1-1");
  const core::TDbRecord other = MakeRecord("2-1");
  // Reference hit: a self-registering file; every candidate below changes one property.
  const TFileHit hit(&record, u"C:\\Windows", u"Bad.exe", false, true);
  struct Case {
    const char* name;
    std::unique_ptr<core::TDataHit> candidate;
    bool same;
  };
  // Only the first case is the same hit: record and letter case are ignored, while folder, name,
  // folder flag, self-registering flag and hit type must all match.
  Case cases[] = {
      {"itself in another case, from another record",
       std::make_unique<TFileHit>(&other, u"c:\\WINDOWS", u"bad.EXE", false, true), true},
      {"another folder", std::make_unique<TFileHit>(&record, u"C:\\Temp", u"Bad.exe", false, true),
       false},
      {"another name",
       std::make_unique<TFileHit>(&record, u"C:\\Windows", u"Bad2.exe", false, true), false},
      {"a folder", std::make_unique<TFileHit>(&record, u"C:\\Windows", u"Bad.exe", true, true),
       false},
      {"not self-registering",
       std::make_unique<TFileHit>(&record, u"C:\\Windows", u"Bad.exe", false, false), false},
      {"a process",
       std::make_unique<TProcessHit>(&record, std::vector<std::string>{}, "C:\\Windows\\Bad.exe",
                                     4),
       false},
  };
  for (const Case& c : cases) {
    // The case name is streamed as the failure message.
    EXPECT_EQ(hit.IsSameHit(*c.candidate), c.same) << c.name;
  }
}

// The same-hit key folds case exactly as the path comparison does, beyond
// Latin letters too, so the hashed look-up finds what a comparison finds.
TEST(FileHitTest, TheSameHitFoldsCaseAsPathComparisonsDo) {
  const core::TDbRecord record = MakeRecord("1-1");
  // Each name comes with its upper-case form, plus one pair whose lengths differ.
  const std::u16string names[] = {
      u"bad.exe",    u"BAD.EXE",    u"\u0444\u0430\u0439\u043b.dll", u"\u0424\u0410\u0419\u041b.DLL",
      u"\u03c3.exe", u"\u03a3.exe", u"\u00e9.exe",                  u"\u00c9.exe",
      u"\u00df.exe", u"SS.exe",
  };
  // Of these names only the pair starting at U+0444 and U+0424 lies above 0x3FF, so this count
  // grows only if that pair compares equal.
  int sameBeyondLatin = 0;
  for (const std::u16string& a : names) {
    for (const std::u16string& b : names) {
      // Sameness is taken from the path comparison itself, so the test does not fix how any pair
      // compares, only that IsSameHit agrees.
      const bool same = platform::WideCompareText(a, b) == 0;
      const TFileHit left(&record, u"C:\\x", a, false, false);
      // The folders differ only in letter case, so the outcome rests on the names.
      const TFileHit right(&record, u"c:\\X", b, false, false);
      EXPECT_EQ(left.IsSameHit(right), same)
          << platform::WideToUtf8(a) << " / " << platform::WideToUtf8(b);
      // Ordered pairs are counted, so one equal pair above 0x3FF adds two, once per order.
      if (same && a != b && a.front() > 0x3FF) ++sameBeyondLatin;
    }
  }
  EXPECT_GT(sameBeyondLatin, 0) << "the table should hold capitals of other scripts";
}

TEST(ProcessHitTest, DescribesTheProgramAndItsInfectedModules) {
  const core::TDbRecord record = MakeRecord("5-2");
  struct Case {
    const char* name;
    std::vector<std::string> modules;
    std::string description;
    std::string hint;
  };
  // Descriptions name at most three modules by file name, with "..." after the third; the hint
  // lists the program and every module by full path, each line indented three blanks and ended by
  // CR LF.
  const Case cases[] = {
      {"the program itself",
       {},
       "host.exe (ID 1234)",
       "Process 1234:\r\n   C:\\Program Files\\App\\host.exe"},
      {"three modules",
       {"C:\\x\\a.dll", "C:\\y\\b.dll", "c.dll"},
       "host.exe (ID 1234): a.dll, b.dll, c.dll",
       "Process 1234:\r\n   C:\\Program Files\\App\\host.exe\r\n"
       "has the following infected modules loaded:\r\n"
       "   C:\\x\\a.dll\r\n   C:\\y\\b.dll\r\n   c.dll\r\n"},
      {"four modules",
       {"C:\\x\\a.dll", "C:\\y\\b.dll", "C:\\z\\c.dll", "C:\\z\\d.dll"},
       "host.exe (ID 1234): a.dll, b.dll, c.dll...",
       "Process 1234:\r\n   C:\\Program Files\\App\\host.exe\r\n"
       "has the following infected modules loaded:\r\n"
       "   C:\\x\\a.dll\r\n   C:\\y\\b.dll\r\n   C:\\z\\c.dll\r\n   C:\\z\\d.dll\r\n"},
      {"a module name beyond the code page",
       {"=?utf8?C:\\\xc3\xbc\\m\xc3\xa4.dll"},
       "host.exe (ID 1234): =?utf8?m\xc3\xa4.dll",
       "Process 1234:\r\n   C:\\Program Files\\App\\host.exe\r\n"
       "has the following infected modules loaded:\r\n"
       "   =?utf8?C:\\\xc3\xbc\\m\xc3\xa4.dll\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Process id 1234; the description takes the program's file name from the path.
    const TProcessHit hit(&record, c.modules, "C:\\Program Files\\App\\host.exe", 1234);
    EXPECT_EQ(hit.HitKind, core::kProcessHitKind);
    EXPECT_EQ(hit.GetKindCaption(), "Running Process");
    // ImageMatched is set only when no modules are given, that is when the program itself is the
    // hit.
    EXPECT_EQ(hit.ImageMatched, c.modules.empty());
    EXPECT_EQ(hit.Details, "C:\\Program Files\\App\\host.exe");
    // The identity uses the program path from Details, whatever the modules.
    EXPECT_EQ(hit.GetIdentityKey(), "5-2|C:\\Program Files\\App\\host.exe");
    EXPECT_EQ(hit.GetDescription(), c.description);
    EXPECT_EQ(hit.GetHintText(), c.hint);
    EXPECT_EQ(hit.GetReportText(), "1234: C:\\Program Files\\App\\host.exe");
  }
}

TEST(ProcessHitTest, IsTheSameHitForTheSameProcessId) {
  const core::TDbRecord record = MakeRecord("5-2");
  const TProcessHit hit(&record, {}, "C:\\a.exe", 77);
  // Sameness rests on the process id alone: a null record, other modules and another path still
  // give the same hit.
  EXPECT_TRUE(hit.IsSameHit(TProcessHit(nullptr, {"C:\\m.dll"}, "C:\\other.exe", 77)));
  EXPECT_FALSE(hit.IsSameHit(TProcessHit(&record, {}, "C:\\a.exe", 78)));
  // A file hit is never the same as a process hit.
  EXPECT_FALSE(hit.IsSameHit(TFileHit(&record, u"C:", u"a.exe", false, false)));
}

// The base identity is the record Id, a bar, then Details; without a record the Id is empty and
// the key starts with the bar.
TEST(DataHitTest, TheBaseIdentityIsRecordIdAndDetails) {
  const core::TDbRecord record = MakeRecord("3-9");
  test::FakeHit withRecord(&record, core::kHostsHitKind, "127.0.0.1 bad.example");
  EXPECT_EQ(withRecord.GetRecordId(), "3-9");
  EXPECT_EQ(withRecord.GetIdentityKey(), "3-9|127.0.0.1 bad.example");
  EXPECT_EQ(withRecord.GetReportText(), "127.0.0.1 bad.example");
  const test::FakeHit withoutRecord(nullptr, core::kHostsHitKind, "x");
  EXPECT_EQ(withoutRecord.GetRecordId(), "");
  EXPECT_EQ(withoutRecord.GetIdentityKey(), "|x");
}

}  // namespace
}  // namespace qm::scanners
