/*
 * Tests the backup half of a removal. BackupItem copies files into the thread's backup folder
 * under counter-suffixed names and appends one CR LF manifest line per item. BackupRegistryHit and
 * BackupRegistryValue append REGEDIT4 exports to RegEntries.reg, and BackupWinsockCatalogue writes
 * LSP.reg and sets LspBackupDone. Each BackupSetTest holds one IdleRemovalThread, and replacing
 * thread_ starts a new removal: its record of backed-up items is gone, but files and the manifest
 * on disk remain. BackupFolderTest drives core::GetBackupRoot and GetBackupFolder through the
 * BackupPath setting and a clock that moves on one minute per reading, to show when a folder's
 * minute is fixed and when the folder is made again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/backup_folder.h"
#include "core/operation_thread.h"
#include "platform/base/code_page.h"
#include "platform/base/log_sink.h"
#include "platform/clock.h"
#include "platform/data_folder.h"
#include "platform/os/registry.h"
#include "platform/os/registry_seams.h"
#include "platform/settings_store.h"
#include "removal/backup_set.h"
#include "support/pe_image_builder.h"
#include "support/skeleton_machine_fixture.h"
#include "support/temp_folder.h"

namespace qm::removal {
namespace {

namespace fs = std::filesystem;
using Fields = std::vector<std::string>;

// A removal worker that is never started: it only carries the removal's
// BackedUpFiles, BackupFolder and LspBackupDone.
class IdleRemovalThread : public core::TOperationThread {
 public:
  // Built as a Removal operation only so the backup functions have a thread to read and write. No
  // test starts it.
  IdleRemovalThread() : TOperationThread(true, nullptr, core::TOperation::Removal) {}

 protected:
  // Never called, since no test starts the thread.
  void DoSearch() override {}
  void DoRemoveAndBackup() override {}
};

// Splits at every occurrence of separator and always keeps the tail, so N separators give N+1
// parts: "a|b|" gives {"a", "b", ""}, and a text with no separator gives itself as the only part.
std::vector<std::string> SplitOn(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Each match closes one part and moves start past the separator. For "a\r\nb" split on "\r\n",
  // the match at 1 yields "a" and start becomes 3, which leaves "b" for the tail.
  for (std::size_t at; (at = text.find(separator, start)) != std::string_view::npos;
       start = at + separator.size()) {
    parts.emplace_back(text.substr(start, at - start));
  }
  parts.emplace_back(text.substr(start));
  return parts;
}

// A machine with registry, a removal thread whose backup folder is
// C:\backupset, and the log lines captured.
class BackupSetTest : public test::SkeletonMachineTest {
 protected:
  void SetUp() override {
    SkeletonMachineTest::SetUp();
    // The backup folder must exist before any BackupItem call, because the copies do not create
    // it; see MissingBackupFolderLosesTheBackupButNothingElse.
    fs::create_directories(BackupDir());
    thread_ = NewRemoval();
    SetLogSink([this](std::string_view message) { log_.emplace_back(message); });
  }
  void TearDown() override {
    // Cleared first because the sink's lambda captures this, so no later message can reach a
    // destroyed log_.
    SetLogSink({});
    thread_.reset();
    SkeletonMachineTest::TearDown();
  }

  // A fresh thread is a new removal. Tests assign it to thread_ to show that backed-up items are
  // not remembered across removals, while names already taken on disk still are.
  static std::unique_ptr<IdleRemovalThread> NewRemoval() {
    auto thread = std::make_unique<IdleRemovalThread>();
    thread->BackupFolder = u"C:\\backupset";
    return thread;
  }
  fs::path BackupDir() const { return DriveC("backupset"); }

  // Writes a file below drive C: (`relative` in host form, UTF-8).
  void Put(std::string_view relative, std::string_view bytes) const {
    temp_.WriteFile("machine/drive_c/" + std::string(relative), bytes);
  }
  std::string Backup(std::string_view name) const {
    return test::ReadFileBytes(BackupDir() / name);
  }
  // The manifest's lines, each split into its fields; every line must end in CR LF.
  std::vector<Fields> Manifest() const {
    const std::string text = Backup("manifest");
    std::vector<Fields> lines;
    // An empty manifest gives no lines rather than one empty line.
    if (text.empty()) return lines;
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    // The final CR LF is cut off before splitting, so no empty last line appears: "a|b\r\nc\r\n"
    // gives {{"a", "b"}, {"c"}}.
    for (const std::string& line : SplitOn(text.substr(0, text.size() - 2), "\r\n")) {
      lines.push_back(SplitOn(line, "|"));
    }
    return lines;
  }
  // The names in the backup folder.
  std::set<std::string> BackupNames() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(BackupDir())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  std::unique_ptr<IdleRemovalThread> thread_;
  std::vector<std::string> log_;
};

// ---- Files and folders ------------------------------------------------------------

TEST_F(BackupSetTest, FilesOfTheSameNameGetIncreasingCounters) {
  Put("one/a.dll", "first");
  Put("two/a.dll", "second");
  Put("three/A.DLL", "third");
  // A name already used in the folder (an earlier cleaning of the same minute).
  Put("backupset/a.dll.002", "older");

  // All three copies draw on one counter whatever their case. 002 is skipped because a file of
  // that name already sits in the folder, so the third copy becomes A.DLL.003 and the older file
  // stays as it was.
  BackupItem(*thread_, "12-1", u"C:\\one\\a.dll");
  BackupItem(*thread_, "12-2", u"C:\\two\\a.dll");
  BackupItem(*thread_, "12-3", u"C:\\three\\A.DLL");

  EXPECT_EQ(Backup("a.dll.000"), "first");
  EXPECT_EQ(Backup("a.dll.001"), "second");
  EXPECT_EQ(Backup("a.dll.002"), "older");
  EXPECT_EQ(Backup("A.DLL.003"), "third");
  EXPECT_EQ(Manifest(), (std::vector<Fields>{
                            {"12-1", "1", "0", "a.dll.000", "C:\\one\\a.dll", "0"},
                            {"12-2", "1", "0", "a.dll.001", "C:\\two\\a.dll", "0"},
                            {"12-3", "1", "0", "A.DLL.003", "C:\\three\\A.DLL", "0"},
                        }));
  EXPECT_TRUE(log_.empty());
}

TEST_F(BackupSetTest, NamesTheManifestRefersToAreNotHandedOutAgain) {
  Put("x/b.txt", "B");
  // An earlier run of the same minute whose copy of b.txt failed.
  const std::string earlier = "6-1|1|0|b.txt.000|C:\\old\\b.txt|0\r\n";
  // This manifest names b.txt.000, but no such file exists.
  Put("backupset/manifest", earlier);

  // The name listed in the manifest counts as taken even without a file, so this copy gets 001.
  BackupItem(*thread_, "6-2", u"C:\\x\\b.txt");
  EXPECT_EQ(Backup("b.txt.001"), "B");
  EXPECT_EQ(Backup("manifest"), earlier + "6-2|1|0|b.txt.001|C:\\x\\b.txt|0\r\n");

  // The folder deleted (by the archive step) and made again starts afresh.
  fs::remove_all(BackupDir());
  fs::create_directories(BackupDir());
  thread_ = NewRemoval();
  // After the folder is deleted and made again, and with a new removal, neither the disk nor a
  // manifest holds the name, so 000 is free again.
  BackupItem(*thread_, "6-3", u"C:\\x\\b.txt");
  EXPECT_EQ(BackupNames(), (std::set<std::string>{"manifest", "b.txt.000"}));
}

TEST_F(BackupSetTest, NameBeyondAsciiIsCopiedAsUniAndTravelsInTransportForm) {
  Put("x/caf\xC3\xA9.txt", "latte");

  BackupItem(*thread_, "3-1", u"C:\\x\\caf\u00E9.txt");

  // A name beyond ASCII is copied under ~uni with its own counter. The manifest keeps the original
  // path as UTF-8 behind the =?utf8? prefix.
  EXPECT_EQ(Backup("~uni.000"), "latte");
  EXPECT_EQ(
      Manifest(),
      (std::vector<Fields>{{"3-1", "1", "0", "~uni.000", "=?utf8?C:\\x\\caf\xC3\xA9.txt", "0"}}));
}

TEST_F(BackupSetTest, FolderLineComesFirstThenItsFiles) {
  Put("bad/a.txt", "A");
  Put("bad/b.txt", "B");

  BackupItem(*thread_, "7-2", u"C:\\bad");

  const std::vector<Fields> manifest = Manifest();
  ASSERT_EQ(manifest.size(), 3u);
  // A folder line carries "4" and "1" where file lines carry "1" and "0", and it comes before the
  // lines of its files.
  EXPECT_EQ(manifest[0], (Fields{"7-2", "4", "1", "bad.000", "C:\\bad", "0"}));
  // The files follow in the order the folder lists them.
  const std::set<Fields> files(manifest.begin() + 1, manifest.end());
  // Compared as a set because the order of a directory listing is not fixed.
  EXPECT_EQ(files, (std::set<Fields>{{"7-2", "1", "0", "a.txt.000", "C:\\bad\\a.txt", "0"},
                                     {"7-2", "1", "0", "b.txt.000", "C:\\bad\\b.txt", "0"}}));
  // The folder's name is reserved, but no file of that name is written.
  EXPECT_EQ(BackupNames(), (std::set<std::string>{"manifest", "a.txt.000", "b.txt.000"}));
  EXPECT_EQ(Backup("a.txt.000"), "A");
  EXPECT_EQ(Backup("b.txt.000"), "B");
}

TEST_F(BackupSetTest, SubfoldersAreEnteredButLinksToFoldersAreNot) {
  Put("bad/sub/deep.txt", "deep");
  Put("outside/secret.txt", "secret");
  fs::create_directory_symlink(DriveC("outside"), DriveC("bad/out"));
  fs::create_directory_symlink(DriveC("outside"), DriveC("linked"));

  // Both the link inside the folder and the hit that is itself a link get folder lines and nothing
  // below them, so secret.txt is never copied. Only deep.txt, from the real subfolder, reaches the
  // disk.
  BackupItem(*thread_, "8-1", u"C:\\bad");
  // A hit that names a link itself.
  BackupItem(*thread_, "8-2", u"C:\\linked");

  const std::vector<Fields> manifest = Manifest();
  ASSERT_EQ(manifest.size(), 5u);
  EXPECT_EQ(manifest[0], (Fields{"8-1", "4", "1", "bad.000", "C:\\bad", "0"}));
  // Links are recorded as folders of their own, and nothing below them.
  const std::set<Fields> inside(manifest.begin() + 1, manifest.begin() + 4);
  // Entries 1 to 3 are compared as a set, since the order of out, sub and sub's file depends on
  // the listing.
  EXPECT_EQ(inside,
            (std::set<Fields>{{"8-1", "4", "1", "out.000", "C:\\bad\\out", "0"},
                              {"8-1", "4", "1", "sub.000", "C:\\bad\\sub", "0"},
                              {"8-1", "1", "0", "deep.txt.000", "C:\\bad\\sub\\deep.txt", "0"}}));
  EXPECT_EQ(manifest[4], (Fields{"8-2", "4", "1", "linked.000", "C:\\linked", "0"}));
  EXPECT_EQ(BackupNames(), (std::set<std::string>{"manifest", "deep.txt.000"}));
}

TEST_F(BackupSetTest, AnItemIsBackedUpOncePerRemoval) {
  Put("x/a.txt", "A");
  Put("dir/b.txt", "B");

  BackupItem(*thread_, "1-1", u"C:\\x\\a.txt");
  BackupItem(*thread_, "1-2", u"c:\\X\\A.TXT");  // the same file, found by another hit
  BackupItem(*thread_, "1-3", u"C:\\dir\\");
  BackupItem(*thread_, "1-4", u"C:\\dir\\b.txt");  // already in with its folder
  // Paths are matched without regard to case, so 1-2 adds nothing. The trailing backslash of 1-3
  // is dropped from the recorded path.
  EXPECT_EQ(Manifest(), (std::vector<Fields>{
                            {"1-1", "1", "0", "a.txt.000", "C:\\x\\a.txt", "0"},
                            {"1-3", "4", "1", "dir.000", "C:\\dir", "0"},
                            {"1-3", "1", "0", "b.txt.000", "C:\\dir\\b.txt", "0"},
                        }));
  EXPECT_EQ(BackupNames(), (std::set<std::string>{"manifest", "a.txt.000", "b.txt.000"}));

  // The next removal starts afresh.
  thread_ = NewRemoval();
  // The new removal backs the same file up again. a.txt.000 is still on disk, so the copy becomes
  // a.txt.001 and the manifest grows to 4 lines.
  BackupItem(*thread_, "1-5", u"C:\\x\\a.txt");
  EXPECT_EQ(Backup("a.txt.001"), "A");
  EXPECT_EQ(Manifest().size(), 4u);
}

TEST_F(BackupSetTest, SelfRegistrationFlagNeedsAProgramExtensionAndTheDeclaration) {
  test::VersionInfoContent declared;
  // The table key 040904b0 is 0x0409 and 0x04b0 (1200) written in hex, so it matches this
  // translation.
  declared.Translations = {test::Translation(0x409, 1200)};
  declared.StringTables = {{u"040904b0", {{u"OLESelfRegister", u""}}}};
  test::VersionInfoContent undeclared = declared;
  undeclared.StringTables = {{u"040904b0", {{u"CompanyName", u"Acme"}}}};
  const std::string selfRegistering(test::BuildPeImage(test::PeKind::Pe32, declared).Text());
  const std::string plain(test::BuildPeImage(test::PeKind::Pe32, undeclared).Text());

  struct Case {
    std::string name;
    std::string content;
    std::string flag;
  };
  // The last field is 1 only for a dll, ocx or exe extension, in any case, on an image that
  // declares OLESelfRegister. A .sys, a name without an extension, an image without the string and
  // a non-image all give 0.
  const std::vector<Case> cases = {
      {"reg.dll", selfRegistering, "1"}, {"reg.OcX", selfRegistering, "1"},
      {"reg.EXE", selfRegistering, "1"}, {"reg.sys", selfRegistering, "0"},
      {"regdll", selfRegistering, "0"},  {"plain.dll", plain, "0"},
      {"text.dll", "not an image", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put("lib/" + c.name, c.content);
    // All cases share one manifest, so each pass checks only the line it has just appended.
    BackupItem(*thread_, "5-1", platform::AnsiToWide("C:\\lib\\" + c.name));
    const std::vector<Fields> manifest = Manifest();
    ASSERT_FALSE(manifest.empty());
    ASSERT_EQ(manifest.back().size(), 6u);
    EXPECT_EQ(manifest.back()[4], "C:\\lib\\" + c.name);
    EXPECT_EQ(manifest.back()[5], c.flag);
  }
}

TEST_F(BackupSetTest, FailedCopyIsLoggedAndTheRemovalGoesOn) {
  // Creating C:\x makes the source folder exist, so the first two copies fail on the missing file
  // alone.
  Put("x/other.txt", "");
  Put("y/a.dll", "kept");

  // The files vanished before they could be copied.
  BackupItem(*thread_, "9-1", u"C:\\x\\a.dll");
  BackupItem(*thread_, "9-2", u"C:\\x\\gon\u00EB.txt");
  BackupItem(*thread_, "9-3", u"C:\\y\\a.dll");

  // Only the two failed copies are logged, each with error 2 and its text. The log shows the
  // non-ASCII character as <00EB>, while the manifest holds it as UTF-8.
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "Copying of C:\\x\\a.dll to C:\\backupset\\a.dll.000 failed:\r\n"
                      " Error 2: The system cannot find the file specified.",
                      "Copying of C:\\x\\gon<00EB>.txt to C:\\backupset\\~uni.000 failed:\r\n"
                      " Error 2: The system cannot find the file specified.",
                  }));
  // The failed copy keeps its name: the restore must not find another file under it.
  EXPECT_EQ(Manifest(), (std::vector<Fields>{
                            {"9-1", "1", "0", "a.dll.000", "C:\\x\\a.dll", "0"},
                            {"9-2", "1", "0", "~uni.000", "=?utf8?C:\\x\\gon\xC3\xAB.txt", "0"},
                            {"9-3", "1", "0", "a.dll.001", "C:\\y\\a.dll", "0"},
                        }));
  // Failed copies leave no file behind, only their manifest lines.
  EXPECT_EQ(BackupNames(), (std::set<std::string>{"manifest", "a.dll.001"}));
  EXPECT_EQ(Backup("a.dll.001"), "kept");
}

TEST_F(BackupSetTest, MissingBackupFolderLosesTheBackupButNothingElse) {
  Put("x/a.txt", "A");
  thread_->BackupFolder = u"C:\\nowhere";

  BackupItem(*thread_, "4-1", u"C:\\x\\a.txt");
  BackupWinsockCatalogue(*thread_);

  // The missing folder is not created. The copy fails with error 3 and gives the only log line,
  // while the Winsock export logs nothing yet still sets LspBackupDone, and the source file is
  // untouched.
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0],
            "Copying of C:\\x\\a.txt to C:\\nowhere\\a.txt.000 failed:\r\n"
            " Error 3: The system cannot find the path specified.");
  EXPECT_FALSE(fs::exists(DriveC("nowhere")));
  EXPECT_TRUE(thread_->LspBackupDone);
  EXPECT_EQ(test::ReadFileBytes(DriveC("x/a.txt")), "A");
}

// ---- Registry exports -------------------------------------------------------------

constexpr std::string_view kHeader = "REGEDIT4\r\n\r\n";

// A hit for a whole key; ValueHit below builds on it and adds IsValue and the value name.
TRegistryBackupTarget KeyHit(os::HKEY root, std::string keyPath) {
  TRegistryBackupTarget target;
  target.RootKey = root;
  target.KeyPath = std::move(keyPath);
  return target;
}
TRegistryBackupTarget ValueHit(os::HKEY root, std::string keyPath, std::string valueName) {
  TRegistryBackupTarget target = KeyHit(root, std::move(keyPath));
  target.IsValue = true;
  target.ValueName = std::move(valueName);
  return target;
}

TEST_F(BackupSetTest, ValuesAreAppendedUnderOneHeader) {
  SetValue(os::HKEY_CURRENT_USER, "Software\\Bad", "", "say \"hi\"");
  SetDword(os::HKEY_LOCAL_MACHINE, "Software\\Bad\\Run", "Count", 255);

  BackupRegistryValue(*thread_, os::HKEY_CURRENT_USER, "Software\\Bad", "");
  BackupRegistryHit(*thread_, ValueHit(os::HKEY_LOCAL_MACHINE, "Software\\Bad\\Run", "Count"));

  // One header, then each value in its own [key] block ending in a blank line. The empty value
  // name is written as @ with inner quotes escaped by backslashes, and a DWORD as eight hex
  // digits: 255 gives 000000ff.
  EXPECT_EQ(Backup("RegEntries.reg"), std::string(kHeader) +
                                          "[HKEY_CURRENT_USER\\Software\\Bad]\r\n"
                                          "@=\"say \\\"hi\\\"\"\r\n\r\n"
                                          "[HKEY_LOCAL_MACHINE\\Software\\Bad\\Run]\r\n"
                                          "\"Count\"=dword:000000ff\r\n\r\n");
  // Ordinary registry hits never write LSP.reg.
  EXPECT_FALSE(fs::exists(BackupDir() / "LSP.reg"));
}

TEST_F(BackupSetTest, KeyHitExportsTheWholeKey) {
  SetValue(os::HKEY_CURRENT_USER, "Software\\Bad", "Name", "v");
  SetDword(os::HKEY_CURRENT_USER, "Software\\Bad\\Sub", "Deep", 1);

  BackupRegistryHit(*thread_, KeyHit(os::HKEY_CURRENT_USER, "Software\\Bad"));

  // A key export starts each block with a blank line instead of ending with one, and includes the
  // subkey Sub with its values.
  EXPECT_EQ(Backup("RegEntries.reg"), std::string(kHeader) +
                                          "\r\n[HKEY_CURRENT_USER\\Software\\Bad]\r\n"
                                          "\"Name\"=\"v\"\r\n"
                                          "\r\n[HKEY_CURRENT_USER\\Software\\Bad\\Sub]\r\n"
                                          "\"Deep\"=dword:00000001\r\n");
}

TEST_F(BackupSetTest, KeyThatDoesNotOpenAddsOnlyTheHeader) {
  SetValue(os::HKEY_CURRENT_USER, "Software\\Locked", "Name", "v");
  os::SetRegistryKeyDenied(os::HKEY_CURRENT_USER, u"Software\\Locked", true);
  struct Case {
    const char* what;
    std::string keyPath;
    bool isValue;
  };
  const std::vector<Case> cases = {
      {"missing key", "Software\\Missing", false},
      {"missing key of a value", "Software\\Missing", true},
      {"denied key", "Software\\Locked", false},
      {"denied key of a value", "Software\\Locked", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Whether the key is missing or denied, and whether the hit is for the key or one value, the
    // file gets only its header. Repeating this in the loop also shows that a second header is
    // never added.
    BackupRegistryHit(*thread_, c.isValue ? ValueHit(os::HKEY_CURRENT_USER, c.keyPath, "Name")
                                          : KeyHit(os::HKEY_CURRENT_USER, c.keyPath));
    EXPECT_EQ(Backup("RegEntries.reg"), kHeader);
  }
}

TEST_F(BackupSetTest, WinsockCatalogueGoesToItsOwnFile) {
  const std::string parameters = "SYSTEM\\CurrentControlSet\\Services\\WinSock2\\Parameters";
  SetValue(os::HKEY_LOCAL_MACHINE, parameters, "Marker", "m");
  EXPECT_FALSE(thread_->LspBackupDone);

  BackupWinsockCatalogue(*thread_);

  EXPECT_TRUE(thread_->LspBackupDone);
  // The export covers the whole WinSock2 tree: the top key first, then Parameters with its
  // catalogue values and the Marker set here, and Protocol_Catalog9 entries further on.
  const std::string text = Backup("LSP.reg");
  const std::string top = "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\WinSock2";
  // The header, the leading CR LF (2), the key line and "]\r\n" (3) add up to kHeader.size() +
  // top.size() + 5 characters, so exactly the first block's heading is compared.
  EXPECT_EQ(text.substr(0, kHeader.size() + top.size() + 5),
            std::string(kHeader) + "\r\n" + top + "]\r\n");
  EXPECT_NE(text.find("\r\n" + top + "\\Parameters]\r\n\"Current_NameSpace_Catalog\"="),
            std::string::npos);
  EXPECT_NE(text.find("\"Marker\"=\"m\"\r\n"), std::string::npos);
  EXPECT_NE(text.find(top + "\\Parameters\\Protocol_Catalog9\\Catalog_Entries\\"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(BackupDir() / "RegEntries.reg"));

  // A second export is appended without a second header.
  BackupWinsockCatalogue(*thread_);
  // The second export is the same text without its header, so the file becomes text followed by
  // text less its first kHeader.size() bytes.
  EXPECT_EQ(Backup("LSP.reg"), text + text.substr(kHeader.size()));
}

// ---- The backup folder ------------------------------------------------------------

// The settings file in a data folder on drive C:, and a clock that moves on by
// one minute at every reading, starting at 2001-02-03 04:05.
class BackupFolderTest : public test::SkeletonMachineTest {
 protected:
  void SetUp() override {
    SkeletonMachineTest::SetUp();
    fs::create_directories(DriveC("data"));
    platform::SetDataFolder("C:\\data");
    platform::ResetSettingsFileName();
    // Readings give minutes 5, 6, 7 and on from readings_, so a folder's name shows which reading
    // chose it, and readings_ counts the readings.
    platform::SetClockForTests([this] {
      const int minute = 5 + readings_++;
      return platform::LocalDateTime{2001, 2, 3, 4, minute, 59, 0};
    });
    // Forgets any folder fixed by an earlier test, so the first GetBackupFolder here reads the
    // clock afresh.
    core::ResetBackupFolder();
  }
  void TearDown() override {
    core::ResetBackupFolder();
    platform::SetClockForTests({});
    platform::ResetDataFolder();
    platform::ResetSettingsFileName();
    SkeletonMachineTest::TearDown();
  }

  // Atomic because ThreadsAskingAtOnceGetOneFolder may read the clock from several threads.
  std::atomic<int> readings_{0};
};

TEST_F(BackupFolderTest, BackupPathSettingIsTheRootWhenItIsAFolder) {
  fs::create_directories(DriveC("mine"));
  fs::create_directories(
      DriveC("b\xC3\xA4"
             "ck"));
  struct Case {
    std::string setting;
    std::u16string root;
  };
  const std::vector<Case> cases = {
      {"C:\\mine", u"C:\\mine"},
      {"C:\\mine\\", u"C:\\mine\\"},
      {"=?utf8?C:\\b\xC3\xA4"
       "ck",
       u"C:\\b\u00E4ck"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    platform::WriteIniString("Advanced Features", "BackupPath", c.setting);
    // A setting naming an existing folder is used as given: a trailing backslash is kept and the
    // =?utf8? form is decoded.
    EXPECT_EQ(core::GetBackupRoot(), c.root);
  }

  // The folder of the cleaning: the root and the minute of the first request.
  const std::u16string folder = core::GetBackupFolder();
  // The name is the four-digit year and two-digit month, day, hour and minute of the first
  // reading. Minute 05 here also shows that the GetBackupRoot calls read no clock.
  EXPECT_EQ(folder, u"C:\\b\u00E4ck\\200102030405");
  EXPECT_TRUE(
      fs::is_directory(DriveC("b\xC3\xA4"
                              "ck/200102030405")));
}

TEST_F(BackupFolderTest, ProgramFolderBackupIsTheRootOtherwise) {
  // The expected root depends on where the test executable was built.
  const fs::path programFolder = fs::read_symlink("/proc/self/exe").parent_path();
  // The host path is seen through drive Z:, with each component joined by backslashes.
  std::u16string expected = u"Z:";
  for (const auto& part : (programFolder / "backup").relative_path()) {
    expected += u'\\';
    expected += platform::Utf8ToWide(part.native());
  }
  const fs::path hostRoot = programFolder / "backup";
  const bool rootExisted = fs::exists(hostRoot);

  // An empty setting and one naming no folder both fall back to that root and create it if needed,
  // while C:\not there is never made.
  for (const std::string setting : {"", "C:\\not there"}) {
    SCOPED_TRACE(setting);
    platform::WriteIniString("Advanced Features", "BackupPath", setting);
    EXPECT_EQ(core::GetBackupRoot(), expected);
    EXPECT_TRUE(fs::is_directory(hostRoot));
  }
  EXPECT_FALSE(fs::exists(DriveC("not there")));
  EXPECT_EQ(core::GetBackupFolder(), expected + u"\\200102030405");
  EXPECT_TRUE(fs::is_directory(hostRoot / "200102030405"));

  // Leave the build folder as it was (only empty folders go).
  std::error_code ignored;
  // Only empty folders are removed and errors are ignored, so a root that existed before keeps the
  // rest of its contents.
  fs::remove(hostRoot / "200102030405", ignored);
  if (!rootExisted) fs::remove(hostRoot, ignored);
}

TEST_F(BackupFolderTest, SameFolderUntilResetAndMadeAgainWhenDeleted) {
  fs::create_directories(DriveC("mine"));
  platform::WriteIniString("Advanced Features", "BackupPath", "C:\\mine");

  const std::u16string first = core::GetBackupFolder();
  EXPECT_EQ(first, u"C:\\mine\\200102030405");
  EXPECT_EQ(core::GetBackupFolder(), first);  // a minute later, still the same cleaning

  // The archive step deletes the folder; a later removal of the cleaning needs it again.
  fs::remove_all(DriveC("mine/200102030405"));
  // Deleted folders are made again under the same minute rather than a new one.
  EXPECT_EQ(core::GetBackupFolder(), first);
  EXPECT_TRUE(fs::is_directory(DriveC("mine/200102030405")));

  core::ResetBackupFolder();
  const std::u16string next = core::GetBackupFolder();
  // 06 shows that the calls before the reset read no clock; only the reset lets the next call read
  // a new minute.
  EXPECT_EQ(next, u"C:\\mine\\200102030406");
  EXPECT_TRUE(fs::is_directory(DriveC("mine/200102030406")));
}

TEST_F(BackupFolderTest, ThreadsAskingAtOnceGetOneFolder) {
  fs::create_directories(DriveC("mine"));
  platform::WriteIniString("Advanced Features", "BackupPath", "C:\\mine");

  constexpr int kThreads = 8;
  std::vector<std::u16string> answers(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&answers, i] { answers[i] = core::GetBackupFolder(); });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(std::set<std::u16string>(answers.begin(), answers.end()),
            std::set<std::u16string>{u"C:\\mine\\200102030405"});
  // All eight threads get one folder and the clock is read exactly once, so only one thread made
  // the choice.
  EXPECT_EQ(readings_, 1);
}

}  // namespace
}  // namespace qm::removal
