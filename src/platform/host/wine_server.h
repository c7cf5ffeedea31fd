#pragma once

#include <chrono>
#include <string>

// Wine's server for the machine root. While it runs it keeps the machine's
// registry in memory and writes it over the hive files now and then, so the
// OS layer refuses registry writes meanwhile. A cleaning can either say so
// or end the server first.
namespace qm::os {

// A wineserver runs for the machine root now.
bool WineServerRuns();

// Ends the machine root's wineserver as Wine's own tools do: the server's
// own program run with "-k" and WINEPREFIX set to the root, which ends the
// prefix's Windows programs and the server, and the server writes the
// registry to the hive files as it ends. Waits until no server of the root
// is left, at most `timeout`. A server of another prefix is never touched.
// True when none is left (also when none ran); otherwise false with the
// reason in *error.
bool StopWineServer(std::chrono::milliseconds timeout, std::string* error);

}  // namespace qm::os
