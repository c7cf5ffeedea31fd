/*
 * Creates the drive C: folder tree of a fresh machine on the host and writes its hosts file.
 * DriveCFolders lists every folder as a Windows path, drawing on the same shell folder tables that
 * the hive builder turns into registry values. HostFolder maps each path onto a host path below
 * the drive's directory, and CreateDriveCLayout creates them and then the hosts file.
 */
#include "platform/os/linux/skeleton_layout.h"

#include <cstddef>
#include <span>
#include <system_error>
#include <vector>

#include "platform/base/code_page.h"
#include "platform/host/atomic_file.h"

namespace qm::os::skeleton {
namespace {

namespace fs = std::filesystem;

// Has CRLF line ends and is written byte for byte into drivers\etc\hosts.
constexpr std::string_view kHostsText =
    "# Copyright (c) 1993-1999 Microsoft Corp.\r\n"
    "#\r\n"
    "# This is a sample HOSTS file used by Microsoft TCP/IP for Windows.\r\n"
    "#\r\n"
    "# This file contains the mappings of IP addresses to host names. Each\r\n"
    "# entry should be kept on an individual line. The IP address should\r\n"
    "# be placed in the first column followed by the corresponding host name.\r\n"
    "# The IP address and the host name should be separated by at least one\r\n"
    "# space.\r\n"
    "#\r\n"
    "# Additionally, comments (such as these) may be inserted on individual\r\n"
    "# lines or following the machine name denoted by a '#' symbol.\r\n"
    "#\r\n"
    "# For example:\r\n"
    "#\r\n"
    "#      102.54.94.97     rhino.acme.com          # source server\r\n"
    "#       38.25.63.10     x.acme.com              # x client host\r\n"
    "\r\n"
    "127.0.0.1       localhost\r\n";

// Every folder a fresh machine has on drive C:, as Windows paths.
std::vector<std::u16string> DriveCFolders() {
  // Parents such as Start Menu appear both alone and inside deeper entries; create_directories
  // makes missing parents, so the order of the list does not matter.
  std::vector<std::u16string> folders{
      u"C:\\windows\\system32\\drivers\\etc",
      u"C:\\windows\\temp",
      u"C:\\windows\\Fonts",
      u"C:\\Program Files\\Common Files",
      JoinPath(kUserProfile, u"Local Settings\\Temp"),
  };
  for (const std::u16string_view profile : {kUserProfile, kDefaultUserProfile}) {
    for (const ShellFolder& folder : kUserShellFolders) {
      folders.push_back(JoinPath(profile, folder.Below));
    }
  }
  for (const ShellFolder& folder : kCommonShellFolders) {
    folders.push_back(JoinPath(kAllUsersProfile, folder.Below));
  }
  return folders;
}

// "C:\a\b" → <drive_c>/a/b.
fs::path HostFolder(const fs::path& driveC, std::u16string_view windowsPath) {
  fs::path path = driveC;
  // Requires `windowsPath` to start with the three characters "C:\". For example,
  // "C:\windows\temp" yields driveC/windows/temp, with each segment converted to UTF-8.
  windowsPath.remove_prefix(3);  // "C:\"
  while (!windowsPath.empty()) {
    const std::size_t bar = windowsPath.find(u'\\');
    path /= platform::WideToUtf8(windowsPath.substr(0, bar));
    windowsPath =
        bar == std::u16string_view::npos ? std::u16string_view{} : windowsPath.substr(bar + 1);
  }
  return path;
}

}  // namespace

// Always inserts exactly one backslash, so a `folder` ending in one gives a doubled backslash and
// an empty `below` gives a trailing one.
std::u16string JoinPath(std::u16string_view folder, std::u16string_view below) {
  std::u16string path(folder);
  path += u'\\';
  path += below;
  return path;
}

bool CreateDriveCLayout(const fs::path& driveC, std::string& error) {
  std::error_code code;
  for (const std::u16string& windowsFolder : DriveCFolders()) {
    const fs::path hostFolder = HostFolder(driveC, windowsFolder);
    // Stops at the first failure, and folders made before it stay.
    fs::create_directories(hostFolder, code);
    if (code) {
      error = "cannot create " + hostFolder.string() + ": " + code.message();
      return false;
    }
  }
  // Written after the loop, which has already made drivers\etc.
  const fs::path hosts = driveC / "windows" / "system32" / "drivers" / "etc" / "hosts";
  if (!ReplaceFileAtomically(hosts, std::as_bytes(std::span(kHostsText.data(), kHostsText.size())),
                             code)) {
    error = "cannot write " + hosts.string() + ": " + code.message();
    return false;
  }
  return true;
}

}  // namespace qm::os::skeleton
