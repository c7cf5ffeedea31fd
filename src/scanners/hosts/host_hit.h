#pragma once

#include <string>

#include "core/data_hit.h"

// A host name of the hosts file mapped to an address a definition names
// (kind 6). Details stays empty, so every hit of one record has the same
// identity key.
namespace qm::scanners {

class THostHit : public core::TDataHit {
 public:
  THostHit(const core::TDbRecord* record, std::string address, std::string hostName);

  // The "address name" text, case-sensitive: another THostHit with the same
  // text is the same hit.
  std::string GetSameHitKey() const override;
  std::string GetKindCaption() const override;  // "Host"
  std::string GetDescription() const override;  // Address + " " + HostName

  std::string Address;   // the line's first column, as in the file
  std::string HostName;  // the matched column, as in the file
};

}  // namespace qm::scanners
