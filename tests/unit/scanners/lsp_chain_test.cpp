/*
 * Tests the Winsock catalogue repair: the renumbering plan for catalogue entry names, the repair
 * of every control set, backup and restore of the chain to a separate key, refusal on an empty
 * chain, the Windows 98 restore path, access-denied reporting and the text dump. The fixture
 * writes a system hive from text blocks, resets the registry and cached system descriptions, then
 * runs the code under test. Each test checks the registry contents and the captured log, often
 * including the order of log lines. The `CatalogueBlocks` lists name the protocol and name-space
 * entry numbers that are written into a control set.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os/registry.h"
#include "platform/os/registry_seams.h"
#include "platform/os/win32_errors.h"
#include "platform/registry_tree_delete.h"
#include "platform/registry_value_reader.h"
#include "platform/system_descriptions.h"
#include "scanners/lsp/lsp_chain.h"
#include "scanners/lsp/lsp_chain_repair.h"
#include "unit/scanners/registry_test_keys.h"

namespace qm::scanners {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Paths relative to HKLM; the hive links CurrentControlSet to ControlSet001, which is why the
// backup and restore tests compare against kParameters001.
constexpr std::string_view kParameters001 = "System\\ControlSet001\\Services\\Winsock2\\Parameters";
constexpr std::string_view kParameters002 = "System\\ControlSet002\\Services\\Winsock2\\Parameters";

TEST(CatalogRenumberingTest, PlansTheNamesAndTheSerialNumber) {
  // One planning case: the existing entry names, the stored serial, the zero-based positions
  // expected to need a new name, the expected serial and the expected log messages.
  struct Case {
    const char* name;
    std::vector<std::string> names;
    std::uint32_t serial;
    std::vector<std::size_t> wrong;
    std::uint32_t newSerial;
    std::vector<std::string> messages;
  };
  // Worked examples: names 000000000002 and 000000000007 with serial 7 become entries 1 and 2; the
  // serial sat on entry 7, now entry 2, so it becomes 3. With names 1, 2, 4 and serial 4, entry 4
  // becomes 3 and the serial 3 + 1 = 4 is unchanged. A serial of 10 over three entries is lowered
  // to 4, while a serial of 1 is kept.
  const Case cases[] = {
      {"consecutive", {"000000000001", "000000000002", "000000000003"}, 4, {}, 4, {}},
      {"a gap moves the entries after it",
       {"000000000001", "000000000002", "000000000004", "000000000005"},
       3,
       {2, 3},
       3,
       {"will try to correct key HKLM\\C\\000000000004: should be 000000000003",
        "will try to correct key HKLM\\C\\000000000005: should be 000000000004"}},
      {"the serial follows the entry that carried it",
       {"000000000001", "000000000002", "000000000004"},
       4,
       {2},
       4,
       {"will try to correct key HKLM\\C\\000000000004: should be 000000000003"}},
      {"a serial on a moved entry gets the number after it",
       {"000000000002", "000000000007"},
       7,
       {0, 1},
       3,
       {"will try to correct key HKLM\\C\\000000000002: should be 000000000001",
        "will try to correct key HKLM\\C\\000000000007: should be 000000000002",
        "will try to correct HKLM\\C\\Num_Catalog_Entries: value now is 7 - should be 3"}},
      {"a serial beyond the entries is lowered", {"000000000001", "000000000002", "000000000003"},
       10, {}, 4, {}},
      {"a serial below the entries stays", {"000000000001", "000000000002"}, 1, {}, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // "C" is the catalogue path used in the messages, which is why they read HKLM\C\....
    const TCatalogRenumbering plan = PlanCatalogRenumbering("C", c.names, c.serial);
    EXPECT_EQ(plan.WrongPositions, c.wrong);
    EXPECT_EQ(plan.Serial, c.newSerial);
    EXPECT_EQ(plan.Messages, c.messages);
  }
  // Zero-based index to twelve-digit one-based name: 41 becomes 000000000042.
  EXPECT_EQ(CatalogEntryName(0), "000000000001");
  EXPECT_EQ(CatalogEntryName(41), "000000000042");
}

// A machine with a Winsock catalogue in its hives; the log captured.
class LspChainTest : public test::RegistryFixture {
 protected:
  // Clears the cached system descriptions so the next test reads the Windows family again from its
  // own hive.
  void TearDown() override {
    platform::ResetSystemDescriptionsForTests();
    RegistryFixture::TearDown();
  }

  // The resets after writing the hive make the registry layer and the system descriptions load the
  // new file. The assertion checks that the version blocks really selected the requested family
  // before any test relies on it.
  void WriteMachine(const std::string& blocks, bool windows98 = false) {
    WriteHiveFile("system.reg",
                  test::HiveText(test::kMachineRelativeTo,
                                 test::VersionBlocks(windows98) + test::CurrentControlSetLink() + blocks));
    os::ResetRegistry();
    platform::ResetSystemDescriptionsForTests();
    ASSERT_EQ(platform::IsWin9x(), windows98);
  }

  // Returns the one name "missing" when Catalog_Entries cannot be opened, so an absent key fails
  // ElementsAre and IsEmpty checks instead of looking like an empty catalogue.
  static std::vector<std::string> Entries(std::string_view parameters, std::string_view catalogue) {
    test::KeyHolder key;
    if (os::RegOpenKeyExA(os::HKEY_LOCAL_MACHINE,
                          std::string(parameters) + "\\" + std::string(catalogue) + "\\Catalog_Entries",
                          os::KEY_READ, &key) != os::ERROR_SUCCESS) {
      return {"missing"};
    }
    return test::SubkeyNames(key);
  }
  // The provider path at the start of an entry's PackedCatalogItem.
  static std::string Provider(std::string_view parameters, std::string_view entry) {
    test::KeyHolder key;
    if (os::RegOpenKeyExA(os::HKEY_LOCAL_MACHINE,
                          std::string(parameters) + "\\Protocol_Catalog9\\Catalog_Entries\\" +
                              std::string(entry),
                          os::KEY_READ, &key) != os::ERROR_SUCCESS) {
      return "missing";
    }
    std::string text;
    platform::ReadRegValueText(key, "PackedCatalogItem", true, text);
    return text;
  }
  // Opening is checked with EXPECT so a missing catalogue fails the test. A value that cannot be
  // read leaves the result at 0.
  static std::uint32_t Counter(std::string_view parameters, std::string_view catalogue,
                               const char* name) {
    test::KeyHolder key;
    EXPECT_EQ(os::RegOpenKeyExA(os::HKEY_LOCAL_MACHINE,
                                std::string(parameters) + "\\" + std::string(catalogue),
                                os::KEY_READ, &key),
              os::ERROR_SUCCESS);
    std::uint32_t number = 0;
    platform::ReadRegDword(key, name, number);
    return number;
  }
  // Where the line is in the log, from position `from` on.
  std::size_t LogIndex(std::string_view line, std::size_t from = 0) {
    const std::vector<std::string> logs = Logs();
    const auto found = std::find(logs.begin() + static_cast<std::ptrdiff_t>(from), logs.end(), line);
    EXPECT_NE(found, logs.end()) << line;
    return static_cast<std::size_t>(found - logs.begin());
  }
};

// ControlSet001 has protocol entries 1, 2 and 4, and ControlSet002 has 1 and 3. Both are closed
// up, and the moved entries keep their provider. True is returned because at least one catalogue
// was renumbered.
TEST_F(LspChainTest, RepairClosesAGapInEveryControlSetAndRefreshesTheBackup) {
  WriteMachine(test::CatalogueBlocks({"ControlSet001", {1, 2, 4}, {1, 2}, 4, 4, 2, 3}) +
               test::CatalogueBlocks({"ControlSet002", {1, 3}, {2}, 2, 2, 1, 2}));
  EXPECT_TRUE(RepairLspChain());

  EXPECT_THAT(Entries(kParameters001, "Protocol_Catalog9"),
              ElementsAre("000000000001", "000000000002", "000000000003"));
  EXPECT_EQ(Provider(kParameters001, "000000000002"), test::ProviderPath(2));
  EXPECT_EQ(Provider(kParameters001, "000000000003"), test::ProviderPath(4));
  // Three entries remain; the serial stays 4 because it followed old entry 4, now entry 3, as in
  // the planning test.
  EXPECT_EQ(Counter(kParameters001, "Protocol_Catalog9", "Num_Catalog_Entries"), 3u);
  EXPECT_EQ(Counter(kParameters001, "Protocol_Catalog9", "Serial_Access_Num"), 4u);
  EXPECT_THAT(Entries(kParameters001, "NameSpace_Catalog5"),
              ElementsAre("000000000001", "000000000002"));

  EXPECT_THAT(Entries(kParameters002, "Protocol_Catalog9"),
              ElementsAre("000000000001", "000000000002"));
  EXPECT_EQ(Provider(kParameters002, "000000000002"), test::ProviderPath(3));
  EXPECT_EQ(Counter(kParameters002, "Protocol_Catalog9", "Num_Catalog_Entries"), 2u);
  // The name-space entry 000000000002 became 000000000001, with its values.
  EXPECT_THAT(Entries(kParameters002, "NameSpace_Catalog5"), ElementsAre("000000000001"));
  EXPECT_THAT(test::DescribeKey(os::HKEY_LOCAL_MACHINE,
                                std::string(kParameters002) +
                                    "\\NameSpace_Catalog5\\Catalog_Entries\\000000000001"),
              Contains(HasSubstr(":DisplayString=1:500072006f0076006900640065007200200032")));

  // The backup holds the repaired chain of the current control set.
  EXPECT_EQ(test::DescribeKey(os::HKEY_LOCAL_MACHINE, kLspBackupKey),
            test::DescribeKey(os::HKEY_LOCAL_MACHINE, kParameters001));

  const std::string c001 = std::string(kParameters001) + "\\Protocol_Catalog9";
  const std::string e001 = c001 + "\\Catalog_Entries";
  // The first log line identifies the run with process and thread numbers.
  EXPECT_THAT(Logs().front(), ContainsRegex("^Repair of LSP chain started \\(process [0-9]+, thread [0-9]+\\)$"));
  // The log order traced below is: the plan message, the correcting header, the deletion of the
  // wrong key, its re-creation under the new name from a saved copy, completion, and then the
  // counter update.
  const std::size_t first = LogIndex("will try to correct key HKLM\\" + c001 + "\\000000000004: should be 000000000003");
  const std::size_t correcting = LogIndex("correcting LSP chain HKLM\\" + e001);
  const std::size_t deleting = LogIndex("deleting wrong key HKLM\\" + e001 + "\\000000000004");
  const std::size_t deleted = LogIndex("deleted wrong key HKLM\\" + e001 + "\\000000000004");
  const std::size_t creating = LogIndex("re-creating HKLM\\" + e001 + "\\000000000003 from saved copy");
  const std::size_t created = LogIndex("re-created  HKLM\\" + e001 + "\\000000000003 from saved copy");
  // Completion is logged once per catalogue, so the search starts at the re-creation to find the
  // completion that follows it.
  const std::size_t complete = LogIndex("re-generation of LSP chain complete", created);
  const std::size_t counted = LogIndex("Set HKLM\\" + c001 + ":Num_Catalog_Entries to DWORD: 3");
  EXPECT_LT(first, correcting);
  EXPECT_LT(correcting, deleting);
  EXPECT_LT(deleting, deleted);
  EXPECT_LT(deleted, creating);
  EXPECT_LT(creating, created);
  EXPECT_LT(created, complete);
  EXPECT_LT(complete, counted);
  EXPECT_THAT(Logs(), Contains(AllOf(StartsWith("---- protocol chain dump start ----\r\n"),
                                     HasSubstr("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet"),
                                     HasSubstr("\r\n---- protocol chain dump end ----"))));
  EXPECT_THAT(Logs(), Contains(ContainsRegex("^Repair of LSP chain finished \\(process [0-9]+, thread [0-9]+\\)$")));
  // The refreshed backup is the last thing the repair logs.
  EXPECT_EQ(Logs().back(), "Backed up LSP Chain HKLM\\SYSTEM\\CurrentControlSet\\Services\\Winsock2\\"
                           "Parameters to HKLM\\Software\\Quellmark\\LspBackup successfully");
}

// No entry is renamed, so false is returned and the entry tree is left byte for byte as it was.
// The counters are still rewritten: the count becomes 3 and the serial becomes 3 + 1 = 4.
TEST_F(LspChainTest, AConsecutiveCatalogueKeepsItsEntriesButGetsItsCountersRight) {
  WriteMachine(test::CatalogueBlocks({"ControlSet001", {1, 2, 3}, {1}, 5, 10, 1, 2}));
  const std::vector<std::string> before = test::DescribeKey(
      os::HKEY_LOCAL_MACHINE, std::string(kParameters001) + "\\Protocol_Catalog9\\Catalog_Entries");
  EXPECT_FALSE(RepairLspChain());
  EXPECT_EQ(test::DescribeKey(os::HKEY_LOCAL_MACHINE,
                              std::string(kParameters001) + "\\Protocol_Catalog9\\Catalog_Entries"),
            before);
  EXPECT_EQ(Counter(kParameters001, "Protocol_Catalog9", "Num_Catalog_Entries"), 3u);
  EXPECT_EQ(Counter(kParameters001, "Protocol_Catalog9", "Serial_Access_Num"), 4u);
  EXPECT_EQ(Counter(kParameters001, "NameSpace_Catalog5", "Serial_Access_Num"), 2u);
  const std::string c001 = "HKLM\\" + std::string(kParameters001) + "\\Protocol_Catalog9";
  EXPECT_THAT(Logs(), Contains("Set " + c001 + ":Num_Catalog_Entries to DWORD: 3"));
  EXPECT_THAT(Logs(), Contains("Set " + c001 + ":Serial_Access_Num to DWORD: 4"));
  // Once for each catalogue of ControlSet001 and of CurrentControlSet.
  EXPECT_EQ(LogsContaining("re-generation of LSP chain complete"), 4u);
  EXPECT_EQ(LogsContaining("correcting"), 0u);
}

// The restore must bring back the deleted entry and also remove the added Extra key. This shows
// that it replaces the whole Parameters tree rather than merging into it.
TEST_F(LspChainTest, BackupAndRestoreCopyTheWholeChain) {
  WriteMachine(test::CatalogueBlocks({"ControlSet001", {1, 2}, {1}, 2, 3, 1, 2}));
  const std::vector<std::string> chain =
      test::DescribeKey(os::HKEY_LOCAL_MACHINE, kWinsockParametersKey);
  ASSERT_TRUE(BackupLspChain(true));
  EXPECT_EQ(test::DescribeKey(os::HKEY_LOCAL_MACHINE, kLspBackupKey), chain);
  EXPECT_THAT(Logs(), ElementsAre("Backing up LSP Chain HKLM\\SYSTEM\\CurrentControlSet\\Services\\"
                                  "Winsock2\\Parameters to HKLM\\Software\\Quellmark\\LspBackup...",
                                  "Backed up LSP Chain HKLM\\SYSTEM\\CurrentControlSet\\Services\\"
                                  "Winsock2\\Parameters to HKLM\\Software\\Quellmark\\LspBackup "
                                  "successfully"));

  // Spyware removes an entry and adds a key of its own.
  ASSERT_EQ(test::SetText(os::HKEY_LOCAL_MACHINE, test::W(std::string(kParameters001) + "\\Extra"),
                          u"x", u"y"),
            os::ERROR_SUCCESS);
  ASSERT_TRUE(platform::DeleteRegKeyTree(
      os::HKEY_LOCAL_MACHINE, std::string(kParameters001) + "\\Protocol_Catalog9\\Catalog_Entries\\000000000002"));
  ASSERT_TRUE(RestoreLspChain(true));
  EXPECT_EQ(test::DescribeKey(os::HKEY_LOCAL_MACHINE, kWinsockParametersKey), chain);
  EXPECT_EQ(Logs().back(), "Restored LSP Chain from backup (HKLM\\Software\\Quellmark\\LspBackup)");
}

// Each case denies one key and runs either backup or restore. After lifting the denial it checks
// that neither the chain nor the existing copy was changed by the failed call. Source keys report
// "cannot be opened", and destination keys report "cannot be opened/created".
TEST_F(LspChainTest, BackupAndRestoreReportKeysThatDenyAccess) {
  const struct {
    const char* name;
    std::string_view deniedKey;
    bool backup;
    std::string message;
  } cases[] = {
      {"backup of a chain that cannot be read", kParameters001, true,
       "Cannot back up LSP Chain: key HKLM\\SYSTEM\\CurrentControlSet\\Services\\Winsock2\\"
       "Parameters cannot be opened: Error 5: Access is denied."},
      {"backup into a copy that cannot be replaced", kLspBackupKey, true,
       "Cannot back up LSP Chain: key HKLM\\Software\\Quellmark\\LspBackup cannot be "
       "opened/created: Error 5: Access is denied."},
      {"restore from a copy that cannot be read", kLspBackupKey, false,
       "Cannot restore LSP Chain: key HKLM\\Software\\Quellmark\\LspBackup cannot be opened: "
       "Error 5: Access is denied."},
      {"restore over a chain that cannot be replaced", kParameters001, false,
       "Cannot restore LSP Chain: key HKLM\\SYSTEM\\CurrentControlSet\\Services\\Winsock2\\"
       "Parameters cannot be opened/created: Error 5: Access is denied."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rewriting the machine on each pass resets the registry, so a denial or change from one case
    // does not reach the next.
    WriteMachine(test::CatalogueBlocks({"ControlSet001", {1, 2}, {1}, 2, 3, 1, 2}) +
                 test::KeyBlock("Software\\Quellmark\\LspBackup\\Protocol_Catalog9", "\"kept\"=\"1\"\n"));
    const std::vector<std::string> chain = test::DescribeKey(os::HKEY_LOCAL_MACHINE, kParameters001);
    const std::vector<std::string> copy = test::DescribeKey(os::HKEY_LOCAL_MACHINE, kLspBackupKey);
    os::SetRegistryKeyDenied(os::HKEY_LOCAL_MACHINE, test::W(c.deniedKey), true);
    EXPECT_FALSE(c.backup ? BackupLspChain(true) : RestoreLspChain(true));
    EXPECT_EQ(Logs().back(), c.message);
    os::SetRegistryKeyDenied(os::HKEY_LOCAL_MACHINE, test::W(c.deniedKey), false);
    EXPECT_EQ(test::DescribeKey(os::HKEY_LOCAL_MACHINE, kParameters001), chain);
    EXPECT_EQ(test::DescribeKey(os::HKEY_LOCAL_MACHINE, kLspBackupKey), copy);
  }
}

// A chain with no protocol entries is not backed up, and the existing copy with its marker value
// must survive both the backup attempt and the repair.
TEST_F(LspChainTest, AnEmptyChainIsNeitherBackedUpNorCopiedOver) {
  WriteMachine(test::CatalogueBlocks({"ControlSet001", {}, {1}, 0, 1, 1, 2}) +
               test::KeyBlock("Software\\Quellmark\\LspBackup\\Protocol_Catalog9", "\"kept\"=\"1\"\n"));
  EXPECT_TRUE(IsLspChainEmpty());
  EXPECT_FALSE(BackupLspChain(true));
  EXPECT_EQ(Logs().back(), "LSP chain HKLM\\SYSTEM\\CurrentControlSet\\Services\\Winsock2\\Parameters "
                           "is empty; will not back it up.");
  EXPECT_THAT(test::DescribeKey(os::HKEY_LOCAL_MACHINE, kLspBackupKey),
              ElementsAre("\\Protocol_Catalog9", "\\Protocol_Catalog9:kept=1:31000000"));

  // The NT family never restores: the repair warns and leaves the copy.
  EXPECT_FALSE(RepairLspChain());
  // On the NT family the repair only warns about the empty catalogue; it does not restore and does
  // not renumber.
  EXPECT_EQ(LogsContaining("doesn't have 12-digit subkeys (or couldn't enumerate them)"), 2u);
  EXPECT_EQ(LogsContaining("Restored LSP Chain"), 0u);
  EXPECT_EQ(LogsContaining("Backing up"), 1u);
  CheckLspChainAtStart();
  // The start-up check is silent outside Windows 98.
  EXPECT_EQ(LogsContaining("W98"), 0u);
  EXPECT_THAT(Entries(kParameters001, "Protocol_Catalog9"), IsEmpty());
}

// A Windows 98 machine whose chain was backed up and then emptied.
class Windows98LspChainTest : public LspChainTest {
 protected:
  // Builds a Windows 98 hive, backs its chain up, then deletes both protocol entries. The tests
  // therefore start from an empty chain that has a valid backup.
  void SetUp() override {
    LspChainTest::SetUp();
    WriteMachine(test::CatalogueBlocks({"ControlSet001", {1, 2}, {1}, 2, 3, 1, 2}), true);
    // Taken before the backup and deletions, so it is the state a restore must reproduce.
    chain_ = test::DescribeKey(os::HKEY_LOCAL_MACHINE, kWinsockParametersKey);
    ASSERT_TRUE(BackupLspChain(true));
    for (const char* entry : {"000000000001", "000000000002"}) {
      ASSERT_TRUE(platform::DeleteRegKeyTree(
          os::HKEY_LOCAL_MACHINE,
          std::string(kParameters001) + "\\Protocol_Catalog9\\Catalog_Entries\\" + entry));
    }
    ASSERT_TRUE(IsLspChainEmpty());
  }

  std::vector<std::string> chain_;
};

// On Windows 98 the start-up check alone restores the chain from the backup.
TEST_F(Windows98LspChainTest, StartUpCheckRestoresTheChain) {
  CheckLspChainAtStart();
  EXPECT_THAT(Logs(), Contains("W98: LSP chain is missing as a result of spyware clashes. Will "
                               "attempt to restore from backup"));
  EXPECT_EQ(test::DescribeKey(os::HKEY_LOCAL_MACHINE, kWinsockParametersKey), chain_);
}

TEST_F(Windows98LspChainTest, RepairRestoresInsteadOfRenumbering) {
  // False is returned even though the chain was restored, because nothing was renumbered.
  EXPECT_FALSE(RepairLspChain());
  EXPECT_THAT(Logs(), Contains("LSP chain was destroyed; will try to restore from backup"));
  EXPECT_THAT(Logs(), Contains("LSP chain was successfully restored from backup"));
  EXPECT_EQ(test::DescribeKey(os::HKEY_LOCAL_MACHINE, kWinsockParametersKey), chain_);
  // No renumbering, and no backup of what was just restored.
  EXPECT_EQ(LogsContaining("re-generation"), 0u);
  // The single "Backing up" line comes from SetUp, which shows the repair does not back up what it
  // just restored.
  EXPECT_EQ(LogsContaining("Backing up"), 1u);
}

// A non-numeric entry name and a name-space catalogue that denies write access are logged and
// skipped. The numeric entries 1 and 3 are still closed up to 1 and 2, so true is returned.
TEST_F(LspChainTest, BadEntriesAndKeysThatDenyAccessAreLoggedAndPassedOver) {
  WriteMachine(test::CatalogueBlocks({"ControlSet001", {1, 3}, {1, 3}, 2, 3, 2, 3}) +
               test::KeyBlock(std::string(kParameters001) +
                              "\\Protocol_Catalog9\\Catalog_Entries\\abcdefghijkl",
                              "\"x\"=\"y\"\n"));
  os::SetRegistryKeyDenied(os::HKEY_LOCAL_MACHINE,
                           test::W(std::string(kParameters001) + "\\NameSpace_Catalog5"), true);
  EXPECT_TRUE(RepairLspChain());
  const std::string e001 = std::string(kParameters001) + "\\Protocol_Catalog9\\Catalog_Entries";
  EXPECT_THAT(Entries(kParameters001, "Protocol_Catalog9"),
              ElementsAre("000000000001", "000000000002", "abcdefghijkl"));
  EXPECT_THAT(Logs(), Contains("LSP catalogue entry HKLM\\" + e001 +
                               "\\abcdefghijkl is not a number; left as it is"));
  EXPECT_THAT(Logs(), Contains("Cannot open key HKLM\\" + std::string(kParameters001) +
                               "\\NameSpace_Catalog5 with write access: Error 5: Access is denied."));
  // Only the numeric entries are counted, so the non-numeric key does not raise
  // Num_Catalog_Entries.
  EXPECT_EQ(Counter(kParameters001, "Protocol_Catalog9", "Num_Catalog_Entries"), 2u);
}

// The dump is a single log line in registry-file text with CRLF line ends, framed by start and end
// markers. Binary values such as PackedCatalogItem are written in hex form.
TEST_F(LspChainTest, DumpWritesTheChainAsRegText) {
  WriteMachine(test::CatalogueBlocks({"ControlSet001", {1}, {}, 1, 2, 0, 1}));
  DumpProtocolChain();
  ASSERT_EQ(Logs().size(), 1u);
  EXPECT_THAT(Logs()[0], StartsWith("---- protocol chain dump start ----\r\n\r\n"
                                    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\"
                                    "Winsock2\\Parameters]\r\n"
                                    "\"Current_Protocol_Catalog\"=\"Protocol_Catalog9\"\r\n"));
  EXPECT_THAT(Logs()[0], HasSubstr("\\Protocol_Catalog9\\Catalog_Entries\\000000000001]\r\n"
                                   "\"PackedCatalogItem\"=hex:25,53,79"));
  EXPECT_THAT(Logs()[0], testing::EndsWith("\r\n---- protocol chain dump end ----"));
}

}  // namespace
}  // namespace qm::scanners
