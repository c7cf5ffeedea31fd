// qmreg init, export and import: the commands that work with files.
#include <cstddef>
#include <filesystem>
#include <iostream>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "platform/base/code_page.h"
#include "platform/host/atomic_file.h"
#include "platform/host/machine_skeleton.h"
#include "platform/os/last_error.h"
#include "platform/os/win32_errors.h"
#include "platform/reg_import.h"
#include "platform/reg_text_writer.h"
#include "tools/qmreg/command_line.h"
#include "tools/qmreg/commands.h"
#include "tools/qmreg/registry_values.h"

namespace qm::qmreg {

// Takes no options and exactly one directory. main runs it before checking that a machine exists,
// because this is what creates the machine.
int RunInit(const std::vector<std::string>& words) {
  CommandArguments arguments;
  if (!ParseCommandArguments(words, {}, arguments)) return InvalidSyntax(kInitUsage);
  if (arguments.HelpAsked) {
    std::cout << kInitUsage << "\n";
    return kExitSuccess;
  }
  if (arguments.Positionals.size() != 1) return InvalidSyntax(kInitUsage);
  std::string error;
  if (!os::CreateMachineSkeleton(arguments.Positionals[0], &error)) return Fail(error);
  return Succeed();
}

int RunExport(const std::vector<std::string>& words) {
  CommandArguments arguments;
  if (!ParseCommandArguments(words, {{"y", false}}, arguments)) return InvalidSyntax(kExportUsage);
  if (arguments.HelpAsked) {
    std::cout << kExportUsage << "\n";
    return kExitSuccess;
  }
  // The first positional must be the key, and the second the output file.
  if (arguments.Positionals.size() != 2) return InvalidSyntax(kExportUsage);
  KeyName keyName;
  if (!ParseKeyName(arguments.Positionals[0], false, keyName)) return Fail("Invalid key name.");
  const std::filesystem::path file = arguments.Positionals[1];

  {
    OpenKey key;
    // The key is checked before the overwrite question, so a missing key fails without asking.
    if (const std::uint32_t result = key.Open(keyName.Root, keyName.Path, os::KEY_READ);
        result != os::ERROR_SUCCESS) {
      return FailRegistry(result);
    }
  }
  std::error_code ignored;
  // If `exists` fails, its error is ignored and the file is treated as absent, so no question is
  // asked.
  if (!arguments.Has("y") && std::filesystem::exists(file, ignored) &&
      !Confirm("File " + arguments.Positionals[1] + " already exists. Overwrite (Yes/No)?")) {
    return Canceled();
  }

  std::string text;
  // The last error is cleared first, so a failed export that sets no error is reported as not
  // found.
  os::SetLastError(os::ERROR_SUCCESS);
  if (!platform::ExportRegKey(keyName.Root, platform::WideToAnsi(keyName.Path), text)) {
    const std::uint32_t error = os::GetLastError();
    return FailRegistry(error != os::ERROR_SUCCESS ? error : os::ERROR_FILE_NOT_FOUND);
  }
  // "REGEDIT4" is written as the header, with CRLF line ends and a closing CRLF.
  const std::string content = "REGEDIT4\r\n" + text + "\r\n";
  std::error_code writeError;
  if (!os::ReplaceFileAtomically(file, std::as_bytes(std::span(content.data(), content.size())),
                                 writeError)) {
    // The message uses the std::error_code message from the failed write.
    return Fail("cannot write " + file.string() + ": " + writeError.message());
  }
  return Succeed();
}

int RunImport(const std::vector<std::string>& words) {
  CommandArguments arguments;
  if (!ParseCommandArguments(words, {}, arguments)) return InvalidSyntax(kImportUsage);
  if (arguments.HelpAsked) {
    std::cout << kImportUsage << "\n";
    return kExitSuccess;
  }
  if (arguments.Positionals.size() != 1) return InvalidSyntax(kImportUsage);
  // Every problem is printed as a warning, even when the import fails overall.
  const platform::RegImportResult result = platform::ImportRegFile(arguments.Positionals[0]);
  for (const platform::RegImportProblem& problem : result.Problems) {
    // Reasons quote names and data in the 8-bit code page; the terminal reads UTF-8.
    std::cerr << "WARNING: line " << problem.Line << ": " << platform::AnsiToUtf8(problem.Reason)
              << "\n";
  }
  // The result's Error becomes the final ERROR line and exit code 1.
  if (!result.Ok) return Fail(result.Error);
  return Succeed();
}

}  // namespace qm::qmreg
