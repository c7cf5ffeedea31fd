/*
 * Builds the three registry hives of a fresh machine in memory from constant tables. MachineHive,
 * UserHive and DefaultUserHive each make a HiveBuilder, feed it rows of keys and values through
 * Add, add shell folder values derived from the folder lists in skeleton_layout.h, and hand the
 * finished hive back with Take. The machine hive also gets the Winsock protocol and name space
 * catalogues, an install date and a CurrentControlSet link to ControlSet001. Each key path goes
 * through HiveBuilder::Key, which passes the builder's `now` to AddSubkey. Strings are encoded
 * with platform::Utf16LeBytes and DWORDs are stored as four bytes, lowest first.
 */
#include "platform/os/linux/skeleton_hives.h"

#include <array>
#include <cstddef>
#include <ctime>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/utf16_bytes.h"
#include "platform/os/linux/skeleton_layout.h"
#include "platform/os/registry.h"
#include "platform/os/windows_keys.h"
#include "platform/os/winsock_catalog.h"

namespace qm::os::skeleton {
namespace {

// One row of a hive's contents: a value, or a key that exists without any.
struct Row {
  // Path below the hive root, segments separated by backslashes; Add creates every segment before
  // writing the value.
  std::u16string_view Key;
  // Value name; it is empty in the App Paths and Classes rows that write a key's unnamed value,
  // and it is unused in kKeyOnly rows.
  std::u16string_view Name;
  std::uint32_t Type;  // REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ (one string), REG_DWORD, kKeyOnly
  // String data for the string types; it is left empty in DWORD and key-only rows.
  std::u16string_view Text;
  // Read only for REG_DWORD rows; every other helper leaves it 0.
  std::uint32_t Number = 0;
};
// Type sentinel that Add's switch matches to create the key path without writing a value, so keys
// such as ...\Run exist empty.
constexpr std::uint32_t kKeyOnly = 0xFFFFFFFF;

// Each helper fills a Row for one type, so each table entry is one call per value; Dword is the
// only helper that sets Number, and Key is the only one that uses kKeyOnly.
constexpr Row Sz(std::u16string_view key, std::u16string_view name, std::u16string_view text) {
  return {key, name, REG_SZ, text};
}
constexpr Row Expand(std::u16string_view key, std::u16string_view name, std::u16string_view text) {
  return {key, name, REG_EXPAND_SZ, text};
}
// The text is a single list element; Add appends the list's closing terminator itself.
constexpr Row Multi(std::u16string_view key, std::u16string_view name, std::u16string_view text) {
  return {key, name, REG_MULTI_SZ, text};
}
constexpr Row Dword(std::u16string_view key, std::u16string_view name, std::uint32_t number) {
  return {key, name, REG_DWORD, {}, number};
}
constexpr Row Key(std::u16string_view key) {
  return {key, {}, kKeyOnly, {}};
}

// Open command shared by the http and https classes below.
constexpr std::u16string_view kIeCommand =
    u"\"C:\\Program Files\\Internet Explorer\\iexplore.exe\" -nohome";
// Internet Explorer's pages, the same in the machine's and the user's hive.
constexpr std::array kInternetExplorerMain{
    Sz(kInternetExplorerMainKey, u"Start Page", kInternetExplorerStartPage),
    Sz(kInternetExplorerMainKey, u"Search Page", kInternetExplorerSearchPage),
    Sz(kInternetExplorerMainKey, u"Default_Page_URL", kInternetExplorerStartPage),
    Sz(kInternetExplorerMainKey, u"Default_Search_URL", kInternetExplorerSearchPage),
    Sz(kInternetExplorerMainKey, u"Local Page", u"C:\\windows\\system32\\blank.htm"),
};

// Profile entry for the single user account; its last component must be the SID held by
// hive::kNewMachineUserSid.
constexpr std::u16string_view kUserProfileListKey =
    u"Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-0-0-0-1000";
// Stops the build if this key path and the SID constant disagree.
static_assert(kUserProfileListKey.ends_with(hive::kNewMachineUserSid));
// Lies under ControlSet001, which the CurrentControlSet link made in MachineHive points at.
constexpr std::u16string_view kEnvironment =
    u"System\\ControlSet001\\Control\\Session Manager\\Environment";

// Applied in order by Add. Paths are relative to the hive root, so "Software\..." here and in
// kUserRows lands in different hives.
constexpr std::array kMachineRows{
    Sz(kWindowsNtKey, u"BuildLab", u"2600.xpsp_sp2_rtm.040803-2158"),
    Sz(kWindowsNtKey, u"CSDVersion", u"Service Pack 2"),
    Sz(kWindowsNtKey, u"CurrentBuildNumber", u"2600"),
    Sz(kWindowsNtKey, u"CurrentType", u"Uniprocessor Free"),
    Sz(kWindowsNtKey, u"CurrentVersion", u"5.1"),
    Sz(kWindowsNtKey, u"PathName", u"C:\\windows"),
    Sz(kWindowsNtKey, u"ProductId", u"55274-640-0000000-23000"),
    Sz(kWindowsNtKey, u"ProductName", u"Microsoft Windows XP"),
    Sz(kWindowsNtKey, u"RegisteredOrganization", u""),
    Sz(kWindowsNtKey, u"RegisteredOwner", u"User"),
    Sz(kWindowsNtKey, u"SoftwareType", u"SYSTEM"),
    Sz(kWindowsNtKey, u"SystemRoot", u"C:\\windows"),

    Expand(kProfileListKey, u"ProfilesDirectory", u"%SystemDrive%\\Documents and Settings"),
    Sz(kProfileListKey, u"AllUsersProfile", u"All Users"),
    Sz(kProfileListKey, u"DefaultUserProfile", u"Default User"),
    Expand(u"Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-18",
           u"ProfileImagePath", u"%SystemRoot%\\system32\\config\\systemprofile"),
    Expand(kUserProfileListKey, u"ProfileImagePath",
           u"%SystemDrive%\\Documents and Settings\\User"),

    Sz(kWindowsKey, u"CommonFilesDir", u"C:\\Program Files\\Common Files"),
    Expand(kWindowsKey, u"DevicePath", u"%SystemRoot%\\inf"),
    Sz(kWindowsKey, u"ProductId", u"55274-640-0000000-23000"),
    Sz(kWindowsKey, u"ProgramFilesDir", u"C:\\Program Files"),
    Expand(kWindowsKey, u"ProgramFilesPath", u"%ProgramFiles%"),
    Key(u"Software\\Microsoft\\Windows\\CurrentVersion\\Run"),
    Key(u"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce"),
    Key(u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"),
    Sz(u"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\IEXPLORE.EXE", u"",
       u"C:\\Program Files\\Internet Explorer\\IEXPLORE.EXE"),
    Sz(u"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\IEXPLORE.EXE", u"Path",
       u"C:\\Program Files\\Internet Explorer;"),

    Sz(u"Software\\Microsoft\\Internet Explorer", u"Version", u"6.0.2900.2180"),
    Sz(u"Software\\Microsoft\\Internet Explorer", u"Build", u"62900.2180"),
    Sz(u"Software\\Microsoft\\Internet Explorer", u"W2kVersion", u"6.0.2900.2180"),

    Sz(u"Software\\Classes\\http", u"", u"URL:HyperText Transfer Protocol"),
    Sz(u"Software\\Classes\\http", u"URL Protocol", u""),
    Sz(u"Software\\Classes\\http\\shell\\open\\command", u"", kIeCommand),
    Sz(u"Software\\Classes\\https", u"", u"URL:HyperText Transfer Protocol with Privacy"),
    Sz(u"Software\\Classes\\https", u"URL Protocol", u""),
    Sz(u"Software\\Classes\\https\\shell\\open\\command", u"", kIeCommand),

    Multi(u"System\\ControlSet001\\Control\\Session Manager", u"BootExecute",
          u"autocheck autochk *"),
    Expand(kEnvironment, u"ComSpec", u"%SystemRoot%\\system32\\cmd.exe"),
    Sz(kEnvironment, u"FP_NO_HOST_CHECK", u"NO"),
    Sz(kEnvironment, u"NUMBER_OF_PROCESSORS", u"1"),
    Sz(kEnvironment, u"OS", u"Windows_NT"),
    Expand(kEnvironment, u"Path",
           u"%SystemRoot%\\system32;%SystemRoot%;%SystemRoot%\\System32\\Wbem"),
    Sz(kEnvironment, u"PATHEXT", u".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH"),
    Sz(kEnvironment, u"PROCESSOR_ARCHITECTURE", u"x86"),
    Expand(kEnvironment, u"TEMP", u"%SystemRoot%\\TEMP"),
    Expand(kEnvironment, u"TMP", u"%SystemRoot%\\TEMP"),
    Expand(kEnvironment, u"windir", u"%SystemRoot%"),
    Sz(u"System\\ControlSet001\\Control\\ComputerName\\ComputerName", u"ComputerName", u"WINXP"),
    Sz(u"System\\ControlSet001\\Control\\ProductOptions", u"ProductType", u"WinNT"),
    Key(u"System\\ControlSet001\\Hardware Profiles\\Current\\Software"),
    Key(u"System\\ControlSet001\\Hardware Profiles\\Current\\System"),

    Dword(u"System\\Select", u"Current", 1),
    Dword(u"System\\Select", u"Default", 1),
    Dword(u"System\\Select", u"Failed", 0),
    Dword(u"System\\Select", u"LastKnownGood", 2),
};

// Rows for the user hive only; UserHive adds the Internet Explorer pages and shell folders
// separately.
constexpr std::array kUserRows{
    Key(u"Software\\Microsoft\\Windows\\CurrentVersion\\Run"),
    Key(u"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce"),
    Expand(u"Environment", u"TEMP", u"%USERPROFILE%\\Local Settings\\Temp"),
    Expand(u"Environment", u"TMP", u"%USERPROFILE%\\Local Settings\\Temp"),
};

// The Winsock catalogues of control set 001: TCP, UDP and raw IP over the
// one base provider, and the DNS and NLA name spaces.
constexpr std::u16string_view kWinsockParameters =
    u"System\\ControlSet001\\Services\\WinSock2\\Parameters";
// Checks at compile time that the full Parameters path ends with the part below a control set held
// by kWinsockParametersBelowControlSet.
static_assert(kWinsockParameters.ends_with(kWinsockParametersBelowControlSet));

// The fields of one transport entry that differ between TCP, UDP and raw; AddWinsockCatalogs fills
// the shared fields itself.
struct TransportProvider {
  std::uint32_t ServiceFlags;
  std::int32_t SocketType;
  std::int32_t Protocol;
  std::int32_t ProtocolMaxOffset;
  std::uint32_t MessageSize;
  // The Next_Catalog_Entry_ID written in AddWinsockCatalogs (1004) is one past the highest of
  // these, 1003.
  std::uint32_t CatalogEntryId;
  std::u16string_view Name;
};
// Order sets entry numbering: the provider at index i is stored under CatalogEntryName(i + 1).
constexpr std::array kTransportProviders{
    TransportProvider{0x20066, 1, 6, 0, 0, 1001, u"MSAFD Tcpip [TCP/IP]"},
    TransportProvider{0x20609, 2, 17, 0, 0xFFBB, 1002, u"MSAFD Tcpip [UDP/IP]"},
    TransportProvider{0x20609, 3, 0, 255, 0x8000, 1003, u"MSAFD Tcpip [RAW/IP]"},
};
// Provider id shared by all three transport entries.
constexpr std::array<std::uint8_t, 16> kTcpipProviderId{
    0xA0, 0x1A, 0x0F, 0xE7, 0x8B, 0xAB, 0xCF, 0x11, 0x8C, 0xA3, 0x00, 0x80, 0x5F, 0x48, 0xA1, 0x92};

// One name space entry; AddWinsockCatalogs writes these fields as separate values next to fixed
// ones.
struct NameSpaceProvider {
  std::u16string_view DisplayString;
  std::uint32_t AddressFamily;
  std::uint32_t NameSpace;
  std::array<std::uint8_t, 16> ProviderId;
};
// Order gives the name space entries their numbers, starting at 1.
constexpr std::array kNameSpaceProviders{
    NameSpaceProvider{u"Tcpip",
                      2,   // AF_INET
                      12,  // NS_DNS
                      {0x40, 0x9D, 0x05, 0x22, 0x9E, 0x7E, 0xCF, 0x11, 0xAE, 0x5A, 0x00, 0xAA, 0x00,
                       0xA7, 0x11, 0x2B}},
    NameSpaceProvider{u"Network Location Awareness (NLA) Namespace",
                      0,   // any family
                      15,  // NS_NLA
                      {0x3A, 0x24, 0x42, 0x66, 0xA8, 0x3B, 0xA6, 0x4A, 0xBA, 0xA5, 0x2E, 0x0B, 0xAE,
                       0xEA, 0x20, 0x8E}},
};

// Builds one hive; every key it makes carries the same write time.
class HiveBuilder {
 public:
  // The root's time is set here because Key stamps only the keys it passes to AddSubkey.
  HiveBuilder(std::u16string_view relativeTo, std::uint64_t now) : now_(now) {
    hive_.RelativeTo = relativeTo;
    hive_.Arch = "win32";
    hive_.Root.Modified = now;
  }

  // The key at `path` ("A\B\C"), created with every key on the way.
  hive::HiveKey& Key(std::u16string_view path) {
    hive::HiveKey* key = &hive_.Root;
    // Descends one AddSubkey per segment: "A\B" adds "A" under the root, then "B" under A. An
    // empty path returns the root itself, and a leading or doubled backslash yields an empty-named
    // segment.
    while (!path.empty()) {
      const std::size_t bar = path.find(u'\\');
      key = &key->AddSubkey(path.substr(0, bar), now_);
      // With no backslash left, substr(0, npos) has already taken the whole rest, so the path is
      // emptied to end the loop.
      path = bar == std::u16string_view::npos ? std::u16string_view{} : path.substr(bar + 1);
    }
    return *key;
  }

  // Each row first makes its key path, so key-only rows need nothing more than that.
  void Add(std::span<const Row> rows) {
    for (const Row& row : rows) {
      hive::HiveKey& key = Key(row.Key);
      switch (row.Type) {
        case kKeyOnly:
          break;
        case REG_DWORD:
          SetDword(key, row.Name, row.Number);
          break;
        // A row carries one list element, so the list is that string's bytes followed by two more
        // zero bytes.
        case REG_MULTI_SZ: {
          std::vector<std::uint8_t> data = platform::Utf16LeBytes(row.Text, true);
          data.insert(data.end(), {0, 0});  // the list's closing zero
          key.SetValue(row.Name, REG_MULTI_SZ, std::move(data));
          break;
        }
        // REG_SZ and REG_EXPAND_SZ rows end up here; the two differ only in the stored type.
        default:
          key.SetValue(row.Name, row.Type, platform::Utf16LeBytes(row.Text, true));
          break;
      }
    }
  }

  // Static so that free functions can write DWORDs on keys obtained from Key. Stores the lowest
  // byte first, so 1004 (0x3EC) becomes EC 03 00 00.
  static void SetDword(hive::HiveKey& key, std::u16string_view name, std::uint32_t number) {
    std::vector<std::uint8_t> bytes;
    for (int shift = 0; shift < 32; shift += 8) {
      bytes.push_back(static_cast<std::uint8_t>(number >> shift));
    }
    key.SetValue(name, REG_DWORD, std::move(bytes));
  }

  // Moves the hive out and leaves the builder's copy moved-from, so this is the last call on a
  // builder.
  hive::Hive Take() { return std::move(hive_); }

 private:
  hive::Hive hive_;
  // Write time passed to every AddSubkey call and set on the root.
  std::uint64_t now_;
};

// Writes one string value outside the row tables, encoded the same way as in Add's default case.
void SetString(hive::HiveKey& key, std::u16string_view name, std::uint32_t type,
               std::u16string_view text) {
  key.SetValue(name, type, platform::Utf16LeBytes(text, true));
}

// "Shell Folders" (full paths) and "User Shell Folders" (the same below
// `variable`) under `explorer`, for folders below `profile`.
template <std::size_t N>
void AddShellFolders(HiveBuilder& builder, const std::array<ShellFolder, N>& folders,
                     std::u16string_view shellKey, std::u16string_view userShellKey,
                     std::u16string_view profile, std::u16string_view variable) {
  // Shell Folders gets REG_SZ full paths and User Shell Folders gets REG_EXPAND_SZ paths below
  // `variable`. For Desktop with the user profile these are "C:\Documents and
  // Settings\User\Desktop" and "%USERPROFILE%\Desktop".
  hive::HiveKey& shell = builder.Key(shellKey);
  hive::HiveKey& user = builder.Key(userShellKey);
  for (const ShellFolder& folder : folders) {
    SetString(shell, folder.Name, REG_SZ, JoinPath(profile, folder.Below));
    SetString(user, folder.Name, REG_EXPAND_SZ, JoinPath(variable, folder.Below));
  }
}

// Fonts goes into Shell Folders only, with a fixed path outside the profile, so the user and
// default user hives both name C:\windows\Fonts.
void AddUserShellFolders(HiveBuilder& builder, std::u16string_view profile) {
  AddShellFolders(builder, kUserShellFolders, JoinPath(kExplorerKey, u"Shell Folders"),
                  JoinPath(kExplorerKey, u"User Shell Folders"), profile, u"%USERPROFILE%");
  SetString(builder.Key(JoinPath(kExplorerKey, u"Shell Folders")), u"Fonts", REG_SZ,
            u"C:\\windows\\Fonts");
}

void AddWinsockCatalogs(HiveBuilder& builder) {
  // Names the two catalogues that Parameters points at; each catalogue lives in a subkey of that
  // name.
  hive::HiveKey& top = builder.Key(kWinsockParameters);
  SetString(top, u"Current_Protocol_Catalog", REG_SZ, kProtocolCatalogName);
  SetString(top, u"Current_NameSpace_Catalog", REG_SZ, kNameSpaceCatalogName);

  const std::u16string protocols = JoinPath(kWinsockParameters, kProtocolCatalogName);
  hive::HiveKey& protocolCatalog = builder.Key(protocols);
  // One past the highest CatalogEntryId in kTransportProviders (1003).
  HiveBuilder::SetDword(protocolCatalog, u"Next_Catalog_Entry_ID", 1004);
  HiveBuilder::SetDword(protocolCatalog, u"Num_Catalog_Entries",
                        static_cast<std::uint32_t>(kTransportProviders.size()));
  HiveBuilder::SetDword(protocolCatalog, u"Serial_Access_Num", 4);
  // Fields common to all three entries are set inline, and only the provider's own row varies.
  for (std::size_t i = 0; i < kTransportProviders.size(); ++i) {
    const TransportProvider& provider = kTransportProviders[i];
    WinsockProtocolInfo info;
    info.ProviderPath = "%SystemRoot%\\system32\\mswsock.dll";
    info.ServiceFlags[0] = provider.ServiceFlags;
    info.ProviderFlags = 0x8;  // PFL_MATCHES_PROTOCOL_ZERO
    info.ProviderId = kTcpipProviderId;
    info.CatalogEntryId = provider.CatalogEntryId;
    info.ChainLength = 1;  // a base provider
    info.Version = 2;
    info.AddressFamily = 2;  // IPv4
    info.MaxSocketAddress = 16;
    info.MinSocketAddress = 16;
    info.SocketType = provider.SocketType;
    info.Protocol = provider.Protocol;
    info.ProtocolMaxOffset = provider.ProtocolMaxOffset;
    info.MessageSize = provider.MessageSize;
    info.ProtocolName = provider.Name;
    // Entries are numbered from 1 below the kCatalogEntriesName subkey, and the whole record goes
    // in as one REG_BINARY value built by PackCatalogItem.
    const std::u16string entry =
        JoinPath(JoinPath(protocols, kCatalogEntriesName), CatalogEntryName(i + 1));
    builder.Key(entry).SetValue(kPackedCatalogItemName, REG_BINARY, PackCatalogItem(info));
  }

  const std::u16string names = JoinPath(kWinsockParameters, kNameSpaceCatalogName);
  hive::HiveKey& nameCatalog = builder.Key(names);
  HiveBuilder::SetDword(nameCatalog, u"Num_Catalog_Entries",
                        static_cast<std::uint32_t>(kNameSpaceProviders.size()));
  HiveBuilder::SetDword(nameCatalog, u"Serial_Access_Num", 3);
  // Unlike protocol entries, each name space entry is stored as separate values rather than one
  // packed record, and this catalogue gets no Next_Catalog_Entry_ID.
  for (std::size_t i = 0; i < kNameSpaceProviders.size(); ++i) {
    const NameSpaceProvider& provider = kNameSpaceProviders[i];
    hive::HiveKey& entry =
        builder.Key(JoinPath(JoinPath(names, kCatalogEntriesName), CatalogEntryName(i + 1)));
    SetString(entry, u"LibraryPath", REG_EXPAND_SZ, u"%SystemRoot%\\System32\\mswsock.dll");
    SetString(entry, u"DisplayString", REG_SZ, provider.DisplayString);
    // The 16 id bytes are copied as they are into a REG_BINARY value.
    entry.SetValue(u"ProviderId", REG_BINARY,
                   {provider.ProviderId.begin(), provider.ProviderId.end()});
    HiveBuilder::SetDword(entry, u"AddressFamily", provider.AddressFamily);
    HiveBuilder::SetDword(entry, u"SupportedNameSpace", provider.NameSpace);
    HiveBuilder::SetDword(entry, u"Enabled", 1);
    HiveBuilder::SetDword(entry, u"Version", 0x10000);
    HiveBuilder::SetDword(entry, u"StoresServiceClassInfo", 0);
  }
}

}  // namespace

// The row tables go in first, then the computed values; the first entry of hive::kMachineHives
// supplies RelativeTo.
hive::Hive MachineHive(std::uint64_t now) {
  HiveBuilder builder(hive::kMachineHives[0].NewRelativeTo, now);
  builder.Add(kMachineRows);
  builder.Add(kInternetExplorerMain);
  // Reads the wall clock in seconds instead of using `now`, truncated to 32 bits.
  HiveBuilder::SetDword(builder.Key(kWindowsNtKey), u"InstallDate",
                        static_cast<std::uint32_t>(std::time(nullptr)));
  AddShellFolders(builder, kCommonShellFolders, kShellFoldersKey, kUserShellFoldersKey,
                  kAllUsersProfile, u"%ALLUSERSPROFILE%");
  AddWinsockCatalogs(builder);

  // Made a link key whose REG_LINK value names ControlSet001, where every control set row above
  // was written. The target is encoded with the false flag, while value strings pass true.
  hive::HiveKey& link = builder.Key(u"System\\CurrentControlSet");
  link.IsLink = true;
  link.SetValue(u"SymbolicLinkValue", REG_LINK,
                platform::Utf16LeBytes(u"\\Registry\\Machine\\System\\ControlSet001", false));
  return builder.Take();
}

hive::Hive UserHive(std::uint64_t now) {
  // The second kMachineHives entry gets the same Internet Explorer pages as the machine hive, plus
  // the user's own shell folders below kUserProfile.
  HiveBuilder builder(hive::kMachineHives[1].NewRelativeTo, now);
  builder.Add(kUserRows);
  builder.Add(kInternetExplorerMain);
  AddUserShellFolders(builder, kUserProfile);
  return builder.Take();
}

hive::Hive DefaultUserHive(std::uint64_t now) {
  // The third entry holds nothing but shell folder values for the default user profile.
  HiveBuilder builder(hive::kMachineHives[2].NewRelativeTo, now);
  AddUserShellFolders(builder, kDefaultUserProfile);
  return builder.Take();
}

}  // namespace qm::os::skeleton
