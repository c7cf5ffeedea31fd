#include "platform/host/machine_skeleton.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/base/code_page.h"
#include "platform/base/utf16_bytes.h"
#include "platform/host/atomic_file.h"
#include "platform/os/linux/hive.h"
#include "platform/os/registry.h"
#include "platform/os/windows_keys.h"

namespace qm::os {
namespace {

namespace fs = std::filesystem;

// The one user of a fresh machine, as the hive of HKEY_CURRENT_USER names it.
constexpr std::u16string_view kUserSid = hive::kNewMachineUserSid;
constexpr std::u16string_view kUserProfile = u"C:\\Documents and Settings\\User";
constexpr std::u16string_view kDefaultUserProfile = u"C:\\Documents and Settings\\Default User";
constexpr std::u16string_view kAllUsersProfile = u"C:\\Documents and Settings\\All Users";
constexpr std::u16string_view kIeCommand =
    u"\"C:\\Program Files\\Internet Explorer\\iexplore.exe\" -nohome";
constexpr std::u16string_view kStartPage =
    u"http://www.microsoft.com/isapi/redir.dll?prd=ie&pver=6&ar=msnhome";
constexpr std::u16string_view kSearchPage =
    u"http://www.microsoft.com/isapi/redir.dll?prd=ie&ar=iesearch";

// Per-user special folders: value name and the place below the profile.
struct ShellFolder {
  std::u16string_view Name;
  std::u16string_view Below;
};
constexpr std::array kUserShellFolders{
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
constexpr std::array kCommonShellFolders{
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

void PutLittleEndian(std::vector<std::uint8_t>& bytes, std::uint32_t number) {
  for (int shift = 0; shift < 32; shift += 8) {
    bytes.push_back(static_cast<std::uint8_t>(number >> shift));
  }
}

// Builds one hive; every key it makes carries the same write time.
class HiveBuilder {
 public:
  HiveBuilder(std::u16string_view relativeTo, std::uint64_t now) : now_(now) {
    hive_.RelativeTo = relativeTo;
    hive_.Arch = "win32";
    hive_.Root.Modified = now;
  }

  // The key at `path` ("A\B\C"), created with every key on the way.
  hive::HiveKey& Key(std::u16string_view path) {
    hive::HiveKey* key = &hive_.Root;
    while (!path.empty()) {
      const std::size_t bar = path.find(u'\\');
      key = &key->AddSubkey(path.substr(0, bar), now_);
      path = bar == std::u16string_view::npos ? std::u16string_view{} : path.substr(bar + 1);
    }
    return *key;
  }

  const hive::Hive& Hive() const { return hive_; }

 private:
  hive::Hive hive_;
  std::uint64_t now_;
};

void SetString(hive::HiveKey& key, std::u16string_view name, std::u16string_view text) {
  key.SetValue(name, REG_SZ, platform::Utf16LeBytes(text, true));
}

void SetExpandString(hive::HiveKey& key, std::u16string_view name, std::u16string_view text) {
  key.SetValue(name, REG_EXPAND_SZ, platform::Utf16LeBytes(text, true));
}

void SetDword(hive::HiveKey& key, std::u16string_view name, std::uint32_t number) {
  std::vector<std::uint8_t> bytes;
  PutLittleEndian(bytes, number);
  key.SetValue(name, REG_DWORD, std::move(bytes));
}

std::u16string Join(std::u16string_view folder, std::u16string_view below) {
  std::u16string path(folder);
  path += u'\\';
  path += below;
  return path;
}

// "Shell Folders" (full paths) and "User Shell Folders" (the same below
// %USERPROFILE%) under `explorer`, as a profile at `profile` has them.
void AddUserShellFolders(HiveBuilder& builder, std::u16string_view explorer,
                         std::u16string_view profile) {
  hive::HiveKey& shell = builder.Key(Join(explorer, u"Shell Folders"));
  hive::HiveKey& user = builder.Key(Join(explorer, u"User Shell Folders"));
  for (const ShellFolder& folder : kUserShellFolders) {
    SetString(shell, folder.Name, Join(profile, folder.Below));
    SetExpandString(user, folder.Name, Join(u"%USERPROFILE%", folder.Below));
  }
  SetString(shell, u"Fonts", u"C:\\windows\\Fonts");
}

void AddInternetExplorerMain(hive::HiveKey& main) {
  SetString(main, u"Start Page", kStartPage);
  SetString(main, u"Search Page", kSearchPage);
  SetString(main, u"Default_Page_URL", kStartPage);
  SetString(main, u"Default_Search_URL", kSearchPage);
  SetString(main, u"Local Page", u"C:\\windows\\system32\\blank.htm");
}

// The record Winsock keeps for a transport provider: the provider's file as
// 8-bit text in a MAX_PATH field, then its protocol description (flags,
// provider id, catalogue id, chain, address family, socket type, protocol,
// message size, name).
struct TransportProvider {
  std::uint32_t ServiceFlags;
  std::int32_t SocketType;
  std::int32_t Protocol;
  std::int32_t ProtocolMaxOffset;
  std::uint32_t MessageSize;
  std::uint32_t CatalogEntryId;
  std::u16string_view Name;
};
constexpr std::size_t kProviderPathSize = 260;
constexpr std::size_t kProtocolNameSize = 256;  // 16-bit characters
constexpr std::array<std::uint8_t, 16> kTcpipProviderId{
    0xA0, 0x1A, 0x0F, 0xE7, 0x8B, 0xAB, 0xCF, 0x11, 0x8C, 0xA3, 0x00, 0x80, 0x5F, 0x48, 0xA1, 0x92};

std::vector<std::uint8_t> PackedCatalogItem(const TransportProvider& provider) {
  std::vector<std::uint8_t> bytes(kProviderPathSize, 0);
  constexpr std::string_view path = "%SystemRoot%\\system32\\mswsock.dll";
  std::copy(path.begin(), path.end(), bytes.begin());
  PutLittleEndian(bytes, provider.ServiceFlags);
  for (int i = 0; i < 3; ++i) PutLittleEndian(bytes, 0);  // further service flags
  PutLittleEndian(bytes, 0x8);                            // provider flags
  bytes.insert(bytes.end(), kTcpipProviderId.begin(), kTcpipProviderId.end());
  PutLittleEndian(bytes, provider.CatalogEntryId);
  PutLittleEndian(bytes, 1);                              // chain length: a base provider
  for (int i = 0; i < 7; ++i) PutLittleEndian(bytes, 0);  // chain entries
  PutLittleEndian(bytes, 2);                              // version
  PutLittleEndian(bytes, 2);                              // address family: IPv4
  PutLittleEndian(bytes, 16);                             // largest socket address
  PutLittleEndian(bytes, 16);                             // smallest socket address
  PutLittleEndian(bytes, static_cast<std::uint32_t>(provider.SocketType));
  PutLittleEndian(bytes, static_cast<std::uint32_t>(provider.Protocol));
  PutLittleEndian(bytes, static_cast<std::uint32_t>(provider.ProtocolMaxOffset));
  PutLittleEndian(bytes, 0);  // network byte order: big-endian
  PutLittleEndian(bytes, 0);  // security scheme: none
  PutLittleEndian(bytes, provider.MessageSize);
  PutLittleEndian(bytes, 0);  // reserved for the provider
  std::vector<std::uint8_t> name = platform::Utf16LeBytes(provider.Name, false);
  name.resize(kProtocolNameSize * 2, 0);
  bytes.insert(bytes.end(), name.begin(), name.end());
  return bytes;
}

// "000000000001" for the first entry of a catalogue.
std::u16string CatalogEntryName(std::size_t index) {
  std::u16string name(12, u'0');
  for (std::size_t number = index + 1, at = name.size(); number != 0 && at != 0; number /= 10) {
    name[--at] = static_cast<char16_t>(u'0' + number % 10);
  }
  return name;
}

std::vector<std::uint8_t> MultiString(std::initializer_list<std::u16string_view> strings) {
  std::vector<std::uint8_t> bytes;
  for (const std::u16string_view text : strings) {
    const std::vector<std::uint8_t> one = platform::Utf16LeBytes(text, true);
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

void AddWinsockCatalogs(HiveBuilder& builder) {
  constexpr std::u16string_view parameters =
      u"System\\ControlSet001\\Services\\WinSock2\\Parameters";
  hive::HiveKey& top = builder.Key(parameters);
  SetString(top, u"Current_Protocol_Catalog", u"Protocol_Catalog9");
  SetString(top, u"Current_NameSpace_Catalog", u"NameSpace_Catalog5");

  constexpr std::array providers{
      TransportProvider{0x20066, 1, 6, 0, 0, 1001, u"MSAFD Tcpip [TCP/IP]"},
      TransportProvider{0x20609, 2, 17, 0, 0xFFBB, 1002, u"MSAFD Tcpip [UDP/IP]"},
      TransportProvider{0x20609, 3, 0, 255, 0x8000, 1003, u"MSAFD Tcpip [RAW/IP]"},
  };
  const std::u16string protocols = Join(parameters, u"Protocol_Catalog9");
  hive::HiveKey& protocolCatalog = builder.Key(protocols);
  SetDword(protocolCatalog, u"Next_Catalog_Entry_ID", 1004);
  SetDword(protocolCatalog, u"Num_Catalog_Entries", static_cast<std::uint32_t>(providers.size()));
  SetDword(protocolCatalog, u"Serial_Access_Num", 4);
  for (std::size_t i = 0; i < providers.size(); ++i) {
    const std::u16string entry = Join(protocols, u"Catalog_Entries\\" + CatalogEntryName(i));
    builder.Key(entry).SetValue(u"PackedCatalogItem", REG_BINARY, PackedCatalogItem(providers[i]));
  }

  struct NameSpaceProvider {
    std::u16string_view DisplayString;
    std::uint32_t NameSpace;
    std::array<std::uint8_t, 16> ProviderId;
  };
  const std::array nameSpaces{
      NameSpaceProvider{u"Tcpip",
                        12,  // NS_DNS
                        {0x40, 0x9D, 0x05, 0x22, 0x9E, 0x7E, 0xCF, 0x11, 0xAE, 0x5A, 0x00, 0xAA,
                         0x00, 0xA7, 0x11, 0x2B}},
      NameSpaceProvider{u"Network Location Awareness (NLA) Namespace",
                        15,  // NS_NLA
                        {0x3A, 0x24, 0x42, 0x66, 0xA8, 0x3B, 0xA6, 0x4A, 0xBA, 0xA5, 0x2E, 0x0B,
                         0xAE, 0xEA, 0x20, 0x8E}},
  };
  const std::u16string names = Join(parameters, u"NameSpace_Catalog5");
  hive::HiveKey& nameCatalog = builder.Key(names);
  SetDword(nameCatalog, u"Num_Catalog_Entries", static_cast<std::uint32_t>(nameSpaces.size()));
  SetDword(nameCatalog, u"Serial_Access_Num", 3);
  for (std::size_t i = 0; i < nameSpaces.size(); ++i) {
    hive::HiveKey& entry = builder.Key(Join(names, u"Catalog_Entries\\" + CatalogEntryName(i)));
    SetExpandString(entry, u"LibraryPath", u"%SystemRoot%\\System32\\mswsock.dll");
    SetString(entry, u"DisplayString", nameSpaces[i].DisplayString);
    entry.SetValue(u"ProviderId", REG_BINARY,
                   {nameSpaces[i].ProviderId.begin(), nameSpaces[i].ProviderId.end()});
    SetDword(entry, u"AddressFamily", i == 0 ? 2 : 0);
    SetDword(entry, u"SupportedNameSpace", nameSpaces[i].NameSpace);
    SetDword(entry, u"Enabled", 1);
    SetDword(entry, u"Version", 0x10000);
    SetDword(entry, u"StoresServiceClassInfo", 0);
  }
}

void AddMachineKeys(HiveBuilder& builder) {
  hive::HiveKey& nt = builder.Key(kWindowsNtKey);
  SetString(nt, u"BuildLab", u"2600.xpsp_sp2_rtm.040803-2158");
  SetString(nt, u"CSDVersion", u"Service Pack 2");
  SetString(nt, u"CurrentBuildNumber", u"2600");
  SetString(nt, u"CurrentType", u"Uniprocessor Free");
  SetString(nt, u"CurrentVersion", u"5.1");
  SetString(nt, u"PathName", u"C:\\windows");
  SetString(nt, u"ProductId", u"55274-640-0000000-23000");
  SetString(nt, u"ProductName", u"Microsoft Windows XP");
  SetString(nt, u"RegisteredOrganization", u"");
  SetString(nt, u"RegisteredOwner", u"User");
  SetString(nt, u"SoftwareType", u"SYSTEM");
  SetString(nt, u"SystemRoot", u"C:\\windows");
  SetDword(nt, u"InstallDate", static_cast<std::uint32_t>(std::time(nullptr)));

  hive::HiveKey& profiles = builder.Key(kProfileListKey);
  SetExpandString(profiles, u"ProfilesDirectory", u"%SystemDrive%\\Documents and Settings");
  SetString(profiles, u"AllUsersProfile", u"All Users");
  SetString(profiles, u"DefaultUserProfile", u"Default User");
  SetExpandString(builder.Key(Join(kProfileListKey, u"S-1-5-18")), u"ProfileImagePath",
                  u"%SystemRoot%\\system32\\config\\systemprofile");
  SetExpandString(builder.Key(Join(kProfileListKey, kUserSid)), u"ProfileImagePath",
                  u"%SystemDrive%\\Documents and Settings\\User");

  hive::HiveKey& current = builder.Key(kWindowsKey);
  SetString(current, u"CommonFilesDir", u"C:\\Program Files\\Common Files");
  SetExpandString(current, u"DevicePath", u"%SystemRoot%\\inf");
  SetString(current, u"ProductId", u"55274-640-0000000-23000");
  SetString(current, u"ProgramFilesDir", u"C:\\Program Files");
  SetExpandString(current, u"ProgramFilesPath", u"%ProgramFiles%");
  builder.Key(Join(kWindowsKey, u"Run"));
  builder.Key(Join(kWindowsKey, u"RunOnce"));
  builder.Key(Join(kWindowsKey, u"Uninstall"));
  hive::HiveKey& iePath = builder.Key(Join(kWindowsKey, u"App Paths\\IEXPLORE.EXE"));
  SetString(iePath, u"", u"C:\\Program Files\\Internet Explorer\\IEXPLORE.EXE");
  SetString(iePath, u"Path", u"C:\\Program Files\\Internet Explorer;");
  hive::HiveKey& shell = builder.Key(kShellFoldersKey);
  hive::HiveKey& user = builder.Key(kUserShellFoldersKey);
  for (const ShellFolder& folder : kCommonShellFolders) {
    SetString(shell, folder.Name, Join(kAllUsersProfile, folder.Below));
    SetExpandString(user, folder.Name, Join(u"%ALLUSERSPROFILE%", folder.Below));
  }

  hive::HiveKey& ie = builder.Key(u"Software\\Microsoft\\Internet Explorer");
  SetString(ie, u"Version", u"6.0.2900.2180");
  SetString(ie, u"Build", u"62900.2180");
  SetString(ie, u"W2kVersion", u"6.0.2900.2180");
  AddInternetExplorerMain(builder.Key(u"Software\\Microsoft\\Internet Explorer\\Main"));

  for (const std::u16string_view scheme : {u"http", u"https"}) {
    const std::u16string classKey = Join(u"Software\\Classes", scheme);
    hive::HiveKey& protocol = builder.Key(classKey);
    SetString(protocol, u"",
              scheme == u"http" ? u"URL:HyperText Transfer Protocol"
                                : u"URL:HyperText Transfer Protocol with Privacy");
    SetString(protocol, u"URL Protocol", u"");
    SetString(builder.Key(Join(classKey, u"shell\\open\\command")), u"", kIeCommand);
  }

  constexpr std::u16string_view control = u"System\\ControlSet001\\Control";
  hive::HiveKey& sessionManager = builder.Key(Join(control, u"Session Manager"));
  sessionManager.SetValue(u"BootExecute", REG_MULTI_SZ, MultiString({u"autocheck autochk *"}));
  hive::HiveKey& environment = builder.Key(Join(control, u"Session Manager\\Environment"));
  SetExpandString(environment, u"ComSpec", u"%SystemRoot%\\system32\\cmd.exe");
  SetString(environment, u"FP_NO_HOST_CHECK", u"NO");
  SetString(environment, u"NUMBER_OF_PROCESSORS", u"1");
  SetString(environment, u"OS", u"Windows_NT");
  SetExpandString(environment, u"Path",
                  u"%SystemRoot%\\system32;%SystemRoot%;%SystemRoot%\\System32\\Wbem");
  SetString(environment, u"PATHEXT", u".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH");
  SetString(environment, u"PROCESSOR_ARCHITECTURE", u"x86");
  SetExpandString(environment, u"TEMP", u"%SystemRoot%\\TEMP");
  SetExpandString(environment, u"TMP", u"%SystemRoot%\\TEMP");
  SetExpandString(environment, u"windir", u"%SystemRoot%");
  SetString(builder.Key(Join(control, u"ComputerName\\ComputerName")), u"ComputerName", u"WINXP");
  SetString(builder.Key(Join(control, u"ProductOptions")), u"ProductType", u"WinNT");
  builder.Key(u"System\\ControlSet001\\Hardware Profiles\\Current\\Software");
  builder.Key(u"System\\ControlSet001\\Hardware Profiles\\Current\\System");
  AddWinsockCatalogs(builder);

  hive::HiveKey& select = builder.Key(u"System\\Select");
  SetDword(select, u"Current", 1);
  SetDword(select, u"Default", 1);
  SetDword(select, u"Failed", 0);
  SetDword(select, u"LastKnownGood", 2);

  hive::HiveKey& link = builder.Key(u"System\\CurrentControlSet");
  link.IsLink = true;
  link.SetValue(u"SymbolicLinkValue", REG_LINK,
                platform::Utf16LeBytes(u"\\Registry\\Machine\\System\\ControlSet001", false));
}

void AddUserKeys(HiveBuilder& builder) {
  AddInternetExplorerMain(builder.Key(u"Software\\Microsoft\\Internet Explorer\\Main"));
  AddUserShellFolders(builder, kExplorerKey, kUserProfile);
  builder.Key(Join(kWindowsKey, u"Run"));
  builder.Key(Join(kWindowsKey, u"RunOnce"));
  hive::HiveKey& environment = builder.Key(u"Environment");
  SetExpandString(environment, u"TEMP", u"%USERPROFILE%\\Local Settings\\Temp");
  SetExpandString(environment, u"TMP", u"%USERPROFILE%\\Local Settings\\Temp");
}

void AddDefaultUserKeys(HiveBuilder& builder) {
  AddUserShellFolders(builder, kExplorerKey, kDefaultUserProfile);
}

// Every folder a fresh machine has on drive C:, as Windows paths.
std::vector<std::u16string> DriveCFolders() {
  std::vector<std::u16string> folders{
      u"C:\\windows\\system32\\drivers\\etc",
      u"C:\\windows\\temp",
      u"C:\\windows\\Fonts",
      u"C:\\Program Files\\Common Files",
      Join(kUserProfile, u"Local Settings\\Temp"),
  };
  for (const std::u16string_view profile : {kUserProfile, kDefaultUserProfile}) {
    for (const ShellFolder& folder : kUserShellFolders) {
      folders.push_back(Join(profile, folder.Below));
    }
  }
  for (const ShellFolder& folder : kCommonShellFolders) {
    folders.push_back(Join(kAllUsersProfile, folder.Below));
  }
  return folders;
}

// "C:\a\b" → <drive_c>/a/b.
fs::path HostFolder(const fs::path& driveC, std::u16string_view windowsPath) {
  fs::path path = driveC;
  windowsPath.remove_prefix(3);  // "C:\"
  while (!windowsPath.empty()) {
    const std::size_t bar = windowsPath.find(u'\\');
    path /= platform::WideToUtf8(windowsPath.substr(0, bar));
    windowsPath =
        bar == std::u16string_view::npos ? std::u16string_view{} : windowsPath.substr(bar + 1);
  }
  return path;
}

bool WriteNewFile(const fs::path& file, std::string_view bytes, std::string* error) {
  std::error_code code;
  if (ReplaceFileAtomically(file, std::as_bytes(std::span(bytes.data(), bytes.size())), code)) {
    return true;
  }
  *error = "cannot write " + file.string() + ": " + code.message();
  return false;
}

// The names whose presence makes a folder a machine already.
constexpr std::array<std::string_view, 4> kMachineMarkers{
    hive::kMachineHives[0].FileName, hive::kMachineHives[1].FileName,
    hive::kMachineHives[2].FileName, "dosdevices"};

}  // namespace

bool CreateMachineSkeleton(const std::filesystem::path& folder, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  std::error_code code;
  for (const std::string_view marker : kMachineMarkers) {
    const fs::file_status status = fs::symlink_status(folder / marker, code);
    if (fs::exists(status)) {
      *error = folder.string() + " already holds a machine (" + std::string(marker) + " exists)";
      return false;
    }
  }
  fs::create_directories(folder, code);
  if (code || !fs::is_directory(folder)) {
    *error = "cannot create " + folder.string() + ": " +
             (code ? code.message() : std::string("not a folder"));
    return false;
  }

  const fs::path driveC = folder / "drive_c";
  for (const std::u16string& windowsFolder : DriveCFolders()) {
    const fs::path hostFolder = HostFolder(driveC, windowsFolder);
    fs::create_directories(hostFolder, code);
    if (code) {
      *error = "cannot create " + hostFolder.string() + ": " + code.message();
      return false;
    }
  }
  if (!WriteNewFile(driveC / "windows" / "system32" / "drivers" / "etc" / "hosts", kHostsText,
                    error)) {
    return false;
  }

  const std::uint64_t now = hive::FileTimeFromUnixSeconds(std::time(nullptr));
  HiveBuilder machine(hive::kMachineHives[0].NewRelativeTo, now);
  AddMachineKeys(machine);
  HiveBuilder user(hive::kMachineHives[1].NewRelativeTo, now);
  AddUserKeys(user);
  HiveBuilder defaultUser(hive::kMachineHives[2].NewRelativeTo, now);
  AddDefaultUserKeys(defaultUser);
  const std::array<std::pair<const char*, const HiveBuilder*>, 3> hives{{
      {hive::kMachineHives[0].FileName, &machine},
      {hive::kMachineHives[1].FileName, &user},
      {hive::kMachineHives[2].FileName, &defaultUser},
  }};

  // The hives and the drive links go last and are taken back on failure, so
  // that a failed attempt does not leave a folder that refuses the next one.
  const auto undo = [&folder] {
    std::error_code ignoredCode;
    for (const std::string_view marker : kMachineMarkers)
      fs::remove_all(folder / marker, ignoredCode);
  };
  for (const auto& [name, builder] : hives) {
    if (!WriteNewFile(folder / name, hive::WriteHive(builder->Hive()), error)) {
      undo();
      return false;
    }
  }
  const fs::path drives = folder / "dosdevices";
  fs::create_directory(drives, code);
  if (!code) fs::create_directory_symlink("../drive_c", drives / "c:", code);
  if (!code) fs::create_directory_symlink("/", drives / "z:", code);
  if (code) {
    *error = "cannot create the drive links in " + drives.string() + ": " + code.message();
    undo();
    return false;
  }
  return true;
}

}  // namespace qm::os
