#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/db_record.h"
#include "core/threat_tree.h"

// Compact descriptions of definition trees for tests.
namespace qm::test {

struct ItemFixture {
  std::int32_t id;
  std::string kind;
  std::string pattern;
  std::string valueText = "0";
};

struct ThreatFixture {
  std::int32_t id;
  std::string category;
  std::string name;
  std::string description;
  std::int32_t defaultSelected = 1;
  std::vector<ItemFixture> items;
};

core::TSpywareList MakeTree(const std::vector<ThreatFixture>& threats, std::string version = "1.0",
                            std::string date = "06/01/2005");

std::string AsString(const std::vector<std::uint8_t>& bytes);

// A record made of these texts, for tests that need one without a database.
// Its texts are kept for the rest of the run.
core::TDbRecord MakeRecord(const core::TDbRecordFields& fields);

}  // namespace qm::test
