// The rows of the what-to-clean list and the log's scan result made of them.
#include "app/what_to_clean.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/db_record.h"
#include "core/hit_kinds.h"
#include "unit/core/fake_scanner.h"

namespace qm::app {
namespace {

using ::testing::ElementsAre;

// The rows as text: "[threat]" for a group row, the details for an item.
std::vector<std::string> RowTexts(const std::vector<TWhatToCleanRow>& rows) {
  std::vector<std::string> texts;
  for (const TWhatToCleanRow& row : rows) {
    texts.push_back(row.Hit != nullptr ? row.Hit->Details : "[" + row.GroupName + "]");
  }
  return texts;
}

class WhatToCleanTest : public ::testing::Test {
 protected:
  // A hit of the threat `name` (one record per name) with the details.
  core::TDataHit* Hit(const std::string& name, const std::string& details) {
    const core::TDbRecord*& record = records_[name];
    if (record == nullptr) {
      const std::string id = std::to_string(records_.size()) + "-1";
      record = &recordList_.Add({.Id = id, .Name = name});
    }
    hits_.push_back(std::make_unique<test::FakeHit>(record, core::kHostsHitKind, details));
    return hits_.back().get();
  }

  core::TDbRecordList recordList_;
  std::map<std::string, const core::TDbRecord*> records_;
  std::vector<std::unique_ptr<test::FakeHit>> hits_;
};

TEST_F(WhatToCleanTest, GroupsByThreatInNameOrderWithTheNewestItemFirst) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> hits;  // threat, details
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"two hits of one threat share a group, newest first",
       {{"Alpha", "a1"}, {"Alpha", "a2"}},
       {"[Alpha]", "a2", "a1"}},
      // "alpha" is no greater than "Alpha" without regard to case: it goes
      // before the first greater group, "beta".
      {"a group goes before the first that sorts after it, case ignored",
       {{"beta", "b1"}, {"Alpha", "a1"}, {"CHARLIE", "c1"}, {"alpha", "a2"}},
       {"[Alpha]", "a1", "[alpha]", "a2", "[beta]", "b1", "[CHARLIE]", "c1"}},
      {"a group is found by its exact name only",
       {{"Zed", "z1"}, {"ZED", "z2"}, {"Zed", "z3"}},
       {"[Zed]", "z3", "z1", "[ZED]", "z2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<core::TDataHit*> shown;
    for (const auto& [threat, details] : c.hits) shown.push_back(Hit(threat, details));
    const std::vector<TWhatToCleanRow> rows = WhatToCleanRows(shown);
    EXPECT_EQ(RowTexts(rows), c.rows);
    for (const TWhatToCleanRow& row : rows) {
      ASSERT_NE(row.Record, nullptr);
      if (row.Hit != nullptr) EXPECT_EQ(row.Record, row.Hit->Record);
      if (row.Hit == nullptr) EXPECT_EQ(row.Record->Name(), row.GroupName);
    }
  }
}

TEST_F(WhatToCleanTest, TheScanResultListsTheRowsEscaped) {
  EXPECT_EQ(ScanResultLogText({}), "Scan result: <Nothing found>");
  core::TDataHit* first = Hit("Alpha", "10.0.0.1 bad\x01");
  core::TDataHit* second = Hit("Alpha", "10.0.0.1 worse");
  EXPECT_EQ(ScanResultLogText(WhatToCleanRows({first, second})),
            "Scan result: \r\n\t\r\n\t"
            "1-1: Fake: 10.0.0.1 worse\r\n\t"
            "1-1: Fake: 10.0.0.1 bad<0001>\r\n\t");
}

}  // namespace
}  // namespace qm::app
