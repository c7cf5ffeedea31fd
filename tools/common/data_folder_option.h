#pragma once

#include <filesystem>
#include <optional>
#include <string>

// The "--data DIR" option of the tools that work as the program does.
namespace qm::tools {

// The host path of the data folder. An empty option keeps the program's own
// data folder; a folder given becomes it (it must lie on a drive of the
// machine and have a name the Windows code page can hold). Nothing, with
// `error` saying why, when the folder cannot be used.
std::optional<std::filesystem::path> UseDataFolder(const std::string& option, std::string* error);

}  // namespace qm::tools
