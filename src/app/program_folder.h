#pragma once

#include <string>

namespace qm::app {

// The folder of the running program file as a Windows path with its trailing
// backslash: where the definitions, the language files and the default log
// and backup folder live.
std::string ProgramFolder();

}  // namespace qm::app
