// qmreg: reg.exe for a machine root. The commands and their options are
// written as reg.exe writes them, so that anyone who knows reg.exe can use it.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/base/ascii_case.h"
#include "platform/host/machine_root.h"
#include "tools/common/machine_command_line.h"
#include "tools/qmreg/command_line.h"
#include "tools/qmreg/commands.h"

namespace {

using qm::qmreg::kExitFailure;
using qm::qmreg::kExitSuccess;

constexpr std::string_view kShortUsage =
    "Usage: qmreg [--root DIR] init|query|add|delete|export|import ... (qmreg /? shows more)";

// This is the full help, printed for "qmreg /?" and its variants. kShortUsage is shown for syntax
// errors.
void PrintUsage() {
  std::cout << "Usage: qmreg [--root DIR] COMMAND\n"
               "  init DIR                         create a new machine in DIR\n"
               "  query KEY [/v NAME | /ve] [/s]\n"
               "  add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]\n"
               "  delete KEY [/v NAME | /ve | /va] [/f]\n"
               "  export KEY FILE [/y]\n"
               "  import FILE\n"
               "KEY is ROOT\\path, ROOT one of HKLM, HKCU, HKCR, HKU, HKCC or their long names.\n"
               "TYPE is REG_SZ (the default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD,\n"
               "REG_BINARY or REG_NONE. Options may also start with \"-\" and have any case.\n"
               "--root DIR works on the machine in DIR; without it the machine is found\n"
               "through QUELLMARK_ROOT, WINEPREFIX or ~/.wine.\n";
}

// The machine the registry commands work on must exist: qmreg never makes
// one except through init.
bool MachineExists() {
  const std::filesystem::path root = qm::os::MachineRoot();
  std::error_code ignored;
  // If the check itself fails, its error is ignored and the root counts as missing, so the message
  // is printed.
  if (std::filesystem::is_directory(root, ignored)) return true;
  qm::qmreg::Fail("The machine root " + root.string() +
                  " does not exist (qmreg init creates one).");
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const auto parsed = qm::tools::ParseMachineCommandLine(argc, argv, "reg.exe for a machine root");
  // A command line that could not be parsed, or one with no command word, gets the short usage.
  if (!parsed || parsed->empty()) return qm::qmreg::InvalidSyntax(kShortUsage);
  const std::vector<std::string>& rest = *parsed;
  // The command is upper-cased, so "add" and "Add" both match and "--help" and "-h" are recognised
  // below.
  const std::string command = qm::platform::AsciiUpCase(rest.front());
  if (command == "/?" || command == "-?" || command == "--HELP" || command == "-H") {
    PrintUsage();
    return kExitSuccess;
  }
  const std::vector<std::string> words(rest.begin() + 1, rest.end());

  // init is dispatched before the machine check because it is the command that creates the
  // machine.
  if (command == "INIT") return qm::qmreg::RunInit(words);
  using Command = int (*)(const std::vector<std::string>&);
  Command run = nullptr;
  if (command == "QUERY") run = qm::qmreg::RunQuery;
  if (command == "ADD") run = qm::qmreg::RunAdd;
  if (command == "DELETE") run = qm::qmreg::RunDelete;
  if (command == "EXPORT") run = qm::qmreg::RunExport;
  if (command == "IMPORT") run = qm::qmreg::RunImport;
  if (run == nullptr) return qm::qmreg::InvalidSyntax(kShortUsage);
  // A "/?" or "-?" anywhere among the command's words skips the machine check, so a command's help
  // works without a machine.
  const bool helpAsked = std::any_of(words.begin(), words.end(), [](const std::string& word) {
    return word == "/?" || word == "-?";
  });
  if (!helpAsked && !MachineExists()) return kExitFailure;
  return run(words);
}
