/*
 * Keeps a key's subkeys and values sorted by name in a case-insensitive order, and finds, adds and
 * removes them by binary search. It also converts between FILETIME ticks and Unix seconds.
 * CompareNames lowercases each differing UTF-16 code unit through Lower, which for code units
 * above 127 reads a table built once from the C.UTF-8 locale. LowerBoundByName relies on that same
 * order, so entries must be added only through AddSubkey or SetValue for the searches to stay
 * correct. Subkeys are held by unique_ptr, so a key's address survives insertions among its
 * siblings.
 */
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "platform/os/linux/hive.h"

namespace qm::os::hive {
namespace {

// Lowercase of every UTF-16 code unit above 127, built once. Lookups run for
// every name comparison, so they must not call into the C library each time.
// Without a UTF-8 locale only ASCII letters fold.
const char16_t* NonAsciiLowerTable() {
  // C++ runs the initialisation of a function-local static once, even with several threads; the
  // table holds 65536 code units (128 KiB).
  static const std::unique_ptr<char16_t[]> table = [] {
    auto map = std::make_unique<char16_t[]>(0x10000);
    for (std::uint32_t c = 0; c < 0x10000; ++c) map[c] = static_cast<char16_t>(c);
    // Both spellings of the locale name are tried; when neither exists, the table stays the
    // identity and only ASCII letters fold.
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8 == static_cast<locale_t>(nullptr)) {
      utf8 = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(nullptr));
    }
    if (utf8 != static_cast<locale_t>(nullptr)) {
      for (std::uint32_t c = 0x80; c < 0x10000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;  // halves of a pair are not characters
        const wint_t lower = towlower_l(static_cast<wint_t>(c), utf8);
        // A lowercase form beyond 0xFFFF would not fit one code unit, so that character keeps
        // itself.
        if (lower <= 0xFFFF) map[c] = static_cast<char16_t>(lower);
      }
      freelocale(utf8);
    }
    return map;
  }();
  return table.get();
}

// Example: u'Q' (0x51) plus 32 gives u'q' (0x71); anything from 0x80 up is looked up in the table.
inline char16_t Lower(char16_t c) {
  if (c < 0x80) return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
  return NonAsciiLowerTable()[c];
}

constexpr std::uint64_t kTicksPerSecond = 10000000;
constexpr std::uint64_t kUnixEpochTicks = 116444736000000000;  // 1970-01-01 as FILETIME

// First element whose name is not below `name`.
template <typename It, typename NameOf>
It LowerBoundByName(It first, It last, std::u16string_view name, NameOf nameOf) {
  // Each step halves the remaining count while first stays at the leftmost candidate; the range
  // must already be sorted by CompareNames for this to be the lower bound.
  auto count = last - first;
  while (count > 0) {
    const auto half = count / 2;
    It middle = first + half;
    if (CompareNames(nameOf(*middle), name) < 0) {
      first = middle + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  return first;
}

const std::u16string& KeyName(const std::unique_ptr<HiveKey>& key) {
  return key->Name;
}
const std::u16string& ValueName(const HiveValue& value) {
  return value.Name;
}

}  // namespace

// Equal code units are passed over without folding, so "Abc" and "aBC" compare equal; on a common
// prefix the shorter name sorts first, so "ab" against "abc" gives -1.
int CompareNames(std::u16string_view a, std::u16string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    char16_t x = a[i];
    char16_t y = b[i];
    if (x == y) continue;
    x = Lower(x);
    y = Lower(y);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

HiveKey* HiveKey::FindSubkey(std::u16string_view name) const {
  const auto it = LowerBoundByName(Subkeys.begin(), Subkeys.end(), name, KeyName);
  if (it == Subkeys.end() || CompareNames((*it)->Name, name) != 0) return nullptr;
  return it->get();
}

HiveKey& HiveKey::AddSubkey(std::u16string_view name, std::uint64_t modified) {
  // Hive files list keys in order, so a new name mostly belongs at the end.
  const bool last = Subkeys.empty() || CompareNames(Subkeys.back()->Name, name) < 0;
  const auto it =
      last ? Subkeys.end() : LowerBoundByName(Subkeys.begin(), Subkeys.end(), name, KeyName);
  // A name equal apart from case returns the existing key unchanged, keeping its spelling and its
  // Modified time.
  if (it != Subkeys.end() && CompareNames((*it)->Name, name) == 0) return **it;
  auto key = std::make_unique<HiveKey>();
  key->Name.assign(name);
  key->Parent = this;
  key->Modified = modified;
  // Inserting at the lower bound keeps Subkeys sorted; the returned reference is to the new heap
  // object, which later insertions do not move.
  return **Subkeys.insert(it, std::move(key));
}

bool HiveKey::RemoveSubkey(std::u16string_view name) {
  const auto it = LowerBoundByName(Subkeys.begin(), Subkeys.end(), name, KeyName);
  if (it == Subkeys.end() || CompareNames((*it)->Name, name) != 0) return false;
  // Erasing the unique_ptr destroys the key and its whole subtree, so any pointers to those keys
  // no longer point at live objects.
  Subkeys.erase(it);
  return true;
}

const HiveValue* HiveKey::FindValue(std::u16string_view name) const {
  const auto it = LowerBoundByName(Values.begin(), Values.end(), name, ValueName);
  if (it == Values.end() || CompareNames(it->Name, name) != 0) return nullptr;
  return &*it;
}

HiveValue* HiveKey::FindValue(std::u16string_view name) {
  return const_cast<HiveValue*>(static_cast<const HiveKey*>(this)->FindValue(name));
}

void HiveKey::SetValue(std::u16string_view name, std::uint32_t type,
                       std::vector<std::uint8_t> data) {
  const bool last = Values.empty() || CompareNames(Values.back().Name, name) < 0;
  const auto it =
      last ? Values.end() : LowerBoundByName(Values.begin(), Values.end(), name, ValueName);
  // An existing value keeps the spelling of its name; only its type and data are replaced.
  if (it != Values.end() && CompareNames(it->Name, name) == 0) {
    it->Type = type;
    it->Data = std::move(data);
    return;
  }
  HiveValue value;
  value.Name.assign(name);
  value.Type = type;
  value.Data = std::move(data);
  Values.insert(it, std::move(value));
}

bool HiveKey::RemoveValue(std::u16string_view name) {
  const auto it = LowerBoundByName(Values.begin(), Values.end(), name, ValueName);
  if (it == Values.end() || CompareNames(it->Name, name) != 0) return false;
  Values.erase(it);
  return true;
}

std::uint64_t FileTimeFromUnixSeconds(std::int64_t seconds) {
  // Times before 1601 or past the end of the 64-bit range are clamped.
  constexpr std::int64_t kEarliest = -static_cast<std::int64_t>(kUnixEpochTicks / kTicksPerSecond);
  constexpr std::int64_t kLatest = static_cast<std::int64_t>(
      (std::numeric_limits<std::uint64_t>::max() - kUnixEpochTicks) / kTicksPerSecond);
  // kEarliest is -11644473600, the year 1601 in Unix seconds, and that time or any earlier one
  // maps to 0. Example: seconds 0 gives 11644473600 * 10000000 = 116444736000000000, the epoch.
  if (seconds <= kEarliest) return 0;
  // Clamping to kLatest keeps the multiplication below within 64 bits.
  if (seconds >= kLatest) seconds = kLatest;
  return static_cast<std::uint64_t>(seconds - kEarliest) * kTicksPerSecond;
}

std::int64_t UnixSecondsFromFileTime(std::uint64_t fileTime) {
  // Whole seconds, rounded towards the past on both sides of 1970.
  if (fileTime >= kUnixEpochTicks) {
    return static_cast<std::int64_t>((fileTime - kUnixEpochTicks) / kTicksPerSecond);
  }
  const std::uint64_t before = kUnixEpochTicks - fileTime;
  // Rounding up the distance before 1970 puts the result at or before the time. Example: one tick
  // before the epoch gives before = 1, and (1 + 9999999) / 10000000 = 1, so the result is -1.
  return -static_cast<std::int64_t>((before + kTicksPerSecond - 1) / kTicksPerSecond);
}

}  // namespace qm::os::hive
