// delfile: deletes a file of the machine now, or, when that fails, keeps it
// in a list that the machine's next start works through. The program starts
// it with one parameter, /A:"<Windows path>".
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/code_page.h"
#include "platform/os/file_attributes.h"
#include "platform/os/files.h"
#include "platform/os/last_error.h"
#include "platform/os/linux/errno_map.h"
#include "platform/os/linux/machine_confinement.h"
#include "platform/os/linux/windows_paths.h"
#include "platform/os/machine_root.h"
#include "platform/os/pending_deletions.h"
#include "platform/os/system_error_text.h"
#include "platform/os/win32_errors.h"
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
  std::uint32_t error = os::ERROR_SUCCESS;
  const std::optional<std::filesystem::path> host = os::ResolveWindowsPath(path, &error);
  if (!host) return Fail("cannot resolve " + shown + ": " + os::ErrorNumberText(error));
  // The path comes from outside: it may name nothing beyond the machine.
  if (os::PlaceInMachine(*host) == os::MachinePlace::Outside) {
    return Fail(shown + " leads out of the machine (" + host->string() + "); refused");
  }
  if (error == os::ERROR_FILE_NOT_FOUND || error == os::ERROR_PATH_NOT_FOUND) {
    std::cout << shown << " does not exist; nothing to delete\n";
    return kExitSuccess;
  }
  if (error != os::ERROR_SUCCESS) return Fail("cannot reach " + shown + ": " + os::ErrorNumberText(error));

  struct stat entry {};
  if (::lstat(host->c_str(), &entry) != 0) {
    return Fail("cannot reach " + shown + ": " + os::ErrorNumberText(os::Win32ErrorFromErrno(errno)));
  }
  if (S_ISDIR(entry.st_mode)) return Fail(shown + " is a folder; only files are deleted");
  // A link is deleted itself; its target, wherever it is, keeps its attributes.
  if (!S_ISLNK(entry.st_mode)) {
    const std::uint32_t attributes = os::GetFileAttributesW(path);
    if (attributes != os::INVALID_FILE_ATTRIBUTES &&
        (attributes & os::FILE_ATTRIBUTE_READONLY) != 0) {
      os::SetFileAttributesW(path, attributes & ~os::FILE_ATTRIBUTE_READONLY);
    }
  }
  if (os::DeleteFileW(path)) {
    std::cout << "Deleted " << shown << "\n";
    return kExitSuccess;
  }
  const std::uint32_t deleteError = os::GetLastError();
  if (!os::AddPendingDeletion(path)) {
    return Fail("cannot delete " + shown + " (" + os::ErrorNumberText(deleteError) +
                ") nor keep it for the next machine start: " + os::ErrorNumberText(os::GetLastError()));
  }
  std::cout << shown << " will be deleted at the next machine start (" << os::ErrorNumberText(deleteError)
            << ")\n";
  return kExitSuccess;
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
