/*
 * A hosts-file hit of one record, kind kHostsHitKind, captioned "Host", whose description "address
 * name" also serves as its identity key.
 */
#include "scanners/hosts/host_hit.h"

#include "core/hit_kinds.h"

namespace qm::scanners {

THostHit::THostHit(const core::TDbRecord* record, std::string address, std::string hostName)
    : TDataHit(record, core::kHostsHitKind),
      Address(std::move(address)),
      HostName(std::move(hostName)) {}

std::string THostHit::GetSameHitKey() const {
  return GetDescription();
}

std::string THostHit::GetKindCaption() const {
  return "Host";
}

std::string THostHit::GetDescription() const {
  std::string description = Address;
  description += ' ';
  description += HostName;
  return description;
}

}  // namespace qm::scanners
