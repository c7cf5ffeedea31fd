#pragma once

#include "core/data_hit.h"
#include "core/operation_thread.h"

// Every file hit of a scan is checked against the running programs: a
// program that is, or has loaded, the file becomes a running-process hit,
// put in front of the collection's hits.
namespace qm::scanners {

void CrossCheckRunningPrograms(core::TOperationThread& worker, core::TDataHit& fileHit);

// Installs the check into the framework (start-up of every front end).
void InstallProcessCrossCheck();

}  // namespace qm::scanners
