/*
 * Emulates the Toolhelp snapshot calls. CreateToolhelp32Snapshot fills a SnapshotObject once, with
 * process entries, with the module entries of one process, or with both, and then registers it in
 * the handle table. The First and Next calls find that object by its handle and step a per-list
 * cursor, so a walk shows the processes and modules as they were when the snapshot was made. A
 * First call restarts its list's walk. Failures are reported through the last error.
 */
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/base/code_page.h"
#include "platform/base/wide_paths.h"
#include "platform/os/last_error.h"
#include "platform/os/linux/errno_map.h"
#include "platform/os/linux/handle_table.h"
#include "platform/os/linux/proc_reader.h"
#include "platform/os/linux/process_images.h"
#include "platform/os/linux/process_object.h"
#include "platform/os/processes.h"
#include "platform/os/win32_errors.h"

namespace qm::os {
namespace {

// The entries of one snapshot, taken when it was made, and where each walk
// stands.
class SnapshotObject : public HandleObject {
 public:
  // Filled only while the snapshot is being made; after that the walks only read it.
  std::vector<ProcessEntry32> Processes;
  std::vector<ModuleEntry32> Modules;

  bool WalkProcesses(bool first, ProcessEntry32& entry) {
    return Walk(Processes, processCursor_, first, entry);
  }
  bool WalkModules(bool first, ModuleEntry32& entry) {
    return Walk(Modules, moduleCursor_, first, entry);
  }

 private:
  // Shared by First and Next. The lock serialises walks on one handle from several threads. With
  // two entries, First returns [0], Next returns [1], and a further Next fails with
  // ERROR_NO_MORE_FILES while the cursor stays at 2, so every later Next fails too until First is
  // called again.
  template <typename Entry>
  bool Walk(const std::vector<Entry>& entries, std::size_t& cursor, bool first, Entry& entry) {
    const std::lock_guard guard(lock_);
    if (first) cursor = 0;
    if (cursor >= entries.size()) return FailWith(ERROR_NO_MORE_FILES);
    entry = entries[cursor++];
    return true;
  }

  std::mutex lock_;
  std::size_t processCursor_ = 0;
  std::size_t moduleCursor_ = 0;
};

// Only a failure to list process ids fails the snapshot, with errno mapped to a Win32 code.
// Processes that vanish or cannot be read, kernel threads, and processes whose image cannot be
// read are all skipped. Entries are appended, not replaced.
bool TakeProcesses(std::vector<ProcessEntry32>& entries) {
  std::vector<pid_t> ids;
  if (!ListProcessIds(ids)) return FailWith(Win32ErrorFromErrno(errno));
  WindowsPathCache paths;
  for (const pid_t pid : ids) {
    const ProcFolder folder(pid);
    if (!folder.Valid()) continue;
    const std::optional<ProcStat> stat = folder.ReadStat();
    if (!stat || stat->KernelThread) continue;
    uint32_t error = ERROR_SUCCESS;
    const std::optional<ProcessImage> image = ReadProcessImage(folder, paths, false, &error);
    if (!image) continue;
    ProcessEntry32& entry = entries.emplace_back();
    entry.ProcessId = static_cast<uint32_t>(pid);
    entry.ParentProcessId = static_cast<uint32_t>(stat->ParentId);
    entry.Threads = stat->Threads;
    entry.ExeFile = platform::WideToAnsi(image->ImagePath);
  }
  return true;
}

// Process id 0 stands for the calling process. The entries are built from the process's module
// records, and only when the module enumeration succeeds.
bool TakeModules(uint32_t processId, std::vector<ModuleEntry32>& entries) {
  if (processId == 0) processId = GetCurrentProcessId();
  const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, processId);
  if (process == 0) return false;
  std::vector<HMODULE> bases;
  const bool listed = EnumProcessModules(process, bases);
  if (listed) {
    for (const ModuleRecord& record : FindProcess(process)->Modules()) {
      ModuleEntry32& entry = entries.emplace_back();
      entry.ProcessId = processId;
      entry.Module = record.Base;
      entry.ExePath = platform::WideToAnsi(record.WindowsPath);
      entry.ModuleName = platform::WideToAnsi(platform::WideExtractFileName(record.WindowsPath));
    }
  }
  // Keeps the last error from a failed enumeration so that closing the handle cannot overwrite it.
  const KeepLastError keep;
  CloseHandle(process);
  return listed;
}

// Null, with ERROR_INVALID_HANDLE set, when the handle names no SnapshotObject.
std::shared_ptr<SnapshotObject> FindSnapshot(HANDLE snapshot) {
  std::shared_ptr<SnapshotObject> object = FindHandle<SnapshotObject>(snapshot);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

}  // namespace

// The two flags may be combined, and if either part fails no handle is made. With neither flag
// set, the handle still opens with both lists empty.
HANDLE CreateToolhelp32Snapshot(uint32_t flags, uint32_t processId) {
  auto snapshot = std::make_shared<SnapshotObject>();
  if ((flags & TH32CS_SNAPPROCESS) != 0 && !TakeProcesses(snapshot->Processes)) {
    return INVALID_HANDLE_VALUE;
  }
  if ((flags & TH32CS_SNAPMODULE) != 0 && !TakeModules(processId, snapshot->Modules)) {
    return INVALID_HANDLE_VALUE;
  }
  return OpenHandle(std::move(snapshot));
}

// Holding the shared_ptr keeps the object alive for the whole call, even if the handle is closed
// on another thread meanwhile; the other three calls rely on this in the same way.
bool Process32First(HANDLE snapshot, ProcessEntry32& entry) {
  const std::shared_ptr<SnapshotObject> object = FindSnapshot(snapshot);
  return object && object->WalkProcesses(true, entry);
}

bool Process32Next(HANDLE snapshot, ProcessEntry32& entry) {
  const std::shared_ptr<SnapshotObject> object = FindSnapshot(snapshot);
  return object && object->WalkProcesses(false, entry);
}

bool Module32First(HANDLE snapshot, ModuleEntry32& entry) {
  const std::shared_ptr<SnapshotObject> object = FindSnapshot(snapshot);
  return object && object->WalkModules(true, entry);
}

bool Module32Next(HANDLE snapshot, ModuleEntry32& entry) {
  const std::shared_ptr<SnapshotObject> object = FindSnapshot(snapshot);
  return object && object->WalkModules(false, entry);
}

}  // namespace qm::os
