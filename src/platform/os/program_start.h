#pragma once

#include <cstdint>
#include <string>

#include "platform/os/handle.h"

// Starting programs, as the shell's execute call does. Programs run without
// a shell: the parameter text is split into words by Windows' command-line
// rules (command_line.h), never by a shell, so no text can add commands.
namespace qm::os {

// Show modes; where the system shows no windows they have no effect.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWMINNOACTIVE = 7;

inline constexpr uint32_t SEE_MASK_NOCLOSEPROCESS = 0x00000040;
inline constexpr uint32_t SEE_MASK_NOASYNC = 0x00000100;
inline constexpr uint32_t SEE_MASK_FLAG_NO_UI = 0x00000400;

struct ShellExecuteInfoW {
  uint32_t Mask = 0;
  // The program: a full Windows path ("C:\windows\bad.exe"), or a bare file
  // name, which is looked for in the program's own folder and then in the
  // machine's system folder only (never on a search path). In either folder
  // the name is found without regard to case, first as given and then
  // without an ".exe" extension ("DelFile.exe" finds "delfile").
  std::u16string File;
  std::u16string Parameters;  // Windows command-line text
  std::u16string Directory;   // working folder as a Windows path; empty: ours
  int Show = SW_SHOWNORMAL;
  // Out: with SEE_MASK_NOCLOSEPROCESS, a handle to the started process
  // (processes.h: wait, exit code, terminate; close with CloseHandle).
  HANDLE Process = 0;
};

// Starts the program; an image the system cannot run gives
// ERROR_BAD_EXE_FORMAT. False with the last error when it cannot start:
// ERROR_FILE_NOT_FOUND (no such program), ERROR_ACCESS_DENIED (not
// executable), ERROR_DIRECTORY (no such working folder). The program reads
// nothing from our standard input; it inherits our output streams and
// environment, with the machine root named in QUELLMARK_ROOT so that a
// program of ours works on this machine. Programs that are not waited for
// are reaped by this layer.
bool ShellExecuteExW(ShellExecuteInfoW& info);

// The file a program name or Windows path of ShellExecuteExW stands for, by the lookup rules above;
// empty with the last error when there is none.
std::u16string FindProgramFile(std::u16string_view program);

}  // namespace qm::os
