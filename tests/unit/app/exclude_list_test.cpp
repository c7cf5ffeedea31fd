// The exclude list: exact look-up, adding once, clearing in place, and its
// settings section ("Count", "Item1".."Itemn" in the code page).
#include "app/exclude_list.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <string_view>
#include <vector>

#include "platform/base/code_page.h"
#include "platform/data_folder.h"
#include "platform/settings_store.h"
#include "unit/platform/machine_root_fixture.h"

namespace qm::app {
namespace {

std::vector<std::u16string> Entries(const TExcludeList& list) {
  std::vector<std::u16string> entries;
  for (int i = 0; i < list.Count(); ++i) entries.push_back(list.Get(i));
  return entries;
}

TEST(ExcludeListTest, LooksUpWholeEntriesExactly) {
  TExcludeList list;
  list.Add(u"12-3|C:\\bad.exe");
  list.Add(u"12-4|C:\\caf\u00e9.exe");
  const struct {
    std::u16string_view key;
    bool listed;
  } wide[] = {
      {u"12-3|C:\\bad.exe", true},
      {u"12-3|c:\\BAD.exe", false},  // case counts
      {u"12-3", false},              // the record alone is not the hit
      {u"12-3|C:\\bad.exe ", false},
      {u"", false},
  };
  for (const auto& c : wide) {
    EXPECT_EQ(list.Contains(c.key), c.listed) << platform::WideToUtf8(c.key);
  }
  // A hit's 8-bit key is the code page text the entry was stored as.
  const struct {
    std::string_view key;
    bool listed;
  } identity[] = {
      {"12-3|C:\\bad.exe", true},
      {"12-4|C:\\caf\xe9.exe", true},
      {"12-4|C:\\caf\xc3\xa9.exe", false},  // UTF-8 is not the code page
      {"12-3|C:\\BAD.EXE", false},
  };
  for (const auto& c : identity) {
    EXPECT_EQ(list.ContainsIdentityKey(c.key), c.listed) << c.key;
  }
}

TEST(ExcludeListTest, AddsOnceAndClearsInPlace) {
  TExcludeList list;
  list.Add(u"1|a");
  list.Add(u"2|b");
  list.Add(u"1|a");
  EXPECT_EQ(Entries(list), (std::vector<std::u16string>{u"1|a", u"2|b"}));

  list.ClearEntry(0);  // the other indices stay valid
  EXPECT_EQ(Entries(list), (std::vector<std::u16string>{u"", u"2|b"}));
  EXPECT_FALSE(list.Contains(u"1|a"));
  list.Add(u"1|a");  // no longer listed: added again, at the end
  EXPECT_EQ(Entries(list), (std::vector<std::u16string>{u"", u"2|b", u"1|a"}));
}

TEST(ExcludeListTest, AnEmptiedEntryIsLookedUpAsEmptyUntilDropped) {
  TExcludeList list;
  list.Add(u"1|a");
  list.Add(u"2|b");
  EXPECT_FALSE(list.Contains(u""));
  list.ClearEntry(1);
  list.ClearEntry(1);  // already empty: nothing changes
  EXPECT_TRUE(list.Contains(u"")) << "the whole entry is compared, an empty one too";
  list.Add(u"");
  EXPECT_EQ(list.Count(), 2);
  list.DropEmptyEntries();
  EXPECT_EQ(list.Entries(), (std::vector<std::u16string>{u"1|a"}));
  EXPECT_FALSE(list.Contains(u""));
  EXPECT_TRUE(list.Contains(u"1|a"));
}

// The program's list is used by the windows and by the scan run, from
// several threads; it keeps every entry whole.
TEST(ExcludeListTest, ThreadsAddAndLookUpAtOnce) {
  ResetExcludeList();
  constexpr int kThreads = 4;
  constexpr int kKeys = 400;
  std::vector<int> missing(kThreads, 0);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &missing] {
        for (int k = 0; k < kKeys; ++k) {
          const std::u16string key = platform::Utf8ToWide(std::to_string(t) + "-" + std::to_string(k));
          ExcludeList().Add(key);
          ExcludeList().Add(u"shared");
          if (!ExcludeList().Contains(key)) ++missing[static_cast<std::size_t>(t)];
        }
      });
    }
  }
  EXPECT_EQ(missing, std::vector<int>(kThreads, 0));
  EXPECT_EQ(ExcludeList().Count(), kThreads * kKeys + 1) << "each key once";
  ResetExcludeList();
  EXPECT_EQ(ExcludeList().Count(), 0);
  EXPECT_FALSE(ExcludeList().Contains(u"shared"));
}

// The settings file is C:\Quellmark\qrm2.ini of a machine root of its own.
class ExcludeListSettingsTest : public test::MachineRootFixture {
 protected:
  void SetUp() override {
    MachineRootFixture::SetUp();
    MakeFolder("drive_c/Quellmark");
    platform::SetDataFolder("C:\\Quellmark");
    platform::ResetSettingsFileName();
  }
  void TearDown() override {
    platform::ResetSettingsFileName();
    platform::ResetDataFolder();
    MachineRootFixture::TearDown();
  }

  void WriteSettings(std::string_view bytes) const {
    temp_.WriteFile("root/drive_c/Quellmark/qrm2.ini", bytes);
  }
  // The items as the settings file holds them, "Item1" up to "Item<limit>".
  static std::vector<std::string> SavedItems(int limit) {
    std::vector<std::string> items;
    for (int i = 1; i <= limit; ++i) {
      items.push_back(
          platform::ReadIniString("Exclude List", "Item" + std::to_string(i), "<none>"));
    }
    return items;
  }
};

TEST_F(ExcludeListSettingsTest, SaveDropsEmptyEntriesAndOldItems) {
  // An earlier, longer list: its items beyond the new count must not stay.
  const std::string_view earlier =
      "[Exclude List]\r\nCount=4\r\nItem1=old1\r\nItem2=old2\r\nItem3=old3\r\nItem4=old4\r\n"
      "[Screen]\r\nleft=40\r\n";
  const struct {
    const char* name;
    std::vector<std::u16string> entries;
    std::vector<int> cleared;  // as the exclude-list window clears them
    std::vector<std::u16string> kept;
    std::vector<std::string> saved;  // Item1..Item4
  } cases[] = {
      {"empty entries dropped",
       {u"0|gone", u"1|C:\\a.exe", u"2|gone", u"3|C:\\caf\u00e9.exe", u"4|gone"},
       {0, 2, 4},
       {u"1|C:\\a.exe", u"3|C:\\caf\u00e9.exe"},
       {"1|C:\\a.exe", "3|C:\\caf\xe9.exe", "<none>", "<none>"}},
      {"only entry emptied", {u"1|only"}, {0}, {}, {"<none>", "<none>", "<none>", "<none>"}},
      {"nothing", {}, {}, {}, {"<none>", "<none>", "<none>", "<none>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSettings(earlier);
    TExcludeList list;
    for (const std::u16string& entry : c.entries) list.Add(entry);
    for (const int index : c.cleared) list.ClearEntry(index);

    SaveExcludeList(list);

    EXPECT_EQ(Entries(list), c.kept);
    EXPECT_EQ(platform::ReadIniInteger("Exclude List", "Count", -1),
              static_cast<int>(c.kept.size()));
    EXPECT_EQ(SavedItems(4), c.saved);
    EXPECT_EQ(platform::ReadIniInteger("Screen", "left", 0), 40);  // other sections untouched

    TExcludeList loaded;
    LoadExcludeList(loaded);
    EXPECT_EQ(Entries(loaded), c.kept);
  }
}

// Paths beyond the code page travel as "=?utf8?" text; the entry keeps those
// bytes exactly, including ones the code page leaves undefined (0x81).
TEST_F(ExcludeListSettingsTest, TransportFormEntriesSurviveTheRoundTrip) {
  const std::string omega = "7-1|=?utf8?C:\\\xce\xa9\\bad.exe";         // Greek capital omega
  const std::string aAcute = "7-2|=?utf8?C:\\\xc3\x81rv\xc3\xadz.exe";  // A with acute
  TExcludeList list;
  list.Add(platform::AnsiToWide(omega));
  list.Add(platform::AnsiToWide(aAcute));
  SaveExcludeList(list);
  EXPECT_EQ(SavedItems(2), (std::vector<std::string>{omega, aAcute}));

  TExcludeList loaded;
  LoadExcludeList(loaded);
  EXPECT_EQ(loaded.Count(), 2);
  EXPECT_TRUE(loaded.ContainsIdentityKey(omega));
  EXPECT_TRUE(loaded.ContainsIdentityKey(aAcute));
  // The entry is the transport text, not the path it stands for.
  EXPECT_FALSE(loaded.Contains(u"7-1|C:\\\u03a9\\bad.exe"));
}

TEST_F(ExcludeListSettingsTest, LoadAppendsCountItemsAndIgnoresTheRest) {
  WriteSettings(
      "[Exclude List]\r\nCount=2\r\nItem1=3-1|C:\\x.exe\r\nItem2=3-2|C:\\caf\xe9.exe\r\n"
      "Item3=3-3|beyond the count\r\n");
  TExcludeList list;
  list.Add(u"9-9|earlier");
  LoadExcludeList(list);
  EXPECT_EQ(Entries(list), (std::vector<std::u16string>{u"9-9|earlier", u"3-1|C:\\x.exe",
                                                        u"3-2|C:\\caf\u00e9.exe"}));

  WriteSettings("[Exclude List]\r\nCount=-3\r\nItem1=3-1|C:\\x.exe\r\n");
  TExcludeList none;
  LoadExcludeList(none);
  EXPECT_EQ(none.Count(), 0);

  // Numbers decide the order, not lines; a key is found as a reader of that
  // one key finds it (any case, the first of two, no leading zero); a huge
  // Count reads only what is there.
  WriteSettings(
      "[Exclude List]\r\nCount=2000000000\r\nitem3=3-3|c\r\nItem1=3-1|a\r\n"
      "ITEM1=3-1|second\r\nItem02=3-2|padded\r\nItem2=\r\nItem10=3-10|j\r\n");
  TExcludeList numbered;
  LoadExcludeList(numbered);
  EXPECT_EQ(Entries(numbered), (std::vector<std::u16string>{u"3-1|a", u"3-3|c", u"3-10|j"}));
}

}  // namespace
}  // namespace qm::app
