#pragma once

#include <sys/types.h>

#include <filesystem>
#include <vector>

// Wine's server keeps the registry of a running prefix in memory and writes
// it over the hive files now and then, so changes written beside it would be
// lost. These tell whether one runs for a machine root.
namespace qm::os {

// A wineserver process and the program it runs.
struct WineserverProcess {
  pid_t Id = 0;
  std::filesystem::path Program;  // empty when /proc does not tell
};

// The wineservers of the root, found as FindWineserverFor finds them.
std::vector<WineserverProcess> ListWineserversFor(const std::filesystem::path& root);

// Looks through /proc now: a process whose name starts with "wineserver"
// and whose environment sets WINEPREFIX to the root, or whose current folder
// or any open file lies inside the root. Entries we may not read are skipped.
bool FindWineserverFor(const std::filesystem::path& root);

// The same answer, kept for at most one second: writes ask before each change.
bool WineserverRunsFor(const std::filesystem::path& root);

// Drops the kept answer.
void ForgetWineserverProbe();

}  // namespace qm::os
