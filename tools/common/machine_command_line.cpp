/*
 * Parses only a "--root" option with CLI11; prefix_command stops at the first word it does not
 * know, so later words reach the tool untouched.
 */
#include "tools/common/machine_command_line.h"

#include <CLI/CLI.hpp>

#include "platform/host/machine_root.h"

namespace qm::tools {

std::optional<std::vector<std::string>> ParseMachineCommandLine(int argc, char** argv,
                                                                const std::string& description) {
  CLI::App app(description);
  app.set_help_flag();
  app.prefix_command();
  std::string root;
  app.add_option("--root", root, "the machine root to work on");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError&) {
    return std::nullopt;
  }
  // An empty root leaves the machine root as it was.
  if (!root.empty()) os::SetMachineRoot(root);
  return app.remaining();
}

}  // namespace qm::tools
