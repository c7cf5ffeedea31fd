/*
 * Checks one file hit against a snapshot of the running programs. A program whose image path
 * matches the hit, or that has a matching module loaded, becomes a TProcessHit put in front of the
 * collection's hits. The program's own process, and any process running its own executable, is
 * skipped. InstallProcessCrossCheck registers the check as the framework's file-hit check.
 */
#include "scanners/processes/process_cross_check.h"

#include <fmt/printf.h>

#include <memory>
#include <string>
#include <vector>

#include "core/path_match.h"
#include "core/pattern_collection.h"
#include "core/process_info.h"
#include "core/scan_collection.h"
#include "core/scan_hooks.h"
#include "platform/base/ascii_case.h"
#include "platform/base/log_sink.h"
#include "platform/transport_form.h"
#include "scanners/files/file_hit.h"
#include "scanners/processes/process_hit.h"

namespace qm::scanners {
namespace {

// The path a file hit names.
std::u16string FileHitPath(const core::TDataHit& hit) {
  // Other hit classes fall back to their Details, read from transport form.
  if (const auto* fileHit = dynamic_cast<const TFileHit*>(&hit)) return fileHit->FullPath();
  return platform::FromTransport(hit.Details);
}

}  // namespace

void CrossCheckRunningPrograms(core::TOperationThread& worker, core::TDataHit& fileHit) {
  const core::TEntryList& hits = worker.Owner->Hits;
  const std::u16string hitPath = FileHitPath(fileHit);
  const std::string ownExePath = platform::ToTransport(worker.OwnExePath);
  for (const std::unique_ptr<core::TProcessInfo>& info : worker.GetProcessSnapshot()) {
    if (info->ProcessId == worker.OwnProcessId) continue;
    std::vector<std::string> modules;
    bool matched = core::FileHitPathMatches(hitPath, platform::FromTransport(info->ImagePath));
    // Modules are searched only when the image itself did not match, so an image match carries no
    // modules and the constructor sets ImageMatched.
    if (!matched) {
      for (const std::string& module : info->Modules) {
        // On termination the module search stops, but the process is still reported with the
        // modules found so far.
        if (worker.Terminated()) break;
        if (core::FileHitPathMatches(hitPath, platform::FromTransport(module))) {
          modules.push_back(module);
        }
      }
      matched = !modules.empty();
    }
    // The own executable is compared without regard to ASCII case, which skips other instances of
    // the program as well.
    if (!matched || platform::AsciiSameText(info->ImagePath, ownExePath)) continue;

    auto processHit =
        std::make_unique<TProcessHit>(fileHit.Record, std::move(modules), info->ImagePath,
                                      info->ProcessId);
    // A program that is itself the threat stays so for every hit of it.
    const int earlier = hits.IndexOfSame(*processHit);
    // When an earlier hit has the same process id, and either hit is an image match, every hit of
    // that process is marked as one.
    if (earlier >= 0) {
      // The same-hit test holds only between hits of one class.
      const auto& first = static_cast<const TProcessHit&>(*hits.Get(earlier));
      if (first.ImageMatched || processHit->ImageMatched) {
        processHit->ImageMatched = true;
        for (TProcessHit& same : core::HitsOf<TProcessHit>(hits)) {
          if (same.ProcessId == processHit->ProcessId) same.ImageMatched = true;
        }
      }
    }
    worker.AddHitInFront(std::move(processHit));
    WriteLog(fmt::sprintf("!! Process match (%s): %d: %s", fileHit.GetRecordId(), info->ProcessId,
                          info->ImagePath));
  }
}

void InstallProcessCrossCheck() {
  core::SetFileHitCheck(&CrossCheckRunningPrograms);
}

}  // namespace qm::scanners
