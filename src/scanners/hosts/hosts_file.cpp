/*
 * Picks the hosts file's path by Windows family, expands its folder placeholder and widens the
 * 8-bit result through the code page.
 */
#include "scanners/hosts/hosts_file.h"

#include "platform/base/code_page.h"
#include "platform/special_folders.h"
#include "platform/system_descriptions.h"

namespace qm::scanners {

std::u16string GetHostsFileName() {
  const char* placeholderPath =
      platform::IsWin9x() ? "%Windows%\\Hosts" : "%system%\\drivers\\etc\\Hosts";
  return platform::AnsiToWide(platform::ExpandFolderPlaceholder(placeholderPath));
}

}  // namespace qm::scanners
