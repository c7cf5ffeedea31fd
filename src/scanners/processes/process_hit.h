#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/data_hit.h"

// A running program that is, or has loaded, a threat (kind 7).
namespace qm::scanners {

class TProcessHit : public core::TDataHit {
 public:
  // ImageMatched is set when no infected module is given (the program itself
  // matched). Details is the process path.
  TProcessHit(const core::TDbRecord* record, std::vector<std::string> infectedModules,
              std::string processPath, std::int32_t processId);

  // The process id: another TProcessHit of the same process is the same hit.
  std::string GetSameHitKey() const override;
  std::string GetKindCaption() const override;  // "Running Process"
  // "name (ID n)", then ": " and up to three module names, "..." for more.
  std::string GetDescription() const override;
  std::string GetHintText() const override;
  std::string GetReportText() const override;  // "id: path"

  std::int32_t ProcessId;
  std::string ProcessPath;                   // 8-bit, transport form
  std::vector<std::string> InfectedModules;  // full paths; empty when the image matched
  bool ImageMatched;
};

}  // namespace qm::scanners
