#pragma once

#include <cstdint>
#include <string>

#include "core/database.h"

// One thing found on the machine, tied to the database record that found it.
// Each scanner derives its own hit class.
namespace qm::core {

class TDataHit {
 public:
  // Hidden and Excluded start cleared, the other fields empty or 0.
  TDataHit(const TDbRecord* record, std::int32_t hitKind);
  virtual ~TDataHit() = default;
  TDataHit(const TDataHit&) = delete;
  TDataHit& operator=(const TDataHit&) = delete;

  // The record's Id, or empty without a record.
  std::string GetRecordId() const;
  void SetDetails(std::string details) { Details = std::move(details); }
  void SetSelected(bool selected) { Selected = selected; }

  // The identity key the exclude list stores: record Id + "|" + Details.
  virtual std::string GetIdentityKey() const;
  // What makes two hits of one class the same thing on the machine: hits
  // of the same class with equal keys are the same hit. The hit lists index
  // hits by it, so it must not change once the hit is listed.
  virtual std::string GetSameHitKey() const = 0;
  // Whether another hit names the same thing: the same class and the same
  // key (no hit is listed twice).
  bool IsSameHit(const TDataHit& other) const;
  virtual bool IsRemovable() const { return true; }
  // "File", "Host", "Bundle", ...
  virtual std::string GetKindCaption() const = 0;
  // The text of the what-to-clean list and the HTML report.
  virtual std::string GetDescription() const = 0;
  // The tooltip; the description unless a scanner says more.
  virtual std::string GetHintText() const { return GetDescription(); }
  // The text of the failed-items report; the description unless overridden.
  virtual std::string GetReportText() const { return GetDescription(); }

  bool Selected = false;    // chosen for cleaning
  std::int32_t HitKind;     // hit_kinds.h
  const TDbRecord* Record;  // owned by the database
  std::string Details;      // the path or line found, set by the scanner
  bool Hidden = false;      // a container whose parts are hits of their own
  std::string BundleKey;    // the bundle record's Id for hits of a bundle
  bool Excluded = false;    // the identity key is on the exclude list
  std::string FailureText;  // why its removal failed, when known
};

}  // namespace qm::core
