#pragma once

#include <optional>
#include <string>
#include <string_view>

// The Windows environment of the machine: the variables a Windows process
// started on it would have, taken from its registry (the system and user
// Environment keys, the Windows folder, the profile and shell folders).
namespace qm::os {

// A variable's value (name compared without regard to case), or nothing.
std::optional<std::u16string> GetEnvironmentVariableW(std::u16string_view name);

// ExpandEnvironmentStrings: every %NAME% of a defined variable replaced by
// its value; an undefined one, and a lone %, stay as written.
std::u16string ExpandEnvironmentStringsW(std::u16string_view text);

}  // namespace qm::os
