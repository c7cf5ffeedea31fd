/*
 * Builds the list of running programs, each with its id, its executable path and its other loaded
 * modules, all as 8-bit transport-form paths in long-name form. BuildProcessSnapshot takes the
 * Toolhelp walk on the 95/98/ME family and the process and module enumeration otherwise. Processes
 * that cannot be opened or whose modules cannot be listed are left out without a message. Only the
 * NT walk reports progress: once before its loop and once for each listed process, with that
 * process's image path.
 */
#include "core/process_snapshot.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/operation_thread.h"
#include "platform/base/ascii_case.h"
#include "platform/base/code_page.h"
#include "platform/base/log_sink.h"
#include "platform/os/handle.h"
#include "platform/os/last_error.h"
#include "platform/os/processes.h"
#include "platform/os/system_error_text.h"
#include "platform/path_forms.h"
#include "platform/system_descriptions.h"
#include "platform/transport_form.h"

namespace qm::core {
namespace {

// The NT walk only: at most this many modules per process and this many UTF-16 units per module
// path are kept, and longer lists and paths are cut.
constexpr std::size_t kMostModules = 1024;
constexpr std::size_t kMostPathCharacters = 260;
constexpr std::string_view kActivity = "Creating list of running programs...";

// The 8-bit transport form of a path, in long-name form.
std::string SnapshotPath(std::u16string_view path) {
  return platform::GetLongName(platform::ToTransport(path));
}

// The 95/98/ME family: the Toolhelp snapshots.
TProcessSnapshot ToolhelpSnapshot() {
  TProcessSnapshot snapshot;
  const os::HANDLE processes = os::CreateToolhelp32Snapshot(os::TH32CS_SNAPPROCESS, 0);
  const os::HandleCloser closeProcesses(processes);
  os::ProcessEntry32 process;
  // A failed first process entry is logged with its OS error and gives an empty snapshot.
  if (!os::Process32First(processes, process)) {
    const std::uint32_t code = os::GetLastError();
    WriteLog("Process32First failed. OS " + os::ErrorNumberText(code));
    return snapshot;
  }
  do {
    const os::HANDLE modules =
        os::CreateToolhelp32Snapshot(os::TH32CS_SNAPMODULE, process.ProcessId);
    // A process whose module snapshot cannot be taken is left out entirely, not kept without
    // modules.
    if (modules == os::INVALID_HANDLE_VALUE) continue;
    const os::HandleCloser closeModules(modules);
    auto info = std::make_unique<TProcessInfo>();
    info->ProcessId = static_cast<std::int32_t>(process.ProcessId);
    info->ImagePath = SnapshotPath(platform::AnsiToWide(process.ExeFile));
    os::ModuleEntry32 module;
    for (bool more = os::Module32First(modules, module); more;
         more = os::Module32Next(modules, module)) {
      // A module whose path equals the process's exe name without regard to ASCII case is skipped,
      // because that name is already ImagePath.
      if (platform::AsciiSameText(module.ExePath, process.ExeFile)) continue;
      info->Modules.push_back(SnapshotPath(platform::AnsiToWide(module.ExePath)));
    }
    snapshot.push_back(std::move(info));
  } while (os::Process32Next(processes, process));
  return snapshot;
}

// The NT family: process ids, then each process's modules, its image first.
TProcessSnapshot ModuleListSnapshot(const SnapshotProgress& progress) {
  TProcessSnapshot snapshot;
  std::vector<std::uint32_t> ids;
  if (!os::EnumProcesses(ids)) return snapshot;
  // Every process: a host may run more than the 1024 a fixed list of ids
  // once held, and a threat past that count would go unseen.
  if (progress) progress(0, kActivity, {});
  for (std::size_t position = 0; position < ids.size(); ++position) {
    const os::HANDLE process =
        os::OpenProcess(os::PROCESS_QUERY_INFORMATION | os::PROCESS_VM_READ, ids[position]);
    if (process == 0) continue;
    const os::HandleCloser closeProcess(process);
    std::vector<os::HMODULE> modules;
    if (!os::EnumProcessModules(process, modules)) continue;
    if (modules.size() > kMostModules) modules.resize(kMostModules);
    auto info = std::make_unique<TProcessInfo>();
    info->ProcessId = static_cast<std::int32_t>(ids[position]);
    for (std::size_t index = 0; index < modules.size(); ++index) {
      std::u16string name;
      // A name that cannot be read becomes empty but still takes its place, so the image stays at
      // index 0.
      if (!os::GetModuleFileNameExW(process, modules[index], name)) name.clear();
      if (name.size() > kMostPathCharacters) name.resize(kMostPathCharacters);
      std::string path = SnapshotPath(name);
      // Index 0 is the image: it fills ImagePath and drives the progress report, so the 3rd of 200
      // ids reports ProgressPercent(3, 200) = (600 + 200) / 400 = 2.
      if (index > 0) {
        info->Modules.push_back(std::move(path));
        continue;
      }
      if (progress) {
        progress(ProgressPercent(static_cast<long long>(position) + 1,
                                 static_cast<long long>(ids.size())),
                 kActivity, path);
      }
      info->ImagePath = std::move(path);
    }
    snapshot.push_back(std::move(info));
  }
  return snapshot;
}

}  // namespace

TProcessSnapshot BuildProcessSnapshot(const SnapshotProgress& progress) {
  return platform::IsWin9x() ? ToolhelpSnapshot() : ModuleListSnapshot(progress);
}

}  // namespace qm::core
