/*
 * Tells whether a wineserver runs for the current machine root, and stops it. StopWineServer runs
 * the server's own program with "-k" and with WINEPREFIX set to the root, then waits for that
 * helper to end. It then polls the process list every 100 ms until no server for the root is left
 * or the timeout passes. Either way the kept probe answer is dropped, so WineserverRunsFor scans
 * afresh.
 */
#include "platform/host/wine_server.h"

#include <sys/wait.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/host/machine_root.h"
#include "platform/os/linux/host_spawn.h"
#include "platform/os/linux/wineserver_probe.h"

namespace qm::os {
namespace {

constexpr std::chrono::milliseconds kPollInterval{100};

}  // namespace

bool WineServerRuns() {
  return FindWineserverFor(MachineRoot());
}

bool StopWineServer(std::chrono::milliseconds timeout, std::string* error) {
  const std::filesystem::path root = MachineRoot();
  const std::vector<WineserverProcess> servers = ListWineserversFor(root);
  // No server for the root counts as stopped, and nothing is run.
  if (servers.empty()) return true;
  // The running server's own program knows how to reach it; a program found
  // on the search path might be another Wine.
  const WineserverProcess& server = servers.front();
  // The program stays empty when the process's executable link could not be read.
  if (server.Program.empty()) {
    *error = "cannot tell which program the wineserver (process " + std::to_string(server.Id) +
             ") of " + root.string() + " runs";
    return false;
  }
  HostSpawnOptions options;
  options.Environment.push_back("WINEPREFIX=" + root.string());
  pid_t pid = 0;
  if (const int rc = SpawnHostProgram(server.Program, {"wineserver", "-k"}, options, &pid);
      rc != 0) {
    *error = "cannot start " + server.Program.string() + ": " + std::strerror(rc);
    return false;
  }
  int status = 0;
  // Retries only on EINTR. The helper's exit status is not used; the polling below decides
  // success.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (FindWineserverFor(root)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      *error = fmt::format("the wineserver of {} did not end within {:g} seconds", root.string(),
                           std::chrono::duration<double>(timeout).count());
      ForgetWineserverProbe();
      return false;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  ForgetWineserverProbe();
  return true;
}

}  // namespace qm::os
