#include "platform/shell_folders.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/base/code_page.h"
#include "platform/base/wide_paths.h"
#include "platform/os/environment.h"
#include "platform/os/registry.h"
#include "platform/os/registry_key.h"
#include "platform/os/win32_errors.h"
#include "platform/os/windows_keys.h"
#include "platform/registry_value_reader.h"

namespace qm::platform {
namespace {

using os::kProfileListKey;
using os::kShellFoldersKey;
using os::kUserShellFoldersKey;
using os::kWindowsKey;
using os::kWindowsNtKey;

// A folder named by a value of the shell's folder keys: the user's under
// HKEY_CURRENT_USER, the shared ones under HKEY_LOCAL_MACHINE.
struct NamedFolder {
  int Csidl;
  os::HKEY Root;
  std::u16string_view Value;
};

constexpr std::array kNamedFolders{
    NamedFolder{CSIDL_DESKTOP, os::HKEY_CURRENT_USER, u"Desktop"},
    NamedFolder{CSIDL_DESKTOPDIRECTORY, os::HKEY_CURRENT_USER, u"Desktop"},
    NamedFolder{CSIDL_PROGRAMS, os::HKEY_CURRENT_USER, u"Programs"},
    NamedFolder{CSIDL_PERSONAL, os::HKEY_CURRENT_USER, u"Personal"},
    NamedFolder{CSIDL_FAVORITES, os::HKEY_CURRENT_USER, u"Favorites"},
    NamedFolder{CSIDL_STARTUP, os::HKEY_CURRENT_USER, u"Startup"},
    NamedFolder{CSIDL_RECENT, os::HKEY_CURRENT_USER, u"Recent"},
    NamedFolder{CSIDL_SENDTO, os::HKEY_CURRENT_USER, u"SendTo"},
    NamedFolder{CSIDL_STARTMENU, os::HKEY_CURRENT_USER, u"Start Menu"},
    NamedFolder{CSIDL_NETHOOD, os::HKEY_CURRENT_USER, u"NetHood"},
    NamedFolder{CSIDL_TEMPLATES, os::HKEY_CURRENT_USER, u"Templates"},
    NamedFolder{CSIDL_APPDATA, os::HKEY_CURRENT_USER, u"AppData"},
    NamedFolder{CSIDL_PRINTHOOD, os::HKEY_CURRENT_USER, u"PrintHood"},
    NamedFolder{CSIDL_ALTSTARTUP, os::HKEY_CURRENT_USER, u"AltStartup"},
    NamedFolder{CSIDL_INTERNET_CACHE, os::HKEY_CURRENT_USER, u"Cache"},
    NamedFolder{CSIDL_COOKIES, os::HKEY_CURRENT_USER, u"Cookies"},
    NamedFolder{CSIDL_HISTORY, os::HKEY_CURRENT_USER, u"History"},
    NamedFolder{CSIDL_ADMINTOOLS, os::HKEY_CURRENT_USER, u"Administrative Tools"},
    NamedFolder{CSIDL_COMMON_STARTMENU, os::HKEY_LOCAL_MACHINE, u"Common Start Menu"},
    NamedFolder{CSIDL_COMMON_PROGRAMS, os::HKEY_LOCAL_MACHINE, u"Common Programs"},
    NamedFolder{CSIDL_COMMON_STARTUP, os::HKEY_LOCAL_MACHINE, u"Common Startup"},
    NamedFolder{CSIDL_COMMON_DESKTOPDIRECTORY, os::HKEY_LOCAL_MACHINE, u"Common Desktop"},
    NamedFolder{CSIDL_COMMON_ALTSTARTUP, os::HKEY_LOCAL_MACHINE, u"Common AltStartup"},
    NamedFolder{CSIDL_COMMON_FAVORITES, os::HKEY_LOCAL_MACHINE, u"Common Favorites"},
    NamedFolder{CSIDL_COMMON_APPDATA, os::HKEY_LOCAL_MACHINE, u"Common AppData"},
    NamedFolder{CSIDL_COMMON_TEMPLATES, os::HKEY_LOCAL_MACHINE, u"Common Templates"},
    NamedFolder{CSIDL_COMMON_DOCUMENTS, os::HKEY_LOCAL_MACHINE, u"Common Documents"},
    NamedFolder{CSIDL_COMMON_ADMINTOOLS, os::HKEY_LOCAL_MACHINE, u"Common Administrative Tools"},
    NamedFolder{CSIDL_COMMON_MUSIC, os::HKEY_LOCAL_MACHINE, u"CommonMusic"},
    NamedFolder{CSIDL_COMMON_PICTURES, os::HKEY_LOCAL_MACHINE, u"CommonPictures"},
    NamedFolder{CSIDL_COMMON_VIDEO, os::HKEY_LOCAL_MACHINE, u"CommonVideo"},
};

// A string value, empty when the key, the value or its text is missing or
// the value holds no string. An expandable string comes expanded; with
// `expand` a plain one is expanded too.
std::u16string ReadFolderValue(os::HKEY root, std::u16string_view keyPath, std::u16string_view name,
                               bool expand) {
  os::RegKeyCloser key;
  if (os::RegOpenKeyExW(root, keyPath, os::KEY_QUERY_VALUE, key.Receive()) != os::ERROR_SUCCESS) {
    return {};
  }
  std::u16string text;
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  const bool isString =
      os::RegQueryValueExW(key.Get(), name, &type, nullptr, &size) == os::ERROR_SUCCESS &&
      (type == os::REG_SZ || type == os::REG_EXPAND_SZ);
  if (isString && ReadRegValueTextW(key.Get(), name, false, text) && expand && type == os::REG_SZ) {
    text = os::ExpandEnvironmentStringsW(text);
  }
  return text;
}

// The value of the shell's folder keys: "Shell Folders" holds the paths the
// shell wrote last; "User Shell Folders" the configured ones, which may
// name environment variables.
std::u16string ShellFolderValue(os::HKEY root, std::u16string_view name) {
  std::u16string path = ReadFolderValue(root, kShellFoldersKey, name, false);
  if (path.empty()) path = ReadFolderValue(root, kUserShellFoldersKey, name, true);
  return path;
}

// Without a trailing backslash, so that folders below it can be joined.
std::u16string WindowsFolder() {
  return WideExcludeTrailingBackslash(
      ReadFolderValue(os::HKEY_LOCAL_MACHINE, kWindowsNtKey, u"SystemRoot", false));
}

// The folder for a number that is not named by the shell's folder keys.
std::u16string OtherFolder(int csidl) {
  switch (csidl) {
    case CSIDL_WINDOWS:
      return WindowsFolder();
    case CSIDL_SYSTEM: {
      std::u16string windows = WindowsFolder();
      return windows.empty() ? windows : windows + u"\\system32";
    }
    case CSIDL_FONTS: {
      std::u16string fonts = ShellFolderValue(os::HKEY_CURRENT_USER, u"Fonts");
      if (!fonts.empty()) return fonts;
      std::u16string windows = WindowsFolder();
      return windows.empty() ? windows : windows + u"\\Fonts";
    }
    case CSIDL_PROGRAM_FILES:
      return ReadFolderValue(os::HKEY_LOCAL_MACHINE, kWindowsKey, u"ProgramFilesDir", false);
    case CSIDL_PROGRAM_FILES_COMMON:
      return ReadFolderValue(os::HKEY_LOCAL_MACHINE, kWindowsKey, u"CommonFilesDir", false);
    case CSIDL_PROFILE:
      return os::GetEnvironmentVariableW(u"USERPROFILE").value_or(u"");
    case CSIDL_PROFILES:
      return ReadFolderValue(os::HKEY_LOCAL_MACHINE, kProfileListKey, u"ProfilesDirectory", true);
    default:
      // Virtual folders (the Internet, Control Panel, Printers, the Recycle
      // Bin, My Computer, the network, My Documents' namespace folder,
      // Network Connections) and unknown numbers have no path.
      return {};
  }
}

}  // namespace

bool ShellFolderPath(int csidl, std::string& path) {
  path.clear();
  std::u16string folder;
  bool named = false;
  for (const NamedFolder& known : kNamedFolders) {
    if (known.Csidl == csidl) {
      folder = ShellFolderValue(known.Root, known.Value);
      named = true;
      break;
    }
  }
  if (!named) folder = OtherFolder(csidl);
  if (folder.empty()) return false;
  path = WideToAnsi(folder);
  return true;
}

}  // namespace qm::platform
