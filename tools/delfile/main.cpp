// delfile: deletes a file of the machine now, or, when that fails, keeps it
// in a list that the machine's next start works through. The program starts
// it with one parameter, /A:"<Windows path>".
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/ascii_case.h"
#include "platform/base/code_page.h"
#include "platform/host/delete_or_queue.h"
#include "platform/os/system_error_text.h"
#include "tools/common/machine_command_line.h"

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;

constexpr std::string_view kUsage = "Usage: delfile [--root DIR] /A:\"PATH\"";

int Fail(const std::string& reason) {
  std::cout.flush();
  std::cerr << "delfile: " << reason << "\n";
  return kExitFailure;
}

// The path of "/A:PATH" or "/A:"PATH"" (any case of the letter); quotes
// cannot be part of a Windows path, so those around it are dropped.
std::optional<std::u16string> PathParameter(std::string_view word) {
  if (word.size() < 3 || word[0] != '/' || qm::platform::AsciiUpCaseChar(word[1]) != 'A' ||
      word[2] != ':') {
    return std::nullopt;
  }
  word.remove_prefix(3);
  if (word.starts_with('"')) word.remove_prefix(1);
  if (word.ends_with('"')) word.remove_suffix(1);
  if (word.empty()) return std::nullopt;
  return qm::platform::Utf8ToWide(word);
}

int DeleteOrQueue(const std::u16string& path) {
  namespace os = qm::os;
  const std::string shown = qm::platform::WideToUtf8(path);
  const os::DeletionResult result = os::DeleteNowOrAtMachineStart(path);
  switch (result.Outcome) {
    case os::DeletionOutcome::Deleted:
      std::cout << "Deleted " << shown << "\n";
      return kExitSuccess;
    case os::DeletionOutcome::Queued:
      std::cout << shown << " will be deleted at the next machine start ("
                << os::ErrorNumberText(result.DeleteError) << ")\n";
      return kExitSuccess;
    case os::DeletionOutcome::NothingThere:
      std::cout << shown << " does not exist; nothing to delete\n";
      return kExitSuccess;
    case os::DeletionOutcome::Unresolvable:
      return Fail("cannot resolve " + shown + ": " + os::ErrorNumberText(result.Error));
    case os::DeletionOutcome::LeadsOut:
      return Fail(shown + " leads out of the machine (" + result.HostPath.string() + "); refused");
    case os::DeletionOutcome::Unreachable:
      return Fail("cannot reach " + shown + ": " + os::ErrorNumberText(result.Error));
    case os::DeletionOutcome::IsFolder:
      return Fail(shown + " is a folder; only files are deleted");
    case os::DeletionOutcome::Failed:
      break;
  }
  return Fail("cannot delete " + shown + " (" + os::ErrorNumberText(result.DeleteError) +
              ") nor keep it for the next machine start: " + os::ErrorNumberText(result.Error));
}

}  // namespace

int main(int argc, char** argv) {
  const auto rest = qm::tools::ParseMachineCommandLine(
      argc, argv, "deletes a file now or at the next machine start");
  if (!rest || rest->size() != 1) return Fail(std::string(kUsage));
  const std::optional<std::u16string> path = PathParameter(rest->front());
  if (!path) return Fail(std::string(kUsage));
  return DeleteOrQueue(*path);
}
