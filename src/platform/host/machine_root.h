#pragma once

#include <cstdint>
#include <filesystem>

// Which Windows machine the program works on. Under Linux this is a machine
// root: a folder in the layout of a Wine prefix.
namespace qm::os {

// The machine root: the override when one is set, else QUELLMARK_ROOT, else
// WINEPREFIX, else ~/.wine when it exists, else
// $XDG_DATA_HOME/quellmark/machine (XDG_DATA_HOME defaulting to
// ~/.local/share). Always absolute. Found once, then cached; nothing is
// created here.
std::filesystem::path MachineRoot();

// Overrides the discovery (the tools' --root option, tests). A relative
// folder is taken relative to the current folder now.
void SetMachineRoot(std::filesystem::path root);

// Drops the override and the cached answer; the next MachineRoot() looks
// at the environment again.
void ResetMachineRoot();

}  // namespace qm::os
