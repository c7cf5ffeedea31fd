#pragma once

// The work of higher layers that the engine runs at fixed points (the
// process cross-check of file hits; later the signature engine and the
// extensions' contributions), installed once at program start. Every scan
// run installs them; a front end that uses the engine without a scan run
// calls this itself.
namespace qm::app {

// Installs every hook (again: the same hooks).
void InstallEngineHooks();

}  // namespace qm::app
