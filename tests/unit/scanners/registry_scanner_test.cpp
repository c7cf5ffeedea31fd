/*
 * Tests the registry pattern list from start to finish. Each test loads definitions from a
 * database file it builds, runs the search and the removal on a loop dispatcher that runs on this
 * thread, and checks the hits, the callback events, the log-sink lines, the registry left behind
 * and the .reg backups. The fixture points the data folder at settings whose BackupPath is
 * C:\backups and installs a scripted clock. TearDown undoes every global it set. Search and Remove
 * clear the recorded events, start the operation and pump the dispatcher until the collection
 * stops running, so each check sees a finished run.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/backup_folder.h"
#include "core/database.h"
#include "core/database_file.h"
#include "core/hit_kinds.h"
#include "core/ui_dispatcher.h"
#include "platform/base/log_sink.h"
#include "platform/clock.h"
#include "platform/data_folder.h"
#include "platform/os/registry.h"
#include "platform/os/registry_seams.h"
#include "platform/os/win32_errors.h"
#include "platform/reg_import.h"
#include "platform/registry_listing.h"
#include "platform/settings_store.h"
#include "scanners/files/file_hit.h"
#include "scanners/lsp/lsp_chain.h"
#include "scanners/registry/registry_hit.h"
#include "scanners/registry/registry_pattern_list.h"
#include "scanners/registry/registry_removal.h"
#include "support/database_builder.h"
#include "support/skeleton_machine_fixture.h"
#include "unit/scanners/registry_test_keys.h"

namespace qm::scanners {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Catalogue keys are written through ControlSet001, while the expected hits and log lines name the
// same keys under CurrentControlSet.
constexpr std::string_view kProtocolEntries =
    "System\\ControlSet001\\Services\\WinSock2\\Parameters\\Protocol_Catalog9\\Catalog_Entries";
constexpr std::string_view kNameSpaceEntries =
    "System\\ControlSet001\\Services\\WinSock2\\Parameters\\NameSpace_Catalog5\\Catalog_Entries";
constexpr std::string_view kIeMain = "Software\\Microsoft\\Internet Explorer\\Main";
// Folder under drive C where the removal's backups are expected: it sits below the C:\backups
// BackupPath from SetUp and is named from the scripted clock's time.
constexpr std::string_view kBackupFolder = "backups/200506011234";

// A new XP machine with its own settings (backups go to C:\backups), a
// scripted clock, and a registry collection run with a loop on this thread.
class RegistryScannerTest : public test::SkeletonMachineTest {
 protected:
  // The dispatcher is installed before any collection exists, so every callback it posts is queued
  // to the loop that Search and Remove pump.
  void SetUp() override {
    SkeletonMachineTest::SetUp();
    core::SetUiDispatcher(&dispatcher_);
    // The sink appends under logMutex_, and Log() copies under the same lock, so reading the lines
    // never overlaps an append from another thread.
    SetLogSink([this](std::string_view line) {
      const std::lock_guard lock(logMutex_);
      log_.emplace_back(line);
    });
    fs::create_directories(DriveC("backups"));
    // The settings file is written before the data folder and settings name are reset, so the next
    // settings read finds BackupPath=C:\backups.
    temp_.WriteFile("machine/drive_c/qmdata/qrm2.ini",
                    "[Advanced Features]\r\nBackupPath=C:\\backups\r\n");
    platform::SetDataFolder("C:\\qmdata");
    platform::ResetSettingsFileName();
    platform::SetClockForTests([] { return platform::LocalDateTime{2005, 6, 1, 12, 34, 56, 0}; });
    // Done last, so that a backup folder cached earlier is dropped only after the settings and the
    // clock it depends on are in place.
    core::ResetBackupFolder();
  }
  void TearDown() override {
    // The collection goes first because its callbacks capture this and it was loaded from
    // database_; the globals are reset only after both are gone.
    collection_.reset();
    database_.reset();
    core::SetUiDispatcher(nullptr);
    SetLogSink(nullptr);
    platform::SetClockForTests(nullptr);
    core::ResetBackupFolder();
    platform::ResetDataFolder();
    platform::ResetSettingsFileName();
    core::ResetPublishedDatabase();
    SkeletonMachineTest::TearDown();
  }

  // Loads the collection from one threat whose items have these kinds and
  // patterns (at most nine: Ids sort as text).
  void Load(const std::vector<std::pair<std::string, std::string>>& items) {
    std::vector<test::ItemFixture> fixtures;
    for (std::size_t i = 0; i < items.size(); ++i) {
      // Each item's record Id is its 1-based position, which the expected texts show as "1-N" (the
      // threat is 1).
      fixtures.push_back({static_cast<std::int32_t>(i + 1), items[i].first, items[i].second});
    }
    // The whole database is built in memory and written as the data file, so each Load replaces
    // the previous definitions.
    const fs::path file = temp_.WriteFile(
        core::kDatabaseFileName, test::AsString(core::WriteDatabaseFile(test::MakeTree(
                                     {{1, "Registry", "Hijacker", "", 1, fixtures}}))));
    // The old collection is dropped before database_ is replaced, because it was loaded from the
    // old database.
    collection_.reset();
    database_ = std::make_unique<core::TDB>(file);
    collection_ = std::make_unique<TRegistryPatternList>();
    // Each callback records one line: "hit <id> <description>", "progress <percent> <activity>",
    // "log <level> <text>" or "done"; the tests match these exact texts.
    collection_->SetOnHit([this](core::TColEntries&, core::TDataHit* hit) {
      events_.push_back(fmt::format("hit {} {}", hit->GetRecordId(), hit->GetDescription()));
    });
    collection_->SetOnProgress([this](core::TColEntries&, int percent, const std::string& activity,
                                      const std::string&) {
      events_.push_back(fmt::format("progress {} {}", percent, activity));
    });
    collection_->SetOnLog([this](core::TColEntries&, int level, const std::string& text) {
      events_.push_back(fmt::format("log {} {}", level, text));
    });
    collection_->SetOnDone([this](core::TColEntries&) { events_.push_back("done"); });
    // With backups on, Remove writes RegEntries.reg and LSP.reg into the backup folder, which
    // several tests read.
    collection_->SetBackupEnabled(true);
    ASSERT_TRUE(collection_->LoadSearchFile(database_.get()));
    // Every item must become exactly one pattern, so a kind the list does not accept fails the
    // test here.
    ASSERT_EQ(collection_->Patterns.size(), items.size());
  }

  void Search() {
    events_.clear();
    // Hits are freed so that a second Search in the same test starts from an empty list.
    collection_->Hits.FreeAll();
    ASSERT_TRUE(collection_->StartSearch());
    // Runs the queued callbacks on this thread until the collection reports it is no longer
    // running; "done" is then the last event.
    dispatcher_.ProcessUntil([this] { return !collection_->Running(); });
  }
  void Remove() {
    // Hits are kept: removal works on the hits the last Search found and on their selection.
    events_.clear();
    ASSERT_TRUE(collection_->RemoveAndBackup());
    dispatcher_.ProcessUntil([this] { return !collection_->Running(); });
  }
  void SelectAll() {
    // Removal takes only selected hits; RemovalTakesOnlyChosenHits shows that an Excluded hit
    // stays even when selected.
    for (core::TDataHit* hit : collection_->Hits) hit->SetSelected(true);
  }
  std::vector<std::string> Hits(const core::TEntryList& list) const {
    std::vector<std::string> texts;
    for (const core::TDataHit* hit : list) {
      texts.push_back(fmt::format("{} {} {}", hit->GetRecordId(), hit->GetKindCaption(),
                                  hit->GetDescription()));
    }
    return texts;
  }
  std::vector<std::string> Log() {
    const std::lock_guard lock(logMutex_);
    // Returns a copy taken under the lock, so matchers work on a snapshot.
    return log_;
  }
  std::string BackupFile(std::string_view name) const {
    return test::ReadFileBytes(DriveC(std::string(kBackupFolder) + "/" + std::string(name)));
  }

  // A protocol entry whose PackedCatalogItem starts with `provider`.
  void AddProtocolEntry(std::string_view name, std::string_view provider) {
    // The entry key is created below the protocol catalogue, with the subkey name given.
    os::HKEY key = 0;
    ASSERT_EQ(os::RegCreateKeyExA(os::HKEY_LOCAL_MACHINE,
                                  std::string(kProtocolEntries) + "\\" + std::string(name),
                                  os::KEY_ALL_ACCESS, &key),
              os::ERROR_SUCCESS);
    std::string packed(provider);
    // Three bytes beginning with a zero byte end the provider text, so the path is read as the
    // text before the first zero: "C:\bad\badlsp.dll" (17 characters) gives a 20-byte value.
    packed.append(std::string("\0\x01\x02", 3));
    EXPECT_EQ(os::RegSetValueExA(key, "PackedCatalogItem", os::REG_BINARY,
                                 reinterpret_cast<const std::uint8_t*>(packed.data()),
                                 static_cast<std::uint32_t>(packed.size())),
              os::ERROR_SUCCESS);
    os::RegCloseKey(key);
  }

  core::LoopDispatcher dispatcher_;
  std::unique_ptr<core::TDB> database_;
  std::unique_ptr<TRegistryPatternList> collection_;
  std::vector<std::string> events_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

TEST_F(RegistryScannerTest, MakesRegistryPatternsAndRegistryThreads) {
  // Kind names are matched regardless of case: "LSPSTR" is accepted as a definition.
  Load({{"RK", "HKLM\\Software\\x"}, {"LSPSTR", "bad.dll"}});
  EXPECT_EQ(collection_->Category(), core::TCategory::Registry);
  EXPECT_EQ(collection_->ClassName(), "TRegistryPatternList");
  EXPECT_EQ(collection_->CheckSearchReady(), 0);
  // A record of kind "H" gives no entry from this list: CreateEntry returns null.
  EXPECT_EQ(collection_->CreateEntry(test::MakeRecord({.Kind = "H", .Pattern = "1 x"})), nullptr);
}

TEST_F(RegistryScannerTest, SearchChecksTheCatalogueFirstThenEveryDefinitionInOrder) {
  fs::create_directories(DriveC("windows/system32"));
  // The file exists as BadLsp.dll, but the hit names it as badlsp.dll, so the provider path is
  // matched to the file regardless of case.
  temp_.WriteFile("machine/drive_c/windows/system32/BadLsp.dll", "MZ");
  // Entry 000000000005 names the same file with doubled backslashes; the log shows them collapsed,
  // and only one file hit is expected for both entries.
  AddProtocolEntry("000000000004", "%SystemRoot%\\system32\\badlsp.dll");
  AddProtocolEntry("000000000005", "C:\\\\WINDOWS\\\\System32\\\\BADLSP.DLL");
  // The namespace entry's LibraryPath names a file that does not exist, so only its key is
  // reported.
  SetValue(os::HKEY_LOCAL_MACHINE, std::string(kNameSpaceEntries) + "\\000000000003", "LibraryPath",
           "C:\\missing\\badlsp.dll");
  SetValue(os::HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "BadRun",
           "C:\\bad.exe");
  // Hit order: the catalogue hits of the LSPStr definition (1-2) come first, namespace before
  // protocol, each file hit right after its key; then the other definitions in order. The missing
  // key 1-3 adds nothing.
  Load({{"RV", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run|Bad*"},
        {"LSPStr", "badlsp.dll"},
        {"RK", "HKLM\\Software\\Missing"},
        {"RK", "HKLM\\Software\\Microsoft\\Internet Explorer"}});
  Search();
  const std::string catalogue = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\WinSock2\\Parameters";
  EXPECT_THAT(Hits(collection_->Hits),
              ElementsAre("1-2 Registry Key " + catalogue + "\\NameSpace_Catalog5\\Catalog_Entries\\000000000003",
                          "1-2 Registry Key " + catalogue + "\\Protocol_Catalog9\\Catalog_Entries\\000000000004",
                          "1-2 File C:\\windows\\system32\\badlsp.dll",
                          "1-2 Registry Key " + catalogue + "\\Protocol_Catalog9\\Catalog_Entries\\000000000005",
                          "1-1 Registry Value HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\"
                          "CurrentVersion\\Run:BadRun",
                          "1-4 Registry Key HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Internet Explorer"));
  // Hits at index 1 and 4 are the protocol entry and the Run value; only the catalogue key is
  // flagged as an LSP entry.
  auto* entry = dynamic_cast<TRegistryHit*>(collection_->Hits.Get(1));
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->IsLspEntry);
  EXPECT_FALSE(dynamic_cast<TRegistryHit&>(*collection_->Hits.Get(4)).IsLspEntry);
  auto* file = dynamic_cast<TFileHit*>(collection_->Hits.Get(2));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Details, "C:\\windows\\system32\\badlsp.dll");

  // The machine's own catalogue entry is logged with %SystemRoot% expanded, even though it matches
  // no definition.
  EXPECT_THAT(Log(), Contains("LSP Scan: \"%SystemRoot%\\system32\\mswsock.dll\" => "
                              "\"C:\\windows\\system32\\mswsock.dll\""));
  EXPECT_THAT(Log(), Contains("LSP Scan: \"C:\\\\WINDOWS\\\\System32\\\\BADLSP.DLL\" => "
                              "\"C:\\WINDOWS\\System32\\BADLSP.DLL\""));
  // The first definition always reports its progress; "LSPStr" ones none.
  EXPECT_THAT(events_, Contains("progress 25 HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\"
                                "CurrentVersion\\Run\\Bad*"));
  EXPECT_THAT(events_, Not(Contains(HasSubstr("progress 50"))));
  EXPECT_EQ(events_.back(), "done");
}

TEST_F(RegistryScannerTest, AProviderFileIsNotRemovedAndCountsAsFailed) {
  fs::create_directories(DriveC("windows/system32"));
  temp_.WriteFile("machine/drive_c/windows/system32/badlsp.dll", "MZ");
  AddProtocolEntry("000000000004", "%SystemRoot%\\system32\\badlsp.dll");
  Load({{"LSPStr", "badlsp.dll"}});
  Search();
  // One catalogue key and the provider file it names.
  ASSERT_EQ(collection_->Hits.Count(), 2);
  SelectAll();
  Remove();
  // The provider file is left in place; its hit is moved to FailedHits and logged at level 2,
  // while the catalogue key itself is removed.
  EXPECT_TRUE(fs::exists(DriveC("windows/system32/badlsp.dll")));
  EXPECT_THAT(Hits(collection_->FailedHits), ElementsAre("1-1 File C:\\windows\\system32\\badlsp.dll"));
  EXPECT_THAT(events_, Contains("log 2 Not removed by the registry cleanup: C:\\windows\\system32\\badlsp.dll"));
  EXPECT_FALSE(platform::RegKeyExists(os::HKEY_LOCAL_MACHINE, std::string(kProtocolEntries) + "\\000000000004"));
}

TEST_F(RegistryScannerTest, CatalogueEntriesWithoutAProviderPathAreLoggedAndPassedOver) {
  os::HKEY key = 0;
  ASSERT_EQ(os::RegCreateKeyExA(os::HKEY_LOCAL_MACHINE, std::string(kProtocolEntries) + "\\000000000004",
                                os::KEY_ALL_ACCESS, &key),
            os::ERROR_SUCCESS);
  // An empty PackedCatalogItem is logged as an empty path and gives no hit.
  EXPECT_EQ(os::RegSetValueExA(key, "PackedCatalogItem", os::REG_BINARY, nullptr, 0), os::ERROR_SUCCESS);
  os::RegCloseKey(key);
  ASSERT_EQ(os::RegCreateKeyExA(os::HKEY_LOCAL_MACHINE, std::string(kProtocolEntries) + "\\000000000005",
                                os::KEY_ALL_ACCESS, &key),
            os::ERROR_SUCCESS);
  // Without a zero byte the whole value is taken as the path, as the log line shows, and the entry
  // still matches.
  const std::string noZero = "C:\\bad\\nozero.dll";
  EXPECT_EQ(os::RegSetValueExA(key, "PackedCatalogItem", os::REG_BINARY,
                               reinterpret_cast<const std::uint8_t*>(noZero.data()),
                               static_cast<std::uint32_t>(noZero.size())),
            os::ERROR_SUCCESS);
  os::RegCloseKey(key);
  Load({{"LSPStr", "nozero.dll"}});
  Search();
  EXPECT_THAT(Log(), Contains("LSP Scan: \"\" => \"\""));
  EXPECT_THAT(Log(), Contains("LSP Scan: \"C:\\bad\\nozero.dll\" => \"C:\\bad\\nozero.dll\""));
  EXPECT_THAT(Hits(collection_->Hits),
              ElementsAre("1-1 Registry Key HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\"
                          "WinSock2\\Parameters\\Protocol_Catalog9\\Catalog_Entries\\000000000005"));

  // Denying the Parameters key turns the whole catalogue scan into one level-100 log line, with no
  // hits and no progress before "done".
  os::SetRegistryKeyDenied(os::HKEY_LOCAL_MACHINE,
                           u"System\\ControlSet001\\Services\\WinSock2\\Parameters", true);
  Search();
  EXPECT_THAT(events_, ElementsAre("log 100 Cannot open registry key HKLM\\SYSTEM\\CurrentControlSet\\"
                                   "Services\\WinSock2\\Parameters: Access is denied.",
                                   "done"));
}

TEST_F(RegistryScannerTest, RemovalBacksUpRemovesAndResetsTheBrowserPages) {
  // "search page" is stored in lower case, but the RD definition names "Search Page"; the value is
  // still found.
  SetValue(os::HKEY_CURRENT_USER, kIeMain, "Start Page", "http://bad.example/");
  SetValue(os::HKEY_CURRENT_USER, kIeMain, "search page", "http://bad.example/search");
  SetValue(os::HKEY_CURRENT_USER, "Software\\Other", "Search Page", "http://bad.example/search");
  SetValue(os::HKEY_CURRENT_USER, "Software\\Bad\\Sub\\Deeper", "x", "y");
  SetValue(os::HKEY_CURRENT_USER, "Software\\Bad", "Path", "C:\\bad.exe");
  // Both IE Main values are reset to browser defaults rather than deleted, while the same value
  // name under Software\Other is deleted.
  Load({{"RV", "HKCU\\Software\\Microsoft\\Internet Explorer\\Main|Start Page=*bad.example*"},
        {"RD", "HKCU\\Software\\Microsoft\\Internet Explorer\\Main|Search Page|*bad.example*"},
        {"RV", "HKCU\\Software\\Other|Search Page"},
        {"RV", "HKCU\\Software\\Bad|Path"},
        {"RK", "HKCU\\Software\\Bad"}});
  Search();
  ASSERT_EQ(collection_->Hits.Count(), 5);
  SelectAll();
  Remove();

  EXPECT_EQ(test::ReadText(os::HKEY_CURRENT_USER, test::W(kIeMain), u"Start Page"), "about:blank");
  EXPECT_EQ(test::ReadText(os::HKEY_CURRENT_USER, test::W(kIeMain), u"Search Page"),
            "http://www.microsoft.com/isapi/redir.dll?prd=ie&ar=iesearch");
  // The deleted value no longer reads, so ReadText returns its error text.
  EXPECT_EQ(test::ReadText(os::HKEY_CURRENT_USER, u"Software\\Other", u"Search Page"), "error 2");
  EXPECT_FALSE(platform::RegKeyExists(os::HKEY_CURRENT_USER, "Software\\Bad"));
  // The value went with its key before its own turn came: nothing to say.
  EXPECT_THAT(Hits(collection_->FailedHits), IsEmpty());
  EXPECT_THAT(events_, Not(Contains(StartsWith("log"))));
  EXPECT_THAT(events_, Contains(StartsWith("progress 100 Registry Entry:")));
  EXPECT_EQ(events_.back(), "done");

  const std::vector<std::string> log = Log();
  ASSERT_THAT(log, Contains("*** begin registry cleanup ***"));
  EXPECT_EQ(log.back(), "*** end registry cleanup ***");
  EXPECT_THAT(log, Contains(StartsWith("Repair of LSP chain started")));

  const std::string backup = BackupFile("RegEntries.reg");
  // The backup holds the values before the change and every subkey of a removed key, down to
  // Software\Bad\Sub\Deeper.
  EXPECT_THAT(backup, StartsWith("REGEDIT4\r\n\r\n"));
  EXPECT_THAT(backup, HasSubstr("[HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Explorer\\Main]\r\n"
                                "\"Start Page\"=\"http://bad.example/\"\r\n"));
  EXPECT_THAT(backup, HasSubstr("[HKEY_CURRENT_USER\\Software\\Bad\\Sub\\Deeper]\r\n\"x\"=\"y\"\r\n"));
  // No catalogue entry was chosen, so no LSP.reg is written, even though the chain repair still
  // runs.
  EXPECT_FALSE(fs::exists(DriveC(std::string(kBackupFolder) + "/LSP.reg")));
}

TEST_F(RegistryScannerTest, RemovalTakesOnlyChosenHitsAndRepairsTheCatalogueEvenWithoutAny) {
  SetValue(os::HKEY_CURRENT_USER, "Software\\Bad", "Path", "C:\\bad.exe");
  SetValue(os::HKEY_CURRENT_USER, "Software\\Bad2", "Path", "C:\\bad.exe");
  Load({{"RK", "HKCU\\Software\\Bad"}, {"RK", "HKCU\\Software\\Bad2"}});
  Search();
  ASSERT_EQ(collection_->Hits.Count(), 2);
  collection_->Hits.Get(0)->SetSelected(true);
  // A selected hit that is also Excluded is not removed, and the unselected hit is not either.
  collection_->Hits.Get(0)->Excluded = true;
  Remove();
  EXPECT_TRUE(platform::RegKeyExists(os::HKEY_CURRENT_USER, "Software\\Bad"));
  EXPECT_TRUE(platform::RegKeyExists(os::HKEY_CURRENT_USER, "Software\\Bad2"));
  // The LSP chain is repaired and backed up even when no catalogue hit was removed.
  EXPECT_THAT(Log(), Contains(StartsWith("Repair of LSP chain started")));
  EXPECT_THAT(Log(), Contains(StartsWith("Backed up LSP Chain")));
  // Nothing was removed, so no registry backup file is written.
  EXPECT_FALSE(fs::exists(DriveC(std::string(kBackupFolder) + "/RegEntries.reg")));
}

TEST_F(RegistryScannerTest, CatalogueEntriesAreExportedOnceAndTheGapIsClosed) {
  AddProtocolEntry("000000000004", "C:\\bad\\badlsp.dll");
  AddProtocolEntry("000000000005", "C:\\bad\\badlsp.dll");
  AddProtocolEntry("000000000006", "C:\\good\\good.dll");
  Load({{"LSPStr", "*badlsp.dll*"}});
  Search();
  // Entries 4 and 5 match; the good entry 6 does not.
  ASSERT_EQ(collection_->Hits.Count(), 2);
  SelectAll();
  Remove();
  // The backup must be one export of the WinSock2 key, taken before the first removal, not one
  // export per removed entry.
  const std::string lsp = BackupFile("LSP.reg");
  EXPECT_THAT(lsp, StartsWith("REGEDIT4\r\n\r\n\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\"
                              "Services\\WinSock2]\r\n"));
  // The whole catalogue as it was before the first entry went.
  EXPECT_THAT(lsp, HasSubstr("\\Catalog_Entries\\000000000005]"));
  std::size_t exports = 0;
  // Counts how often the exported key's header appears in the backup.
  for (std::size_t at = lsp.find("\\Services\\WinSock2]"); at != std::string::npos;
       at = lsp.find("\\Services\\WinSock2]", at + 1)) {
    ++exports;
  }
  EXPECT_EQ(exports, 1u);
  EXPECT_FALSE(fs::exists(DriveC(std::string(kBackupFolder) + "/RegEntries.reg")));
  test::KeyHolder entries;
  ASSERT_EQ(os::RegOpenKeyExA(os::HKEY_LOCAL_MACHINE, kProtocolEntries, os::KEY_READ, &entries),
            os::ERROR_SUCCESS);
  // The remaining entries are renumbered without a gap: the good entry that was 000000000006
  // becomes 000000000004 after the machine's own three.
  EXPECT_THAT(test::SubkeyNames(entries), ElementsAre("000000000001", "000000000002",
                                                      "000000000003", "000000000004"));
}

TEST_F(RegistryScannerTest, WhatCannotBeRemovedIsLoggedAndFailed) {
  SetValue(os::HKEY_CURRENT_USER, "Software\\Locked", "Path", "C:\\bad.exe");
  SetValue(os::HKEY_CURRENT_USER, "Software\\Locked\\Inner", "x", "y");
  Load({{"RV", "HKCU\\Software\\Locked|Path"}, {"RK", "HKCU\\Software\\Locked\\Inner"}});
  Search();
  ASSERT_EQ(collection_->Hits.Count(), 2);
  SelectAll();
  // The key is denied only after the search, so both hits exist and then fail to open during
  // removal.
  os::SetRegistryKeyDenied(os::HKEY_CURRENT_USER, u"Software\\Locked", true);
  Remove();
  // Each hit is logged at level 2 with its own path (a value as key:name) and moved to FailedHits.
  EXPECT_THAT(events_, Contains("log 2 Error opening key HKCU\\Software\\Locked:Path"));
  EXPECT_THAT(events_, Contains("log 2 Error opening key HKCU\\Software\\Locked\\Inner"));
  EXPECT_EQ(collection_->FailedHits.Count(), 2);
}

TEST_F(RegistryScannerTest, CleaningAndImportingTheBackupGivesTheKeysBack) {
  SetValue(os::HKEY_CURRENT_USER, "Software\\Bad", "Path", "C:\\bad.exe");
  SetDword(os::HKEY_CURRENT_USER, "Software\\Bad\\Sub", "Count", 7);
  SetValue(os::HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "BadRun",
           "C:\\bad.exe /start");
  // A listing of the whole Software key before cleanup, compared after removal and again after
  // re-import.
  const std::vector<std::string> before = test::DescribeKey(os::HKEY_CURRENT_USER, "Software");
  Load({{"RK", "HKCU\\Software\\Bad"},
        {"RV", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run|Bad*"}});
  Search();
  SelectAll();
  Remove();
  // Removal must have changed the registry, or the re-import check would prove nothing.
  ASSERT_NE(test::DescribeKey(os::HKEY_CURRENT_USER, "Software"), before);
  const platform::RegImportResult imported =
      platform::ImportRegFile(DriveC(std::string(kBackupFolder) + "/RegEntries.reg"));
  ASSERT_TRUE(imported.Ok) << imported.Error;
  EXPECT_THAT(imported.Problems, IsEmpty());
  EXPECT_EQ(test::DescribeKey(os::HKEY_CURRENT_USER, "Software"), before);
}

}  // namespace
}  // namespace qm::scanners
