#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "machine_root_fixture.h"
#include "platform/base/code_page.h"
#include "platform/os/file_attributes.h"
#include "platform/os/files.h"
#include "platform/os/folder_listing.h"
#include "platform/os/last_error.h"
#include "platform/os/win32_errors.h"

namespace qm::os {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kFile = FILE_ATTRIBUTE_ARCHIVE;
constexpr uint32_t kFolder = FILE_ATTRIBUTE_DIRECTORY;

// The entries of one listing by name (UTF-8), or the error it failed with.
struct Listing {
  uint32_t Error = ERROR_SUCCESS;
  std::map<std::string, FindDataW> Entries;
  std::vector<std::string> Order;

  std::vector<std::string> SortedNames() const {
    std::vector<std::string> names = Order;
    std::sort(names.begin(), names.end());
    return names;
  }
};

Listing List(std::u16string_view pattern, FINDEX_INFO_LEVELS level = FindExInfoStandard) {
  Listing listing;
  FindDataW data;
  SetLastError(12345);
  const HANDLE find = FindFirstFileExW(pattern, level, data);
  if (find == INVALID_HANDLE_VALUE) {
    listing.Error = GetLastError();
    return listing;
  }
  do {
    const std::string name = platform::WideToUtf8(data.FileName);
    EXPECT_FALSE(listing.Entries.contains(name)) << "listed twice: " << name;
    listing.Order.push_back(name);
    listing.Entries[name] = data;
  } while (FindNextFileW(find, data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(find));
  return listing;
}

// The names of a whole-folder listing in its order, or the error.
struct WholeListing {
  uint32_t Error = ERROR_SUCCESS;
  std::vector<FolderEntry> Entries;

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const FolderEntry& entry : Entries) names.push_back(platform::WideToUtf8(entry.Name));
    return names;
  }
};

WholeListing ListWhole(std::u16string_view folder, FINDEX_INFO_LEVELS level = FindExInfoStandard) {
  WholeListing listing;
  listing.Entries.resize(3);  // replaced, whatever it held
  listing.Error = ListFolder(folder, level, listing.Entries);
  return listing;
}

class FindFilesTest : public test::MachineRootFixture {
 protected:
  FindFilesTest() {
    temp_.WriteFile("root/drive_c/Data/Readme.TXT", "read me");
    for (const char* name : {"notes.txt", "a.txt", "ab.txt", "NoDot", ".hidden"}) {
      MakeFile(std::string("drive_c/Data/") + name);
    }
    MakeFolder("drive_c/Data/Sub");
    // A link out of drive_c to a folder, and one to a file beside it.
    temp_.WriteFile("outside/inside.txt", "outside");
    fs::create_directory_symlink(temp_.Path() / "outside", root_ / "drive_c/Data/Link");
    fs::create_symlink("Readme.TXT", root_ / "drive_c/Data/FileLink");
    fs::create_symlink("gone.txt", root_ / "drive_c/Data/Dangling");
  }

  bool UserAttributesWork() const {
    const fs::path probe = MakeFile("probe");
    return setxattr(probe.c_str(), "user.DOSATTRIB", "0x0", 3, 0) == 0;
  }
};

TEST_F(FindFilesTest, PatternsSelectEntries) {
  using Names = std::vector<std::string>;
  const Names everything = {".",     "..",         ".hidden", "Dangling", "FileLink", "Link",
                            "NoDot", "Readme.TXT", "Sub",     "a.txt",    "ab.txt",   "notes.txt"};
  struct Case {
    std::u16string_view pattern;
    Names names;
    uint32_t error;
  };
  const Case cases[] = {
      {u"C:\\Data\\*", everything, 0},
      {u"C:\\Data\\*.*", everything, 0},  // names without a dot too
      {u"c:/DATA/*", everything, 0},
      {u"C:\\Data\\*.TXT", {"Readme.TXT", "a.txt", "ab.txt", "notes.txt"}, 0},
      {u"C:\\Data\\a*.TXT", {"a.txt", "ab.txt"}, 0},
      {u"C:\\Data\\?.txt", {"a.txt"}, 0},
      {u"C:\\Data\\a?.txt", {"ab.txt"}, 0},  // "?" takes exactly one character
      {u"C:\\Data\\*e*", {".hidden", "FileLink", "Readme.TXT", "notes.txt"}, 0},
      {u"C:\\Data\\readme.*", {"Readme.TXT"}, 0},
      {u"C:\\Data\\nodot.*", {"NoDot"}, 0},
      {u"C:\\Data\\*Link", {"FileLink", "Link"}, 0},
      // Without wildcards: the one entry, spelt as on disk.
      {u"C:\\Data\\README.txt", {"Readme.TXT"}, 0},
      {u"C:\\DATA\\sub", {"Sub"}, 0},
      {u"C:\\data", {"Data"}, 0},
      // A drive root has no "." and "..".
      {u"C:\\*", {"Data"}, 0},
      {u"C:*", {"Data"}, 0},
      {u"C:\\Data\\..\\*", {"Data"}, 0},
      {u"C:\\Data\\Sub\\*", {".", ".."}, 0},
      {u"C:\\Data\\Link\\*", {".", "..", "inside.txt"}, 0},  // a named link is followed
      {u"C:\\Data\\*.xyz", {}, ERROR_FILE_NOT_FOUND},
      {u"C:\\Data\\missing.txt", {}, ERROR_FILE_NOT_FOUND},
      {u"C:\\Data\\", {}, ERROR_FILE_NOT_FOUND},
      {u"C:\\", {}, ERROR_FILE_NOT_FOUND},
      {u"C:\\Missing\\*", {}, ERROR_PATH_NOT_FOUND},
      {u"C:\\Missing\\x.txt", {}, ERROR_PATH_NOT_FOUND},
      {u"C:\\Data\\notes.txt\\*", {}, ERROR_PATH_NOT_FOUND},
      {u"Q:\\*", {}, ERROR_PATH_NOT_FOUND},
      {u"*.txt", {}, ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.pattern));
    const Listing listing = List(c.pattern);
    EXPECT_EQ(listing.Error, c.error);
    EXPECT_EQ(listing.SortedNames(), c.names);
  }
  // "." and ".." come first.
  const Listing all = List(u"C:\\Data\\*");
  ASSERT_GE(all.Order.size(), 2u);
  EXPECT_EQ(all.Order[0], ".");
  EXPECT_EQ(all.Order[1], "..");
}

TEST_F(FindFilesTest, EntriesCarryTheirAttributes) {
  fs::permissions(MakeFile("drive_c/Data/locked.txt"), fs::perms(0444));
  const Listing listing = List(u"C:\\Data\\*");
  ASSERT_EQ(listing.Error, ERROR_SUCCESS);

  struct Case {
    const char* name;
    uint32_t attributes;
    uint64_t size;
  };
  const Case cases[] = {
      {"Readme.TXT", kFile, 7},
      {"Sub", kFolder, 0},
      {".hidden", kFile | FILE_ATTRIBUTE_HIDDEN, 4},
      {"locked.txt", kFile | FILE_ATTRIBUTE_READONLY, 4},
      {".", kFolder, 0},
      {"..", kFolder, 0},
      // A link to a folder is marked so that walks do not enter it; a link
      // to a file is listed as the file; a dangling link as an empty file.
      {"Link", kFolder | FILE_ATTRIBUTE_REPARSE_POINT, 0},
      {"FileLink", kFile, 7},
      {"Dangling", kFile, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(listing.Entries.contains(c.name));
    const FindDataW& data = listing.Entries.at(c.name);
    EXPECT_EQ(data.Attributes, c.attributes);
    EXPECT_EQ(data.FileSize, c.size);
    EXPECT_TRUE(data.AlternateFileName.empty());
    // Every entry that exists as itself agrees with GetFileAttributesW.
    if ((c.attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
        std::string_view(c.name) != "Dangling") {
      EXPECT_EQ(GetFileAttributesW(u"C:\\Data\\" + platform::Utf8ToWide(c.name)), c.attributes);
    }
  }
}

// A walk that asks for kinds only sees the same entries with the same
// folder and link bits, and nothing of what a status read would add.
TEST_F(FindFilesTest, KindsOnlyListingKeepsNamesAndKinds) {
  fs::permissions(MakeFile("drive_c/Data/locked.txt"), fs::perms(0444));
  for (const std::u16string_view pattern :
       {u"C:\\Data\\*", u"C:\\Data\\Link", u"C:\\Data\\*.txt"}) {
    SCOPED_TRACE(platform::WideToUtf8(pattern));
    const Listing full = List(pattern);
    const Listing kinds = List(pattern, FindExInfoKindsOnly);
    ASSERT_EQ(full.Error, ERROR_SUCCESS);
    ASSERT_EQ(kinds.Order, full.Order);
    for (const auto& [name, data] : kinds.Entries) {
      SCOPED_TRACE(name);
      const uint32_t kind =
          full.Entries.at(name).Attributes & (kFolder | FILE_ATTRIBUTE_REPARSE_POINT);
      EXPECT_EQ(data.Attributes, kind == 0 ? kFile : kind);
      EXPECT_EQ(data.FileSize, 0u);
      EXPECT_EQ(data.LastWriteTime, 0u);
    }
  }
}

TEST_F(FindFilesTest, DotEntriesAreTheFolderAndItsParent) {
  MakeFolder("drive_c/Data/.config/Inner");
  fs::permissions(root_ / "drive_c/Data/.config/Inner", fs::perms(0555));
  const Listing listing = List(u"C:\\Data\\.config\\Inner\\*");
  ASSERT_EQ(listing.Error, ERROR_SUCCESS);
  EXPECT_EQ(listing.Entries.at(".").Attributes, kFolder | FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(listing.Entries.at("..").Attributes, kFolder | FILE_ATTRIBUTE_HIDDEN);
}

TEST_F(FindFilesTest, TimesAreFileTimes) {
  // 1,000,000,000 seconds after 1970 and 1.5 microseconds.
  const fs::path file = root_ / "drive_c/Data/notes.txt";
  const struct timespec times[2] = {{1000000000, 1500}, {1000000001, 700}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  constexpr uint64_t kUnixEpoch = 116444736000000000;  // 1970-01-01 in 100 ns ticks
  const Listing listing = List(u"C:\\Data\\notes.txt");
  ASSERT_EQ(listing.Error, ERROR_SUCCESS);
  const FindDataW& data = listing.Entries.at("notes.txt");
  EXPECT_EQ(data.LastAccessTime, kUnixEpoch + 10000000000000000 + 15);
  EXPECT_EQ(data.LastWriteTime, kUnixEpoch + 10000000010000000 + 7);
  EXPECT_NE(data.CreationTime, 0u);
}

TEST_F(FindFilesTest, DosAttributeShowsInListings) {
  if (!UserAttributesWork()) GTEST_SKIP() << "the file system refuses user extended attributes";
  struct Case {
    const char* name;
    const char* value;
    uint32_t attributes;
  };
  const Case cases[] = {
      {"hidden.txt", "0x2", kFile | FILE_ATTRIBUTE_HIDDEN},
      {"system.txt", "0x4", kFile | FILE_ATTRIBUTE_SYSTEM},
      {".shown", "0x0", kFile},  // present but clear: a dot name is not hidden
  };
  for (const auto& c : cases) {
    const fs::path file = MakeFile(std::string("drive_c/Attr/") + c.name);
    ASSERT_EQ(setxattr(file.c_str(), "user.DOSATTRIB", c.value, strlen(c.value), 0), 0);
  }
  const fs::path folder = MakeFolder("drive_c/Attr/HiddenFolder");
  ASSERT_EQ(setxattr(folder.c_str(), "user.DOSATTRIB", "0x2", 3, 0), 0);
  // "." of a hidden folder is the hidden folder.
  ASSERT_EQ(setxattr((root_ / "drive_c/Attr").c_str(), "user.DOSATTRIB", "0x4", 3, 0), 0);

  const Listing listing = List(u"C:\\Attr\\*");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(listing.Entries.at(c.name).Attributes, c.attributes);
  }
  EXPECT_EQ(listing.Entries.at("HiddenFolder").Attributes, kFolder | FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(listing.Entries.at(".").Attributes, kFolder | FILE_ATTRIBUTE_SYSTEM);
  EXPECT_EQ(List(u"C:\\Attr\\HiddenFolder\\*").Entries.at("..").Attributes,
            kFolder | FILE_ATTRIBUTE_SYSTEM);
}

TEST_F(FindFilesTest, NamesConvertAtTheBoundary) {
  MakeFile("drive_c/Names/Caf\xC3\xA9.txt");               // "Café.txt"
  MakeFile("drive_c/Names/\xE6\x97\xA5\xE6\x9C\xAC.txt");  // two CJK characters

  const Listing wide = List(u"C:\\Names\\CAF\u00C9*");
  EXPECT_EQ(wide.SortedNames(), std::vector<std::string>{"Caf\xC3\xA9.txt"});

  std::vector<std::string> names;
  FindDataA data;
  const HANDLE find = FindFirstFileA("C:\\Names\\*.txt", data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  do {
    names.push_back(data.FileName);
  } while (FindNextFileA(find, data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(find));
  std::sort(names.begin(), names.end());
  // Windows-1252 holds "é"; the others become "?".
  EXPECT_EQ(names, (std::vector<std::string>{"??.txt", "Caf\xE9.txt"}));

  const HANDLE named = FindFirstFileA("C:\\Names\\caf\xE9.TXT", data);
  ASSERT_NE(named, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.FileName, "Caf\xE9.txt");
  EXPECT_TRUE(FindClose(named));
}

TEST_F(FindFilesTest, HandlesEndAndClose) {
  FindDataW data;
  const HANDLE find = FindFirstFileW(u"C:\\Data\\a.txt", data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  SetLastError(0);
  EXPECT_FALSE(FindNextFileW(find, data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_FALSE(FindNextFileW(find, data));  // stays at the end
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(find));
  SetLastError(0);
  EXPECT_FALSE(FindNextFileW(find, data));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  SetLastError(0);
  EXPECT_FALSE(FindClose(find));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FindFilesTest, LargeFolderListsEveryEntryOnce) {
  // Long names make the folder's records span several reads.
  constexpr int kCount = 3000;
  const std::string padding(60, 'x');
  for (int i = 0; i < kCount; ++i) MakeFile("drive_c/Big/" + padding + std::to_string(i));
  const Listing listing = List(u"C:\\Big\\*");
  ASSERT_EQ(listing.Error, ERROR_SUCCESS);
  EXPECT_EQ(listing.Entries.size(), static_cast<std::size_t>(kCount) + 2);
  EXPECT_TRUE(listing.Entries.contains(padding + "0"));
  EXPECT_TRUE(listing.Entries.contains(padding + std::to_string(kCount - 1)));
}

TEST_F(FindFilesTest, WalkDoesNotEnterLinkedFolders) {
  // A link back up the tree would make a walk that follows links endless.
  MakeFile("drive_c/Tree/One/file1");
  MakeFile("drive_c/Tree/One/Two/file2");
  fs::create_directory_symlink("../..", root_ / "drive_c/Tree/One/Two/Up");

  std::vector<std::u16string> seen;
  std::function<void(const std::u16string&)> walk = [&](const std::u16string& folder) {
    FindDataW data;
    const HANDLE find = FindFirstFileW(folder + u"\\*", data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    do {
      if (data.FileName == u"." || data.FileName == u"..") continue;
      const std::u16string path = folder + u"\\" + data.FileName;
      seen.push_back(path);
      if ((data.Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
          (data.Attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        walk(path);
      }
    } while (FindNextFileW(find, data));
    FindClose(find);
  };
  walk(u"C:\\Tree");
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::u16string>{
                      u"C:\\Tree\\One", u"C:\\Tree\\One\\Two", u"C:\\Tree\\One\\Two\\Up",
                      u"C:\\Tree\\One\\Two\\file2", u"C:\\Tree\\One\\file1"}));
}

// Entries come in the order NTFS keeps them: names compared by their
// upper-case forms, code unit by code unit, whatever order they were made in.
TEST_F(FindFilesTest, ListingsComeInUpperCaseOrder) {
  // In upper case: "_X" (0x5F) sorts after "ZETA" and before "~T", while in
  // lower case it would come before "alpha"; "ω" is "Ω" (U+03A9), before
  // "Ϋ" (U+03AB); "FOO" and "Foo", one name to Windows, follow code units.
  const std::vector<std::string> ordered = {
      "alpha",
      "b1",
      "Beta",
      "E",
      "FOO",
      "Foo",
      "Zeta",
      "_x",
      "~t",
      "\xc3\xa4"
      "2",             // ä2
      "\xc3\x84rger",  // Ärger
      "\xc3\xa9",      // é
      "\xcf\x89"
      "a",  // ωa
      "\xce\xab"
      "b",  // Ϋb
  };
  // Made in an order of their own, none of the orders above.
  for (const std::size_t i : {7, 2, 12, 0, 9, 5, 13, 1, 10, 3, 8, 11, 4, 6}) {
    MakeFile("drive_c/Order/" + ordered[i]);
  }
  std::vector<std::string> withDots = {".", ".."};
  withDots.insert(withDots.end(), ordered.begin(), ordered.end());
  for (const FINDEX_INFO_LEVELS level : {FindExInfoStandard, FindExInfoKindsOnly}) {
    SCOPED_TRACE(level);
    EXPECT_EQ(List(u"C:\\Order\\*", level).Order, withDots);
    EXPECT_EQ(ListWhole(u"C:\\Order", level).Names(), ordered);
  }
  // A pattern keeps the order of what it selects.
  EXPECT_EQ(List(u"C:\\Order\\?*").Order, withDots);
  EXPECT_EQ(List(u"C:\\Order\\*a*").Order, (std::vector<std::string>{"alpha", "Beta", "Zeta",
                                                                     "\xcf\x89"
                                                                     "a"}));
}

// The whole-folder call gives exactly what the find loop gives, but "." and
// "..", at every level.
TEST_F(FindFilesTest, WholeFolderListingAgreesWithTheFindLoop) {
  fs::permissions(MakeFile("drive_c/Data/locked.txt"), fs::perms(0444));
  for (const FINDEX_INFO_LEVELS level : {FindExInfoStandard, FindExInfoKindsOnly}) {
    for (const std::u16string_view folder : {u"C:\\Data", u"c:/DATA/", u"C:\\"}) {
      SCOPED_TRACE(platform::WideToUtf8(folder));
      const Listing found = List(std::u16string(folder) + u"\\*", level);
      const WholeListing whole = ListWhole(folder, level);
      ASSERT_EQ(found.Error, ERROR_SUCCESS);
      ASSERT_EQ(whole.Error, ERROR_SUCCESS);
      std::vector<std::string> expected = found.Order;
      std::erase_if(expected, [](const std::string& name) { return name == "." || name == ".."; });
      ASSERT_EQ(whole.Names(), expected);
      for (const FolderEntry& entry : whole.Entries) {
        const FindDataW& data = found.Entries.at(platform::WideToUtf8(entry.Name));
        SCOPED_TRACE(platform::WideToUtf8(entry.Name));
        EXPECT_EQ(entry.Attributes, data.Attributes);
        EXPECT_EQ(entry.FileSize, data.FileSize);
        EXPECT_EQ(entry.LastWriteTime, data.LastWriteTime);
        EXPECT_EQ(entry.CreationTime, data.CreationTime);
      }
    }
  }
  EXPECT_EQ(ListWhole(u"C:\\Data").Entries.size(), 11u);  // the links included
}

TEST_F(FindFilesTest, WholeFolderListingOfWhatIsNoFolder) {
  struct Case {
    std::u16string_view folder;
    uint32_t error;
  };
  const Case cases[] = {
      {u"C:\\Data\\Sub", ERROR_SUCCESS},   // empty: no entries, no error
      {u"C:\\Data\\Link", ERROR_SUCCESS},  // a linked folder named itself is listed
      {u"C:\\Missing", ERROR_PATH_NOT_FOUND},
      {u"C:\\Missing\\Deeper", ERROR_PATH_NOT_FOUND},
      {u"C:\\Data\\notes.txt", ERROR_PATH_NOT_FOUND},
      {u"Q:\\", ERROR_PATH_NOT_FOUND},
      {u"Data", ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.folder));
    const WholeListing listing = ListWhole(c.folder);
    EXPECT_EQ(listing.Error, c.error);
    if (c.error != ERROR_SUCCESS || c.folder.ends_with(u"Sub")) {
      EXPECT_TRUE(listing.Entries.empty());
    }
  }
  EXPECT_EQ(ListWhole(u"C:\\Data\\Link").Names(), std::vector<std::string>{"inside.txt"});
}

// Walkers list folders from several threads at once; each listing must be
// whole and the same as one made alone.
TEST_F(FindFilesTest, WholeFolderListingsFromManyThreadsAtOnce) {
  for (int i = 0; i < 500; ++i) MakeFile("drive_c/Many/file" + std::to_string(i));
  const std::vector<std::string> data = ListWhole(u"C:\\Data").Names();
  const std::vector<std::string> many = ListWhole(u"C:\\Many").Names();
  ASSERT_EQ(many.size(), 500u);
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        if (ListWhole(u"C:\\Data", FindExInfoKindsOnly).Names() != data) ++mismatches[t];
        if (ListWhole(u"C:\\Many").Names() != many) ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace qm::os
