#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/hit_kinds.h"
#include "platform/base/code_page.h"
#include "scanners/files/file_search_pattern.h"
#include "scanners/files/file_search_thread.h"
#include "scanners/files/ordered_folder_walk.h"
#include "support/database_builder.h"
#include "unit/scanners/file_scanner_fixture.h"

namespace qm::scanners {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using FileScannerTest = test::FileScannerTest;

TEST_F(FileScannerTest, PatternsFromRecords) {
  struct Case {
    const char* kind;
    const char* pattern;
    bool accepted;
    std::u16string text;
    std::u16string folderPart;
    bool isFolder;
    bool hasWildcard;
  };
  const Case cases[] = {
      {"FN", "  %Windows%\\bad.exe \t", true, u"%Windows%\\bad.exe", u"C:\\windows", false, false},
      {"folder", "%PROGRAM_FILES%\\ShopPal\\", true, u"%PROGRAM_FILES%\\ShopPal",
       u"C:\\Program Files", true, false},
      {"P", "C:\\bad.exe", true, u"C:\\bad.exe", u"C:\\", false, false},
      {"fn", "bad*.dll", true, u"bad*.dll", u"", false, true},
      {"FN", "bad?.dll", true, u"bad?.dll", u"", false, false},
      {"FN", "%NO_SUCH_FOLDER%\\x.exe", false, u"", u"", false, false},
      {"FN", "50%off.exe", true, u"50%off.exe", u"", false, false},  // a "%" in a bare name stays
      {"CK", "bad.exe", false, u"", u"", false, false},
      {"RK", "HKLM\\Software\\Bad", false, u"", u"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const core::TDbRecord record = test::MakeRecord({.Kind = c.kind, .Pattern = c.pattern});
    const auto pattern = TFileSearchPattern::FromRecord(record);
    ASSERT_EQ(pattern != nullptr, c.accepted);
    if (!pattern) continue;
    EXPECT_EQ(pattern->PatternText, c.text);
    EXPECT_EQ(pattern->FolderPart, c.folderPart);
    EXPECT_EQ(pattern->NameOnly, c.folderPart.empty());
    EXPECT_EQ(pattern->IsFolder, c.isFolder);
    EXPECT_EQ(pattern->HasWildcard, c.hasWildcard);
  }
}

TEST_F(FileScannerTest, ScanRootsAreTrimmedUpperCasedAndSplitAtEverySemicolon) {
  TFilePatternList list;
  list.SetScanRoots(u"  c:\\;d:\\data ;;\u00e9\t");
  EXPECT_THAT(list.ScanRoots, ElementsAre(u"C:\\", u"D:\\DATA ", u"", u"\u00c9"));
  list.SetScanRoots(u"   ");
  EXPECT_THAT(list.ScanRoots, IsEmpty());
  // No roots: every drive whose folder lies inside the machine (not z:, the host's /).
  EXPECT_EQ(list.CheckSearchReady(), 0);
  EXPECT_THAT(list.ScanRoots, ElementsAre(u"C:\\"));
}

TEST_F(FileScannerTest, FullPathsAreSearchedOnlyUnderTheScanRoots) {
  Touch("windows/bad.exe");
  Touch("bad.exe");
  MakeFolder("windows/badfolder");
  Touch("Program Files/named.exe");
  Load({{"FN", "%Windows%\\bad.exe"},
        {"FN", "C:\\bad.exe"},
        {"FOLDER", "C:\\Program Files\\named.exe"},  // a folder pattern naming a file
        {"FN", "%WINDOWS%\\bad*"},                   // the system's wildcards, folders too
        {"FN", "C:\\missing.exe"}});
  struct Case {
    std::u16string roots;
    std::vector<std::string> hits;
  };
  const Case cases[] = {
      {u"C:\\", {"C:\\windows\\bad.exe", "C:\\bad.exe", "C:\\Program Files\\named.exe",
                 "C:\\windows\\badfolder"}},
      {u"c:\\windows", {"C:\\windows\\bad.exe", "C:\\windows\\badfolder"}},
      {u"Z:\\nowhere", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.roots));
    EXPECT_THAT(Search(c.roots), ElementsAreArray(c.hits));
  }
  ASSERT_EQ(Search(u"c:\\windows").size(), 2u);
  const auto& hit = dynamic_cast<const TFileHit&>(*collection_->Hits.Get(1));
  EXPECT_EQ(hit.Folder, u"C:\\windows");
  EXPECT_EQ(hit.HitKind, core::kFolderHitKind);
  Search(u"C:\\");
  const auto& root = dynamic_cast<const TFileHit&>(*collection_->Hits.Get(1));
  EXPECT_EQ(root.Folder, u"C:");
  EXPECT_EQ(root.FileName, u"bad.exe");
  const auto& named = dynamic_cast<const TFileHit&>(*collection_->Hits.Get(2));
  EXPECT_FALSE(named.IsFolder);
}

// The walk: a folder's entries before its subfolders, listing order, the
// first pattern that claims an entry, links to folders never entered, the
// recycle bin skipped only below a drive root, and a hit found again
// through a second root listed once.
TEST_F(FileScannerTest, WalkFindsBareNamesDepthFirstWithTheFirstMatchingPattern) {
  Touch("Data/a/BAD1.DLL");
  Touch("Data/bad.dll");
  Touch("Data/b/x/bad2.dll");
  MakeFolder("Data/BADFOLDER.dll/inner");
  Touch("RECYCLER/bad3.dll");
  Touch("Data/RECYCLER/bad4.dll");
  Touch("Data/\xd0\x96\xd1\x83\xd0\xba.dll");
  fs::create_directory_symlink(DriveC("Data/a"), DriveC("Data/link"));
  fs::create_directory_symlink(DriveC("Data"), DriveC("Data/b/loop"));
  Load({{"FN", "bad*.dll"}, {"FOLDER", "bad*.dll"}, {"FN", "*.dll"}, {"FOLDER", "link"}});
  const std::vector<std::string> expected{
      "C:\\Data\\bad.dll",
      "C:\\Data\\BADFOLDER.dll",
      "C:\\Data\\link",
      "=?utf8?C:\\Data\\\xd0\x96\xd1\x83\xd0\xba.dll",
      "C:\\Data\\a\\BAD1.DLL",
      "C:\\Data\\b\\x\\bad2.dll",
      "C:\\Data\\RECYCLER\\bad4.dll",
  };
  for (const int readers : {0, 1, 4}) {
    SCOPED_TRACE(readers);
    EXPECT_THAT(Search(u"C:\\;C:\\DATA\\", readers), ElementsAreArray(expected));
    std::vector<std::string> ids;
    for (const core::TDataHit* hit : collection_->Hits) ids.push_back(hit->GetRecordId());
    EXPECT_THAT(ids, ElementsAre("1-1", "1-2", "1-4", "1-3", "1-1", "1-1", "1-1"));
  }
}

TEST_F(FileScannerTest, NamesBeyondTheCodePageKeepTheirCharacters) {
  Touch("Data/\xe4\xb8\xad/r\xc3\xa9sum\xc3\xa9.exe");
  Load({{"FN", "r\xe9sum*.exe"}});
  // A root is walked as the user named it, upper-cased; what is below it
  // keeps the names the file system gives.
  EXPECT_THAT(Search(u"C:\\data"),
              ElementsAre("=?utf8?C:\\DATA\\\xe4\xb8\xad\\r\xc3\xa9sum\xc3\xa9.exe"));
  const auto& hit = dynamic_cast<const TFileHit&>(*collection_->Hits.Get(0));
  EXPECT_EQ(hit.Folder, u"C:\\DATA\\\u4e2d");
  EXPECT_EQ(hit.FileName, u"r\u00e9sum\u00e9.exe");
  EXPECT_EQ(hit.GetIdentityKey(), "1-1|=?utf8?C:\\DATA\\\xe4\xb8\xad\\r\xc3\xa9sum\xc3\xa9.exe");
}

// Progress of the walk: the folder on entering it, and with every 200th
// entry the percentage (entries / 100) mod 100.
TEST_F(FileScannerTest, WalkReportsEveryFolderAndEvery200thEntry) {
  for (int i = 0; i < 1000; ++i) Touch(fmt::format("Big/f{:04}.txt", i));
  Load({{"FN", "f0999.txt"}});
  EXPECT_THAT(Search(u"C:\\BIG\\"), ElementsAre("C:\\BIG\\f0999.txt"));
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.front().Activity, "C:\\BIG\\");
  EXPECT_EQ(progress_.front().Item, "");
  // Entries 200, 400, ... are f0199.txt, f0399.txt, ...
  const std::vector<std::string> counting{"f0199.txt", "f0399.txt", "f0599.txt", "f0799.txt",
                                          "f0999.txt"};
  // Past 300 entries of one folder, the 400th, 600th, ... entry of it is
  // reported too, keeping the percentage.
  const std::vector<std::string> bigFolder{"f0400.txt", "f0600.txt", "f0800.txt"};
  std::vector<int> counted;
  std::vector<std::string> named;
  for (const auto& report : progress_) {
    if (std::find(counting.begin(), counting.end(), report.Item) != counting.end()) {
      counted.push_back(report.Percent);
    }
    if (std::find(bigFolder.begin(), bigFolder.end(), report.Item) != bigFolder.end() &&
        (named.empty() || named.back() != report.Item)) {
      EXPECT_EQ(report.Activity, "C:\\BIG");
      named.push_back(report.Item);
    }
  }
  EXPECT_THAT(counted, ElementsAre(2, 4, 6, 8, 10));
  EXPECT_EQ(named, bigFolder);
  EXPECT_EQ(dynamic_cast<TFileSearchThread&>(*collection_->Thread).EntryCount, 1000u);
}

// Hostile trees: a name of 255 bytes, a name that is no UTF-8, a tree 500
// levels deep, a folder that vanishes while the walk runs.
TEST_F(FileScannerTest, HostileTreesLoseNoEntry) {
  const std::string longName = std::string(251, 'n') + ".bad";
  Touch("Hostile/" + longName);
  Touch("Hostile/odd\xff\xfe.bad");
  std::string deep = "Hostile/deep";
  for (int i = 0; i < 500; ++i) deep += "/d";
  Touch(deep + "/bottom.bad");
  Touch("Hostile/vanish/trigger.bad");
  Touch("Hostile/vanish/z/gone.bad");
  Load({{"FN", "*.bad"}});
  onHit_ = [this] {
    if (collection_->Hits.Count() == 4) fs::remove_all(DriveC("Hostile/vanish/z"));
  };
  const std::vector<std::string> hits = Search(u"C:\\Hostile", 0);
  onHit_ = nullptr;
  ASSERT_EQ(hits.size(), 4u);
  EXPECT_EQ(hits[0], "C:\\HOSTILE\\" + longName);
  EXPECT_THAT(hits[1], ::testing::HasSubstr("HOSTILE\\odd"));
  EXPECT_THAT(hits[2], ::testing::EndsWith("\\d\\bottom.bad"));
  EXPECT_EQ(hits[3], "C:\\HOSTILE\\vanish\\trigger.bad");
}

// A random tree with links (into the tree and back up it), folders the walk
// may not read, and names beyond the code page, and random patterns: the
// walk on many readers, with room for few or many entries ahead, gives the
// same folders and entries in the same order as the walker alone.
TEST_F(FileScannerTest, ParallelWalkGivesWhatTheWalkerAloneGives) {
  std::mt19937 random(2005);
  const char* names[] = {"bad", "Bad", "sys", "\xd0\x96", "data", "x", "tmp.exe", "a.dll"};
  std::vector<std::string> folders{"Tree"};
  std::vector<std::string> locked;
  MakeFolder("Tree");
  for (int i = 0; i < 150; ++i) {
    const std::string parent = folders[random() % folders.size()];
    const std::string name = fmt::format("{}{}", names[random() % 8], i);
    const int what = static_cast<int>(random() % 10);
    if (what < 3) {
      folders.push_back(parent + "/" + name);
      MakeFolder(folders.back());
    } else if (what == 3) {
      fs::create_directory_symlink(DriveC(folders[random() % folders.size()]),
                                   DriveC(parent + "/" + name));
    } else if (what == 4 && parent != "Tree") {
      locked.push_back(parent);
    } else {
      Touch(parent + "/" + name);
    }
  }
  for (const std::string& folder : locked) chmod(DriveC(folder).c_str(), 0);
  std::vector<TNamePattern> patterns;
  for (int i = 0; i < 12; ++i) {
    std::u16string text = platform::Utf8ToWide(names[random() % 8]);
    text = random() % 2 ? text + u"*" : u"*" + text + u"?";
    patterns.push_back({text, text, true, random() % 3 == 0});
  }
  auto index = std::make_shared<const TFileNameIndex>(patterns);

  class Examiner : public TEntryExaminer {
   public:
    explicit Examiner(std::shared_ptr<const TFileNameIndex> index) : index_(std::move(index)) {}
    void Examine(const std::u16string&, TWalkEntry& entry) override {
      entry.Pattern = index_->FirstMatch(entry.Name, entry.IsFolder, scratch_);
    }

   private:
    std::shared_ptr<const TFileNameIndex> index_;
    TNameMatchScratch scratch_;
  };
  const auto walk = [&](int readers, std::size_t held) {
    std::vector<std::string> seen;
    TOrderedFolderWalk walker({u"C:\\Tree", u"C:\\Tree\\"},
                              [&] { return std::make_unique<Examiner>(index); },
                              std::make_shared<core::TWorkToken>(), readers, held);
    while (auto folder = walker.Next()) {
      seen.push_back("folder " + platform::WideToUtf8(folder->Activity));
      for (const TWalkEntry& entry : folder->Entries) {
        seen.push_back(fmt::format("{} {} {}", platform::WideToUtf8(entry.Name), entry.IsFolder,
                                   entry.Pattern));
      }
    }
    return seen;
  };
  const std::vector<std::string> alone = walk(0, TOrderedFolderWalk::kDefaultHeldEntries);
  EXPECT_GT(alone.size(), 200u);
  for (const auto& [readers, held] : {std::pair{1, std::size_t{1}}, std::pair{8, std::size_t{3}},
                                      std::pair{8, TOrderedFolderWalk::kDefaultHeldEntries}}) {
    SCOPED_TRACE(fmt::format("{} readers, {} held", readers, held));
    EXPECT_EQ(walk(readers, held), alone);
  }
  for (const std::string& folder : folders) chmod(DriveC(folder).c_str(), 0755);
}

}  // namespace
}  // namespace qm::scanners
