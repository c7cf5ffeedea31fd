#pragma once

#include <cstdint>
#include <string_view>

#include "core/data_hit.h"
#include "core/operation_thread.h"

// Ending the running programs a scan found. Windows Explorer, the
// protected system processes and our own process are never ended.
namespace qm::removal {

// Ends the process of a hit that is Selected and not Excluded: forcefully
// (with the debug privilege) when its image matched, else normally. A
// process that is gone already counts as ended. One that stays gets the
// reason as FailureText and joins the collection's FailedHits.
void TerminateProcessHit(core::TOperationThread& thread, core::TDataHit& hit,
                         std::int32_t processId, std::string_view processPath,
                         bool imageMatched);

}  // namespace qm::removal
