#include "platform/os/machine_restart.h"
#include "platform/host/restart_completion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/base/code_page.h"
#include "platform/host/machine_root.h"
#include "platform/host/machine_start.h"
#include "platform/os/command_line.h"
#include "platform/os/files.h"
#include "platform/os/last_error.h"
#include "platform/os/linux/errno_map.h"
#include "platform/os/linux/host_spawn.h"
#include "platform/os/linux/machine_registry_values.h"
#include "platform/os/program_start.h"
#include "platform/os/registry.h"
#include "platform/os/registry_key.h"
#include "platform/os/system_error_text.h"
#include "platform/os/win32_errors.h"
#include "platform/os/windows_keys.h"

namespace qm::os {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHelperName = "qmrestart";

struct RestartState {
  std::mutex Lock;
  std::function<void()> SessionEndHandler;
  // The write end of the helper's pipe: held, never closed, so that the
  // helper reads end of file exactly when this process has ended.
  int HeldWriteEnd = -1;
};

RestartState& State() {
  static RestartState state;
  return state;
}

void EndSession() {
  std::function<void()> handler;
  {
    const std::lock_guard lock(State().Lock);
    handler = State().SessionEndHandler;
  }
  if (!handler) std::exit(0);
  handler();
}

// Starts the helper in a session of its own (it outlives the program's
// terminal), reading `readEnd` as its passed descriptor, on which it
// sees this process end. The Win32 error;
// ERROR_SUCCESS when it runs.
uint32_t SpawnHelper(const fs::path& helper, const std::string& program, int readEnd) {
  std::vector<std::string> words{
      helper.string(), "--root",    MachineRoot().string(),           "--program",
      program,         "--wait-fd", std::to_string(kPassedDescriptor)};
  HostSpawnOptions options;
  options.PassedDescriptor = readEnd;
  options.NewSession = true;
  pid_t pid = 0;
  const int rc = SpawnHostProgram(helper, std::move(words), options, &pid);
  return rc == 0 ? ERROR_SUCCESS : Win32ErrorFromErrno(rc);
}

// --- Completing the restart ---

struct FileIdentity {
  dev_t Device = 0;
  ino_t Inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The host file a program of a command line stands for, by the lookup
// rules of starting programs; nothing when there is none.
std::optional<FileIdentity> ProgramIdentity(std::u16string_view program) {
  const std::u16string host = FindProgramFile(program);
  if (host.empty()) return std::nullopt;
  struct stat entry {};
  if (::stat(platform::WideToUtf8(host).c_str(), &entry) != 0) {
    return FailWith(Win32ErrorFromErrno(errno), std::nullopt);
  }
  return FileIdentity{entry.st_dev, entry.st_ino};
}

std::u16string RunOnceKeyPath() {
  return std::u16string(kWindowsKey) + u"\\RunOnce";
}

struct RunOnceEntry {
  std::u16string Name;
  std::u16string Command;
  std::u16string Program;  // the command's first word
};

// The first string value of the open RunOnce key whose command starts
// `program`.
std::optional<RunOnceEntry> FindOurEntry(HKEY key, const FileIdentity& program) {
  std::u16string name;
  uint32_t type = 0;
  for (uint32_t index = 0;
       RegEnumValueW(key, index, &name, &type, nullptr, nullptr) == ERROR_SUCCESS; ++index) {
    if (type != REG_SZ && type != REG_EXPAND_SZ) continue;
    RunOnceEntry entry{name, {}, {}};
    if (ReadStringValue(key, name, entry.Command) != ERROR_SUCCESS) continue;
    const std::vector<std::u16string> words = CommandLineToArgvW(entry.Command);
    if (words.empty() || words.front().empty()) continue;
    entry.Program = words.front();
    if (ProgramIdentity(entry.Program) == program) return entry;
  }
  return std::nullopt;
}

// Deletes and starts the RunOnce value of `program` below `root`; false
// when the key holds none.
bool RunOurEntry(HKEY root, const FileIdentity& program, MachineRestartResult& result) {
  const std::u16string keyPath = RunOnceKeyPath();
  const std::string shownKey = std::string(root == HKEY_LOCAL_MACHINE ? "HKLM" : "HKCU") + "\\" +
                               platform::WideToAnsi(keyPath);
  RegKeyCloser key;
  uint32_t rc = RegOpenKeyExW(root, keyPath, KEY_QUERY_VALUE | KEY_SET_VALUE, key.Receive());
  if (rc == ERROR_FILE_NOT_FOUND) return false;
  if (rc != ERROR_SUCCESS) {
    result.Problems.push_back("Cannot open " + shownKey + ": " + ErrorNumberText(rc));
    return false;
  }
  const std::optional<RunOnceEntry> entry = FindOurEntry(key.Get(), program);
  if (!entry) return false;
  result.StartedCommand = entry->Command;
  // Deleted before the command runs, as Windows does: a command that fails
  // is not tried again at every start. One that cannot be deleted is not run.
  rc = RegDeleteValueW(key.Get(), entry->Name);
  key.Reset();
  if (rc != ERROR_SUCCESS) {
    result.StartError = rc;
    result.Problems.push_back("Cannot delete the value \"" + platform::WideToAnsi(entry->Name) +
                              "\" of " + shownKey + ": " + ErrorNumberText(rc));
    return true;
  }
  ShellExecuteInfoW start;
  start.File = entry->Program;
  start.Parameters = CommandLineParameters(entry->Command);
  if (!ShellExecuteExW(start)) result.StartError = GetLastError();
  return true;
}

}  // namespace

bool RestartMachine() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return FailWith(Win32ErrorFromErrno(error.value()));
  {
    const std::lock_guard lock(State().Lock);
    // A restart under way already has its helper waiting.
    if (State().HeldWriteEnd < 0) {
      // The helper finds the program by this path after it has ended.
      const std::u16string program = GetModuleFileNameW();
      if (program.empty()) return FailWith(ERROR_PATH_NOT_FOUND);
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) return FailWith(Win32ErrorFromErrno(errno));
      const uint32_t rc =
          SpawnHelper(self.parent_path() / kHelperName, platform::WideToUtf8(program), ends[0]);
      ::close(ends[0]);
      if (rc != ERROR_SUCCESS) {
        ::close(ends[1]);
        return FailWith(rc);
      }
      State().HeldWriteEnd = ends[1];
    }
  }
  EndSession();
  return true;
}

void SetSessionEndHandler(std::function<void()> handler) {
  const std::lock_guard lock(State().Lock);
  State().SessionEndHandler = std::move(handler);
}

MachineRestartResult CompleteMachineRestart(std::u16string_view program) {
  MachineRestartResult result;
  MachineStartResult start = RunMachineStart();
  result.Carried = start.Carried;
  result.Problems = std::move(start.Problems);

  const std::optional<FileIdentity> identity = ProgramIdentity(program);
  if (!identity) {
    result.Problems.push_back("Cannot find the program " + platform::WideToAnsi(program) + ": " +
                              ErrorNumberText(GetLastError()));
    return result;
  }
  for (const HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    if (RunOurEntry(root, *identity, result)) break;
  }
  return result;
}

}  // namespace qm::os
