#pragma once

#include <optional>
#include <string>
#include <vector>

// The command line every tool that works on a machine shares.
namespace qm::tools {

// Reads a leading "--root DIR" option (DIR becomes the machine the tool works
// on) and answers the words after it, untouched: each tool reads its own
// Windows-style parameters. Nothing when the option is malformed.
std::optional<std::vector<std::string>> ParseMachineCommandLine(int argc, char** argv,
                                                               const std::string& description);

}  // namespace qm::tools
