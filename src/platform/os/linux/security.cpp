/*
 * Emulates an access token for the current process. OpenProcessToken returns TokenObject handles
 * only for this process; privileges are looked up by name in a fixed table, and
 * AdjustTokenPrivilege switches entries in one process-wide enabled set that only four privileges
 * can enter. GetTokenUser takes the user SID text from the registry store and turns it into binary
 * form through SidFromText.
 */
#include "platform/os/security.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "platform/base/ascii_case.h"
#include "platform/base/number_text.h"
#include "platform/os/last_error.h"
#include "platform/os/linux/handle_table.h"
#include "platform/os/linux/process_object.h"
#include "platform/os/linux/registry_store.h"
#include "platform/os/processes.h"
#include "platform/os/win32_errors.h"

namespace qm::os {
namespace {

struct PrivilegeName {
  std::string_view Name;
  std::uint32_t Value;
};

// The privileges Windows XP knows, with the identifiers it gives them.
constexpr std::array<PrivilegeName, 29> kPrivileges = {{
    {"SeCreateTokenPrivilege", 2},
    {"SeAssignPrimaryTokenPrivilege", 3},
    {"SeLockMemoryPrivilege", 4},
    {"SeIncreaseQuotaPrivilege", 5},
    {"SeMachineAccountPrivilege", 6},
    {"SeTcbPrivilege", 7},
    {"SeSecurityPrivilege", 8},
    {"SeTakeOwnershipPrivilege", 9},
    {"SeLoadDriverPrivilege", 10},
    {"SeSystemProfilePrivilege", 11},
    {"SeSystemtimePrivilege", 12},
    {"SeProfileSingleProcessPrivilege", 13},
    {"SeIncreaseBasePriorityPrivilege", 14},
    {"SeCreatePagefilePrivilege", 15},
    {"SeCreatePermanentPrivilege", 16},
    {"SeBackupPrivilege", 17},
    {"SeRestorePrivilege", 18},
    {"SeShutdownPrivilege", 19},
    {"SeDebugPrivilege", 20},
    {"SeAuditPrivilege", 21},
    {"SeSystemEnvironmentPrivilege", 22},
    {"SeChangeNotifyPrivilege", 23},
    {"SeRemoteShutdownPrivilege", 24},
    {"SeUndockPrivilege", 25},
    {"SeSyncAgentPrivilege", 26},
    {"SeEnableDelegationPrivilege", 27},
    {"SeManageVolumePrivilege", 28},
    {"SeImpersonatePrivilege", 29},
    {"SeCreateGlobalPrivilege", 30},
}};

// The identifiers from the table above that IsGranted accepts.
constexpr std::uint32_t kBackupPrivilege = 17;
constexpr std::uint32_t kRestorePrivilege = 18;
constexpr std::uint32_t kShutdownPrivilege = 19;
constexpr std::uint32_t kDebugPrivilege = 20;

// The host has no use for the others, so only these can be enabled.
bool IsGranted(Luid privilege) {
  // LookupPrivilegeValueA always fills a zero high part, so anything else names no known
  // privilege.
  if (privilege.HighPart != 0) return false;
  switch (privilege.LowPart) {
    case kBackupPrivilege:
    case kRestorePrivilege:
    case kShutdownPrivilege:
    case kDebugPrivilege:
      return true;
    default:
      return false;
  }
}

// The process has one token; every handle to it shares the enabled set.
struct EnabledPrivileges {
  // Lock guards Enabled; both AdjustTokenPrivilege and IsDebugPrivilegeEnabled take it.
  std::mutex Lock;
  std::set<std::uint32_t> Enabled;
};

EnabledPrivileges& Privileges() {
  static EnabledPrivileges privileges;
  return privileges;
}

// Holds only the access mask it was opened with; the enabled privileges live in the shared set,
// not in the object.
class TokenObject : public HandleObject {
 public:
  explicit TokenObject(std::uint32_t access) : access_(access) {}
  std::uint32_t Access() const { return access_; }

 private:
  const std::uint32_t access_;
};

// The token of a handle when it was opened with `needed`; otherwise nothing,
// with the reason as the last error.
std::shared_ptr<TokenObject> FindToken(HANDLE token, std::uint32_t needed) {
  auto object = FindHandle<TokenObject>(token);
  if (!object) return FailWith(ERROR_INVALID_HANDLE, nullptr);
  // Every bit of `needed` must be present; for example, a handle opened with TOKEN_QUERY alone
  // fails a TOKEN_ADJUST_PRIVILEGES check with ERROR_ACCESS_DENIED.
  if ((object->Access() & needed) != needed) return FailWith(ERROR_ACCESS_DENIED, nullptr);
  return object;
}

// The size of the pointer and attributes that precede the identifier in the
// user information a 64-bit Windows hands out.
constexpr std::uint32_t kTokenUserHeaderSize = 16;

// Limits of the SID layout: at most 15 sub-authorities and an authority that fits the six bytes
// written below.
constexpr std::size_t kMaxSubAuthorities = 15;
constexpr std::uint64_t kMaxAuthority = 0xFFFFFFFFFFFFull;

// A number of the text form: digits only, no sign, no overflow past `limit`.
bool ParseNumber(std::string_view text, int base, std::uint64_t limit, std::uint64_t& value) {
  return platform::ParseWholeNumber(text, value, base) && value <= limit;
}

}  // namespace

// *token is zeroed first, so it is 0 after every failure except a null pointer. The
// current-process pseudo handle skips the lookup, while a real process handle must grant query
// access and name this pid.
bool OpenProcessToken(HANDLE process, uint32_t access, HANDLE* token) {
  if (token == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  *token = 0;
  if (process != GetCurrentProcess()) {
    const auto object = FindProcess(process);
    if (!object) return false;
    if (!HasAccess(*object, PROCESS_QUERY_INFORMATION)) return false;
    // Other processes' tokens are theirs; the host lends us none of them.
    if (object->Pid() != ::getpid()) return FailWith(ERROR_ACCESS_DENIED);
  }
  *token = OpenHandle(std::make_shared<TokenObject>(access));
  return true;
}

bool LookupPrivilegeValueA(std::string_view systemName, std::string_view name, Luid* luid) {
  // Only the local system, given as an empty name, is accepted. Names match regardless of ASCII
  // case, so "sedebugprivilege" yields 20.
  if (luid == nullptr || !systemName.empty()) return FailWith(ERROR_INVALID_PARAMETER);
  const auto found = std::find_if(kPrivileges.begin(), kPrivileges.end(), [&](const auto& entry) {
    return platform::AsciiSameText(entry.Name, name);
  });
  if (found == kPrivileges.end()) return FailWith(ERROR_NO_SUCH_PRIVILEGE);
  *luid = Luid{found->Value, 0};
  return true;
}

bool AdjustTokenPrivilege(HANDLE token, Luid privilege, uint32_t attributes) {
  // An unknown handle, or one without adjust rights, fails with the error FindToken set.
  if (!FindToken(token, TOKEN_ADJUST_PRIVILEGES)) return false;
  if (!IsGranted(privilege)) {
    // As on Windows: the call succeeds, the last error says it did nothing.
    SetLastError(ERROR_NOT_ALL_ASSIGNED);
    return true;
  }
  {
    EnabledPrivileges& privileges = Privileges();
    const std::lock_guard lock(privileges.Lock);
    // Any attribute value without SE_PRIVILEGE_ENABLED, zero included, disables the privilege.
    if ((attributes & SE_PRIVILEGE_ENABLED) != 0) {
      privileges.Enabled.insert(privilege.LowPart);
    } else {
      privileges.Enabled.erase(privilege.LowPart);
    }
  }
  // Success clears the last error, so callers can tell a full assignment from
  // ERROR_NOT_ALL_ASSIGNED.
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool IsDebugPrivilegeEnabled() {
  EnabledPrivileges& privileges = Privileges();
  const std::lock_guard lock(privileges.Lock);
  return privileges.Enabled.contains(kDebugPrivilege);
}

// The reported size is the header plus the SID bytes. needed is written before the size check, so
// a caller can retry with that size, but only the SID bytes go into `sid`. Example: a SID with
// four sub-authorities has 24 bytes, so needed is 40.
bool GetTokenUser(HANDLE token, uint32_t bufferSize, std::vector<uint8_t>& sid, uint32_t* needed) {
  if (!FindToken(token, TOKEN_QUERY)) return false;
  std::vector<uint8_t> user = SidFromText(store::UserSid());
  if (user.empty()) return FailWith(ERROR_NO_TOKEN);
  const auto size = static_cast<uint32_t>(kTokenUserHeaderSize + user.size());
  if (needed != nullptr) *needed = size;
  if (bufferSize < size) return FailWith(ERROR_INSUFFICIENT_BUFFER);
  sid = std::move(user);
  return true;
}

// Layout: a revision byte, a sub-authority count, six authority bytes with the most significant
// first, then each sub-authority as four bytes with the least significant first. Example:
// "S-1-5-32-544" gives 01 02 00 00 00 00 00 05, then 20 00 00 00 and 20 02 00 00.
std::vector<uint8_t> SidFromText(std::u16string_view text) {
  const auto invalid = [] {
    SetLastError(ERROR_INVALID_SID);
    return std::vector<uint8_t>{};
  };
  std::string ascii;
  for (const char16_t c : text) {
    // Characters outside ASCII can be neither digits nor dashes, so they fail at once.
    if (c >= 0x80) return invalid();
    ascii.push_back(static_cast<char>(c));
  }
  std::string_view rest = ascii;
  if (rest.size() < 2 || (rest[0] != 'S' && rest[0] != 's') || rest[1] != '-') return invalid();
  rest.remove_prefix(2);

  // Revision, authority and the sub-authorities, separated by "-".
  std::vector<std::string_view> parts;
  // parts[0] is the revision, parts[1] the authority and the rest are sub-authorities; the text
  // after the last dash becomes the final part.
  for (;;) {
    const std::size_t dash = rest.find('-');
    parts.push_back(rest.substr(0, dash));
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }
  // "S-1" gives a single part and fails here; "S-1-5" has no sub-authorities and passes.
  if (parts.size() < 2 || parts.size() - 2 > kMaxSubAuthorities) return invalid();

  std::uint64_t revision = 0;
  // Only revision 1 is accepted.
  if (!ParseNumber(parts[0], 10, 0xFF, revision) || revision != 1) return invalid();
  std::uint64_t authority = 0;
  const std::string_view authorityText = parts[1];
  // The authority may be written in hexadecimal after "0x", otherwise it is decimal; both are
  // bounded to 48 bits.
  const bool isHex = authorityText.size() > 2 && authorityText[0] == '0' &&
                     (authorityText[1] == 'x' || authorityText[1] == 'X');
  if (!(isHex ? ParseNumber(authorityText.substr(2), 16, kMaxAuthority, authority)
              : ParseNumber(authorityText, 10, kMaxAuthority, authority))) {
    return invalid();
  }

  std::vector<uint8_t> sid;
  sid.push_back(static_cast<uint8_t>(revision));
  sid.push_back(static_cast<uint8_t>(parts.size() - 2));
  // Shifts from 40 down to 0 emit the most significant authority byte first.
  for (int shift = 40; shift >= 0; shift -= 8) {
    sid.push_back(static_cast<uint8_t>(authority >> shift));
  }
  for (std::size_t i = 2; i < parts.size(); ++i) {
    std::uint64_t subAuthority = 0;
    if (!ParseNumber(parts[i], 10, 0xFFFFFFFFu, subAuthority)) return invalid();
    // Shifts from 0 up to 24 emit each sub-authority's least significant byte first.
    for (int shift = 0; shift < 32; shift += 8) {
      sid.push_back(static_cast<uint8_t>(subAuthority >> shift));
    }
  }
  return sid;
}

}  // namespace qm::os
