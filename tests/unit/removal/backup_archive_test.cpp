// The archive step of a cleaning: the backup folder packed into a ZIP archive
// beside it, read back here with libzip, and the folder deleted only once the
// archive is complete under a name that replaced nothing.
#include "removal/backup_archive.h"

#include <zip.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/log_sink.h"
#include "platform/random_source.h"
#include "support/immutable_flag.h"
#include "unit/platform/machine_root_fixture.h"

namespace qm::removal {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

constexpr std::u16string_view kFolder = u"C:\\backup\\200601021504";

struct TEntry {
  std::string Content;
  zip_uint16_t Method = 0;
  bool operator==(const TEntry&) const = default;
};

void PrintTo(const TEntry& entry, std::ostream* out) {
  *out << "{method " << entry.Method << ", " << entry.Content.size() << " bytes}";
}

// Every entry of an archive by its raw (8-bit) name.
std::map<std::string, TEntry> ReadArchive(const fs::path& path) {
  std::map<std::string, TEntry> entries;
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  EXPECT_NE(archive, nullptr) << path << ": libzip error " << error;
  if (archive == nullptr) return entries;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    EXPECT_EQ(zip_stat_index(archive, i, ZIP_FL_ENC_RAW, &stat), 0);
    TEntry entry;
    entry.Method = stat.comp_method;
    entry.Content.resize(stat.size);
    zip_file_t* file = zip_fopen_index(archive, i, 0);
    EXPECT_NE(file, nullptr);
    if (file != nullptr) {
      EXPECT_EQ(zip_fread(file, entry.Content.data(), stat.size),
                static_cast<zip_int64_t>(stat.size));
      zip_fclose(file);
    }
    entries.emplace(stat.name, std::move(entry));
  }
  zip_discard(archive);
  return entries;
}

class BackupArchiveTest : public test::MachineRootFixture {
 protected:
  void SetUp() override {
    MachineRootFixture::SetUp();
    backupRoot_ = MakeFolder("drive_c/backup");
    folder_ = MakeFolder("drive_c/backup/200601021504");
    SetLogSink([this](std::string_view line) { logs_.emplace_back(line); });
  }
  void TearDown() override {
    SetLogSink(nullptr);
    platform::SetRandomForTests(nullptr);
    MachineRootFixture::TearDown();
  }

  fs::path Put(std::string_view name, std::string_view content) const {
    return temp_.WriteFile((fs::path("root/drive_c/backup/200601021504") / name).string(), content);
  }
  // The names in the backup root: what a run leaves behind there.
  std::set<std::string> RootNames() const {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(backupRoot_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  // The folder's files and contents, to show that a failure changed nothing.
  std::map<std::string, std::string> FolderFiles() const {
    std::map<std::string, std::string> files;
    if (!fs::exists(folder_)) return files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder_)) {
      if (entry.is_regular_file() || entry.is_symlink()) {
        const std::string name = fs::relative(entry.path(), folder_).string();
        files[name] = entry.is_regular_file() ? test::ReadFileBytes(entry.path()) : "<link>";
      }
    }
    return files;
  }

  fs::path backupRoot_;
  fs::path folder_;
  std::vector<std::string> logs_;
};

TEST_F(BackupArchiveTest, PacksEveryFileUnderItsNameThenDeletesTheFolder) {
  const std::string text(20000, 'a');  // compresses well: deflate must show
  std::string binary;
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>(i % 256);
  const struct {
    const char* name;   // on disk (UTF-8)
    std::string entry;  // in the archive (8-bit)
    std::string content;
    zip_uint16_t method;
  } files[] = {
      {"manifest", "manifest", "1|1|0|a.dll.000|C:\\a.dll|0\r\n", ZIP_CM_DEFLATE},
      {"notes.txt", "notes.txt", text, ZIP_CM_DEFLATE},
      {"a.dll.000", "a.dll.000", binary, ZIP_CM_DEFLATE},
      {"old.ZIP", "old.ZIP", text, ZIP_CM_STORE},
      {"setup.cab", "setup.cab", text, ZIP_CM_STORE},
      {"x.tar.gz", "x.tar.gz", text, ZIP_CM_STORE},
      {"mail.Uu", "mail.Uu", text, ZIP_CM_STORE},
      {"game.pk_", "game.pk_", text, ZIP_CM_STORE},
      // Names that only start or end like a packed kind are deflated.
      {"mail.u", "mail.u", text, ZIP_CM_DEFLATE},
      {"new.zipx", "new.zipx", text, ZIP_CM_DEFLATE},
      {"old.zip.001", "old.zip.001", text, ZIP_CM_DEFLATE},
      // The 8-bit name of the folder, byte for byte.
      {"caf\xc3\xa9.000", "caf\xe9.000", "x", ZIP_CM_DEFLATE},
  };
  std::map<std::string, TEntry> expected;
  for (const auto& file : files) {
    Put(file.name, file.content);
    expected[file.entry] = {file.content, file.method};
  }

  const TArchiveResult result = ArchiveBackupFolder(std::u16string(kFolder));

  EXPECT_TRUE(result.Written);
  EXPECT_EQ(result.ArchivePath, u"C:\\backup\\200601021504.zip");
  EXPECT_EQ(result.FilesArchived, static_cast<int>(std::size(files)));
  EXPECT_TRUE(result.FolderDeleted);
  EXPECT_EQ(result.Error, "");
  EXPECT_EQ(ReadArchive(backupRoot_ / "200601021504.zip"), expected);
  EXPECT_THAT(RootNames(), ElementsAre("200601021504.zip"));  // no folder, no temporary file
  EXPECT_THAT(logs_, IsEmpty());
}

// Nothing to pack is no failure: the (empty) set stays as it is.
TEST_F(BackupArchiveTest, FolderWithoutFilesGivesNoArchiveAndStays) {
  fs::create_directory(folder_ / "sub");  // folders are not packed
  const std::u16string folders[] = {
      u"C:\\backup\\200601021504\\sub",  // empty
      std::u16string(kFolder),           // only a folder in it
      u"C:\\backup\\200601021505",       // missing
  };
  for (const std::u16string& folder : folders) {
    SCOPED_TRACE(fs::path(folder).string());
    const TArchiveResult result = ArchiveBackupFolder(folder);
    EXPECT_FALSE(result.Written);
    EXPECT_FALSE(result.FolderDeleted);
    EXPECT_EQ(result.FilesArchived, 0);
    EXPECT_EQ(result.Error, "");
  }
  EXPECT_TRUE(fs::is_directory(folder_ / "sub"));
  EXPECT_THAT(RootNames(), ElementsAre("200601021504"));
  EXPECT_THAT(logs_, IsEmpty());
}

// Two cleanings in the same minute: the later archive takes the next free
// number and the earlier ones stay as they were.
TEST_F(BackupArchiveTest, ExistingArchiveIsNeverReplaced) {
  const struct {
    std::vector<std::string> existing;
    std::u16string expectedPath;
    std::string expectedName;
  } cases[] = {
      {{"200601021504.zip"}, u"C:\\backup\\200601021504-2.zip", "200601021504-2.zip"},
      {{"200601021504.zip", "200601021504-2.zip"},
       u"C:\\backup\\200601021504-3.zip",
       "200601021504-3.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expectedName);
    fs::remove_all(backupRoot_);
    fs::create_directories(folder_);
    for (const std::string& name : c.existing) {
      temp_.WriteFile("root/drive_c/backup/" + name, "earlier cleaning " + name);
    }
    Put("HostsBackup.txt", "127.0.0.1 localhost\r\n");

    const TArchiveResult result = ArchiveBackupFolder(std::u16string(kFolder) + u"\\");

    EXPECT_TRUE(result.Written);
    EXPECT_EQ(result.ArchivePath, c.expectedPath);
    EXPECT_TRUE(result.FolderDeleted);
    for (const std::string& name : c.existing) {
      EXPECT_EQ(test::ReadFileBytes(backupRoot_ / name), "earlier cleaning " + name);
    }
    const auto entries = ReadArchive(backupRoot_ / c.expectedName);
    ASSERT_THAT(entries, SizeIs(1));
    EXPECT_EQ(entries.begin()->first, "HostsBackup.txt");
    EXPECT_EQ(entries.begin()->second.Content, "127.0.0.1 localhost\r\n");
    EXPECT_THAT(RootNames(), SizeIs(c.existing.size() + 1));
  }
}

// A file that happens to have the temporary name drawn is left alone and
// another name is drawn.
TEST_F(BackupArchiveTest, TakenTemporaryNameIsNeitherReusedNorRemoved) {
  int draws = 0;
  platform::SetRandomForTests([&draws](std::uint32_t) { return draws++ < 3 ? 7u : 8u; });
  const fs::path taken =
      temp_.WriteFile("root/drive_c/backup/.200601021504.7.tmp", "someone else's");
  Put("manifest", "line\r\n");

  const TArchiveResult result = ArchiveBackupFolder(std::u16string(kFolder));

  EXPECT_TRUE(result.Written);
  EXPECT_EQ(test::ReadFileBytes(taken), "someone else's");
  EXPECT_THAT(RootNames(), ElementsAre(".200601021504.7.tmp", "200601021504.zip"));
  EXPECT_EQ(ReadArchive(backupRoot_ / "200601021504.zip").at("manifest").Content, "line\r\n");
}

class BackupArchiveFailureTest : public BackupArchiveTest {
 protected:
  // A failed archive keeps every backed-up file, leaves nothing behind in
  // the backup root and logs one line that names the folder.
  void ExpectNothingLost(const TArchiveResult& result,
                         const std::map<std::string, std::string>& before,
                         std::string_view errorPart) {
    EXPECT_FALSE(result.Written);
    EXPECT_FALSE(result.FolderDeleted);
    EXPECT_EQ(result.ArchivePath, u"");
    EXPECT_THAT(result.Error, HasSubstr(errorPart));
    EXPECT_EQ(FolderFiles(), before);
    EXPECT_THAT(RootNames(), ElementsAre("200601021504"));
    ASSERT_THAT(logs_, SizeIs(1));
    EXPECT_THAT(logs_[0], HasSubstr("C:\\backup\\200601021504"));
    EXPECT_THAT(logs_[0], HasSubstr(result.Error));
  }
};

TEST_F(BackupArchiveFailureTest, BackupRootNotWritableKeepsTheFolder) {
  Put("manifest", "line\r\n");
  Put("a.dll.000", "MZ");
  const auto before = FolderFiles();
  test::ImmutableGuard locked(backupRoot_);
  if (!locked.IsSet()) GTEST_SKIP() << "the backup root cannot be locked here";

  const TArchiveResult result = ArchiveBackupFolder(std::u16string(kFolder));

  locked.Release();
  ExpectNothingLost(result, before, "temporary file");
}

// A file that cannot be read (a link that leads nowhere) fails the archive
// after the temporary file was made: it must go again.
TEST_F(BackupArchiveFailureTest, UnreadableFileKeepsTheFolder) {
  Put("manifest", "line\r\n");
  fs::create_symlink("/nonexistent/qm-archive-test", folder_ / "a.dll.000");
  const auto before = FolderFiles();

  const TArchiveResult result = ArchiveBackupFolder(std::u16string(kFolder));

  ExpectNothingLost(result, before, "archive");
}

// The archive is complete, but the folder cannot (or must not) be deleted:
// the archive stands, and the kept folder is logged.
TEST_F(BackupArchiveTest, FolderThatCannotGoIsKeptAfterTheArchive) {
  Put("manifest", "line\r\n");
  Put("sub/inner.txt", "not packed");

  const TArchiveResult result = ArchiveBackupFolder(std::u16string(kFolder));

  EXPECT_TRUE(result.Written);
  EXPECT_EQ(result.FilesArchived, 1);
  EXPECT_FALSE(result.FolderDeleted);
  EXPECT_THAT(result.Error, HasSubstr("subfolders"));
  EXPECT_EQ(test::ReadFileBytes(folder_ / "sub" / "inner.txt"), "not packed");
  EXPECT_TRUE(fs::exists(folder_ / "manifest"));
  const auto entries = ReadArchive(backupRoot_ / "200601021504.zip");
  ASSERT_THAT(entries, SizeIs(1));
  EXPECT_EQ(entries.begin()->first, "manifest");
  ASSERT_THAT(logs_, SizeIs(1));
  EXPECT_THAT(logs_[0], HasSubstr("C:\\backup\\200601021504.zip"));  // the archive stands
}

TEST_F(BackupArchiveTest, UndeletableFileKeepsTheFolderAfterTheArchive) {
  Put("manifest", "line\r\n");
  const fs::path locked = Put("a.dll.000", "MZ");
  test::ImmutableGuard guard(locked);
  if (!guard.IsSet()) GTEST_SKIP() << "the file cannot be locked here";

  const TArchiveResult result = ArchiveBackupFolder(std::u16string(kFolder));

  guard.Release();
  EXPECT_TRUE(result.Written);
  EXPECT_FALSE(result.FolderDeleted);
  // Which file fails first depends on the listing order (and on how the
  // file is locked: without root its whole folder is).
  EXPECT_THAT(result.Error, HasSubstr("couldn't remove file \"C:\\backup\\200601021504\\"));
  EXPECT_TRUE(fs::exists(folder_ / "a.dll.000"));
  EXPECT_THAT(ReadArchive(backupRoot_ / "200601021504.zip"), SizeIs(2));
  ASSERT_THAT(logs_, SizeIs(1));
  EXPECT_THAT(logs_[0], HasSubstr(result.Error));
}

}  // namespace
}  // namespace qm::removal
