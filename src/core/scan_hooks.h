#pragma once

#include <functional>

#include "core/data_hit.h"

// Work of higher layers that the framework runs at fixed points of a scan.
// Each is installed by its subsystem at start-up; without one, its step does
// nothing.
namespace qm::core {

class TOperationThread;

// Runs on the worker after a file hit has been added and reported: the
// process scanner's cross-check with the running programs.
using TFileHitCheck = std::function<void(TOperationThread& worker, TDataHit& fileHit)>;

void SetFileHitCheck(TFileHitCheck check);
void RunFileHitCheck(TOperationThread& worker, TDataHit& fileHit);

}  // namespace qm::core
