#include "scanners/hosts/host_hit.h"

#include "core/hit_kinds.h"

namespace qm::scanners {

THostHit::THostHit(const core::TDbRecord* record, std::string address, std::string hostName)
    : TDataHit(record, core::kHostsHitKind),
      Address(std::move(address)),
      HostName(std::move(hostName)) {}

bool THostHit::IsSameHit(const core::TDataHit& other) const {
  const auto* host = dynamic_cast<const THostHit*>(&other);
  return host != nullptr && host->GetDescription() == GetDescription();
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
