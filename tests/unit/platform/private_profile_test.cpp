/*
 * Tests the INI reader and writer that map a Windows path such as C:\data\app.ini to a file under
 * a machine root and read or rewrite it by section and key. Each test writes host bytes through
 * the fixture, then calls GetPrivateProfileStringA, GetPrivateProfileIntA, the section readers or
 * WritePrivateProfileStringA. It checks both the results and the host file's bytes. Lookups match
 * section, key and path without regard to case. Writes replace the whole file, keep untouched
 * lines with their own line ends, and report failures through GetLastError.
 */
#include "platform/os/private_profile.h"

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/last_error.h"
#include "platform/os/linux/ini_document.h"
#include "platform/os/win32_errors.h"
#include "support/immutable_flag.h"
#include "unit/platform/machine_root_fixture.h"

namespace qm::os {
namespace {

namespace fs = std::filesystem;

// Gives the inode of a path, so a test can tell a file replaced by a new one from a file rewritten
// in place; if stat fails, the failure is recorded and the zeroed info yields 0.
ino_t InodeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

// Lists the bare names in a folder in the directory's own order, so a test can see that no
// temporary file was left beside the INI file.
std::vector<std::string> FolderEntries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// An INI file at C:\data\app.ini of a machine root of its own.
class PrivateProfileTest : public test::MachineRootFixture {
 protected:
  static constexpr std::string_view kFile = "C:\\data\\app.ini";

  // folder_ is declared before host_, so it is built first and host_ can be formed from it.
  PrivateProfileTest() : folder_(MakeFolder("drive_c/data")), host_(folder_ / "app.ini") {}

  // Writes the same file that host_ names, through its path relative to the test's temporary
  // folder.
  void WriteHostFile(std::string_view bytes) const {
    temp_.WriteFile("root/drive_c/data/app.ini", bytes);
  }
  std::string HostFile() const { return test::ReadFileBytes(host_); }

  fs::path folder_;
  fs::path host_;
};

TEST_F(PrivateProfileTest, StringsComeFromTheFileElseTheDefault) {
  // Left has blanks around the key and around the quoted value; the reader drops the blanks and
  // the quotes, giving "12".
  WriteHostFile("[Screen]\r\nLeft = \"12\" \r\n[Language]\r\nLanguageFn=\r\n");
  EXPECT_EQ(GetPrivateProfileStringA("screen", "LEFT", "x", kFile), "12");
  // A present but empty value is no missing key; the path's case does not matter.
  EXPECT_EQ(GetPrivateProfileStringA("Language", "LanguageFn", "English.ini", "c:\\DATA\\APP.INI"),
            "");
  // A missing key, a missing section, a missing file and a missing folder all fall back to the
  // default.
  EXPECT_EQ(GetPrivateProfileStringA("Screen", "Top", "N/A", kFile), "N/A");
  EXPECT_EQ(GetPrivateProfileStringA("Missing", "Left", "N/A", kFile), "N/A");
  EXPECT_EQ(GetPrivateProfileStringA("Screen", "Left", "N/A", "C:\\data\\none.ini"), "N/A");
  EXPECT_EQ(GetPrivateProfileStringA("Screen", "Left", "N/A", "C:\\nofolder\\app.ini"), "N/A");
  // The default loses its trailing blanks, as the system reader's does.
  EXPECT_EQ(GetPrivateProfileStringA("Screen", "Top", " a b \t ", kFile), " a b");
}

// A whole section in one reading: every key line in file order, values as
// the single-key reader gives them, only the first section of the name.
TEST_F(PrivateProfileTest, SectionsComeWholeInFileOrder) {
  WriteHostFile(
      "[List]\r\nItem2 = \"b\" \r\n; note\r\nitem1=a\r\nITEM2=dup\r\n"
      "[Other]\r\nx=1\r\n[list]\r\nItem3=later section\r\n");
  const std::vector<ProfileEntry> entries = GetPrivateProfileSectionA("LIST", kFile);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].Key, "Item2");
  EXPECT_EQ(entries[0].Value, "b");
  EXPECT_EQ(entries[1].Key, "item1");
  EXPECT_EQ(entries[1].Value, "a");
  // entries[2] comes from ITEM2=dup: a repeated key in other letter case is kept as its own entry,
  // not merged into Item2, and the comment line between them yields no entry.
  EXPECT_EQ(entries[2].Value, "dup");
  EXPECT_TRUE(GetPrivateProfileSectionA("Missing", kFile).empty());
  EXPECT_TRUE(GetPrivateProfileSectionA("List", "C:\\data\\none.ini").empty());
}

// The whole file in one reading gives, for each section name once and in the
// order of its first appearance, exactly what the one-section reader gives.
TEST_F(PrivateProfileTest, WholeFileGivesEverySectionOnceAsTheSectionReaderDoes) {
  // The orphan line before any header belongs to no section. "[ Other ]" is named "Other" with its
  // blanks dropped, and [list] repeats List's name. "[unclosed" is no header, so its key falls
  // into Empty.
  WriteHostFile(
      "orphan=before any section\r\n"
      "[List]\r\nItem2 = \"b\" \r\nitem1=a\r\n"
      "[ Other ]\r\nlong=" + std::string(3000, 'v') + "\r\n"
      "[list]\r\nItem3=later section\r\n"
      "[Empty]\r\n"
      "[unclosed\r\nafter=unclosed header\r\n");
  const std::vector<ProfileSection> sections = GetPrivateProfileSectionsA(kFile);
  std::vector<std::string> names;
  for (const ProfileSection& section : sections) {
    names.push_back(section.Name);
    // Each section is checked against the one-section reader, so a repeated name must carry only
    // its first section's entries in both readers.
    const std::vector<ProfileEntry> alone = GetPrivateProfileSectionA(section.Name, kFile);
    ASSERT_EQ(section.Entries.size(), alone.size()) << section.Name;
    for (std::size_t i = 0; i < alone.size(); ++i) {
      EXPECT_EQ(section.Entries[i].Key, alone[i].Key);
      EXPECT_EQ(section.Entries[i].Value, alone[i].Value);
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"List", "Other", "Empty"}));
  ASSERT_EQ(sections[1].Entries.size(), 1u);
  // The 3000-character value comes back cut to kMaxProfileStringLength, just as the single-key
  // reader cuts it.
  EXPECT_EQ(sections[1].Entries[0].Value.size(), kMaxProfileStringLength);
  ASSERT_EQ(sections[2].Entries.size(), 1u);  // the unclosed header's key stays in "Empty"
  EXPECT_TRUE(GetPrivateProfileSectionsA("C:\\data\\none.ini").empty());
}

TEST_F(PrivateProfileTest, StringsStopAtWhatTheBufferHolds) {
  const std::string longValue(3000, 'v');
  const std::string exact(kMaxProfileStringLength, 'e');
  WriteHostFile(fmt::format("[A]\r\nlong={}\r\nexact={}\r\n", longValue, exact));
  // A 3000-character value and a 2100-character default both come back as their first 2047
  // characters. A value of exactly kMaxProfileStringLength comes back whole; the whole-file test
  // checks the same cut through that constant.
  EXPECT_EQ(GetPrivateProfileStringA("A", "long", "", kFile), longValue.substr(0, 2047));
  EXPECT_EQ(GetPrivateProfileStringA("A", "exact", "", kFile), exact);
  EXPECT_EQ(GetPrivateProfileStringA("A", "missing", std::string(2100, 'd'), kFile),
            std::string(2047, 'd'));
}

TEST_F(PrivateProfileTest, IntegersFollowTheSystemReadersRule) {
  struct Case {
    std::string_view Text;
    int32_t Expected;
  };
  constexpr int32_t kDefault = 42;
  // The number is read from the start of the value. Leading blanks and one sign directly before a
  // digit are allowed, and reading stops at the first non-digit, so "12abc" gives 12 and "0x10"
  // gives 0. Text with no digit gives 0; only an empty value, even one emptied by stripping
  // quotes, gives the default. Overflow wraps modulo 2^32: 4294967297 is 2^32 + 1 and gives 1, and
  // 2147483648 is 2^31 and lands on INT_MIN.
  const Case cases[] = {
      {"12", 12},
      {" -5", -5},
      {"\" -5\"", -5},  // blanks inside quotes reach the number reader
      {"+7", 7},
      {"12abc", 12},
      {"abc", 0},
      {"", kDefault},
      {"\"\"", kDefault},
      {"0x10", 0},
      {"- 3", 0},
      {"4294967297", 1},
      {"2147483648", INT_MIN},
      {"-2147483648", INT_MIN},
      {"-1", -1},
  };
  for (const Case& c : cases) {
    // Each case rewrites the file, and the lookup uses other letter case for both the section and
    // the key.
    WriteHostFile(fmt::format("[N]\r\nv={}\r\n", c.Text));
    EXPECT_EQ(GetPrivateProfileIntA("n", "V", kDefault, kFile), c.Expected) << c.Text;
  }
  EXPECT_EQ(GetPrivateProfileIntA("N", "missing", kDefault, kFile), kDefault);
  EXPECT_EQ(GetPrivateProfileIntA("N", "v", -3, "C:\\data\\none.ini"), -3);
}

TEST_F(PrivateProfileTest, FirstWriteCreatesTheFileReadsDoNot) {
  // Reads of a file that does not exist return their defaults and create nothing.
  EXPECT_EQ(GetPrivateProfileIntA("Scan Options", "Reg", 1, kFile), 1);
  EXPECT_EQ(GetPrivateProfileStringA("Scan Record", "LastScanTime", "N/A", kFile), "N/A");
  EXPECT_FALSE(fs::exists(host_));
  // Removing what is not there has nothing to write either.
  EXPECT_TRUE(WritePrivateProfileStringA("Exclude List", std::nullopt, std::nullopt, kFile));
  EXPECT_TRUE(WritePrivateProfileStringA("Exclude List", "Item1", std::nullopt, kFile));
  EXPECT_FALSE(fs::exists(host_));

  // The first real write creates the file with CRLF line ends, the section header and one key
  // line.
  ASSERT_TRUE(WritePrivateProfileStringA("Screen", "left", "-20", kFile));
  EXPECT_EQ(HostFile(), "[Screen]\r\nleft=-20\r\n");
  EXPECT_EQ(GetPrivateProfileIntA("SCREEN", "Left", 0, kFile), -20);
}

TEST_F(PrivateProfileTest, WriteIntoAMissingFolderFails) {
  SetLastError(ERROR_SUCCESS);
  // Writing below a folder that does not exist fails with ERROR_PATH_NOT_FOUND, and the folder is
  // not created on the way.
  EXPECT_FALSE(WritePrivateProfileStringA("A", "k", "v", "C:\\nofolder\\app.ini"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(fs::exists(root_ / "drive_c" / "nofolder"));
}

TEST_F(PrivateProfileTest, DeleteKeyAndEraseSectionKeepTheRest) {
  // The file uses LF line ends and has a comment before the first section; both survive each
  // rewrite.
  WriteHostFile("; mine\n[Exclude List]\nCount=2\nItem1=a\nItem2=b\n[Screen]\nLeft=5\n");
  ASSERT_TRUE(WritePrivateProfileStringA("exclude list", "ITEM2", std::nullopt, kFile));
  EXPECT_EQ(HostFile(), "; mine\n[Exclude List]\nCount=2\nItem1=a\n[Screen]\nLeft=5\n");
  // With no key the whole section goes, header and all, and the value passed is not used.
  ASSERT_TRUE(WritePrivateProfileStringA("Exclude List", std::nullopt, "ignored", kFile));
  EXPECT_EQ(HostFile(), "; mine\n[Screen]\nLeft=5\n");
  EXPECT_EQ(GetPrivateProfileIntA("Exclude List", "Count", 0, kFile), 0);
}

TEST_F(PrivateProfileTest, WriteReplacesTheFileAtomically) {
  WriteHostFile("[A]\nk=old\n");
  const ino_t before = InodeOf(host_);
  ASSERT_TRUE(WritePrivateProfileStringA("A", "k", "new", kFile));
  EXPECT_EQ(HostFile(), "[A]\nk=new\n");
  // A new inode means the write made a new file and put it in place of the old one; the folder
  // afterwards holds only app.ini, so nothing was left beside it.
  EXPECT_NE(InodeOf(host_), before);
  EXPECT_EQ(FolderEntries(folder_), std::vector<std::string>{"app.ini"});
}

TEST_F(PrivateProfileTest, FailedWriteLeavesTheOldContent) {
  WriteHostFile("[A]\nk=old\n");
  // The guard marks the folder immutable for its lifetime, so no file can be created or renamed in
  // it and the write has to fail.
  const test::ImmutableGuard guard(folder_);
  if (!guard.IsSet()) GTEST_SKIP() << "the file system has no immutable flag";
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(WritePrivateProfileStringA("A", "k", "new", kFile));
  EXPECT_NE(GetLastError(), ERROR_SUCCESS);
  // The old bytes and a folder holding only app.ini show that a failed write leaves neither a
  // changed file nor a leftover.
  EXPECT_EQ(HostFile(), "[A]\nk=old\n");
  EXPECT_EQ(FolderEntries(folder_), std::vector<std::string>{"app.ini"});
}

// A change never overwrites a file it could not read.
TEST_F(PrivateProfileTest, UnreadableOrOversizedFileIsNeitherReadNorReplaced) {
  // The file is padded with blanks to one byte over kMaxIniFileSize, so its content is still a
  // valid [A] with k=1.
  std::string large = "[A]\nk=1\n";
  large.resize(kMaxIniFileSize + 1, ' ');
  WriteHostFile(large);
  // Reads ignore the oversized file and give the default 9 rather than its 1.
  EXPECT_EQ(GetPrivateProfileIntA("A", "k", 9, kFile), 9);
  EXPECT_FALSE(WritePrivateProfileStringA("A", "k", "2", kFile));
  EXPECT_EQ(GetLastError(), ERROR_FILE_TOO_LARGE);
  // Erasing a section is refused too, and the unchanged file size shows that nothing was
  // rewritten.
  EXPECT_FALSE(WritePrivateProfileStringA("A", std::nullopt, std::nullopt, kFile));
  EXPECT_EQ(fs::file_size(host_), large.size());

  // A folder where the file should be.
  MakeFolder("drive_c/data/folder.ini");
  // A folder standing at the INI path is not read as a file and is not replaced.
  EXPECT_FALSE(WritePrivateProfileStringA("A", "k", "2", "C:\\data\\folder.ini"));
  EXPECT_TRUE(fs::is_directory(folder_ / "folder.ini"));
}

TEST_F(PrivateProfileTest, TextsThatWouldAddLinesAreRefused) {
  WriteHostFile("[A]\r\nk=old\r\n");
  SetLastError(ERROR_SUCCESS);
  // Written raw, the value's CRLF would add a [Shield] section, so the write is refused with
  // ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(WritePrivateProfileStringA("A", "k", "x\r\n[Shield]\r\nOff=1", kFile));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A key holding '=' is refused as well, and neither attempt changes the file.
  EXPECT_FALSE(WritePrivateProfileStringA("A", "k=1", "v", kFile));
  EXPECT_EQ(HostFile(), "[A]\r\nk=old\r\n");
  EXPECT_EQ(GetPrivateProfileIntA("Shield", "Off", 0, kFile), 0);
}

// Gives key names that are unique across threads; for example, thread 2's eighth key is "t2k7".
std::string KeyName(int thread, int number) {
  return fmt::format("t{}k{}", thread, number);
}

// Writers on several threads each rewrite the whole file: without the lock
// one thread's rewrite would drop another's key.
TEST_F(PrivateProfileTest, ConcurrentWritersLoseNoKey) {
  constexpr int kThreads = 6;
  constexpr int kKeysEach = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int k = 0; k < kKeysEach; ++k) {
        const std::string key = KeyName(t, k);
        // Each key's value is t * 100 + k, so "t2k7" holds 207. The read right after each write
        // interleaves reads with the other threads' rewrites.
        WritePrivateProfileStringA("Shared", key, std::to_string(t * 100 + k), kFile);
        GetPrivateProfileIntA("Shared", key, -1, kFile);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // After all threads have joined, every one of the 90 keys must hold its value; -1 marks a key
  // that some rewrite dropped.
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeysEach; ++k) {
      const std::string key = KeyName(t, k);
      EXPECT_EQ(GetPrivateProfileIntA("Shared", key, -1, kFile), t * 100 + k) << key;
    }
  }
}

}  // namespace
}  // namespace qm::os
