// qmrestart: completes a restart of the machine. The program starts it just
// before it ends, holding the write end of a pipe whose read end it hands
// over; end of file on it means the program has ended. Then the machine's
// start runs and the program starts again from its own RunOnce value.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <iostream>
#include <string>

#include "platform/base/code_page.h"
#include "platform/host/machine_root.h"
#include "platform/host/restart_completion.h"
#include "platform/os/machine_restart.h"
#include "platform/os/system_error_text.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Reads the descriptor until end of file: until every holder of its write
// end has ended. False when it cannot be read.
bool WaitForEndOfFile(int descriptor) {
  char buffer[256];
  for (;;) {
    const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0 && errno != EINTR) return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("completes a restart of the machine once the program has ended");
  std::string root;
  std::string program;
  int waitDescriptor = -1;
  app.add_option("--root", root, "the machine root")->required();
  app.add_option("--program", program, "the program that ended, as a Windows path")->required();
  app.add_option("--wait-fd", waitDescriptor, "wait for end of file on this descriptor first")
      ->check(CLI::NonNegativeNumber);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  }

  // Nothing happens while the program may still run: it would only hand its
  // new start to itself.
  if (waitDescriptor >= 0 && !WaitForEndOfFile(waitDescriptor)) {
    std::cerr << "qmrestart: cannot read descriptor " << waitDescriptor
              << "; the restart is not completed\n";
    return kExitFailed;
  }

  qm::os::SetMachineRoot(root);
  const qm::os::MachineRestartResult result =
      qm::os::CompleteMachineRestart(qm::platform::Utf8ToWide(program));
  for (const std::string& problem : result.Problems) {
    std::cerr << "qmrestart: " << qm::platform::AnsiToUtf8(problem) << "\n";
  }
  if (result.StartError != 0) {
    std::cerr << "qmrestart: cannot start " << qm::platform::WideToUtf8(result.StartedCommand)
              << ": " << qm::os::ErrorNumberText(result.StartError) << "\n";
  }
  return result.Problems.empty() && result.StartError == 0 ? kExitDone : kExitFailed;
}
