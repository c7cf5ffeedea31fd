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
  std::string CSDVersion;  // service-pack text (Windows-1252)
};

// The machine's version, from its registry as Windows keeps it. The NT
// family: HKLM\Software\Microsoft\Windows NT\CurrentVersion ("CurrentVersion"
// "5.1", "CurrentBuildNumber" "2600", "CSDVersion"). The 95/98/ME family
// (a machine configured so has no NT version there):
// HKLM\Software\Microsoft\Windows\CurrentVersion ("VersionNumber"
// "4.10.2222", "SubVersionNumber" as the service-pack text). False with the
// last error when the registry describes neither (ERROR_FILE_NOT_FOUND) or
// cannot be read.
bool GetVersionInfo(OsVersionInfo& info);

}  // namespace qm::os
