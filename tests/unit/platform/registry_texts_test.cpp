/*
 * Tests the registry text helpers: root key names and lookup, path splitting, type names, .reg
 * escaping and value lines, tree export and delete, value readers, DWORD reads, masked listings,
 * and existence checks. The plain TESTs call pure functions on literals. RegistryTextsTest builds
 * keys and values through the os registry with RegCreateKeyExA and RegSetValueExA/W, then checks
 * what the helpers read back. It gives every test an empty machine root and a freshly reset
 * registry, and it closes each handle that Key opened before the next reset.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/last_error.h"
#include "platform/os/registry.h"
#include "platform/os/registry_seams.h"
#include "platform/os/win32_errors.h"
#include "platform/reg_text_writer.h"
#include "platform/registry_listing.h"
#include "platform/registry_names.h"
#include "platform/registry_tree_delete.h"
#include "platform/registry_value_reader.h"
#include "unit/platform/machine_root_fixture.h"

namespace qm::platform {
namespace {

using namespace std::string_view_literals;
using os::HKEY;

// Each of the seven predefined roots must map to its long and short name, and must be found again
// from its long name.
TEST(RootKeyNames, EveryRootBothWays) {
  const struct {
    HKEY root;
    std::string_view longName;
    std::string_view shortName;
  } cases[] = {
      {os::HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT", "HKCR"},
      {os::HKEY_CURRENT_USER, "HKEY_CURRENT_USER", "HKCU"},
      {os::HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", "HKLM"},
      {os::HKEY_USERS, "HKEY_USERS", "HKUS"},
      {os::HKEY_PERFORMANCE_DATA, "HKEY_PERFORMANCE_DATA", "HKPD"},
      {os::HKEY_CURRENT_CONFIG, "HKEY_CURRENT_CONFIG", "HKCC"},
      {os::HKEY_DYN_DATA, "HKEY_DYN_DATA", "HKDD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RootKeyName(c.root), c.longName);
    EXPECT_EQ(RootKeyShortName(c.root), c.shortName);
    EXPECT_EQ(RootKeyFromName(c.longName), c.root) << c.longName;
    // HKEY_USERS has no short name in the lookup table.
    EXPECT_EQ(RootKeyFromName(c.shortName), c.root == os::HKEY_USERS ? 0 : c.root) << c.shortName;
  }
}

// A handle that is not a predefined root prints as "0x" plus eight uppercase hex digits from both
// name functions; zero gives "0x00000000".
TEST(RootKeyNames, OtherHandlesAreWrittenInHex) {
  const struct {
    HKEY handle;
    std::string_view text;
  } cases[] = {
      {0x00000123u, "0x00000123"}, {0x7FFFFFFFu, "0x7FFFFFFF"}, {0x80000007u, "0x80000007"},
      {0xABCDEF01u, "0xABCDEF01"}, {0u, "0x00000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RootKeyName(c.handle), c.text);
    EXPECT_EQ(RootKeyShortName(c.handle), c.text);
  }
}

// Only whole names match. A prefix, an extra letter, a trailing backslash, or a name outside the
// table at either end (such as "AAAA" or "ZZZZ") yields 0.
TEST(RootKeyNames, LookupIgnoresCaseOfLettersOnly) {
  const struct {
    std::string_view name;
    HKEY root;
  } cases[] = {
      {"hklm", os::HKEY_LOCAL_MACHINE},
      {"HkEy_Local_Machine", os::HKEY_LOCAL_MACHINE},
      {"hkey_users", os::HKEY_USERS},
      {"hkcc", os::HKEY_CURRENT_CONFIG},
      {"HKPD", os::HKEY_PERFORMANCE_DATA},
      {"hkdd", os::HKEY_DYN_DATA},
      {"HKUS", 0},
      {"hkus", 0},
      {"", 0},
      {"HK", 0},
      {"HKLMX", 0},
      {"HKEY_USER", 0},
      {"HKEY_USERSS", 0},
      {"HKEY-USERS", 0},  // "_" is not folded to anything else
      {"HKEY_LOCAL_MACHINE\\", 0},
      {"AAAA", 0},
      {"ZZZZ", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(RootKeyFromName(c.name), c.root) << c.name;
}

// The text splits at its first backslash. The head is looked up as a root, or 0 if unknown, and
// the tail keeps "\|" as "|" and "\\" as "\". For example, a\|b splits into "a" and "|b", because
// the separator backslash is used up by the split. Text without any backslash gives root 0 and the
// whole text as the key path.
TEST(RegistryPaths, SplitAtFirstBackslashAndUnescapeBars) {
  const struct {
    std::string_view text;
    HKEY root;
    std::string keyPath;
  } cases[] = {
      {"HKLM\\Software\\Vendor", os::HKEY_LOCAL_MACHINE, "Software\\Vendor"},
      {"hkey_current_user\\Software", os::HKEY_CURRENT_USER, "Software"},
      {"HKCU\\a\\|b\\\\c", os::HKEY_CURRENT_USER, "a|b\\c"},
      {"HKCR\\x\\*y", os::HKEY_CLASSES_ROOT, "x\\*y"},  // only bars and backslashes unescaped
      {"HKLM\\", os::HKEY_LOCAL_MACHINE, ""},
      {"Nowhere\\Software", 0, "Software"},
      {"HKLM", 0, "HKLM"},
      {"a\\|b", 0, "|b"},
      {"plain|text", 0, "plain|text"},
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    const RegistryPath parsed = ParseRegistryPath(c.text);
    EXPECT_EQ(parsed.Root, c.root) << c.text;
    EXPECT_EQ(parsed.KeyPath, c.keyPath) << c.text;
  }
}

// Types 0 through 8 come back by name; any other type is "(0x" plus unpadded uppercase hex plus
// ")", so 11 is "(0xB)".
TEST(RegTypeNames, KnownTypesAndHexForOthers) {
  const std::string_view known[] = {
      "REG_NONE",   "REG_SZ",       "REG_EXPAND_SZ",
      "REG_BINARY", "REG_DWORD",    "REG_DWORD_BIG_ENDIAN",
      "REG_LINK",   "REG_MULTI_SZ", "REG_RESOURCE_LIST",
  };
  for (std::uint32_t type = 0; type < std::size(known); ++type) {
    EXPECT_EQ(RegTypeName(type), known[type]);
  }
  EXPECT_EQ(RegTypeName(9), "(0x9)");
  EXPECT_EQ(RegTypeName(11), "(0xB)");
  EXPECT_EQ(RegTypeName(0x1A), "(0x1A)");
  EXPECT_EQ(RegTypeName(0xFFFFFFFFu), "(0xFFFFFFFF)");
}

// Each backslash and each double quote gets one backslash in front; nothing else changes.
TEST(RegTextEscape, BackslashesAndQuotes) {
  EXPECT_EQ(EscapeRegText(""), "");
  EXPECT_EQ(EscapeRegText("plain text"), "plain text");
  EXPECT_EQ(EscapeRegText("C:\\dir\\"), "C:\\\\dir\\\\");
  EXPECT_EQ(EscapeRegText("say \"hi\""), "say \\\"hi\\\"");
  EXPECT_EQ(EscapeRegText("\\\""), "\\\\\\\"");
}

// Each test gets an empty machine root and a registry that forgot the last one.
class RegistryTextsTest : public test::MachineRootFixture {
 protected:
  // The base fixture is set up before the registry reset, so the reset starts from the new machine
  // root.
  void SetUp() override {
    MachineRootFixture::SetUp();
    os::ResetRegistry();
  }
  // Handles collected by Key are closed before the reset, so none outlives the registry that
  // issued it.
  void TearDown() override {
    CloseKeys();
    os::ResetRegistry();
    MachineRootFixture::TearDown();
  }

  // Tests also call this midway, so that no handle is left open on keys they go on to delete.
  void CloseKeys() {
    for (HKEY key : opened_) os::RegCloseKey(key);
    opened_.clear();
  }

  // The key, created when missing; closed by CloseKeys or at the end of the test.
  HKEY Key(std::string_view path, HKEY root = os::HKEY_CURRENT_USER) {
    // Uses EXPECT, so a failed create is reported but its handle, still 0, is recorded and
    // returned anyway.
    HKEY key = 0;
    EXPECT_EQ(os::RegCreateKeyExA(root, path, os::KEY_ALL_ACCESS, &key), os::ERROR_SUCCESS) << path;
    opened_.push_back(key);
    return key;
  }
  // 8-bit data: string types are converted to UTF-16 by the registry.
  void SetA(HKEY key, std::string_view name, std::uint32_t type, std::string_view data) {
    ASSERT_EQ(
        os::RegSetValueExA(key, name, type, reinterpret_cast<const std::uint8_t*>(data.data()),
                           static_cast<std::uint32_t>(data.size())),
        os::ERROR_SUCCESS)
        << name;
  }
  // The bytes exactly as given.
  void SetW(HKEY key, std::u16string_view name, std::uint32_t type, std::string_view bytes) {
    ASSERT_EQ(
        os::RegSetValueExW(key, name, type, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                           static_cast<std::uint32_t>(bytes.size())),
        os::ERROR_SUCCESS);
  }
  // Little-endian bytes: 255 becomes ff 00 00 00.
  static std::string Dword(std::uint32_t number) {
    return {static_cast<char>(number & 0xFF), static_cast<char>(number >> 8 & 0xFF),
            static_cast<char>(number >> 16 & 0xFF), static_cast<char>(number >> 24 & 0xFF)};
  }
  // UTF-16LE bytes of a text.
  static std::string Utf16Bytes(std::u16string_view text) {
    // No terminating zero is added; cases that want one put '\0' in the text themselves.
    std::string bytes;
    for (char16_t c : text) {
      bytes += static_cast<char>(c & 0xFF);
      bytes += static_cast<char>(c >> 8);
    }
    return bytes;
  }

  std::vector<HKEY> opened_;
};

// Expected .reg lines per type. A DWORD that is not 4 bytes, such as "d3", falls back to hex(4).
// REG_SZ stops at its first zero. REG_MULTI_SZ is written as its 8-bit bytes. The unnamed value is
// written as "@".
TEST_F(RegistryTextsTest, ValueLinesByType) {
  const HKEY key = Key("Software\\Lines");
  std::string thirtyBytes;
  for (int i = 0; i < 30; ++i) thirtyBytes += static_cast<char>(i);
  const std::string sixtyBytes(60, '\xab');
  const std::string twentyFourBytes(24, '\x01');
  const std::string twentyFiveBytes(25, '\x02');
  const struct {
    std::string_view name;
    std::uint32_t type;
    std::string data;
    std::string line;
  } cases[] = {
      {"dw", os::REG_DWORD, Dword(255), "\"dw\"=dword:000000ff"},
      {"dwmax", os::REG_DWORD, Dword(0xFFFFFFFFu), "\"dwmax\"=dword:ffffffff"},
      {"", os::REG_SZ, "top", "@=\"top\""},
      {"say \"hi\"", os::REG_SZ, "C:\\dir \"x\"\\",
       "\"say \\\"hi\\\"\"=\"C:\\\\dir \\\"x\\\"\\\\\""},
      // Expandable strings keep their type through "hex(2):", up to their first zero.
      {"ex", os::REG_EXPAND_SZ, std::string("%A%\0z", 5), "\"ex\"=hex(2):25,41,25,00"},
      {"cut", os::REG_SZ, std::string("ab\0cd", 5), "\"cut\"=\"ab\""},
      {"nothing", os::REG_SZ, "", "\"nothing\"=\"\""},
      {"d3", os::REG_DWORD, "\x01\x02\x03", "\"d3\"=hex(4):01,02,03"},
      {"q", os::REG_QWORD, std::string("\x01\x00\x00\x00\xff\x00\x00\x00", 8),
       "\"q\"=hex(b):01,00,00,00,ff,00,00,00"},
      {"multi", os::REG_MULTI_SZ, std::string("a\0b\0\0", 5), "\"multi\"=hex(7):61,00,62,00,00"},
      {"none", os::REG_NONE, "\xff", "\"none\"=hex(0):ff"},
      {"big", os::REG_DWORD_BIG_ENDIAN, "\x12\x34\x56\x78", "\"big\"=hex(5):12,34,56,78"},
      {"empty", os::REG_BINARY, "", "\"empty\"=hex:"},
      {"x", os::REG_BINARY, thirtyBytes,
       "\"x\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,\\\r\n"
       "  18,19,1a,1b,1c,1d"},
      // The second line folds at its own column 80.
      {"y", os::REG_BINARY, sixtyBytes,
       "\"y\"=hex:ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,\\\r\n"
       "  ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,\\\r\n"
       "  ab,ab,ab,ab,ab,ab,ab,ab,ab,ab"},
      // Column 80 reached at the last byte: no fold after it.
      {"z", os::REG_BINARY, twentyFourBytes,
       "\"z\"=hex:01,01,01,01,01,01,01,01,01,01,01,01,01,01,01,01,01,01,01,01,01,01,01,01"},
      {"w", os::REG_BINARY, twentyFiveBytes,
       "\"w\"=hex:02,02,02,02,02,02,02,02,02,02,02,02,02,02,02,02,02,02,02,02,02,02,02,02,\\\r\n"
       "  02"},
  };
  // All values are written first and formatted afterwards, so each line comes from the stored
  // value.
  for (const auto& c : cases) SetA(key, c.name, c.type, c.data);
  // Folding: `"x"=hex:` is 8 columns and each byte adds 3, so the 24th byte's comma reaches column
  // 80. Then "\", CRLF and two spaces start the next line.
  for (const auto& c : cases) EXPECT_EQ(FormatRegValueLine(key, c.name), c.line) << c.name;
  // A missing value, or a handle that is not an open key, gives just the quoted name and "=".
  EXPECT_EQ(FormatRegValueLine(key, "missing"), "\"missing\"=");
  EXPECT_EQ(FormatRegValueLine(0x12345678u, "dw"), "\"dw\"=");
}

// Export walks depth first: Alpha and Alpha\Deep come before beta and Gamma. The unnamed value "@"
// is listed before "b" although it was set after it. The denied key beta still gets its header but
// none of its values.
TEST_F(RegistryTextsTest, ExportWritesTheTreeDepthFirst) {
  const HKEY top = Key("Software\\Export");
  SetA(top, "b", os::REG_DWORD, Dword(1));
  SetA(top, "", os::REG_SZ, "top");
  const HKEY alpha = Key("Software\\Export\\Alpha");
  SetA(alpha, "s", os::REG_SZ, "x");
  Key("Software\\Export\\Alpha\\Deep");
  const HKEY beta = Key("Software\\Export\\beta");
  SetA(beta, "hidden", os::REG_SZ, "not exported");
  Key("Software\\Export\\Gamma");
  os::SetRegistryKeyDenied(os::HKEY_CURRENT_USER, u"Software\\Export\\beta", true);

  std::string text = "old text";
  // The trailing backslash in the path does not reach the header, and the earlier content of
  // `text` is replaced, not appended to.
  EXPECT_TRUE(ExportRegKey(os::HKEY_CURRENT_USER, "Software\\Export\\", text));
  EXPECT_EQ(text,
            "\r\n[HKEY_CURRENT_USER\\Software\\Export]\r\n"
            "@=\"top\"\r\n"
            "\"b\"=dword:00000001\r\n"
            "\r\n[HKEY_CURRENT_USER\\Software\\Export\\Alpha]\r\n"
            "\"s\"=\"x\"\r\n"
            "\r\n[HKEY_CURRENT_USER\\Software\\Export\\Alpha\\Deep]\r\n"
            "\r\n[HKEY_CURRENT_USER\\Software\\Export\\beta]\r\n"
            "\r\n[HKEY_CURRENT_USER\\Software\\Export\\Gamma]\r\n");
}

// A missing key still counts as success and exports as its header block alone.
TEST_F(RegistryTextsTest, ExportOfMissingKeyIsItsHeaderOnly) {
  std::string text;
  EXPECT_TRUE(ExportRegKey(os::HKEY_LOCAL_MACHINE, "Software\\Missing", text));
  EXPECT_EQ(text, "\r\n[HKEY_LOCAL_MACHINE\\Software\\Missing]\r\n");
}

// Deleting a missing key succeeds but leaves ERROR_FILE_NOT_FOUND as the last error, even when its
// parent is missing too; the existing parent stays.
TEST_F(RegistryTextsTest, DeleteTreeOfMissingKeySucceeds) {
  Key("Software\\Parent");
  os::SetLastError(0);
  EXPECT_TRUE(DeleteRegKeyTree(os::HKEY_CURRENT_USER, "Software\\Parent\\Missing"));
  EXPECT_EQ(os::GetLastError(), os::ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(DeleteRegKeyTree(os::HKEY_CURRENT_USER, "Software\\NoParent\\Missing"));
  EXPECT_TRUE(RegKeyExists(os::HKEY_CURRENT_USER, "Software\\Parent"));
}

// Four levels with default, DWORD and string values under A, plus a sibling that must survive.
TEST_F(RegistryTextsTest, DeleteTreeRemovesEveryLevel) {
  for (const std::string_view path :
       {"Software\\Tree\\A", "Software\\Tree\\A\\B", "Software\\Tree\\A\\B\\C",
        "Software\\Tree\\A\\B2", "Software\\Tree\\Sibling"}) {
    const HKEY key = Key(path);
    SetA(key, "", os::REG_SZ, "default");
    SetA(key, "v1", os::REG_DWORD, Dword(1));
    SetA(key, "v2", os::REG_SZ, "two");
  }
  // Handles are closed before the delete, so the tree is removed with no handle of this test still
  // open on it.
  CloseKeys();

  // A nonzero starting error shows that a full delete resets the last error to ERROR_SUCCESS.
  os::SetLastError(123);
  EXPECT_TRUE(DeleteRegKeyTree(os::HKEY_CURRENT_USER, "Software\\Tree\\A"));
  EXPECT_EQ(os::GetLastError(), os::ERROR_SUCCESS);
  EXPECT_FALSE(RegKeyExists(os::HKEY_CURRENT_USER, "Software\\Tree\\A"));
  EXPECT_TRUE(RegKeyExists(os::HKEY_CURRENT_USER, "Software\\Tree\\Sibling"));
  const HKEY tree = Key("Software\\Tree");
  EXPECT_EQ(ListSubkeys(tree, "*"), (std::vector<std::string>{"Sibling"}));
}

// A denied subkey makes the delete fail with ERROR_ACCESS_DENIED, both when it is the target and
// when it lies below the target.
TEST_F(RegistryTextsTest, DeleteTreeStopsAtDeniedSubkey) {
  const HKEY top = Key("Software\\Guarded");
  SetA(top, "v", os::REG_SZ, "x");
  Key("Software\\Guarded\\Denied\\Inner");
  Key("Software\\Guarded\\Open\\Inner");
  CloseKeys();
  os::SetRegistryKeyDenied(os::HKEY_CURRENT_USER, u"Software\\Guarded\\Denied", true);

  os::SetLastError(0);
  EXPECT_FALSE(DeleteRegKeyTree(os::HKEY_CURRENT_USER, "Software\\Guarded\\Denied"));
  EXPECT_EQ(os::GetLastError(), os::ERROR_ACCESS_DENIED);
  os::SetLastError(0);
  EXPECT_FALSE(DeleteRegKeyTree(os::HKEY_CURRENT_USER, "Software\\Guarded"));
  EXPECT_EQ(os::GetLastError(), os::ERROR_ACCESS_DENIED);
  // Everything else below it went.
  const HKEY guarded = Key("Software\\Guarded");
  // Only the denied branch is left; the open sibling and the parent's value "v" were removed
  // before the delete returned false.
  EXPECT_EQ(ListSubkeys(guarded, "*"), (std::vector<std::string>{"Denied"}));
  EXPECT_EQ(GetRegValueType(guarded, "v"), 0u);
}

// Narrow readers. REG_MULTI_SZ turns every zero, the final one included, into "\r". DWORDs print
// as signed decimal, so 0x80000000 is -2147483648. A DWORD shorter than 4 bytes fails. Binary data
// turns zeros into spaces, but in raw mode stops at the first zero. A QWORD succeeds with empty
// text.
TEST_F(RegistryTextsTest, ValueTextByType) {
  const HKEY key = Key("Software\\Reader");
  const std::string longText(300, 'L');
  const struct {
    std::string_view name;
    std::uint32_t type;
    std::string data;
    bool raw;
    bool ok;
    std::string text;
  } cases[] = {
      {"sz", os::REG_SZ, "hello", false, true, "hello"},
      {"szcut", os::REG_SZ, std::string("ab\0cd", 5), false, true, "ab"},
      {"multi", os::REG_MULTI_SZ, std::string("a\0bc\0\0", 6), false, true, "a\rbc\r\r"},
      {"minus", os::REG_DWORD, Dword(0xFFFFFFFFu), false, true, "-1"},
      {"dw", os::REG_DWORD, Dword(255), false, true, "255"},
      {"lowest", os::REG_DWORD, Dword(0x80000000u), false, true, "-2147483648"},
      {"short", os::REG_DWORD, "\x01\x02\x03", false, false, ""},
      {"bin", os::REG_BINARY, std::string("ab\0c\0", 5), false, true, "ab c "},
      {"binraw", os::REG_BINARY, std::string("ab\0c\0", 5), true, true, "ab"},
      {"qword", os::REG_QWORD, std::string(8, '\x01'), false, true, ""},
      {"long", os::REG_SZ, longText, false, true, longText},
      {"longbin", os::REG_BINARY, longText, false, true, longText},
  };
  for (const auto& c : cases) SetA(key, c.name, c.type, c.data);
  for (const auto& c : cases) {
    // "stale" is preset so each case proves the reader overwrites the output, including on
    // failure.
    std::string text = "stale";
    EXPECT_EQ(ReadRegValueText(key, c.name, c.raw, text), c.ok) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
  }
  std::string text = "stale";
  EXPECT_FALSE(ReadRegValueText(key, "missing", false, text));
  EXPECT_EQ(text, "");
}

// %SystemRoot% is taken from the HKLM CurrentVersion value set here; %Undefined% has no value, so
// it stays as written. The narrow and wide readers must agree.
TEST_F(RegistryTextsTest, ExpandableValuesAreExpanded) {
  SetA(Key("Software\\Microsoft\\Windows NT\\CurrentVersion", os::HKEY_LOCAL_MACHINE), "SystemRoot",
       os::REG_SZ, "D:\\WINNT");
  const HKEY key = Key("Software\\Reader");
  SetA(key, "path", os::REG_EXPAND_SZ, "%SystemRoot%\\system32;%Undefined%");
  std::string text;
  EXPECT_TRUE(ReadRegValueText(key, "path", false, text));
  EXPECT_EQ(text, "D:\\WINNT\\system32;%Undefined%");
  std::u16string wide;
  EXPECT_TRUE(ReadRegValueTextW(key, u"path", false, wide));
  EXPECT_EQ(wide, u"D:\\WINNT\\system32;%Undefined%");
}

// Wide readers work on UTF-16LE units. An odd trailing byte is dropped, so "a\0b\0c" reads "ab"
// and binary "x\0y\0z" reads "xy" with no zero unit to turn into a space. The 300 é characters
// take 600 bytes.
TEST_F(RegistryTextsTest, WideValueTextByType) {
  const HKEY key = Key("Software\\WideReader");
  const std::u16string longText(300, u'\u00e9');  // 600 bytes
  const struct {
    std::u16string_view name;
    std::uint32_t type;
    std::string bytes;
    bool raw;
    bool ok;
    std::u16string text;
  } cases[] = {
      {u"sz", os::REG_SZ, Utf16Bytes(std::u16string(u"h\u00e9llo\u0416\0", 7)), false, true,
       u"h\u00e9llo\u0416"},
      {u"odd", os::REG_SZ, std::string("a\0b\0c", 5), false, true, u"ab"},
      {u"multi", os::REG_MULTI_SZ, Utf16Bytes(std::u16string(u"a\0b\0\0", 5)), false, true,
       u"a\rb\r\r"},
      {u"minus", os::REG_DWORD, Dword(0xFFFFFFFEu), false, true, u"-2"},
      {u"short", os::REG_DWORD, "\x01\x02", false, false, u""},
      {u"bin", os::REG_BINARY, Utf16Bytes(std::u16string(u"x\0y", 3)), false, true, u"x y"},
      {u"binraw", os::REG_BINARY, Utf16Bytes(std::u16string(u"x\0y", 3)), true, true, u"x"},
      {u"binodd", os::REG_BINARY, std::string("x\0y\0z", 5), false, true, u"xy"},
      {u"long", os::REG_SZ, Utf16Bytes(longText), false, true, longText},
  };
  // SetW stores the bytes unchanged, so each case controls exact sizes, odd ones included.
  for (const auto& c : cases) SetW(key, c.name, c.type, c.bytes);
  for (const auto& c : cases) {
    std::u16string text = u"stale";
    EXPECT_EQ(ReadRegValueTextW(key, c.name, c.raw, text), c.ok);
    EXPECT_EQ(text, c.text);
  }
  std::u16string text = u"stale";
  EXPECT_FALSE(ReadRegValueTextW(key, u"missing", false, text));
  EXPECT_EQ(text, u"");
}

// Only a REG_DWORD of exactly 4 bytes is read. A string, a 2- or 8-byte DWORD, binary data or a
// missing value all fail and set the number to 0.
TEST_F(RegistryTextsTest, DwordOnlyFromDwordValues) {
  const HKEY key = Key("Software\\Dwords");
  SetA(key, "dw", os::REG_DWORD, Dword(0x89ABCDEFu));
  SetA(key, "text", os::REG_SZ, "5");
  SetA(key, "short", os::REG_DWORD, "\x05\x00"sv);
  SetA(key, "long", os::REG_DWORD, std::string(8, '\x05'));
  SetA(key, "bin", os::REG_BINARY, Dword(7));
  std::uint32_t number = 1;
  EXPECT_TRUE(ReadRegDword(key, "dw", number));
  EXPECT_EQ(number, 0x89ABCDEFu);
  for (const std::string_view name : {"text", "short", "long", "bin", "missing"}) {
    number = 1;
    EXPECT_FALSE(ReadRegDword(key, name, number)) << name;
    EXPECT_EQ(number, 0u) << name;
  }
}

// Listings are sorted without regard to case (Alpha, alpine, Beta), and masks use "*" and "?"
// matched without regard to case. A mask that matches nothing on a key that has names gives an
// empty list. Under "*" the unnamed value is listed as "" and sorts first.
TEST_F(RegistryTextsTest, ListingsFollowTheMask) {
  const HKEY key = Key("Software\\Lists");
  for (const std::string_view name : {"Run1", "Other", "Run2", ""}) {
    SetA(key, name, os::REG_SZ, "x");
  }
  for (const std::string_view name : {"Beta", "alpine", "Alpha"}) {
    Key(std::string("Software\\Lists\\") + std::string(name));
  }
  using Names = std::vector<std::string>;
  EXPECT_EQ(ListSubkeys(key, "*"), (Names{"Alpha", "alpine", "Beta"}));
  EXPECT_EQ(ListSubkeys(key, "al*"), (Names{"Alpha", "alpine"}));
  EXPECT_EQ(ListSubkeys(key, "Gamma"), Names{});
  EXPECT_EQ(ListValueNames(key, "*"), (Names{"", "Other", "Run1", "Run2"}));
  EXPECT_EQ(ListValueNames(key, "run?"), (Names{"Run1", "Run2"}));
  const auto wide = ListValueNamesW(key, u"R*");
  ASSERT_TRUE(wide.has_value());
  ASSERT_EQ(wide->Count(), 2);
  EXPECT_EQ(wide->Get(0), u"Run1");
  EXPECT_EQ(wide->Get(1), u"Run2");

  // No list at all for a key without names.
  const HKEY empty = Key("Software\\Lists\\Beta");
  // A key with no subkeys or no values gives nullopt, not an empty list.
  EXPECT_EQ(ListSubkeys(empty, "*"), std::nullopt);
  EXPECT_EQ(ListValueNames(empty, "*"), std::nullopt);
  EXPECT_EQ(ListValueNamesW(empty, u"*"), std::nullopt);
  // Nor when the only value is the unnamed one.
  const HKEY defaultOnly = Key("Software\\Lists\\Alpha");
  SetA(defaultOnly, "", os::REG_SZ, "x");
  // A key whose only value is the unnamed one also gives nullopt, although "*" lists "" when other
  // names exist; an invalid handle gives nullopt too.
  EXPECT_EQ(ListValueNames(defaultOnly, "*"), std::nullopt);
  EXPECT_EQ(ListSubkeys(0x12345678u, "*"), std::nullopt);
}

// GetRegValueType returns 0 for a missing value. RegKeyExists matches paths without regard to
// case, reports a denied key as absent, and looks only under the root it is given.
TEST_F(RegistryTextsTest, TypesAndExistence) {
  const HKEY key = Key("Software\\Types");
  SetA(key, "ex", os::REG_EXPAND_SZ, "%x%");
  SetA(key, "bin", os::REG_BINARY, "\x01");
  EXPECT_EQ(GetRegValueType(key, "ex"), os::REG_EXPAND_SZ);
  EXPECT_EQ(GetRegValueType(key, "bin"), os::REG_BINARY);
  EXPECT_EQ(GetRegValueType(key, "missing"), 0u);

  Key("Software\\Types\\Denied");
  os::SetRegistryKeyDenied(os::HKEY_CURRENT_USER, u"Software\\Types\\Denied", true);
  EXPECT_TRUE(RegKeyExists(os::HKEY_CURRENT_USER, "Software\\Types"));
  EXPECT_TRUE(RegKeyExists(os::HKEY_CURRENT_USER, "software\\TYPES"));
  EXPECT_FALSE(RegKeyExists(os::HKEY_CURRENT_USER, "Software\\Types\\Missing"));
  EXPECT_FALSE(RegKeyExists(os::HKEY_CURRENT_USER, "Software\\Types\\Denied"));
  EXPECT_FALSE(RegKeyExists(os::HKEY_LOCAL_MACHINE, "Software\\Types"));
}

}  // namespace
}  // namespace qm::platform
