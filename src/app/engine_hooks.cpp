/*
 * Installs the engine's hooks, which here is the process cross-check alone.
 */
#include "app/engine_hooks.h"

#include "scanners/processes/process_cross_check.h"

namespace qm::app {

void InstallEngineHooks() {
  scanners::InstallProcessCrossCheck();
}

}  // namespace qm::app
