/*
 * Tests the hosts-file scanner from its parts up: how "H" records become address and host masks,
 * how host hits compare and describe themselves, how text splits into lines, entry text and
 * columns, and how a rewrite takes chosen names out of the text. The mask index is checked against
 * a plain nested loop on fixed and random masks, and from several threads sharing one index. The
 * machine tests load a one-threat database, write a hosts file below drive C, run search or
 * removal on the collection's worker, and then read back the recorded event strings, the file
 * bytes and the backup copy.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/backup_folder.h"
#include "core/database.h"
#include "core/database_file.h"
#include "core/hit_kinds.h"
#include "core/ui_dispatcher.h"
#include "platform/base/log_sink.h"
#include "platform/clock.h"
#include "platform/data_folder.h"
#include "platform/os/system_error_text.h"
#include "platform/os/win32_errors.h"
#include "platform/settings_store.h"
#include "platform/text_matching.h"
#include "scanners/files/file_hit.h"
#include "scanners/hosts/host_hit.h"
#include "scanners/hosts/host_mask_index.h"
#include "scanners/hosts/host_pattern.h"
#include "scanners/hosts/host_pattern_list.h"
#include "scanners/hosts/hosts_file.h"
#include "scanners/hosts/hosts_lines.h"
#include "scanners/hosts/hosts_search_thread.h"
#include "support/database_builder.h"
#include "support/immutable_flag.h"
#include "support/scanner_machine_fixture.h"
#include "support/temp_folder.h"

namespace qm::scanners {

// Declared in THostMatch's namespace, so gtest finds it by argument-dependent lookup when printing
// mismatched match lists.
void PrintTo(const THostMatch& match, std::ostream* out) {
  *out << "{pattern " << match.Pattern << ", column " << match.Column << "}";
}

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Every record made here has Id "1-1", so hits from it share one record Id and one identity key.
core::TDbRecord Record(std::string_view kind, std::string_view pattern) {
  return test::MakeRecord({.Id = "1-1", .Kind = kind, .Pattern = pattern});
}

// ---- Patterns -----------------------------------------------------------------

TEST(HostPatternTest, TakesHRecordsWithABlankOrTabAndSplitsAtTheFirstOne) {
  struct Case {
    const char* name;
    std::string kind;
    std::string pattern;
    bool accepted;
    std::string addressMask;
    std::string hostMask;
  };
  // The split is at the first blank or tab after the text is taken as given, so a leading blank
  // gives an empty address mask and the rest as host mask. Other control characters are trimmed
  // from the ends but do not split, and the kind must be exactly "H".
  const Case cases[] = {
      {"blank", "H", "127.0.0.1 ads.example.com", true, "127.0.0.1", "ads.example.com"},
      {"tab", "H", "127.0.0.1\t*.example.com", true, "127.0.0.1", "*.example.com"},
      {"both parts trimmed", "H", "127.0.0.1 \t  a b \r\n", true, "127.0.0.1", "a b"},
      {"leading blank splits first", "H", " 127.0.0.1 a", true, "", "127.0.0.1 a"},
      {"control characters trimmed", "H",
       "\x01"
       "1.2.3.4\t\x02host\x1f",
       true, "1.2.3.4", "host"},
      {"no blank", "H", "127.0.0.1", false, "", ""},
      {"blanks only at the ends", "H", "\t127.0.0.1 \r\n", false, "", ""},
      {"other control character is no separator", "H",
       "127.0.0.1\x0b"
       "a",
       false, "", ""},
      {"empty", "H", "", false, "", ""},
      {"kind in lower case", "h", "127.0.0.1 a", false, "", ""},
      {"longer kind", "HOSTS", "127.0.0.1 a", false, "", ""},
      {"file kind", "FN", "127.0.0.1 a", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const core::TDbRecord record = Record(c.kind, c.pattern);
    const std::unique_ptr<THostPattern> pattern = THostPattern::FromRecord(record);
    // ASSERT ends the whole test at the first wrong accept or reject, since the checks below need
    // a pattern.
    ASSERT_EQ(pattern != nullptr, c.accepted);
    if (!pattern) continue;
    // The pattern points at the record it came from rather than holding a copy.
    EXPECT_EQ(pattern->Record, &record);
    EXPECT_EQ(pattern->AddressMask, c.addressMask);
    EXPECT_EQ(pattern->HostMask, c.hostMask);
  }
}

TEST(HostPatternListTest, MakesHostPatternsAndHostsThreads) {
  THostPatternList list;
  EXPECT_EQ(list.Category(), core::TCategory::Hosts);
  // A non-"H" record yields no entry.
  EXPECT_EQ(list.CreateEntry(Record("RK", "127.0.0.1 a")), nullptr);
  const core::TDbRecord record = Record("H", "127.0.0.1 a");
  EXPECT_NE(dynamic_cast<THostPattern*>(list.CreateEntry(record).get()), nullptr);

  // The thread is created for removal; a hosts search thread serves that mode too, owned by the
  // list.
  const std::unique_ptr<core::TOperationThread> thread =
      list.CreateThread(core::TOperation::Removal, true);
  ASSERT_NE(dynamic_cast<THostsSearchThread*>(thread.get()), nullptr);
  EXPECT_EQ(thread->Owner, &list);
  EXPECT_EQ(thread->Mode, core::TOperation::Removal);
}

// ---- Hits ---------------------------------------------------------------------

TEST(HostHitTest, IsTheSameHitOnlyForTheSameTextCaseSensitively) {
  const core::TDbRecord record = Record("H", "127.0.0.1 a");
  const core::TDbRecord otherRecord = Record("H", "10.0.0.1 b");
  const THostHit hit(&record, "127.0.0.1", "ads.example.com");
  struct Case {
    const char* name;
    const core::TDbRecord* record;
    std::string address;
    std::string hostName;
    bool same;
  };
  // Hits compare the joined text "address host" case-sensitively, whatever their record.
  const Case cases[] = {
      {"same texts", &record, "127.0.0.1", "ads.example.com", true},
      {"other record, same texts", &otherRecord, "127.0.0.1", "ads.example.com", true},
      {"host name in other case", &record, "127.0.0.1", "ADS.example.com", false},
      {"other address", &record, "127.0.0.2", "ads.example.com", false},
      {"the same text with a trailing blank", &record, "127.0.0.1 ads.example.com", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hit.IsSameHit(THostHit(c.record, c.address, c.hostName)), c.same);
  }
  const THostHit split(&record, "127.0.0.1 ads.example.com", "x");
  EXPECT_TRUE(THostHit(&record, "127.0.0.1", "ads.example.com x").IsSameHit(split));
  // A file hit whose name has the same text is not the same hit.
  EXPECT_FALSE(hit.IsSameHit(TFileHit(&record, u"C:", u"127.0.0.1 ads.example.com", false, false)));
}

TEST(HostHitTest, DescribesItselfAndSharesTheIdentityKeyOfItsRecord) {
  const core::TDbRecord record = Record("H", "127.0.0.1 *");
  const THostHit hit(&record, "127.0.0.1", "ads.example.com");
  EXPECT_EQ(hit.HitKind, core::kHostsHitKind);
  EXPECT_EQ(core::CategoryOfHitKind(hit.HitKind), core::TCategory::Hosts);
  EXPECT_EQ(hit.GetKindCaption(), "Host");
  EXPECT_EQ(hit.GetDescription(), "127.0.0.1 ads.example.com");
  EXPECT_EQ(hit.GetReportText(), "127.0.0.1 ads.example.com");
  // Details stay empty, so the base identity below is the record Id and a bar only.
  EXPECT_EQ(hit.Details, "");
  // Every name found through one record is excluded together.
  EXPECT_EQ(hit.GetIdentityKey(), "1-1|");
  EXPECT_EQ(THostHit(&record, "0.0.0.0", "other.example").GetIdentityKey(), "1-1|");
}

// ---- Line rules ---------------------------------------------------------------

TEST(HostsLinesTest, SplitsTextIntoLinesAtCrLfCrOrLf) {
  struct Case {
    std::string text;
    std::vector<std::string_view> lines;
  };
  // CR LF is one break, a lone CR or LF is one break each, and a break at the end adds no empty
  // line: "\n\r" gives two empty lines, "a\n\n" gives "a" and one empty line. A NUL byte stays
  // inside its line.
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\rb\nc\r\n\r\nd", {"a", "b", "c", "", "d"}},
      {"\n\r", {"", ""}},
      {"\r\n", {""}},
      {"a\n\n", {"a", ""}},
      {std::string("a\0b\n", 4), {std::string_view("a\0b", 3)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SplitHostsLines(c.text), c.lines);
  }
}

TEST(HostsLinesTest, EntryTextIsTrimmedAndEndsBeforeTheFirstHash) {
  struct Case {
    std::string line;
    std::string_view entry;
  };
  // The entry ends at the first '#', then bytes up to 0x20 are trimmed from both ends; 0x7f and
  // bytes above 127 count as text.
  const Case cases[] = {
      {"  127.0.0.1 a  ", "127.0.0.1 a"},
      {"127.0.0.1 a \t# b", "127.0.0.1 a"},
      {"a#b#c", "a"},
      {"# comment", ""},
      {"\t#", ""},
      {"\x01x\x1f", "x"},
      {"\x7f"
       "x",
       "\x7f"
       "x"},
      {"\xa0x\xff", "\xa0x\xff"},  // bytes above 127 are text, not blanks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(HostsEntryText(c.line), c.entry);
  }
  // Runs of blanks and tabs split once, but a leading or trailing run still gives an empty column:
  // " a \t b\t" yields "", "a", "b", "" and returns 4. The vector is replaced, so the stale entry
  // is gone.
  std::vector<std::string_view> columns = {"stale"};
  EXPECT_EQ(SplitHostsColumns(" a \t b\t", columns), 4);
  EXPECT_THAT(columns, ElementsAre("", "a", "b", ""));
  // Empty text gives no columns at all, not one empty column.
  EXPECT_EQ(SplitHostsColumns("", columns), 0);
  EXPECT_THAT(columns, IsEmpty());
}

TEST(HostsRewriteTest, TakesOutExactlyTheChosenNames) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> names;
    std::string expected;
    int removed;
    std::vector<bool> found;
  };
  // A changed line is rebuilt as the address, a tab, and each kept name followed by one blank,
  // then the comment with the blanks and tabs that stood before its '#'. A line that loses every
  // name is dropped with its comment, and leading indentation goes. Lines with a colon in the
  // address or starting with a letter are never changed. Untouched lines keep their bytes, but
  // every line end becomes CR LF. Names are compared exactly, and names after '#' are never taken.
  const Case cases[] = {
      {"one of two names, comment kept",
       "127.0.0.1 a.example b.example #x",
       {{"127.0.0.1", "a.example"}},
       "127.0.0.1\tb.example  #x\r\n",
       1,
       {true}},
      {"every name: line dropped with its comment",
       "keep\r\n127.0.0.1 a.example b.example #x\r\n",
       {{"127.0.0.1", "a.example"}, {"127.0.0.1", "b.example"}},
       "keep\r\n",
       2,
       {true, true}},
      {"the only name, no comment: dropped",
       "127.0.0.1 a.example",
       {{"127.0.0.1", "a.example"}},
       "",
       1,
       {true}},
      {"one of two, no comment: trailing blank",
       "127.0.0.1 a.example b.example",
       {{"127.0.0.1", "b.example"}},
       "127.0.0.1\ta.example \r\n",
       1,
       {true}},
      {"colon address never changed",
       "::1 a.example\r\n",
       {{"::1", "a.example"}},
       "::1 a.example\r\n",
       0,
       {false}},
      {"line beginning with a letter",
       "localhost 127.0.0.1",
       {{"localhost", "127.0.0.1"}},
       "localhost 127.0.0.1\r\n",
       0,
       {false}},
      {"exact comparison of name and address",
       "127.0.0.1 A.example a.example\n10.0.0.1 a.example",
       {{"127.0.0.1", "a.example"}},
       "127.0.0.1\tA.example \r\n10.0.0.1 a.example\r\n",
       1,
       {true}},
      {"hash right after a name",
       "127.0.0.1 a b#c",
       {{"127.0.0.1", "a"}},
       "127.0.0.1\tb #c\r\n",
       1,
       {true}},
      {"blanks and tabs before the hash go with the comment",
       "127.0.0.1\ta\t b \t #c d",
       {{"127.0.0.1", "b"}},
       "127.0.0.1\ta  \t #c d\r\n",
       1,
       {true}},
      {"indented line with a repeated name",
       "  127.0.0.1 a a b  \r\n",
       {{"127.0.0.1", "a"}},
       "127.0.0.1\tb \r\n",
       2,
       {true}},
      {"a name inside the comment stays",
       "127.0.0.1 b #a",
       {{"127.0.0.1", "a"}},
       "127.0.0.1 b #a\r\n",
       0,
       {false}},
      {"address and comment only",
       "127.0.0.1 #a.example",
       {{"127.0.0.1", "a.example"}},
       "127.0.0.1 #a.example\r\n",
       0,
       {false}},
      {"other lines keep their bytes, line ends become CR LF",
       "# c \t\r\n\r\n  x  \r127.0.0.1 a b\n",
       {{"127.0.0.1", "a"}},
       "# c \t\r\n\r\n  x  \r\n127.0.0.1\tb \r\n",
       1,
       {true}},
      {"one name given twice, on two lines",
       "127.0.0.1 a\r\n127.0.0.1 a b\r\n",
       {{"127.0.0.1", "a"}, {"127.0.0.1", "a"}},
       "127.0.0.1\tb \r\n",
       2,
       {true, true}},
      {"a name that is not in the file",
       "127.0.0.1 a b\r\n",
       {{"127.0.0.1", "x"}, {"127.0.0.1", "b"}},
       "127.0.0.1\ta \r\n",
       1,
       {false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<THostsName> names;
    for (const auto& [address, host] : c.names) names.push_back({address, host});
    // One rewrite per case, with the names in the order given.
    const THostsRewrite rewrite = RewriteHostsText(c.text, names);
    EXPECT_EQ(rewrite.Text, c.expected);
    // Counts removed occurrences, so "a a" on one line counts 2, and one name removed from two
    // lines counts 2.
    EXPECT_EQ(rewrite.RemovedNames, c.removed);
    // One flag per requested name, in request order, telling whether any occurrence of it was
    // removed.
    EXPECT_EQ(rewrite.Found, c.found);
  }
}

// ---- Matching -----------------------------------------------------------------

// The search's rule as a plain loop: every pattern in order, its address mask
// on the first column, its host mask on every later column in order.
std::vector<THostMatch> PlainLoopMatches(const std::vector<THostMasks>& patterns,
                                         const std::vector<std::string_view>& columns) {
  std::vector<THostMatch> matches;
  // A line with an address and no name can never match.
  if (columns.size() < 2) return matches;
  for (std::size_t p = 0; p < patterns.size(); ++p) {
    // The address mask is tried once per pattern; host masks run over columns 1 onward, so a
    // match's column index is never 0.
    if (!platform::SimpleMatch(patterns[p].AddressMask, columns[0])) continue;
    for (std::size_t c = 1; c < columns.size(); ++c) {
      if (platform::SimpleMatch(patterns[p].HostMask, columns[c])) matches.push_back({p, c});
    }
  }
  return matches;
}

TEST(HostMaskIndexTest, FindsWhatThePlainLoopFindsInTheSameOrder) {
  const std::vector<THostMasks> patterns = {
      {"127.0.0.1", "ads.example.com"},     // 0
      {"127.0.0.1", "*.example.com"},       // 1
      {"127.0.0.*", "ADS.EXAMPLE.COM"},     // 2: wildcard address, plain host
      {"127.0.0.1", "ads.example.com"},     // 3: the same as 0
      {"0.0.0.0", "tracker.net"},           // 4
      {"*", "TRACKER.NET"},                 // 5
      {"127.0.0.1", "a\\\\s.example.com"},  // 6: a backslash pair is any character
      {"127.0.0.1", "back\\slash"},         // 7: a single backslash is itself
      {"127.0.0.1", "two words"},           // 8: never one column
      {"", "x"},                            // 9: an empty address never matches
      {"127.0.0.1", "*"},                   // 10
      {"127.0.0.1", "Ads.Example.Com"},     // 11
      {"127.0.0.1", "\xe9.example.com"},    // 12: only a-z are folded
      {"127.0.0.1", "ADS.*"},               // 13
  };
  // The line holding only an address shows that no match comes without a name column; the "two
  // words" line shows that a mask holding a blank never spans two columns.
  const std::vector<std::vector<std::string_view>> lines = {
      {"127.0.0.1", "ads.example.com", "tracker.net", "ADS.example.COM"},
      {"0.0.0.0", "tracker.net", "TRACKER.NET"},
      {"127.0.0.2", "ads.example.com"},
      {"127.0.0.1", "aXs.example.com", "back\\slash", "BACK\\SLASH", "back\\\\slash"},
      {"127.0.0.1"},
      {"10.1.1.1", "x", "tracker.net"},
      {"127.0.0.1", "\xe9.example.com", "\xc9.example.com"},
      {"127.0.0.1", "two", "words"},
  };
  // The index is built once; the scratch and the match vector are reused for every line.
  const THostMaskIndex index(patterns);
  THostMaskScratch scratch;
  std::vector<THostMatch> matches;
  for (const auto& columns : lines) {
    SCOPED_TRACE(columns.front());
    index.Find(columns, scratch, matches);
    // Each line is compared against a fresh plain-loop result, so Find must leave only this line's
    // matches in the reused vector.
    EXPECT_EQ(matches, PlainLoopMatches(patterns, columns));
  }
  // The first line in full: duplicates kept, pattern order before column order.
  index.Find(lines[0], scratch, matches);
  EXPECT_THAT(matches, ElementsAreArray(std::vector<THostMatch>{{0, 1},
                                                                {0, 3},
                                                                {1, 1},
                                                                {1, 3},
                                                                {2, 1},
                                                                {2, 3},
                                                                {3, 1},
                                                                {3, 3},
                                                                {5, 2},
                                                                {6, 1},
                                                                {6, 3},
                                                                {10, 1},
                                                                {10, 2},
                                                                {10, 3},
                                                                {11, 1},
                                                                {11, 3},
                                                                {13, 1},
                                                                {13, 3}}));
}

TEST(HostMaskIndexTest, AgreesWithThePlainLoopOnRandomMasksAndColumns) {
  std::mt19937 random(2005);
  // Length is uniform in [minLength, maxLength]; each character is drawn uniformly from the
  // alphabet.
  const auto text = [&random](std::string_view alphabet, int minLength, int maxLength) {
    std::string result(std::uniform_int_distribution<int>(minLength, maxLength)(random), ' ');
    for (char& c : result) {
      c = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(random)];
    }
    return result;
  };
  std::vector<std::string> maskTexts;
  std::vector<THostMasks> patterns;
  for (int i = 0; i < 300; ++i) {
    // Address masks are 0 to 3 characters long, so empty masks occur too.
    maskTexts.push_back(text("12*\\", 0, 3));
    // Host masks alternate alphabets; when i is a multiple of 3 they may be up to 11 characters
    // long, otherwise up to 5.
    maskTexts.push_back(text(i % 2 ? "aAb.*\\" : "aA*", 0, i % 3 ? 5 : 11));
  }
  // Consecutive texts pair up as address mask and host mask: 600 texts give 300 patterns.
  for (std::size_t i = 0; i < maskTexts.size(); i += 2) {
    patterns.push_back({maskTexts[i], maskTexts[i + 1]});
  }
  std::vector<std::vector<std::string>> lineTexts;
  for (int line = 0; line < 3000; ++line) {
    // One address column of 1 to 3 characters, then 0 to 5 name columns; even-numbered ones are 7
    // to 10 letters long, so only masks with '*' or backslash pairs reach them.
    std::vector<std::string> texts = {text("12\\*", 1, 3)};
    const int count = std::uniform_int_distribution<int>(0, 5)(random);
    for (int c = 0; c < count; ++c)
      texts.push_back(c % 2 ? text("aAb.\\*", 1, 4) : text("aA", 7, 10));
    lineTexts.push_back(std::move(texts));
  }
  // The views point into lineTexts, which is not changed after this, so they stay valid.
  const auto columnsOf = [&lineTexts](std::size_t line) {
    return std::vector<std::string_view>(lineTexts[line].begin(), lineTexts[line].end());
  };

  const THostMaskIndex index(patterns);
  THostMaskScratch scratch;
  std::vector<THostMatch> matches;
  std::size_t total = 0;
  for (std::size_t line = 0; line < lineTexts.size(); ++line) {
    const std::vector<std::string_view> columns = columnsOf(line);
    index.Find(columns, scratch, matches);
    // Stops at the first line that disagrees, naming it.
    ASSERT_EQ(matches, PlainLoopMatches(patterns, columns)) << "line " << line;
    total += matches.size();
  }
  EXPECT_GT(total, 1000u) << "the fixture should make many matches";

  // One index shared by several threads at once, each with its own scratch,
  // each walking the lines from another start.
  constexpr std::size_t kThreads = 4;
  // One counter per thread, so no two threads write the same element.
  std::vector<std::size_t> mismatches(kThreads, 0);
  {
    // The jthreads join when this block ends, before the counters are read.
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        THostMaskScratch own;
        std::vector<THostMatch> found;
        for (std::size_t i = 0; i < lineTexts.size(); ++i) {
          const std::size_t line = (i + t * 750) % lineTexts.size();
          const std::vector<std::string_view> columns = columnsOf(line);
          index.Find(columns, own, found);
          if (found != PlainLoopMatches(patterns, columns)) ++mismatches[t];
        }
      });
    }
  }
  EXPECT_THAT(mismatches, ::testing::Each(0u));
}

// ---- The scanner on a machine -----------------------------------------------

constexpr std::string_view kHostsFile = "windows/system32/drivers/etc/hosts";
// The backup folder of a cleaning at the scripted time.
constexpr std::string_view kBackupCopy = "backups/200506011234/HostsBackup.txt";

// A hosts collection on a scanner's machine.
class HostsScannerTest : public test::ScannerMachineTest {
 protected:
  // The collection is released before the database it was loaded from.
  void TearDown() override {
    collection_.reset();
    database_.reset();
    ScannerMachineTest::TearDown();
  }

  // Loads the collection from a database of one threat whose "H" items
  // have these patterns, in this order (at most nine: Ids sort as text).
  void Load(const std::vector<std::string>& patterns) {
    std::vector<test::ItemFixture> items;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      // Item i gets number i + 1 under threat 1, so the record Ids read "1-1", "1-2" and so on.
      items.push_back({static_cast<std::int32_t>(i + 1), "H", patterns[i]});
    }
    const fs::path file = temp_.WriteFile(
        core::kDatabaseFileName, test::AsString(core::WriteDatabaseFile(
                                     test::MakeTree({{1, "Hijacker", "Hosts", "", 1, items}}))));
    collection_.reset();
    database_ = std::make_unique<core::TDB>(file);
    collection_ = std::make_unique<THostPatternList>();
    // Each hit is recorded as "hit <record Id> <description>" before onHit_ runs.
    collection_->SetOnHit([this](core::TColEntries&, core::TDataHit* hit) {
      events_.push_back(fmt::format("hit {} {}", hit->GetRecordId(), hit->GetDescription()));
      if (onHit_) onHit_();
    });
    collection_->SetOnProgress([this](core::TColEntries&, int percent, const std::string& activity,
                                      const std::string& item) {
      // Activity and item are joined with no separator between them.
      events_.push_back(fmt::format("progress {} {}{}", percent, activity, item));
      if (onProgress_) onProgress_(percent);
    });
    collection_->SetOnLog([this](core::TColEntries&, int level, const std::string& text) {
      events_.push_back(fmt::format("log {} {}", level, text));
    });
    // "done" marks the end of every run; each machine test below expects it last.
    collection_->SetOnDone([this](core::TColEntries&) { events_.push_back("done"); });
    collection_->SetBackupEnabled(true);
    ASSERT_TRUE(collection_->LoadSearchFile(database_.get()));
    // Every pattern must be accepted, or the 1-based numbering no longer lines up with the pattern
    // list.
    ASSERT_EQ(collection_->Patterns.size(), patterns.size());
  }

  void Search() {
    events_.clear();
    collection_->Hits.FreeAll();  // as the wizard does before a new scan
    ASSERT_TRUE(collection_->StartSearch());
    WaitForWorker();
  }
  void Remove() {
    events_.clear();
    ASSERT_TRUE(collection_->RemoveAndBackup());
    WaitForWorker();
  }
  void WaitForWorker() {
    dispatcher_.ProcessUntil([this] { return !collection_->Running(); });
  }

  void WriteHosts(std::string_view bytes) {
    // The hosts file's path on the NT family; the Windows 98 test writes its own file elsewhere.
    temp_.WriteFile(fmt::format("machine/drive_c/{}", kHostsFile), bytes);
  }
  std::string HostsBytes() const { return test::ReadFileBytes(DriveC(kHostsFile)); }

  // The cast to a reference throws if the hit at that index is not a host hit.
  THostHit& Hit(int index) const { return dynamic_cast<THostHit&>(*collection_->Hits.Get(index)); }
  std::vector<std::string> HitTexts(const core::TEntryList& list) const {
    std::vector<std::string> texts;
    for (const core::TDataHit* hit : list)
      texts.push_back(hit->GetRecordId() + " " + hit->GetDescription());
    return texts;
  }
  void SelectAll() {
    for (core::TDataHit* hit : collection_->Hits) hit->SetSelected(true);
  }
  std::unique_ptr<core::TDB> database_;
  std::unique_ptr<THostPatternList> collection_;
  std::vector<std::string> events_;
  std::function<void()> onHit_;
  // Receives each progress percentage after it has been recorded, if a test has set it.
  std::function<void(int)> onProgress_;
};

TEST_F(HostsScannerTest, SearchReportsEveryMatchingColumnAndProgressForEntryLinesOnly) {
  Load({"127.0.0.1 *.example.com", "10.0.0.1 ADS.*", "127.0.0.1 nothing.example"});
  WriteHosts(
      "# comment\r\n"
      "127.0.0.1  ad.example.com   other.example.com # note\r\n"
      "127.0.0.1\r\n"
      "\r\n"
      "  10.0.0.1\tads.example.org\n"
      "   # only a comment\r"
      "192.168.0.1 printer.local\r\n");
  Search();
  // Seven lines: the entries at 2, 5 and 7 report 29, 71 and 100 percent.
  EXPECT_THAT(
      events_,
      ElementsAre("hit 1-1 127.0.0.1 ad.example.com", "hit 1-1 127.0.0.1 other.example.com",
                  "progress 29 127.0.0.1  ad.example.com   other.example.com",
                  "hit 1-2 10.0.0.1 ads.example.org", "progress 71 10.0.0.1\tads.example.org",
                  "progress 100 192.168.0.1 printer.local", "done"));
  ASSERT_EQ(collection_->Hits.Count(), 3);
  EXPECT_EQ(Hit(2).Address, "10.0.0.1");
  EXPECT_EQ(Hit(2).HostName, "ads.example.org");
  EXPECT_EQ(Hit(2).Details, "");
  // On the NT family the file lies in system32\drivers\etc, named "Hosts".
  EXPECT_EQ(GetHostsFileName(), u"C:\\windows\\system32\\drivers\\etc\\Hosts");
}

TEST_F(HostsScannerTest, ThePatternsAreCompiledOnceAtLoadForEverySearch) {
  Load({"127.0.0.1 a.example", "10.0.0.* *", "127.0.0.1 nothing.example"});
  const std::shared_ptr<const THostsIndex> index = collection_->Index();
  ASSERT_NE(index, nullptr);
  // Records keep pattern order, so index 1 is the second loaded pattern.
  ASSERT_EQ(index->Records.size(), 3u);
  EXPECT_EQ(index->Records[1]->Pattern(), "10.0.0.* *");
  WriteHosts("127.0.0.1 a.example\r\n10.0.0.5 b.example\r\n");
  for (int search = 0; search < 2; ++search) {
    Search();
    EXPECT_THAT(HitTexts(collection_->Hits),
                ElementsAre("1-1 127.0.0.1 a.example", "1-2 10.0.0.5 b.example"));
  }
  // The same shared index object before and after two searches.
  EXPECT_EQ(collection_->Index(), index) << "a search compiles nothing";
}

TEST_F(HostsScannerTest, SearchKeepsEveryPatternsHitInPatternThenColumnOrder) {
  // Pattern 3 matches a.example with letters folded, and pattern 4 repeats pattern 1, yet both
  // keep their own hit.
  Load({"127.0.0.1 b.example", "127.0.0.* *", "127.0.0.1 A.EXAMPLE", "127.0.0.1 b.example"});
  WriteHosts("127.0.0.1 a.example b.example\r\n");
  Search();
  // Hits run pattern by pattern, and by column within a pattern: pattern 2 gives a.example before
  // b.example.
  EXPECT_THAT(
      HitTexts(collection_->Hits),
      ElementsAre("1-1 127.0.0.1 b.example", "1-2 127.0.0.1 a.example", "1-2 127.0.0.1 b.example",
                  "1-3 127.0.0.1 a.example", "1-4 127.0.0.1 b.example"));
}

TEST_F(HostsScannerTest, StopSearchEndsTheSearchBeforeTheNextLine) {
  Load({"127.0.0.1 *"});
  WriteHosts("127.0.0.1 a b\r\n127.0.0.1 c\r\n127.0.0.1 d\r\n");
  // Stopping from the hit callback takes effect at the line boundary, so the first line's second
  // hit and its progress still follow.
  onHit_ = [this] { collection_->StopSearch(); };
  Search();
  EXPECT_THAT(events_, ElementsAre("hit 1-1 127.0.0.1 a", "hit 1-1 127.0.0.1 b",
                                   "progress 33 127.0.0.1 a b", "done"));
}

// The collection of progress reports of a search over 1,000 entry lines.
std::vector<int> ProgressPercents(const std::vector<std::string>& events) {
  std::vector<int> percents;
  for (const std::string& event : events) {
    // The prefix "progress " is 9 characters; stoi reads the number and stops at the blank after
    // it.
    if (event.starts_with("progress ")) percents.push_back(std::stoi(event.substr(9)));
  }
  return percents;
}

std::string ThousandEntryLines() {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "10.0.0.1 host" + std::to_string(i) + "\r\n";
  return text;
}

TEST_F(HostsScannerTest, ProgressIsReportedOncePerPercentOnALongFile) {
  Load({"127.0.0.1 a"});
  WriteHosts(ThousandEntryLines());
  Search();
  const std::vector<int> percents = ProgressPercents(events_);
  // 0 to 100 each once; a report more only where a line waited 300 ms.
  std::vector<int> distinct = percents;
  // unique folds only adjacent repeats, so the reports must be in rising order for this to equal 0
  // to 100.
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::vector<int> all(101);
  std::iota(all.begin(), all.end(), 0);
  EXPECT_EQ(distinct, all);
  EXPECT_LT(percents.size(), 150u);
  EXPECT_EQ(events_[1], "progress 1 10.0.0.1 host4") << "0.5 percent rounds up";
}

TEST_F(HostsScannerTest, TheLastLineAlwaysReportsItsPercentage) {
  Load({"127.0.0.1 a"});
  // 100 percent is reached at line 995 already; the last entry line reports
  // all the same, also when comment lines follow it.
  const struct {
    const char* name;
    std::string tail;
    std::string lastEvent;
  } cases[] = {
      {"an entry line last", "", "progress 100 10.0.0.1 host999"},
      {"a comment line last", "# end\r\n", "progress 100 10.0.0.1 host999"},
      {"an entry line after a comment", "# end\r\n10.0.0.2 last\r\n", "progress 100 10.0.0.2 last"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteHosts(ThousandEntryLines() + c.tail);
    Search();
    std::vector<std::string> reports;
    std::copy_if(events_.begin(), events_.end(), std::back_inserter(reports),
                 [](const std::string& event) { return event.starts_with("progress "); });
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), c.lastEvent);
    // The last line reports 100 once, not once from the percentage and again for being last.
    EXPECT_EQ(std::count(reports.begin(), reports.end(), c.lastEvent), 1);
  }
}

TEST_F(HostsScannerTest, ProgressIsReportedAgainAfter300Milliseconds) {
  Load({"127.0.0.1 a"});
  // 10,000 lines: 0 percent up to the 49th line.
  std::string text;
  for (int i = 0; i < 10; ++i) text += ThousandEntryLines();
  WriteHosts(text);
  std::jthread resumer;
  onProgress_ = [this, &resumer](int) {
    // Only the first report pauses the search; later calls return at once.
    if (resumer.joinable()) return;
    // Hold the worker before its second line for longer than 300 ms.
    collection_->PauseSearch();
    // The resumer waits 400 ms, longer than the 300 ms after which a waiting line reports again.
    resumer = std::jthread([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      collection_->ResumeSearch();
    });
  };
  Search();
  // Cleared before resumer is destroyed at the end of the test, which joins it.
  onProgress_ = nullptr;
  ASSERT_GE(events_.size(), 3u);
  EXPECT_EQ(events_[0], "progress 0 10.0.0.1 host0");
  // Without the pause the next report would be the 1 percent of line 49.
  EXPECT_THAT(events_[1], ::testing::StartsWith("progress 0 10.0.0.1 host"));
  EXPECT_EQ(events_[2], "progress 1 10.0.0.1 host49");
}

TEST_F(HostsScannerTest, RemovalRewritesTheFileAfterAByteIdenticalBackup) {
  Load({"127.0.0.1 a.example", "127.0.0.1 c.example", "::1 a.example"});
  const std::string old =
      "# header\r\n"
      "127.0.0.1 a.example b.example #x\n"
      "::1 a.example\r"
      "127.0.0.1 c.example\r\n";
  WriteHosts(old);
  Search();
  EXPECT_THAT(
      HitTexts(collection_->Hits),
      ElementsAre("1-1 127.0.0.1 a.example", "1-3 ::1 a.example", "1-2 127.0.0.1 c.example"));
  SelectAll();
  Remove();
  EXPECT_THAT(events_, ElementsAre("done"));
  EXPECT_EQ(HostsBytes(), "# header\r\n127.0.0.1\tb.example  #x\r\n::1 a.example\r\n");
  // The backup holds the old bytes exactly, including the original line ends.
  EXPECT_EQ(test::ReadFileBytes(DriveC(kBackupCopy)), old);
  EXPECT_EQ(collection_->FailedHits.Count(), 0);
  EXPECT_EQ(collection_->Hits.Count(), 3) << "the removal keeps the hit list";
}

TEST_F(HostsScannerTest, BackupDisabledRewritesWithoutACopy) {
  Load({"127.0.0.1 a.example"});
  WriteHosts("127.0.0.1 a.example b.example\r\n");
  Search();
  SelectAll();
  // Switched off after the search, just before removal.
  collection_->SetBackupEnabled(false);
  Remove();
  EXPECT_EQ(HostsBytes(), "127.0.0.1\tb.example \r\n");
  EXPECT_FALSE(fs::exists(DriveC(kBackupCopy)));
}

TEST_F(HostsScannerTest, HitsNotChosenLeaveTheFileAndMakeNoBackup) {
  struct Case {
    const char* name;
    bool selected;
    bool excluded;
  };
  const Case cases[] = {{"not selected", false, false}, {"excluded", true, true}};
  const std::string old = "127.0.0.1 a.example b.example\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case loads and writes again, so the second starts from a fresh collection and file.
    Load({"127.0.0.1 a.example"});
    WriteHosts(old);
    Search();
    ASSERT_EQ(collection_->Hits.Count(), 1);
    Hit(0).Selected = c.selected;
    Hit(0).Excluded = c.excluded;
    Remove();
    EXPECT_THAT(events_, ElementsAre("done"));
    EXPECT_EQ(HostsBytes(), old);
    EXPECT_FALSE(fs::exists(DriveC(kBackupCopy)));
    EXPECT_EQ(collection_->FailedHits.Count(), 0);
  }
}

TEST_F(HostsScannerTest, MissingFileOrNoHitsSendOnlyTheFinishedNotification) {
  Load({"127.0.0.1 a.example"});
  WriteHosts("127.0.0.1 b.example\r\n");
  Search();
  ASSERT_EQ(collection_->Hits.Count(), 0);
  // With no hits, removal only reports "done" and leaves the file.
  Remove();
  EXPECT_THAT(events_, ElementsAre("done")) << "no hits";
  EXPECT_EQ(HostsBytes(), "127.0.0.1 b.example\r\n");

  WriteHosts("127.0.0.1 a.example\r\n");
  Search();
  ASSERT_EQ(collection_->Hits.Count(), 1);
  SelectAll();
  fs::remove(DriveC(kHostsFile));
  // With hits but no file, no file and no backup are created, and no hit fails.
  Remove();
  EXPECT_THAT(events_, ElementsAre("done")) << "hits, no file";
  EXPECT_FALSE(fs::exists(DriveC(kHostsFile)));
  EXPECT_FALSE(fs::exists(DriveC(kBackupCopy)));

  // A search without a file also ends quietly, with no hits.
  Search();
  EXPECT_THAT(events_, ElementsAre("done")) << "search without file";
  EXPECT_EQ(collection_->Hits.Count(), 0);
}

TEST_F(HostsScannerTest, Windows98KeepsTheHostsFileInTheWindowsFolder) {
  // Takes away the NT version value and sets a Windows 98 version number, so the machine reads as
  // the 9x family.
  DeleteValue(os::HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion",
              "CurrentVersion");
  SetValue(os::HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "VersionNumber",
           "4.10.2222");
  // Cached system descriptions are reset so IsWin9x reads the values just set.
  platform::ResetSystemDescriptionsForTests();
  ASSERT_TRUE(platform::IsWin9x());
  EXPECT_EQ(GetHostsFileName(), u"C:\\windows\\Hosts");

  Load({"127.0.0.1 *"});
  WriteHosts("127.0.0.1 nt-family.example\r\n");
  temp_.WriteFile("machine/drive_c/windows/hosts", "127.0.0.1 win98.example\r\n");
  Search();
  EXPECT_THAT(HitTexts(collection_->Hits), ElementsAre("1-1 127.0.0.1 win98.example"));
  SelectAll();
  Remove();
  // The only line loses its only name, so the file becomes empty; the NT-family file below is left
  // alone.
  EXPECT_EQ(test::ReadFileBytes(DriveC("windows/hosts")), "");
  EXPECT_EQ(HostsBytes(), "127.0.0.1 nt-family.example\r\n");
}

TEST_F(HostsScannerTest, FailedRewriteLeavesTheFileAndFailsTheChosenHits) {
  Load({"127.0.0.1 *"});
  const std::string old = "127.0.0.1 a.example b.example c.example\r\n";
  WriteHosts(old);
  Search();
  ASSERT_EQ(collection_->Hits.Count(), 3);
  Hit(0).Selected = true;                    // to be removed: fails
  Hit(1).Selected = false;                   // stays by choice
  Hit(2).Selected = Hit(2).Excluded = true;  // stays by the exclude list
  // Makes the hosts folder unchangeable; where that is not possible, the test is skipped.
  test::ImmutableGuard guard(DriveC(kHostsFile).parent_path());
  if (!guard.IsSet()) GTEST_SKIP() << "the hosts folder cannot be made unchangeable here";
  Remove();
  // Released before the checks, so a failed expectation does not leave the folder locked.
  guard.Release();

  EXPECT_EQ(HostsBytes(), old);
  ASSERT_EQ(collection_->FailedHits.Count(), 1);
  // Only the selected, non-excluded hit fails; the others keep an empty failure text.
  EXPECT_EQ(collection_->FailedHits.Get(0), &Hit(0));
  const std::string reason = Hit(0).FailureText;
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(Hit(1).FailureText, "");
  // The failure is logged at level 1 with the reason in parentheses, before "done".
  EXPECT_THAT(events_, ElementsAre("log 1 DoRemove Exception(" + reason + ")", "done"));
}

TEST_F(HostsScannerTest, UnreadableFileIsReportedAndFailsEveryChosenHit) {
  Load({"127.0.0.1 *"});
  WriteHosts("127.0.0.1 a.example b.example\r\n");
  Search();
  ASSERT_EQ(collection_->Hits.Count(), 2);
  SelectAll();
  // Hit 1 is excluded, so only hit 0 is chosen and can fail.
  Hit(1).Excluded = true;
  // Larger than any hosts file the scanner reads (a sparse file).
  fs::resize_file(DriveC(kHostsFile), kMaxHostsFileSize + 1);
  // The reason expected from a file above the size limit.
  const std::string reason = os::SystemErrorText(os::ERROR_FILE_TOO_LARGE);

  Remove();
  EXPECT_THAT(events_, ElementsAre("log 1 DoRemove Exception(" + reason + ")", "done"));
  EXPECT_THAT(HitTexts(collection_->FailedHits), ElementsAre("1-1 127.0.0.1 a.example"));
  EXPECT_EQ(Hit(0).FailureText, reason);
  // The file is neither read nor changed.
  EXPECT_EQ(fs::file_size(DriveC(kHostsFile)), kMaxHostsFileSize + 1);

  Search();
  // A later search logs the same reason at level 1, under DoSearch, and still ends with "done".
  EXPECT_THAT(events_, ElementsAre("log 1 DoSearch (" + reason + ")", "done"));
  for (const std::string& line : LogLines()) {
    // No log line may contain "Unhandled exception", so both failures must have been caught and
    // reported by the scanner.
    EXPECT_EQ(line.find("Unhandled exception"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace qm::scanners
