#include "platform/os/program_start.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/base/code_page.h"
#include "platform/base/wide_paths.h"
#include "platform/host/machine_root.h"
#include "platform/host/windows_paths.h"
#include "platform/os/command_line.h"
#include "platform/os/environment.h"
#include "platform/os/last_error.h"
#include "platform/os/linux/child_reaper.h"
#include "platform/os/linux/errno_map.h"
#include "platform/os/linux/host_spawn.h"
#include "platform/os/linux/process_object.h"
#include "platform/os/processes.h"
#include "platform/os/win32_errors.h"

namespace qm::os {
namespace {

namespace fs = std::filesystem;

constexpr std::u16string_view kExeExtension = u".exe";

// A name without any folder part: looked up in the fixed folders only.
bool IsBareName(std::u16string_view program) {
  return program.find_first_of(u"\\/:") == std::u16string_view::npos;
}

bool IsProgramFile(const fs::path& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// The file of that name in a host folder: the exact spelling first, then
// any spelling that differs only in case.
std::optional<fs::path> FindInFolder(const fs::path& folder, std::u16string_view name) {
  fs::path candidate = folder / platform::WideToUtf8(name);
  if (IsProgramFile(candidate)) return candidate;
  bool folderMissing = false;
  if (const auto match = FindWithoutCase(folder, name, folderMissing)) {
    candidate = folder / *match;
    if (IsProgramFile(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> OwnFolder() {
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return program.parent_path();
}

std::optional<fs::path> SystemFolder() {
  uint32_t error = ERROR_SUCCESS;
  auto folder = ResolveWindowsPath(ExpandEnvironmentStringsW(u"%SystemRoot%\\system32"), &error);
  if (!folder || error != ERROR_SUCCESS) return std::nullopt;
  return folder;
}

std::optional<fs::path> FindBareName(std::u16string_view name) {
  // The host's programs carry no extension: "DelFile.exe" is also "delfile".
  std::vector<std::u16string_view> spellings{name};
  if (name.size() > kExeExtension.size() &&
      platform::WideCompareText(name.substr(name.size() - kExeExtension.size()), kExeExtension) ==
          0) {
    spellings.push_back(name.substr(0, name.size() - kExeExtension.size()));
  }
  const auto findIn = [&spellings](const std::optional<fs::path>& folder) {
    std::optional<fs::path> found;
    for (auto spelling = spellings.begin(); folder && !found && spelling != spellings.end();
         ++spelling) {
      found = FindInFolder(*folder, *spelling);
    }
    return found;
  };
  if (auto found = findIn(OwnFolder())) return found;
  return findIn(SystemFolder());
}

// FindProgramFile with the host path as it is on disk (its bytes need not
// be UTF-8).
std::optional<fs::path> LocateProgram(std::u16string_view program) {
  if (program.find(u'\0') != std::u16string_view::npos) {
    return FailWith(ERROR_INVALID_NAME, std::nullopt);
  }
  if (IsBareName(program)) {
    if (!program.empty()) {
      if (auto found = FindBareName(program)) return found;
    }
    return FailWith(ERROR_FILE_NOT_FOUND, std::nullopt);
  }
  uint32_t error = ERROR_SUCCESS;
  auto path = ResolveWindowsPath(program, &error);
  if (!path || error != ERROR_SUCCESS) return FailWith(error, std::nullopt);
  return path;
}

std::optional<fs::path> WorkingFolder(std::u16string_view directory) {
  uint32_t error = ERROR_SUCCESS;
  auto folder = ResolveWindowsPath(directory, &error);
  std::error_code ec;
  if (!folder || error != ERROR_SUCCESS || !fs::is_directory(*folder, ec)) return std::nullopt;
  return folder;
}

// A child we cannot keep track of must not run on unseen: it is still
// unreaped, so its id is still its own.
void AbandonChild(pid_t pid) {
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::u16string FindProgramFile(std::u16string_view program) {
  const auto path = LocateProgram(program);
  return path ? platform::Utf8ToWide(path->string()) : std::u16string();
}

bool ShellExecuteExW(ShellExecuteInfoW& info) {
  info.Process = 0;
  ReapEndedChildren();

  const auto program = LocateProgram(info.File);
  if (!program) return false;
  std::optional<fs::path> folder;
  if (!info.Directory.empty()) {
    folder = WorkingFolder(info.Directory);
    if (!folder) return FailWith(ERROR_DIRECTORY);
  }
  // A zero would cut the word short on its way to the program.
  if (info.Parameters.find(u'\0') != std::u16string::npos) return FailWith(ERROR_INVALID_PARAMETER);
  std::vector<std::string> words{program->string()};
  for (const std::u16string& word : SplitCommandLineArguments(info.Parameters)) {
    words.push_back(platform::WideToUtf8(word));
  }

  HostSpawnOptions options;
  options.WorkingFolder = folder;
  // A program started on the machine works on this machine (the deletion
  // program, say), whatever machine our own environment would name.
  options.Environment = {"QUELLMARK_ROOT=" + MachineRoot().string()};
  pid_t pid = 0;
  const int result = SpawnHostProgram(*program, std::move(words), options, &pid);
  if (result != 0) return FailWith(Win32ErrorFromErrno(result));
  const int pidfd = OpenPidFd(pid);
  if (pidfd < 0) {
    const int err = errno;
    AbandonChild(pid);
    return FailWith(Win32ErrorFromErrno(err));
  }
  if ((info.Mask & SEE_MASK_NOCLOSEPROCESS) == 0) {
    ReapWhenEnded(pidfd);
    return true;
  }
  info.Process = OpenHandle(MakeChildObject(pid, pidfd, PROCESS_ALL_ACCESS));
  return true;
}

}  // namespace qm::os
