#pragma once

#include <cstdint>
#include <string>

// The version of the Windows machine the program works on, as the system's
// version query reports it.
namespace qm::os {

inline constexpr std::uint32_t VER_PLATFORM_WIN32s = 0;
inline constexpr std::uint32_t VER_PLATFORM_WIN32_WINDOWS = 1;  // Windows 95/98/ME
inline constexpr std::uint32_t VER_PLATFORM_WIN32_NT = 2;

struct OsVersionInfo {
  std::uint32_t MajorVersion = 0;
  std::uint32_t MinorVersion = 0;
  std::uint32_t BuildNumber = 0;
  std::uint32_t PlatformId = VER_PLATFORM_WIN32_NT;
  std::string CSDVersion;  // service-pack text
};

OsVersionInfo GetVersionInfo();

}  // namespace qm::os
