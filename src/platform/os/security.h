#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/os/handle.h"

// Process tokens: the user a process runs as and its privileges. The token
// remembers which privileges are enabled (processes.h makes a termination
// forceful while the debug privilege is).
namespace qm::os {

inline constexpr uint32_t TOKEN_QUERY = 0x0008;
inline constexpr uint32_t TOKEN_ADJUST_PRIVILEGES = 0x0020;

inline constexpr uint32_t SE_PRIVILEGE_ENABLED = 0x00000002;

inline constexpr uint32_t ERROR_NOT_ALL_ASSIGNED = 1300;
inline constexpr uint32_t ERROR_NO_SUCH_PRIVILEGE = 1313;
inline constexpr uint32_t ERROR_INVALID_SID = 1337;

struct Luid {
  uint32_t LowPart = 0;
  int32_t HighPart = 0;
  friend bool operator==(const Luid&, const Luid&) = default;
};

// A token of the own process (the pseudo handle of GetCurrentProcess, or a
// handle to our own id). ERROR_ACCESS_DENIED for other processes' tokens.
bool OpenProcessToken(HANDLE process, uint32_t access, HANDLE* token);

// The identifier of a privilege by its name ("SeDebugPrivilege", without
// regard to case); ERROR_NO_SUCH_PRIVILEGE for a name Windows does not
// know. `systemName` must be empty (this machine).
bool LookupPrivilegeValueA(std::string_view systemName, std::string_view name, Luid* luid);

// Enables (attributes SE_PRIVILEGE_ENABLED) or disables (0) one privilege.
// Needs TOKEN_ADJUST_PRIVILEGES. A privilege that is not granted leaves the
// call successful with the last error ERROR_NOT_ALL_ASSIGNED, as on
// Windows; otherwise the last error is ERROR_SUCCESS.
bool AdjustTokenPrivilege(HANDLE token, Luid privilege, uint32_t attributes);

// Whether the process's debug privilege is enabled now.
bool IsDebugPrivilegeEnabled();

// The user of the token: the security identifier in its binary form
// (revision, count, six authority bytes, 32-bit sub-authorities). Needs
// TOKEN_QUERY. A buffer of `bufferSize` bytes must hold the Windows form of
// the answer (16 bytes plus the identifier): ERROR_INSUFFICIENT_BUFFER
// with `*needed` set otherwise. ERROR_NO_TOKEN when the machine names no
// user.
bool GetTokenUser(HANDLE token, uint32_t bufferSize, std::vector<uint8_t>& sid, uint32_t* needed);

// Binary identifier of a text form "S-1-5-21-...": empty with
// ERROR_INVALID_SID when the text is not one.
std::vector<uint8_t> SidFromText(std::u16string_view text);

}  // namespace qm::os
