#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One registry hive in memory, and Wine's text form of it (system.reg,
// user.reg, userdef.reg).
namespace qm::os::hive {

// Orders names as Wine does: compared as lowercase UTF-16, the shorter first
// when one is the start of the other. Answers <0, 0 or >0.
int CompareNames(std::u16string_view a, std::u16string_view b);

struct HiveValue {
  std::u16string Name;  // empty: the default value
  std::uint32_t Type = 0;
  std::vector<std::uint8_t> Data;
};

struct HiveKey {
  std::u16string Name;  // first spelling
  HiveKey* Parent = nullptr;
  std::uint64_t Modified = 0;           // last write time, FILETIME ticks
  std::optional<std::u16string> Class;  // "#class" line
  bool IsLink = false;                  // "#link": its SymbolicLinkValue names the target
  // Both kept sorted by CompareNames, which is also the enumeration order.
  std::vector<HiveValue> Values;
  std::vector<std::unique_ptr<HiveKey>> Subkeys;

  HiveKey* FindSubkey(std::u16string_view name) const;
  // The subkey of that name, created (with this spelling) when missing.
  HiveKey& AddSubkey(std::u16string_view name, std::uint64_t modified);
  bool RemoveSubkey(std::u16string_view name);

  const HiveValue* FindValue(std::u16string_view name) const;
  HiveValue* FindValue(std::u16string_view name);
  // Creates or replaces; a replaced value keeps its first spelling.
  void SetValue(std::u16string_view name, std::uint32_t type, std::vector<std::uint8_t> data);
  bool RemoveValue(std::u16string_view name);
};

struct Hive {
  // The text after "All keys relative to " on line 2, unescaped:
  // "REGISTRY\Machine", "REGISTRY\User\S-1-5-21-0-0-0-1000", "REGISTRY\User\.Default".
  std::u16string RelativeTo;
  std::string Arch;  // "win32", "win64", or empty when the file had no "#arch" line
  HiveKey Root;
};

// A line the reader skipped.
struct HiveProblem {
  std::size_t Line = 0;  // 1-based
  std::string Reason;
};

inline constexpr std::size_t kMaxHiveFileSize = std::size_t{512} << 20;

struct HiveReadResult {
  bool Ok = false;    // false: not a hive (or too large); `Error` says why
  std::string Error;  // "not a registry hive (first line is not \"WINE REGISTRY Version 2\")"
  std::vector<HiveProblem> Problems;  // malformed lines, skipped
};

// Reads the text of a hive file into `hive` (replacing what it held).
// A malformed line is skipped and listed; a file that does not start with
// "WINE REGISTRY Version 2" is refused.
HiveReadResult ReadHive(std::string_view text, Hive& hive);

// The text Wine would write for the hive: same header, key order, escapes
// and line folding, so that reading a Wine hive and writing it back gives
// the same bytes.
std::string WriteHive(const Hive& hive);

// The three hive files of a machine root, in this order: HKEY_LOCAL_MACHINE,
// the user's hive (HKEY_CURRENT_USER), the default user's; and the line-2
// root of each in a new machine, whose one user has the SID kNewMachineUserSid.
inline constexpr std::u16string_view kNewMachineUserSid = u"S-1-5-21-0-0-0-1000";
struct MachineHive {
  const char* FileName;
  std::u16string_view NewRelativeTo;
};
inline constexpr std::array<MachineHive, 3> kMachineHives{{
    {"system.reg", u"REGISTRY\\Machine"},
    {"user.reg", u"REGISTRY\\User\\S-1-5-21-0-0-0-1000"},
    {"userdef.reg", u"REGISTRY\\User\\.Default"},
}};
static_assert(kMachineHives[1].NewRelativeTo.ends_with(kNewMachineUserSid));

// FILETIME ticks of a Unix time in seconds, and back.
std::uint64_t FileTimeFromUnixSeconds(std::int64_t seconds);
std::int64_t UnixSecondsFromFileTime(std::uint64_t fileTime);

}  // namespace qm::os::hive
