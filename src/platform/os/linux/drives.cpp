// The machine's drives are the links dosdevices/<letter>: below the machine
// root whose targets exist. A drive's type is Wine's own setting for it
// (HKLM\Software\Wine\Drives) when there is one, else the file system of its
// folder (a network file system is DRIVE_REMOTE, an optical one DRIVE_CDROM,
// others DRIVE_FIXED).
#include <sys/stat.h>
#include <sys/statfs.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/wide_paths.h"
#include "platform/host/windows_paths.h"
#include "platform/os/files.h"
#include "platform/os/linux/machine_registry_values.h"
#include "platform/os/registry.h"
#include "platform/os/registry_key.h"
#include "platform/os/win32_errors.h"

namespace qm::os {
namespace {

bool IsAsciiLetter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// The letter of a drive root: "C:\", "C:/" or "C:"; nothing for any other
// text (a path below the root names no drive).
std::optional<char16_t> RootLetter(std::u16string_view root) {
  if (root.size() < 2 || root.size() > 3 || !IsAsciiLetter(root[0]) || root[1] != u':') {
    return std::nullopt;
  }
  if (root.size() == 3 && root[2] != u'\\' && root[2] != u'/') return std::nullopt;
  return root[0];
}

// Wine's own setting for a drive: HKLM\Software\Wine\Drives, value "c:".
std::optional<uint32_t> ConfiguredType(char16_t letter) {
  struct Setting {
    std::u16string_view Text;
    uint32_t Type;
  };
  static constexpr std::array<Setting, 5> kSettings{{
      {u"hd", DRIVE_FIXED},
      {u"network", DRIVE_REMOTE},
      {u"cdrom", DRIVE_CDROM},
      {u"floppy", DRIVE_REMOVABLE},
      {u"ram", DRIVE_RAMDISK},
  }};
  RegKeyCloser key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Wine\\Drives", KEY_QUERY_VALUE,
                    key.Receive()) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::u16string text;
  const bool found =
      ReadStringValue(key.Get(), std::u16string{letter, u':'}, text) == ERROR_SUCCESS;
  if (!found) return std::nullopt;
  for (const Setting& setting : kSettings) {
    if (platform::WideCompareText(text, setting.Text) == 0) return setting.Type;
  }
  return std::nullopt;
}

// The type from the file system the drive's folder lives on.
uint32_t FileSystemType(const char* folder) {
  struct statfs info {};
  if (statfs(folder, &info) != 0) return DRIVE_FIXED;
  switch (static_cast<uint32_t>(info.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFE534D42:  // SMB2
    case 0xFF534D42:  // CIFS
    case 0x5346414F:  // AFS
    case 0x6B414653:  // kAFS
    case 0x73757245:  // Coda
    case 0x564C:      // NCP
    case 0x01021997:  // 9P
    case 0x00C36400:  // Ceph
      return DRIVE_REMOTE;
    case 0x9660:      // ISO 9660
    case 0x15013346:  // UDF
      return DRIVE_CDROM;
    default:
      return DRIVE_FIXED;
  }
}

}  // namespace

std::vector<std::u16string> GetLogicalDriveStringsW() {
  std::vector<std::u16string> roots;
  for (char16_t letter = u'a'; letter <= u'z'; ++letter) {
    const auto folder = DriveFolder(letter);
    struct stat info {};
    if (!folder || stat(folder->c_str(), &info) != 0) continue;
    roots.push_back(std::u16string{static_cast<char16_t>(letter - u'a' + u'A'), u':', u'\\'});
  }
  return roots;
}

uint32_t GetDriveTypeW(std::u16string_view root) {
  const auto letter = RootLetter(root);
  if (!letter) return DRIVE_NO_ROOT_DIR;
  const auto folder = DriveFolder(*letter);
  struct stat info {};
  if (!folder || stat(folder->c_str(), &info) != 0) return DRIVE_NO_ROOT_DIR;
  const bool upper = *letter >= u'A' && *letter <= u'Z';
  const auto lower = static_cast<char16_t>(upper ? *letter - u'A' + u'a' : *letter);
  if (const auto configured = ConfiguredType(lower)) return *configured;
  return FileSystemType(folder->c_str());
}

}  // namespace qm::os
