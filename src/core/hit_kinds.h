#pragma once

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

inline constexpr int kRegistryCategory = 1;
inline constexpr int kFilesCategory = 2;
inline constexpr int kCookiesCategory = 3;
inline constexpr int kProcessesCategory = 4;
inline constexpr int kHostsCategory = 5;
inline constexpr int kOtherCategory = 6;

// The category of a hit kind: 2, 3, 9 registry; 1, 4 files; 5 cookies;
// 7, 8 processes; 6 hosts; 0 and every other number "other".
int CategoryOfHitKind(std::int32_t hitKind);

}  // namespace qm::core
