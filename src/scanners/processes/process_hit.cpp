/*
 * A running program reported as a threat and identified by its process id. It renders the
 * description, hint and report lines for the hit, naming at most three infected modules in the
 * description.
 */
#include "scanners/processes/process_hit.h"

#include <fmt/printf.h>

#include <cstddef>
#include <string>
#include <utility>

#include "core/hit_kinds.h"
#include "platform/base/wide_paths.h"
#include "platform/transport_form.h"

namespace qm::scanners {
namespace {

// The file name of an 8-bit path, in the same form as the path.
std::string FileNameOf(std::string_view path) {
  // The path goes through wide form so that the file name is taken from the wide path, then
  // returned in transport form.
  return platform::ToTransport(platform::WideExtractFileName(platform::FromTransport(path)));
}

// The description names at most this many infected modules.
constexpr std::size_t kModulesDescribed = 3;

}  // namespace

// ImageMatched reads InfectedModules after it has been moved in. This holds because
// InfectedModules is declared before ImageMatched, and reordering those fields would break it.
TProcessHit::TProcessHit(const core::TDbRecord* record, std::vector<std::string> infectedModules,
                         std::string processPath, std::int32_t processId)
    : TDataHit(record, core::kProcessHitKind),
      ProcessId(processId),
      ProcessPath(std::move(processPath)),
      InfectedModules(std::move(infectedModules)),
      ImageMatched(InfectedModules.empty()) {
  Details = ProcessPath;
}

std::string TProcessHit::GetSameHitKey() const {
  // Hits of the same process are the same hit, whatever record they came from.
  return std::to_string(ProcessId);
}

std::string TProcessHit::GetKindCaption() const {
  return "Running Process";
}

std::string TProcessHit::GetDescription() const {
  std::string description = fmt::sprintf("%s (ID %d)", FileNameOf(ProcessPath), ProcessId);
  if (InfectedModules.empty()) return description;
  description += ": ";
  // Five modules give "app.exe (ID 12): a.dll, b.dll, c.dll...".
  for (std::size_t i = 0; i < InfectedModules.size() && i < kModulesDescribed; ++i) {
    if (i > 0) description += ", ";
    description += FileNameOf(InfectedModules[i]);
  }
  if (InfectedModules.size() > kModulesDescribed) description += "...";
  return description;
}

std::string TProcessHit::GetHintText() const {
  std::string hint = fmt::sprintf("Process %d:\r\n   %s", ProcessId, ProcessPath);
  if (InfectedModules.empty()) return hint;
  hint += "\r\n";
  hint += "has the following infected modules loaded:\r\n";
  // The hint lists every module, without the limit used in the description.
  for (const std::string& module : InfectedModules) {
    hint += "   ";
    hint += module;
    hint += "\r\n";
  }
  return hint;
}

std::string TProcessHit::GetReportText() const {
  return fmt::sprintf("%d: %s", ProcessId, ProcessPath);
}

}  // namespace qm::scanners
