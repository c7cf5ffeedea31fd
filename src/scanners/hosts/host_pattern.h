#pragma once

#include <memory>
#include <string>

#include "core/find_entry.h"

// An "H" definition: a mask for the address column and one for a host name.
namespace qm::scanners {

class THostPattern : public core::TClsFindEntry {
 public:
  THostPattern(const core::TDbRecord* record, std::string addressMask, std::string hostMask);

  // The pattern of an "H" record whose trimmed text still holds a blank or
  // a tab, split at its first blank or tab; nothing for any other record.
  static std::unique_ptr<THostPattern> FromRecord(const core::TDbRecord& record);

  std::string AddressMask;
  std::string HostMask;
};

}  // namespace qm::scanners
