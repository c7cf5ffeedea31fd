/*
 * Gives every hit its record Id, identity key and same-hit test.
 */
#include "core/data_hit.h"

#include <typeinfo>

namespace qm::core {

TDataHit::TDataHit(const TDbRecord* record, std::int32_t hitKind)
    : HitKind(hitKind), Record(record) {}

std::string TDataHit::GetRecordId() const {
  return Record ? std::string(Record->Id()) : std::string();
}

bool TDataHit::IsSameHit(const TDataHit& other) const {
  // Comparing dynamic types keeps hits of different scanner classes apart even when their keys are
  // equal.
  return typeid(*this) == typeid(other) && GetSameHitKey() == other.GetSameHitKey();
}

// For example, record "X1" with details "C:\a" gives "X1|C:\a"; a hit without a record gives
// "|C:\a".
std::string TDataHit::GetIdentityKey() const {
  return GetRecordId() + "|" + Details;
}

}  // namespace qm::core
