#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/os/system_version.h"

// Texts that describe the installation and the machine (the log header and
// the scan report show them), and the system-family test. Each answer that
// comes from the system is cached after its first success.
namespace qm::platform {

// "Windows XP 5.1.2600 [Service Pack 2]": the system's name, its version, the
// low 16 bits of the build number and the service-pack text.
std::string FormatOSDescription(const os::OsVersionInfo& info);
// The text for a version query that failed with `code`: "Unrecognized OS %x".
std::string UnrecognizedOSDescription(std::uint32_t code);
std::string GetOSDescription();

// The system-family test: true on the Windows 95/98/ME family (platform
// identifier 1). Asked of the system until it answers, then kept.
bool IsWin9x();
// The same question the other way round: the NT family, or a system whose
// version cannot be read.
inline bool IsNTPlatform() {
  return !IsWin9x();
}

// The program's version ("2.1.0.57", with " " + suffix when the installation
// names one) and build number, from HKLM\Software\Quellmark and the program
// file's version information.
std::string GetAppVersion();
std::string GetAppBuild();

// "<DDE application> (<browser program>)"; "N/A" and "Unknown" stand for
// what the registry does not name.
std::string GetDefaultBrowser();

// "IE:6.0.2900.2180;FF:1.0.4;": the version of each browser installed.
std::string GetWebBrowserVersion();

// The current user's security identifier as text ("S-1-5-21-..."); empty
// when it cannot be found.
std::string GetUserIdText();

// ---- Test seams ------------------------------------------------------------

// A program file's fixed file version: two 32-bit halves, each a high and a
// low word (major.minor and release.build).
struct FixedFileVersion {
  std::uint32_t MostSignificant = 0;
  std::uint32_t LeastSignificant = 0;
};

// The system's version query: no answer means it failed, with the reason
// as the thread's last error.
using VersionQuery = std::function<std::optional<os::OsVersionInfo>()>;

// Tests: replace the version query (empty: the system's again).
void SetVersionQueryForTests(VersionQuery query);
// Tests: the program file's version information from now on; nothing means
// the file has none.
void SetFileVersionForTests(std::optional<FixedFileVersion> version);
// Tests: forget every cached answer and restore the real version query and
// the build's file version.
void ResetSystemDescriptionsForTests();

}  // namespace qm::platform
