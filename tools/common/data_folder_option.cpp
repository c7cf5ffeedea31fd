/*
 * Turns the "--data" option into the host path of the data folder. An empty option maps the
 * program's current data folder to the host. A given folder is made absolute, turned into a
 * Windows path, checked to survive the code page, and only then installed.
 */
#include "tools/common/data_folder_option.h"

#include "platform/base/code_page.h"
#include "platform/data_folder.h"
#include "platform/os/files.h"
#include "platform/host/windows_paths.h"

namespace qm::tools {

namespace fs = std::filesystem;

std::optional<fs::path> UseDataFolder(const std::string& option, std::string* error) {
  if (option.empty()) {
    const std::string folder = platform::GetDataFolder();
    auto host = os::NativeFilePath(platform::AnsiToWide(folder));
    if (!host)
      *error = "the data folder " + platform::AnsiToUtf8(folder) + " is on no drive of the machine";
    return host;
  }
  const fs::path host = fs::absolute(option);
  const std::u16string windows = os::HostPathToWindows(host);
  const std::string ansi = platform::WideToAnsi(windows);
  if (windows.empty()) {
    *error = "the data folder " + host.string() + " is on no drive of the machine";
    return std::nullopt;
  }
  // Converting back must give the same Windows path; a difference means the ANSI form lost
  // characters, so SetDataFolder would get another folder.
  if (platform::AnsiToWide(ansi) != windows) {
    *error = "the data folder " + host.string() + " has a name the Windows code page cannot hold";
    return std::nullopt;
  }
  // Both checks come first, so a refused folder leaves the data folder unchanged.
  platform::SetDataFolder(ansi);
  return host;
}

}  // namespace qm::tools
