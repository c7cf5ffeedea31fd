// The repair of Internet Explorer's start and search pages before a scan.
#include <gtest/gtest.h>

#include "platform/base/log_sink.h"
#include "shields/ie_repair.h"
#include "shields/shield_list.h"
#include "unit/shields/shields_machine.h"

namespace qm::shields {
namespace {

using os::HKEY_CURRENT_USER;
using os::HKEY_LOCAL_MACHINE;
using test::kIeMain;
using test::kSkeletonSearchPage;

// Puts shields on the Start Page and Search Page values under both roots, so the tests can see
// which values RepairInternetExplorerPages marks as an expected change.
class IeRepairTest : public test::ShieldsMachineTest {
 protected:
  // Shields of all four values, as the shields file names them.
  void SetUp() override {
    ShieldsMachineTest::SetUp();
    for (const std::string_view root : {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER"}) {
      for (const std::string_view name : {"Start Page", "Search Page"}) {
        // One line per root and value gives four shields; the key path field puts the root's name
        // before kIeMain.
        shields_.ParseLine("0|0|" + std::string(root) + "\\" + std::string(kIeMain) + "|" +
                           std::string(name) + "|N/A|N/A|d");
      }
    }
    ASSERT_EQ(shields_.Count(), 4);
  }
  TRegisterValueShield* ShieldOf(std::string_view keyPath, std::string_view name) {
    return shields_.Find(keyPath, name);
  }

  TShieldList shields_;
};

TEST_F(IeRepairTest, WritesMissingOrNonStringPagesAndLeavesStringsAlone) {
  DeleteValue(HKEY_LOCAL_MACHINE, kIeMain, "Start Page");
  SetValue(HKEY_CURRENT_USER, kIeMain, "Start Page", "http://hijacker.example/");
  SetExpandString(HKEY_LOCAL_MACHINE, kIeMain, "Search Page", "%Evil%");
  SetDword(HKEY_CURRENT_USER, kIeMain, "Search Page", 1);

  RepairInternetExplorerPages(shields_);

  // Only the user Start Page was already a string, so it keeps its hijacked address and its shield
  // expects no change; the missing value and the expand-string and DWORD ones are rewritten as
  // REG_SZ, and their shields expect that write.
  struct Case {
    os::HKEY root;
    std::string_view keyPath, name, data;
    bool expectChange;
  };
  const std::vector<Case> cases = {
      {HKEY_LOCAL_MACHINE, test::kMachineIeMain, "Start Page", "about:blank", true},
      {HKEY_CURRENT_USER, test::kUserIeMain, "Start Page", "http://hijacker.example/", false},
      {HKEY_LOCAL_MACHINE, test::kMachineIeMain, "Search Page", kSkeletonSearchPage, true},
      {HKEY_CURRENT_USER, test::kUserIeMain, "Search Page", kSkeletonSearchPage, true},
  };
  for (const Case& entry : cases) {
    // Query reads by root and kIeMain, while the shield is looked up by the full key path that
    // names the root.
    const auto value = Query(entry.root, kIeMain, entry.name);
    EXPECT_EQ(value.Type, os::REG_SZ) << entry.keyPath << " " << entry.name;
    EXPECT_EQ(value.Data, entry.data) << entry.keyPath << " " << entry.name;
    EXPECT_EQ(ShieldOf(entry.keyPath, entry.name)->ExpectChange, entry.expectChange)
        << entry.keyPath << " " << entry.name;
  }
}

TEST_F(IeRepairTest, AMissingKeyIsNotCreated) {
  // Removes the whole user key; the repair then runs with no shields at all.
  ASSERT_EQ(os::RegDeleteKeyA(HKEY_CURRENT_USER, kIeMain), os::ERROR_SUCCESS);
  TShieldList none;
  RepairInternetExplorerPages(none);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kIeMain));
  // The machine Start Page was already a string, so it keeps its value.
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, kIeMain, "Start Page").Data,
            "http://www.microsoft.com/isapi/redir.dll?prd=ie&pver=6&ar=msnhome");
}

TEST_F(IeRepairTest, AWriteThatFailsAnnouncesNoChange) {
  std::vector<std::string> logged;
  // Captures every logged line in the local vector.
  SetLogSink([&](std::string_view line) { logged.emplace_back(line); });
  DeleteValue(HKEY_CURRENT_USER, kIeMain, "Start Page");
  BreakUserHiveWrites();
  RepairInternetExplorerPages(shields_);
  // Clears the sink before logged goes out of scope, since the lambda holds it by reference.
  SetLogSink({});
  // The next change of the value is someone else's: the shield must see it.
  EXPECT_FALSE(ShieldOf(test::kUserIeMain, "Start Page")->ExpectChange);
  // The failed write leaves the value missing, and exactly one line is logged, naming the full key
  // path and value.
  EXPECT_FALSE(Query(HKEY_CURRENT_USER, kIeMain, "Start Page").Exists);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Internet Explorer\\Main\\"
                           "Start Page"),
            std::string::npos)
      << logged[0];
}

}  // namespace
}  // namespace qm::shields
