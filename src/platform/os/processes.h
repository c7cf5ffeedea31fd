#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/handle.h"

// The running programs of the machine, with Win32 semantics: the files they
// run and load are Windows paths. Failures answer false (or 0) with the
// reason as the thread's last error.
namespace qm::os {

using HMODULE = std::uintptr_t;

// ---- Access rights of OpenProcess ----------------------------------------

inline constexpr uint32_t PROCESS_TERMINATE = 0x0001;
inline constexpr uint32_t PROCESS_VM_READ = 0x0010;
inline constexpr uint32_t PROCESS_SET_INFORMATION = 0x0200;
inline constexpr uint32_t PROCESS_QUERY_INFORMATION = 0x0400;
inline constexpr uint32_t SYNCHRONIZE = 0x00100000;
inline constexpr uint32_t PROCESS_ALL_ACCESS = 0x001F0FFF;

// ---- Priority classes ------------------------------------------------------

inline constexpr uint32_t IDLE_PRIORITY_CLASS = 0x0040;          // nice 19, the lowest
inline constexpr uint32_t BELOW_NORMAL_PRIORITY_CLASS = 0x4000;  // nice 10
inline constexpr uint32_t NORMAL_PRIORITY_CLASS = 0x0020;        // nice 0
inline constexpr uint32_t ABOVE_NORMAL_PRIORITY_CLASS = 0x8000;  // nice -5
inline constexpr uint32_t HIGH_PRIORITY_CLASS = 0x0080;          // nice -10
inline constexpr uint32_t REALTIME_PRIORITY_CLASS = 0x0100;      // nice -20

// ---- Waiting and exit codes ------------------------------------------------

inline constexpr uint32_t STILL_ACTIVE = 259;
inline constexpr uint32_t WAIT_FAILED = 0xFFFFFFFF;
// WAIT_OBJECT_0 and INFINITE: event.h; WAIT_TIMEOUT: win32_errors.h.

// ---- The own process -------------------------------------------------------

uint32_t GetCurrentProcessId();
// The calling thread's id, as the system numbers threads.
uint32_t GetCurrentThreadId();

// The pseudo handle of the own process, (HANDLE)-1 as on Windows: every
// process function takes it for the own process, and it needs no closing.
HANDLE GetCurrentProcess();

// ---- Enumeration and process handles (the PSAPI family) --------------------

// The ids of every process running now, in ascending order.
bool EnumProcesses(std::vector<uint32_t>& processIds);

// A handle to a running process with the rights asked for, 0 on failure:
// ERROR_INVALID_PARAMETER when no process has that id (also id 0, and a
// process that has ended); ERROR_ACCESS_DENIED when we may not signal it
// (PROCESS_TERMINATE, PROCESS_SET_INFORMATION) or not read its memory
// (PROCESS_VM_READ, PROCESS_QUERY_INFORMATION). The handle keeps naming
// the same process even when its id is later reused. Close with CloseHandle.
HANDLE OpenProcess(uint32_t access, uint32_t processId);

// The id of the process a handle names.
uint32_t GetProcessId(HANDLE process);

// The process's modules: its image first, then every other loaded module
// in the order of their addresses. An HMODULE is the module's load address.
// Needs PROCESS_QUERY_INFORMATION | PROCESS_VM_READ. A process that has no
// image (a kernel thread) fails with ERROR_PARTIAL_COPY.
bool EnumProcessModules(HANDLE process, std::vector<HMODULE>& modules);

// The Windows path of one module of the process; module 0 is the image.
// ERROR_INVALID_HANDLE for a module the process does not have (modules are
// those of the latest EnumProcessModules on this handle, or of a fresh
// look when there was none). The 8-bit form is Windows-1252 ("?" for what
// it cannot hold).
bool GetModuleFileNameExW(HANDLE process, HMODULE module, std::u16string& path);
bool GetModuleFileNameExA(HANDLE process, HMODULE module, std::string& path);

// Ends the process; `exitCode` is what GetExitCodeProcess answers for it
// afterwards. A normal end asks the program to stop (SIGTERM) and kills it
// (SIGKILL) when it is still running two seconds later; while the debug
// privilege is enabled (security.h) the end is forceful at once (SIGKILL).
// Needs PROCESS_TERMINATE; ERROR_ACCESS_DENIED for a process we may not
// signal and for one that has already ended.
bool TerminateProcess(HANDLE process, uint32_t exitCode);

// The priority class of every thread of the process (the nice values
// above). Needs PROCESS_SET_INFORMATION; raising a priority may be
// refused with ERROR_ACCESS_DENIED. ERROR_INVALID_PARAMETER
// for an unknown class.
bool SetPriorityClass(HANDLE process, uint32_t priorityClass);
// The class whose nice value is nearest the process's; 0 on failure.
uint32_t GetPriorityClass(HANDLE process);

// Waits until the process has ended: WAIT_OBJECT_0, WAIT_TIMEOUT after
// `milliseconds` (INFINITE waits forever), WAIT_FAILED for a handle that is
// not a process.
uint32_t WaitForSingleObject(HANDLE process, uint32_t milliseconds);

// STILL_ACTIVE while the process runs. Afterwards: the code the program
// exited with (for programs this process started); the code handed to
// TerminateProcess when this process ended it; else 0 when the system does
// not tell another process's exit code.
bool GetExitCodeProcess(HANDLE process, uint32_t* exitCode);

// ---- Snapshots (the Toolhelp family) ---------------------------------------

inline constexpr uint32_t TH32CS_SNAPPROCESS = 0x00000002;
inline constexpr uint32_t TH32CS_SNAPMODULE = 0x00000008;

struct ProcessEntry32 {
  uint32_t ProcessId = 0;
  uint32_t ParentProcessId = 0;
  uint32_t Threads = 0;
  std::string ExeFile;  // the image's full Windows path (Windows-1252)
};

struct ModuleEntry32 {
  uint32_t ProcessId = 0;
  HMODULE Module = 0;      // load address
  std::string ModuleName;  // file name
  std::string ExePath;     // full Windows path (Windows-1252)
};

// A snapshot of every process (TH32CS_SNAPPROCESS, processId ignored) or of
// one process's modules (TH32CS_SNAPMODULE; 0 is the own process; its image
// comes first). INVALID_HANDLE_VALUE on failure, with the reasons of
// OpenProcess. Processes whose image cannot be read are left out of a
// process snapshot. Close with CloseHandle.
HANDLE CreateToolhelp32Snapshot(uint32_t flags, uint32_t processId);

// Walk a snapshot; false with ERROR_NO_MORE_FILES after the last entry.
bool Process32First(HANDLE snapshot, ProcessEntry32& entry);
bool Process32Next(HANDLE snapshot, ProcessEntry32& entry);
bool Module32First(HANDLE snapshot, ModuleEntry32& entry);
bool Module32Next(HANDLE snapshot, ModuleEntry32& entry);

}  // namespace qm::os
