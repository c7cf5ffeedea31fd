#pragma once

#include <string>

// The shell's special folders of the machine, as Windows keeps them in the
// registry.
namespace qm::platform {

// CSIDL numbers of the shell's special folders.
inline constexpr int CSIDL_DESKTOP = 0;
inline constexpr int CSIDL_INTERNET = 1;
inline constexpr int CSIDL_PROGRAMS = 2;
inline constexpr int CSIDL_CONTROLS = 3;
inline constexpr int CSIDL_PRINTERS = 4;
inline constexpr int CSIDL_PERSONAL = 5;
inline constexpr int CSIDL_FAVORITES = 6;
inline constexpr int CSIDL_STARTUP = 7;
inline constexpr int CSIDL_RECENT = 8;
inline constexpr int CSIDL_SENDTO = 9;
inline constexpr int CSIDL_BITBUCKET = 10;
inline constexpr int CSIDL_STARTMENU = 11;
inline constexpr int CSIDL_MYDOCUMENTS = 12;
inline constexpr int CSIDL_DESKTOPDIRECTORY = 16;
inline constexpr int CSIDL_DRIVES = 17;
inline constexpr int CSIDL_NETWORK = 18;
inline constexpr int CSIDL_NETHOOD = 19;
inline constexpr int CSIDL_FONTS = 20;
inline constexpr int CSIDL_TEMPLATES = 21;
inline constexpr int CSIDL_COMMON_STARTMENU = 22;
inline constexpr int CSIDL_COMMON_PROGRAMS = 23;
inline constexpr int CSIDL_COMMON_STARTUP = 24;
inline constexpr int CSIDL_COMMON_DESKTOPDIRECTORY = 25;
inline constexpr int CSIDL_APPDATA = 26;
inline constexpr int CSIDL_PRINTHOOD = 27;
inline constexpr int CSIDL_ALTSTARTUP = 29;
inline constexpr int CSIDL_COMMON_ALTSTARTUP = 30;
inline constexpr int CSIDL_COMMON_FAVORITES = 31;
inline constexpr int CSIDL_INTERNET_CACHE = 32;
inline constexpr int CSIDL_COOKIES = 33;
inline constexpr int CSIDL_HISTORY = 34;
inline constexpr int CSIDL_COMMON_APPDATA = 35;
inline constexpr int CSIDL_WINDOWS = 36;
inline constexpr int CSIDL_SYSTEM = 37;
inline constexpr int CSIDL_PROGRAM_FILES = 38;
inline constexpr int CSIDL_PROFILE = 40;
inline constexpr int CSIDL_PROGRAM_FILES_COMMON = 43;
inline constexpr int CSIDL_COMMON_TEMPLATES = 45;
inline constexpr int CSIDL_COMMON_DOCUMENTS = 46;
inline constexpr int CSIDL_COMMON_ADMINTOOLS = 47;
inline constexpr int CSIDL_ADMINTOOLS = 48;
inline constexpr int CSIDL_CONNECTIONS = 49;
inline constexpr int CSIDL_COMMON_MUSIC = 53;
inline constexpr int CSIDL_COMMON_PICTURES = 54;
inline constexpr int CSIDL_COMMON_VIDEO = 55;
inline constexpr int CSIDL_PROFILES = 62;

// The path of the shell folder `csidl` (8-bit), as the machine's registry
// gives it: the user's folders from
// HKCU ...\Explorer\Shell Folders (else "User Shell Folders", expanded), the
// shared ones from the same keys of HKLM, the Windows, system and program
// folders from their own values. False for a virtual folder, a number
// without a folder and a folder the registry does not name.
bool ShellFolderPath(int csidl, std::string& path);

}  // namespace qm::platform
