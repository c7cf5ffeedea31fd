#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Hit kind numbers and the six categories the counts and the report use.
namespace qm::core {

inline constexpr std::int32_t kBundleHitKind = 0;
inline constexpr std::int32_t kFileHitKind = 1;
inline constexpr std::int32_t kRegistryKeyHitKind = 2;
inline constexpr std::int32_t kRegistryValueHitKind = 3;
inline constexpr std::int32_t kFolderHitKind = 4;
inline constexpr std::int32_t kCookieHitKind = 5;
inline constexpr std::int32_t kHostsHitKind = 6;
inline constexpr std::int32_t kProcessHitKind = 7;

// The category of a collection and of a hit. The numbers are those the
// report's rows and the wizard's counters are indexed by; All (0) stands
// for every category in the counts.
enum class TCategory : int {
  All = 0,
  Registry = 1,
  Files = 2,
  Cookies = 3,
  Processes = 4,
  Hosts = 5,
  Other = 6,  // bundles and every other hit
};

// The six categories in number order.
inline constexpr std::array<TCategory, 6> kCategories{
    TCategory::Registry,  TCategory::Files, TCategory::Cookies,
    TCategory::Processes, TCategory::Hosts, TCategory::Other};

constexpr int CategoryNumber(TCategory category) {
  return static_cast<int>(category);
}
// The place of a category in a table indexed by number (All at 0).
constexpr std::size_t CategoryIndex(TCategory category) {
  return static_cast<std::size_t>(category);
}

// The category of a hit kind: 2, 3, 9 registry; 1, 4 files; 5 cookies;
// 7, 8 processes; 6 hosts; 0 and every other number Other.
TCategory CategoryOfHitKind(std::int32_t hitKind);

}  // namespace qm::core
