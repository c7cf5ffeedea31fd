#pragma once

#include <string_view>

// Keys of a Windows machine that the system itself reads, below
// HKEY_LOCAL_MACHINE or (the Explorer folder keys) HKEY_CURRENT_USER too.
namespace qm::os {

inline constexpr std::u16string_view kWindowsNtKey =
    u"Software\\Microsoft\\Windows NT\\CurrentVersion";
inline constexpr std::u16string_view kWindowsKey = u"Software\\Microsoft\\Windows\\CurrentVersion";
inline constexpr std::u16string_view kProfileListKey =
    u"Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
inline constexpr std::u16string_view kExplorerKey =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer";
inline constexpr std::u16string_view kShellFoldersKey =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
inline constexpr std::u16string_view kUserShellFoldersKey =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
inline constexpr std::u16string_view kSessionManagerKey =
    u"System\\CurrentControlSet\\Control\\Session Manager";
inline constexpr std::u16string_view kSystemEnvironmentKey =
    u"System\\CurrentControlSet\\Control\\Session Manager\\Environment";

// Internet Explorer's own settings, below both roots, and the start and
// search pages it comes with.
inline constexpr std::u16string_view kInternetExplorerMainKey =
    u"Software\\Microsoft\\Internet Explorer\\Main";
inline constexpr std::u16string_view kInternetExplorerStartPage =
    u"http://www.microsoft.com/isapi/redir.dll?prd=ie&pver=6&ar=msnhome";
inline constexpr std::u16string_view kInternetExplorerSearchPage =
    u"http://www.microsoft.com/isapi/redir.dll?prd=ie&ar=iesearch";

}  // namespace qm::os
