#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

// The folders of a fresh machine: the profiles, their special folders (which
// the registry's Shell Folders values name too) and the system folders.
namespace qm::os::skeleton {

inline constexpr std::u16string_view kUserProfile = u"C:\\Documents and Settings\\User";
inline constexpr std::u16string_view kDefaultUserProfile =
    u"C:\\Documents and Settings\\Default User";
inline constexpr std::u16string_view kAllUsersProfile = u"C:\\Documents and Settings\\All Users";

// A special folder: its value name in Shell Folders and its place below the
// profile.
struct ShellFolder {
  std::u16string_view Name;
  std::u16string_view Below;
};

// Each user's own folders.
inline constexpr std::array kUserShellFolders{
    ShellFolder{u"Administrative Tools", u"Start Menu\\Programs\\Administrative Tools"},
    ShellFolder{u"AppData", u"Application Data"},
    ShellFolder{u"Cache", u"Local Settings\\Temporary Internet Files"},
    ShellFolder{u"CD Burning", u"Local Settings\\Application Data\\Microsoft\\CD Burning"},
    ShellFolder{u"Cookies", u"Cookies"},
    ShellFolder{u"Desktop", u"Desktop"},
    ShellFolder{u"Favorites", u"Favorites"},
    ShellFolder{u"History", u"Local Settings\\History"},
    ShellFolder{u"Local AppData", u"Local Settings\\Application Data"},
    ShellFolder{u"Local Settings", u"Local Settings"},
    ShellFolder{u"My Music", u"My Documents\\My Music"},
    ShellFolder{u"My Pictures", u"My Documents\\My Pictures"},
    ShellFolder{u"My Video", u"My Documents\\My Videos"},
    ShellFolder{u"NetHood", u"NetHood"},
    ShellFolder{u"Personal", u"My Documents"},
    ShellFolder{u"PrintHood", u"PrintHood"},
    ShellFolder{u"Programs", u"Start Menu\\Programs"},
    ShellFolder{u"Recent", u"Recent"},
    ShellFolder{u"SendTo", u"SendTo"},
    ShellFolder{u"Start Menu", u"Start Menu"},
    ShellFolder{u"Startup", u"Start Menu\\Programs\\Startup"},
    ShellFolder{u"Templates", u"Templates"},
};

// The folders every user shares, below the All Users profile.
inline constexpr std::array kCommonShellFolders{
    ShellFolder{u"Common Administrative Tools", u"Start Menu\\Programs\\Administrative Tools"},
    ShellFolder{u"Common AppData", u"Application Data"},
    ShellFolder{u"Common Desktop", u"Desktop"},
    ShellFolder{u"Common Documents", u"Documents"},
    ShellFolder{u"Common Favorites", u"Favorites"},
    ShellFolder{u"Common Programs", u"Start Menu\\Programs"},
    ShellFolder{u"Common Start Menu", u"Start Menu"},
    ShellFolder{u"Common Startup", u"Start Menu\\Programs\\Startup"},
    ShellFolder{u"Common Templates", u"Templates"},
    ShellFolder{u"CommonMusic", u"Documents\\My Music"},
    ShellFolder{u"CommonPictures", u"Documents\\My Pictures"},
    ShellFolder{u"CommonVideo", u"Documents\\My Videos"},
};

// "folder\below".
std::u16string JoinPath(std::u16string_view folder, std::u16string_view below);

// Creates every folder of a fresh machine's drive C: below `driveC`, and its
// hosts file. False with `error` set when something cannot be made.
bool CreateDriveCLayout(const std::filesystem::path& driveC, std::string& error);

}  // namespace qm::os::skeleton
