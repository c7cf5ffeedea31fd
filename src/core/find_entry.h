#pragma once

#include <string>

#include "core/database.h"

// A search pattern: one database record prepared for matching. Each scanner
// derives its own pattern class holding the parsed pattern.
namespace qm::core {

class TClsFindEntry {
 public:
  explicit TClsFindEntry(const TDbRecord* record) : Record(record) {}
  virtual ~TClsFindEntry() = default;
  TClsFindEntry(const TClsFindEntry&) = delete;
  TClsFindEntry& operator=(const TClsFindEntry&) = delete;

  std::string GetRecordId() const { return Record ? std::string(Record->Id()) : std::string(); }

  const TDbRecord* Record;  // owned by the database
};

}  // namespace qm::core
