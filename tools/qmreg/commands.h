#pragma once

#include <string>
#include <string_view>
#include <vector>

// The qmreg commands. Each takes the words after its name and answers the
// exit code; the machine root is chosen before they run.
namespace qm::qmreg {

// One line of syntax per command, for usage errors and "/?".
inline constexpr std::string_view kInitUsage = "Usage: qmreg init DIR";
inline constexpr std::string_view kQueryUsage =
    "Usage: qmreg [--root DIR] query KEY [/v NAME | /ve] [/s]";
inline constexpr std::string_view kAddUsage =
    "Usage: qmreg [--root DIR] add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]";
inline constexpr std::string_view kDeleteUsage =
    "Usage: qmreg [--root DIR] delete KEY [/v NAME | /ve | /va] [/f]";
inline constexpr std::string_view kExportUsage = "Usage: qmreg [--root DIR] export KEY FILE [/y]";
inline constexpr std::string_view kImportUsage = "Usage: qmreg [--root DIR] import FILE";

int RunInit(const std::vector<std::string>& words);
int RunQuery(const std::vector<std::string>& words);
int RunAdd(const std::vector<std::string>& words);
int RunDelete(const std::vector<std::string>& words);
int RunExport(const std::vector<std::string>& words);
int RunImport(const std::vector<std::string>& words);

}  // namespace qm::qmreg
