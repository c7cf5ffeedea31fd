/*
 * Maps predefined root handles to long and short names and back, splits "ROOT\path" text, and
 * names value types. Handle-to-name lookups index arrays by the handle's distance from
 * HKEY_CLASSES_ROOT. Name-to-handle lookups binary-search a table sorted by name and compare
 * without regard to letter case.
 */
#include "platform/registry_names.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "platform/base/ascii_case.h"
#include "platform/text_matching.h"

namespace qm::platform {
namespace {

struct RootName {
  std::string_view Name;
  os::HKEY Root;
};

// Sorted by name (all upper case), so that a binary search finds a name
// compared without regard to the case of a-z.
constexpr std::array<RootName, 13> kRootNames{{
    {"HKCC", os::HKEY_CURRENT_CONFIG},
    {"HKCR", os::HKEY_CLASSES_ROOT},
    {"HKCU", os::HKEY_CURRENT_USER},
    {"HKDD", os::HKEY_DYN_DATA},
    {"HKEY_CLASSES_ROOT", os::HKEY_CLASSES_ROOT},
    {"HKEY_CURRENT_CONFIG", os::HKEY_CURRENT_CONFIG},
    {"HKEY_CURRENT_USER", os::HKEY_CURRENT_USER},
    {"HKEY_DYN_DATA", os::HKEY_DYN_DATA},
    {"HKEY_LOCAL_MACHINE", os::HKEY_LOCAL_MACHINE},
    {"HKEY_PERFORMANCE_DATA", os::HKEY_PERFORMANCE_DATA},
    {"HKEY_USERS", os::HKEY_USERS},
    {"HKLM", os::HKEY_LOCAL_MACHINE},
    {"HKPD", os::HKEY_PERFORMANCE_DATA},
}};

// Below zero, zero or above zero, with a-z folded to A-Z.
int CompareFolded(std::string_view a, std::string_view b) {
  // When one name is a prefix of the other, the shorter sorts first: "HKCU" comes before "HKCUX".
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto ca = static_cast<unsigned char>(AsciiUpCaseChar(a[i]));
    const auto cb = static_cast<unsigned char>(AsciiUpCaseChar(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Checked at compile time, so an entry added out of order stops the build rather than silently
// breaking the binary search. Plain order matches the folded order because every entry is upper
// case.
constexpr bool TableIsSorted() {
  for (std::size_t i = 1; i < kRootNames.size(); ++i) {
    if (!(kRootNames[i - 1].Name < kRootNames[i].Name)) return false;
  }
  return true;
}
static_assert(TableIsSorted(), "the root name table must stay in alphabetical order");

constexpr std::array<std::string_view, 7> kLongNames{
    "HKEY_CLASSES_ROOT",     "HKEY_CURRENT_USER",   "HKEY_LOCAL_MACHINE", "HKEY_USERS",
    "HKEY_PERFORMANCE_DATA", "HKEY_CURRENT_CONFIG", "HKEY_DYN_DATA",
};
constexpr std::array<std::string_view, 7> kShortNames{
    "HKCR", "HKCU", "HKLM", "HKUS", "HKPD", "HKCC", "HKDD",
};

constexpr std::array<std::string_view, 9> kTypeNames{
    "REG_NONE",   "REG_SZ",       "REG_EXPAND_SZ",
    "REG_BINARY", "REG_DWORD",    "REG_DWORD_BIG_ENDIAN",
    "REG_LINK",   "REG_MULTI_SZ", "REG_RESOURCE_LIST",
};

std::string UnknownRootText(os::HKEY root) {
  return fmt::format("0x{:08X}", root);
}

}  // namespace

std::string RootKeyName(os::HKEY root) {
  // The unsigned subtraction would wrap for a root below HKEY_CLASSES_ROOT, which is why the
  // condition also checks root >= HKEY_CLASSES_ROOT.
  const std::uint32_t index = root - os::HKEY_CLASSES_ROOT;
  if (root >= os::HKEY_CLASSES_ROOT && index < kLongNames.size()) {
    return std::string(kLongNames[index]);
  }
  return UnknownRootText(root);
}

std::string RootKeyShortName(os::HKEY root) {
  const std::uint32_t index = root - os::HKEY_CLASSES_ROOT;
  if (root >= os::HKEY_CLASSES_ROOT && index < kShortNames.size()) {
    return std::string(kShortNames[index]);
  }
  return UnknownRootText(root);
}

os::HKEY RootKeyFromName(std::string_view name) {
  std::size_t low = 0;
  std::size_t high = kRootNames.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    // For "hklm": middle 6 "HKEY_CURRENT_USER" sorts lower (E < L), so low becomes 7. Middle 10
    // "HKEY_USERS" is also lower, so low becomes 11. Middle 12 "HKPD" is higher, so high becomes
    // 12. Middle 11 "HKLM" matches and gives HKEY_LOCAL_MACHINE.
    const int order = CompareFolded(kRootNames[middle].Name, name);
    if (order == 0) return kRootNames[middle].Root;
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return 0;
}

RegistryPath ParseRegistryPath(std::string_view text) {
  const std::size_t slash = text.find('\\');
  // Only the first backslash splits the text. An unknown root name still yields the rest as key
  // path, with root 0.
  if (slash == std::string_view::npos) return {0, std::string(text)};
  return {RootKeyFromName(text.substr(0, slash)), UnescapeBars(text.substr(slash + 1))};
}

std::string RegTypeName(std::uint32_t type) {
  if (type < kTypeNames.size()) return std::string(kTypeNames[type]);
  // Type 9 gives "(0x9)", type 16 gives "(0x10)".
  return fmt::format("(0x{:X})", type);
}

}  // namespace qm::platform
