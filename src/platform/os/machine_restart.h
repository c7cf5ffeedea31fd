#pragma once

#include <functional>

// Restarting the machine: the program ends, the machine starts again, and
// the program starts again with the command line of its own RunOnce value.
namespace qm::os {

// Starts the restart, then asks the program to end through the session-end
// handler. False with the last error when the restart cannot start; nothing
// else happens then. A restart under way already only asks the program to
// end again.
bool RestartMachine();

// What ends the program when the machine restarts: the program closes its
// windows and saves its settings. Without a handler the process exits
// with code 0 (std::exit).
void SetSessionEndHandler(std::function<void()> handler);

}  // namespace qm::os
