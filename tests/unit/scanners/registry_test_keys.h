#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/code_page.h"
#include "platform/os/registry.h"
#include "platform/os/win32_errors.h"
#include "unit/platform/registry_test_support.h"

// Registry contents for the registry scanner's tests: a key's whole content
// as text, and the Winsock catalogue as hive text.
namespace qm::test {

// Every value and subkey below an open key, depth first: 16-bit names as
// UTF-8, each value's type and bytes.
inline void DescribeKey(os::HKEY key, const std::string& path, std::vector<std::string>& lines) {
  std::u16string name;
  for (std::uint32_t index = 0;; ++index) {
    std::uint32_t type = 0;
    std::uint8_t data[2048];
    std::uint32_t size = sizeof data;
    if (os::RegEnumValueW(key, index, &name, &type, data, &size) != os::ERROR_SUCCESS) break;
    std::string bytes;
    for (std::uint32_t i = 0; i < size; ++i) bytes += fmt::format("{:02x}", data[i]);
    lines.push_back(fmt::format("{}:{}={}:{}", path, platform::WideToUtf8(name), type, bytes));
  }
  for (const std::string& subkey : SubkeyNames(key)) {
    lines.push_back(path + "\\" + subkey);
    KeyHolder child;
    ASSERT_EQ(os::RegOpenKeyExW(key, W(subkey), os::KEY_READ, &child), os::ERROR_SUCCESS);
    DescribeKey(child, path + "\\" + subkey, lines);
  }
}

// The content of root\path, or "missing" when it does not open.
inline std::vector<std::string> DescribeKey(os::HKEY root, std::string_view path) {
  KeyHolder key;
  if (os::RegOpenKeyExW(root, W(path), os::KEY_READ, &key) != os::ERROR_SUCCESS) return {"missing"};
  std::vector<std::string> lines;
  DescribeKey(key, "", lines);
  return lines;
}

// The hex form of hive text for bytes.
inline std::string HexData(std::string_view bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    text += fmt::format("{}{:02x}", i == 0 ? "" : ",", static_cast<unsigned char>(bytes[i]));
  }
  return text;
}

// The provider file of a test catalogue entry.
inline std::string ProviderPath(int number) {
  return fmt::format("%SystemRoot%\\system32\\provider{}.dll", number);
}

// A Winsock catalogue below System\<controlSet>\Services\Winsock2\Parameters:
// protocol entries with the given numbers (PackedCatalogItem: the provider
// path, a zero and a few bytes more) and name-space entries (LibraryPath).
struct CatalogueFixture {
  std::string ControlSet = "ControlSet001";
  std::vector<int> Protocols;
  std::vector<int> NameSpaces;
  std::uint32_t ProtocolCount = 0;
  std::uint32_t ProtocolSerial = 0;
  std::uint32_t NameSpaceCount = 0;
  std::uint32_t NameSpaceSerial = 0;
};

inline std::string CatalogueBlocks(const CatalogueFixture& catalogue) {
  const std::string parameters =
      "System\\" + catalogue.ControlSet + "\\Services\\Winsock2\\Parameters";
  std::string blocks =
      KeyBlock(parameters, "\"Current_Protocol_Catalog\"=\"Protocol_Catalog9\"\n") +
      KeyBlock(parameters + "\\Protocol_Catalog9",
               fmt::format("\"Num_Catalog_Entries\"=dword:{:08x}\n\"Serial_Access_Num\"=dword:{:08x}\n",
                           catalogue.ProtocolCount, catalogue.ProtocolSerial)) +
      KeyBlock(parameters + "\\Protocol_Catalog9\\Catalog_Entries") +
      KeyBlock(parameters + "\\NameSpace_Catalog5",
               fmt::format("\"Num_Catalog_Entries\"=dword:{:08x}\n\"Serial_Access_Num\"=dword:{:08x}\n",
                           catalogue.NameSpaceCount, catalogue.NameSpaceSerial)) +
      KeyBlock(parameters + "\\NameSpace_Catalog5\\Catalog_Entries");
  for (const int number : catalogue.Protocols) {
    const std::string packed = ProviderPath(number) + std::string("\0\x02\x00\x01", 4);
    blocks += KeyBlock(fmt::format("{}\\Protocol_Catalog9\\Catalog_Entries\\{:012}", parameters, number),
                       "\"PackedCatalogItem\"=hex:" + HexData(packed) + "\n");
  }
  for (const int number : catalogue.NameSpaces) {
    std::string path = ProviderPath(number);
    std::string escaped;
    for (const char c : path) {
      if (c == '\\') escaped += '\\';
      escaped += c;
    }
    blocks += KeyBlock(fmt::format("{}\\NameSpace_Catalog5\\Catalog_Entries\\{:012}", parameters, number),
                       fmt::format("\"DisplayString\"=\"Provider {}\"\n\"LibraryPath\"=str(2):\"{}\"\n",
                                   number, escaped));
  }
  return blocks;
}

// The version keys of an XP machine, or of a Windows 98 one.
inline std::string VersionBlocks(bool windows98) {
  if (windows98) {
    return KeyBlock("Software\\Microsoft\\Windows\\CurrentVersion",
                    "\"VersionNumber\"=\"4.10.2222\"\n\"SubVersionNumber\"=\" A \"\n");
  }
  return KeyBlock("Software\\Microsoft\\Windows NT\\CurrentVersion",
                  "\"CurrentVersion\"=\"5.1\"\n\"CurrentBuildNumber\"=\"2600\"\n"
                  "\"CSDVersion\"=\"Service Pack 2\"\n");
}

// CurrentControlSet as Windows has it: a link to ControlSet001.
inline std::string CurrentControlSetLink() {
  return LinkBlock("System\\CurrentControlSet", "\\Registry\\Machine\\System\\ControlSet001");
}

}  // namespace qm::test
