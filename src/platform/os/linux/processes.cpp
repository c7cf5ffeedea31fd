#include "platform/os/processes.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <optional>
#include <thread>

#include "platform/base/code_page.h"
#include "platform/os/last_error.h"
#include "platform/os/linux/errno_map.h"
#include "platform/os/linux/proc_reader.h"
#include "platform/os/linux/process_images.h"
#include "platform/os/linux/process_object.h"
#include "platform/os/security.h"
#include "platform/os/win32_errors.h"

namespace qm::os {
namespace {

struct PriorityLevel {
  uint32_t PriorityClass;
  int Nice;
};

// Ordered from normal outwards, so that a nice value halfway between two
// classes counts as the one nearer normal.
constexpr std::array kPriorityLevels = {
    PriorityLevel{NORMAL_PRIORITY_CLASS, 0},        PriorityLevel{ABOVE_NORMAL_PRIORITY_CLASS, -5},
    PriorityLevel{BELOW_NORMAL_PRIORITY_CLASS, 10}, PriorityLevel{HIGH_PRIORITY_CLASS, -10},
    PriorityLevel{IDLE_PRIORITY_CLASS, 19},         PriorityLevel{REALTIME_PRIORITY_CLASS, -20},
};

// How long a program asked to stop may take before it is killed.
constexpr std::chrono::milliseconds kGraceToStop{2000};

// A process that is gone answers "invalid parameter", one we may not touch
// "access denied".
uint32_t ProcessErrorFromErrno(int err) {
  if (err == ESRCH || err == ENOENT) return ERROR_INVALID_PARAMETER;
  return Win32ErrorFromErrno(err);
}

int SendSignal(const ProcessObject& process, int signal) {
  if (process.PidFd() >= 0) return SignalPidFd(process.PidFd(), signal);
  return kill(process.Pid(), signal);
}

// The /proc folder of the process, opened while it still runs, so that it
// cannot be a newer process's that got the same id. Nothing, with
// `whenEnded` as the last error, once the process has ended.
std::optional<ProcFolder> OpenLiveFolder(const ProcessObject& process, uint32_t whenEnded) {
  std::optional<ProcFolder> folder(std::in_place, process.Pid());
  if (!folder->Valid() || process.HasEnded()) return FailWith(whenEnded, std::nullopt);
  return folder;
}

bool EndsWithin(const ProcessObject& process, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!process.HasEnded()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The image first, then (withModules) every other module.
bool ReadModules(const ProcessObject& process, bool withModules,
                 std::vector<ModuleRecord>& modules) {
  const std::optional<ProcFolder> folder = OpenLiveFolder(process, ERROR_PARTIAL_COPY);
  if (!folder) return false;
  WindowsPathCache paths;
  uint32_t error = ERROR_SUCCESS;
  std::optional<ProcessImage> image = ReadProcessImage(*folder, paths, withModules, &error);
  if (!image) return FailWith(error);
  modules = std::move(image->Modules);
  return true;
}

bool CanQueryModules(const ProcessObject& process) {
  return HasAccess(process, PROCESS_QUERY_INFORMATION) && HasAccess(process, PROCESS_VM_READ);
}

}  // namespace

uint32_t GetCurrentProcessId() {
  return static_cast<uint32_t>(getpid());
}

uint32_t GetCurrentThreadId() {
  return static_cast<uint32_t>(gettid());
}

HANDLE GetCurrentProcess() {
  return INVALID_HANDLE_VALUE;
}

bool EnumProcesses(std::vector<uint32_t>& processIds) {
  processIds.clear();
  std::vector<pid_t> ids;
  if (!ListProcessIds(ids)) return FailWith(Win32ErrorFromErrno(errno));
  for (const pid_t pid : ids) {
    const ProcFolder folder(pid);
    if (!folder.Valid()) continue;  // ended meanwhile
    const std::optional<ProcStat> stat = folder.ReadStat();
    if (!stat || stat->KernelThread) continue;
    processIds.push_back(static_cast<uint32_t>(pid));
  }
  return true;
}

HANDLE OpenProcess(uint32_t access, uint32_t processId) {
  if (processId == 0 || processId > static_cast<uint32_t>(INT_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const auto pid = static_cast<pid_t>(processId);
  const int pidfd = OpenPidFd(pid);
  if (pidfd < 0) {
    // EINVAL: the id is one of a process's other threads, no process.
    SetLastError(errno == EINVAL ? ERROR_INVALID_PARAMETER : ProcessErrorFromErrno(errno));
    return 0;
  }
  auto process = std::make_shared<ProcessObject>(pid, pidfd, access, false);
  if (process->HasEnded()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Rights to change the process: whether the host lets us signal it.
  if ((access & (PROCESS_TERMINATE | PROCESS_SET_INFORMATION)) != 0 &&
      SendSignal(*process, 0) != 0) {
    SetLastError(ProcessErrorFromErrno(errno));
    return 0;
  }
  // Rights to look into it: whether the host lets us read its mappings.
  if ((access & (PROCESS_QUERY_INFORMATION | PROCESS_VM_READ)) != 0) {
    const std::optional<ProcFolder> folder = OpenLiveFolder(*process, ERROR_INVALID_PARAMETER);
    if (!folder) return 0;
    if (!folder->CanReadMappings()) {
      SetLastError(ProcessErrorFromErrno(errno));
      return 0;
    }
  }
  return OpenHandle(std::move(process));
}

uint32_t GetProcessId(HANDLE process) {
  const std::shared_ptr<ProcessObject> object = FindProcess(process);
  return object ? static_cast<uint32_t>(object->Pid()) : 0;
}

bool EnumProcessModules(HANDLE process, std::vector<HMODULE>& modules) {
  modules.clear();
  const std::shared_ptr<ProcessObject> object = FindProcess(process);
  if (!object || !CanQueryModules(*object)) return false;
  std::vector<ModuleRecord> records;
  if (!ReadModules(*object, true, records)) return false;
  for (const ModuleRecord& record : records) modules.push_back(record.Base);
  object->SetModules(std::move(records));
  return true;
}

bool GetModuleFileNameExW(HANDLE process, HMODULE module, std::u16string& path) {
  path.clear();
  const std::shared_ptr<ProcessObject> object = FindProcess(process);
  if (!object || !CanQueryModules(*object)) return false;
  std::vector<ModuleRecord> records;
  // The image alone needs no walk through the process's mappings.
  if (object->HasModules()) {
    records = object->Modules();
  } else if (!ReadModules(*object, /*withModules=*/module != 0, records)) {
    return false;
  }
  if (records.empty()) return FailWith(ERROR_PARTIAL_COPY);
  if (module == 0) {
    path = records.front().WindowsPath;
    return true;
  }
  for (const ModuleRecord& record : records) {
    if (record.Base == module) {
      path = record.WindowsPath;
      return true;
    }
  }
  return FailWith(ERROR_INVALID_HANDLE);
}

bool GetModuleFileNameExA(HANDLE process, HMODULE module, std::string& path) {
  std::u16string wide;
  const bool done = GetModuleFileNameExW(process, module, wide);
  path = platform::WideToAnsi(wide);
  return done;
}

bool TerminateProcess(HANDLE process, uint32_t exitCode) {
  const std::shared_ptr<ProcessObject> object = FindProcess(process);
  if (!object || !HasAccess(*object, PROCESS_TERMINATE)) return false;
  if (object->Pid() == getpid()) std::_Exit(static_cast<int>(exitCode));
  if (object->HasEnded()) return FailWith(ERROR_ACCESS_DENIED);
  const bool forceful = IsDebugPrivilegeEnabled();
  if (SendSignal(*object, forceful ? SIGKILL : SIGTERM) != 0) {
    // Gone meanwhile: as for a process that had already ended.
    return FailWith(errno == ESRCH ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(errno));
  }
  object->NoteTerminationCode(exitCode);
  if (!forceful && !EndsWithin(*object, kGraceToStop)) {
    // Windows ends a process unconditionally; a program that ignores the
    // request to stop is killed, so success always means it has ended.
    SendSignal(*object, SIGKILL);
  }
  return true;
}

bool SetPriorityClass(HANDLE process, uint32_t priorityClass) {
  const std::shared_ptr<ProcessObject> object = FindProcess(process);
  if (!object || !HasAccess(*object, PROCESS_SET_INFORMATION)) return false;
  const PriorityLevel* level = nullptr;
  for (const PriorityLevel& candidate : kPriorityLevels) {
    if (candidate.PriorityClass == priorityClass) level = &candidate;
  }
  if (level == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  const std::optional<ProcFolder> folder = OpenLiveFolder(*object, ERROR_INVALID_PARAMETER);
  if (!folder) return false;
  // Each host thread has its own nice value; the class is the process's.
  const std::vector<pid_t> threads = folder->ReadThreadIds();
  if (threads.empty()) return FailWith(ERROR_INVALID_PARAMETER);
  for (const pid_t thread : threads) {
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(thread), level->Nice) == 0) continue;
    if (errno == ESRCH) continue;  // the thread ended meanwhile
    return FailWith(errno == EPERM || errno == EACCES ? ERROR_ACCESS_DENIED
                                                      : Win32ErrorFromErrno(errno));
  }
  return true;
}

uint32_t GetPriorityClass(HANDLE process) {
  const std::shared_ptr<ProcessObject> object = FindProcess(process);
  if (!object || !HasAccess(*object, PROCESS_QUERY_INFORMATION)) return 0;
  const std::optional<ProcFolder> folder = OpenLiveFolder(*object, ERROR_INVALID_PARAMETER);
  if (!folder) return 0;
  const std::optional<ProcStat> stat = folder->ReadStat();
  if (!stat) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const PriorityLevel* nearest = &kPriorityLevels.front();
  for (const PriorityLevel& level : kPriorityLevels) {
    if (std::abs(level.Nice - stat->Nice) < std::abs(nearest->Nice - stat->Nice)) nearest = &level;
  }
  return nearest->PriorityClass;
}

}  // namespace qm::os
