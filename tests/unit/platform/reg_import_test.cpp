/*
 * Tests for turning registry text into operations and for applying those operations to the
 * registry. ParseRegText yields a RegImportScript with Ok and Error, a list of Ops, and a list of
 * Problems for lines it reports and skips. Each op carries its source line, root, key path, value
 * name, type and data. The RegImportApply fixture runs ImportRegText and ImportRegFile against a
 * registry that is reset around each test, then reads values back and compares them with bytes
 * built by the helpers here.
 */
#include "platform/reg_import.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/code_page.h"
#include "platform/os/registry.h"
#include "platform/os/registry_seams.h"
#include "platform/os/system_error_text.h"
#include "platform/os/win32_errors.h"
#include "platform/reg_import_parser.h"
#include "platform/reg_text_writer.h"
#include "support/temp_folder.h"
#include "unit/platform/machine_root_fixture.h"

namespace qm::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes plain ints so that byte lists read as {0xff, 0, 0, 0}; each value is narrowed by
// static_cast, so only its low 8 bits are kept.
Bytes MakeBytes(std::initializer_list<int> values) {
  Bytes bytes;
  for (const int v : values) bytes.push_back(static_cast<std::uint8_t>(v));
  return bytes;
}

// UTF-16LE bytes of a text, with a terminating zero when asked.
Bytes WideBytes(std::u16string_view text, bool terminated) {
  Bytes bytes;
  // Low byte first, then high byte, for each code unit: u"A" with a terminator gives 41 00 00 00,
  // and u"" with a terminator gives just 00 00.
  for (const char16_t c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  if (terminated) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

// A whole file: byte-order mark FF FE, then the text as UTF-16LE.
std::string Utf16File(std::u16string_view text) {
  std::string file = "\xFF\xFE";
  // The init-statement keeps the byte vector alive for the whole loop; u"Hi" yields FF FE 48 00 69
  // 00.
  for (const Bytes b = WideBytes(text, false); const std::uint8_t c : b) {
    file += static_cast<char>(c);
  }
  return file;
}

// One "line N: reason" row per problem, used only in failure messages; no problems give an empty
// string.
std::string Describe(const std::vector<RegImportProblem>& problems) {
  std::string text;
  for (const RegImportProblem& p : problems) {
    text += "line " + std::to_string(p.Line) + ": " + p.Reason + "\n";
  }
  return text;
}

// True when the script holds exactly one problem, on `line`, whose reason
// mentions `reasonPart`.
::testing::AssertionResult HasOneProblem(const RegImportScript& script, std::size_t line,
                                         const std::string& reasonPart) {
  // The size check comes first, so Problems[0] is read only when exactly one problem exists.
  if (script.Problems.size() != 1 || script.Problems[0].Line != line ||
      script.Problems[0].Reason.find(reasonPart) == std::string::npos) {
    return ::testing::AssertionFailure()
           << "expected one problem on line " << line << " about \"" << reasonPart << "\", got:\n"
           << Describe(script.Problems);
  }
  return ::testing::AssertionSuccess();
}

// --- value lines ---------------------------------------------------------

struct ValueCase {
  // The expected fields follow; type and data are compared only for SetValue, so delete cases
  // leave them 0 and empty.
  std::string line;  // below a key line, in a REGEDIT4 or version 5 file
  RegImportAction action;
  std::u16string name;
  std::uint32_t type;
  Bytes data;
};

void CheckValueCases(std::string_view header, const std::vector<ValueCase>& cases) {
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.line);
    // Line numbers: header 1, blank 2, key 3, value 4.
    const RegImportScript script = ParseRegText(
        std::string(header) + "\r\n\r\n[HKEY_CURRENT_USER\\Software\\T]\r\n" + c.line + "\r\n");
    ASSERT_TRUE(script.Ok) << script.Error;
    EXPECT_TRUE(script.Problems.empty()) << Describe(script.Problems);
    ASSERT_EQ(script.Ops.size(), 2u);
    const RegImportOp& op = script.Ops[1];
    EXPECT_EQ(op.Action, c.action);
    EXPECT_EQ(op.Line, 4u);
    EXPECT_EQ(op.Root, os::HKEY_CURRENT_USER);
    EXPECT_EQ(op.KeyPath, u"Software\\T");
    EXPECT_EQ(op.ValueName, c.name);
    // Delete ops carry no data worth checking, so only the action, line and names are compared for
    // them.
    if (c.action == RegImportAction::SetValue) {
      EXPECT_EQ(op.Type, c.type);
      EXPECT_EQ(op.Data, c.data);
    }
  }
}

// Short names keep the case tables on one line each.
constexpr auto kSet = RegImportAction::SetValue;
constexpr auto kDelete = RegImportAction::DeleteValue;

TEST(RegImportParser, ValueFormsOfBothVersions) {
  // One table serves both headers, so every form here must parse the same in REGEDIT4 and version
  // 5. A dword may have fewer than 8 digits ("1" gives 01 00 00 00), hex bytes may have blanks
  // around them, hex() takes a hexadecimal type number up to 8 digits, and "-" deletes a value; a
  // trailing comment after ";" is ignored even after a quoted ";".
  const std::vector<ValueCase> common = {
      {"\"a\"=\"text\"", kSet, u"a", os::REG_SZ, WideBytes(u"text", true)},
      {"@=\"x\"", kSet, u"", os::REG_SZ, WideBytes(u"x", true)},
      {"\"e\"=\"\"", kSet, u"e", os::REG_SZ, WideBytes(u"", true)},
      // \\ and \" are escapes; a backslash before anything else stands for itself.
      {R"("q\"\\n"="C:\\dir\n\t")", kSet, u"q\"\\n", os::REG_SZ, WideBytes(u"C:\\dir\\n\\t", true)},
      {R"("a=b" = "x;y" ; comment)", kSet, u"a=b", os::REG_SZ, WideBytes(u"x;y", true)},
      {"\"d\"=dword:000000ff", kSet, u"d", os::REG_DWORD, MakeBytes({0xff, 0, 0, 0})},
      {"\"d\"=dword:1", kSet, u"d", os::REG_DWORD, MakeBytes({1, 0, 0, 0})},
      {"\"d\"=DWORD:12345678 ; note", kSet, u"d", os::REG_DWORD,
       MakeBytes({0x78, 0x56, 0x34, 0x12})},
      {"\"b\"=hex:01,ab,FF", kSet, u"b", os::REG_BINARY, MakeBytes({0x01, 0xab, 0xff})},
      {"\"b\"=hex:", kSet, u"b", os::REG_BINARY, {}},
      {"\"b\" = hex: 1 , 2 ,\t3 ; 44", kSet, u"b", os::REG_BINARY, MakeBytes({1, 2, 3})},
      {"\"n\"=hex(0):", kSet, u"n", os::REG_NONE, {}},
      {"\"q\"=hex(b):01,00,00,00,00,00,00,80", kSet, u"q", os::REG_QWORD,
       MakeBytes({1, 0, 0, 0, 0, 0, 0, 0x80})},
      {"\"t\"=hex(ffff0007):aa", kSet, u"t", 0xffff0007u, MakeBytes({0xaa})},
      {"\"t\"=hex(10):aa", kSet, u"t", 0x10u, MakeBytes({0xaa})},
      {"\"x\"=-", kDelete, u"x", 0, {}},
      {"@ = - ; gone", kDelete, u"", 0, {}},
  };
  CheckValueCases("REGEDIT4", common);
  CheckValueCases("Windows Registry Editor Version 5.00", common);
}

// hex(1), hex(2) and hex(7) data depend on the header. In REGEDIT4 each byte is read as
// Windows-1252 and widened to one UTF-16LE unit: 25,41,25,00 becomes "%A%" plus its terminator,
// and hex(1):41 becomes 41 00 with no terminator added. hex(3) stays binary. In version 5 the
// bytes are stored unchanged, even when they are not well-formed UTF-16.
TEST(RegImportParser, StringTypedHexDataDependsOnTheVersion) {
  // REGEDIT4: Windows-1252 bytes, stored in UTF-16LE as the 8-bit call would.
  CheckValueCases(
      "REGEDIT4",
      {
          {"\"e\"=hex(2):25,41,25,00", kSet, u"e", os::REG_EXPAND_SZ, WideBytes(u"%A%", true)},
          {"\"m\"=hex(7):e9,00,80,00,00", kSet, u"m", os::REG_MULTI_SZ,
           WideBytes(std::u16string_view(u"\u00e9\0\u20ac\0", 4), true)},
          {"\"s\"=hex(1):41", kSet, u"s", os::REG_SZ, WideBytes(u"A", false)},
          {"\"k\"=hex(3):e9", kSet, u"k", os::REG_BINARY, MakeBytes({0xe9})},
      });
  // Version 5: already UTF-16LE, taken as it is.
  CheckValueCases("Windows Registry Editor Version 5.00",
                  {
                      {"\"e\"=hex(2):25,00,41,00,25,00,00,00", kSet, u"e", os::REG_EXPAND_SZ,
                       WideBytes(u"%A%", true)},
                      {"\"m\"=hex(7):e9,00,00,00,00,00", kSet, u"m", os::REG_MULTI_SZ,
                       MakeBytes({0xe9, 0, 0, 0, 0, 0})},
                      {"\"s\"=hex(1):41", kSet, u"s", os::REG_SZ, MakeBytes({0x41})},
                  });
}

// --- encodings ------------------------------------------------------------

// The three lines after the header: a key and a string value with accents
// (the string ends in `lastChar`), then a multi-string.
void CheckAccentedScript(const RegImportScript& script, std::u16string_view lastChar) {
  ASSERT_TRUE(script.Ok) << script.Error;
  EXPECT_TRUE(script.Problems.empty()) << Describe(script.Problems);
  // Three ops: the CreateKey for the key line, the string value, then the multi-string.
  ASSERT_EQ(script.Ops.size(), 3u);
  EXPECT_EQ(script.Ops[0].Action, RegImportAction::CreateKey);
  EXPECT_EQ(script.Ops[0].Root, os::HKEY_LOCAL_MACHINE);
  EXPECT_EQ(script.Ops[0].KeyPath, u"Software\\Caf\u00e9");
  EXPECT_EQ(script.Ops[1].KeyPath, u"Software\\Caf\u00e9");
  EXPECT_EQ(script.Ops[1].ValueName, u"n\u00e9");
  EXPECT_EQ(script.Ops[1].Data,
            WideBytes(std::u16string(u"d\u00e9j\u00e0") + std::u16string(lastChar), true));
  EXPECT_EQ(script.Ops[1].Line, 4u);
  EXPECT_EQ(script.Ops[2].Line, 5u);
}

TEST(RegImportParser, Regedit4IsWindows1252) {
  // The REGEDIT4 bytes are read as Windows-1252, and the expected text shows byte 80 in the string
  // ending as U+20AC.
  const RegImportScript script = ParseRegText(
      "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Caf\xe9]\r\n\"n\xe9\"=\"d\xe9j\xe0\x80\"\r\n"
      "\"m\"=hex(7):80,00,00\r\n");
  CheckAccentedScript(script, u"\u20ac");
  // hex(7):80,00,00 widens to three units, U+20AC, 0 and 0, which is 6 bytes: AC 20 00 00 00 00.
  EXPECT_EQ(script.Ops[2].Data, WideBytes(std::u16string_view(u"\u20ac\0", 2), true));
}

TEST(RegImportParser, Version5InUtf16WithByteOrderMark) {
  const std::u16string text =
      u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Caf\u00e9]\r\n"
      u"\"n\u00e9\"=\"d\u00e9j\u00e0\u0416\"\r\n"
      u"\"m\"=hex(7):16,04,00,00,00,00\r\n";
  // FF FE marks UTF-16LE; the names and strings are decoded from it.
  const RegImportScript script = ParseRegText(Utf16File(text));
  CheckAccentedScript(script, u"\u0416");
  EXPECT_EQ(script.Ops[2].Type, os::REG_MULTI_SZ);
  // Version 5 keeps multi-string hex data byte for byte.
  EXPECT_EQ(script.Ops[2].Data, MakeBytes({0x16, 0x04, 0, 0, 0, 0}));
}

TEST(RegImportParser, Version5InUtf8WithAndWithoutByteOrderMark) {
  // LF-only line endings and UTF-8 text; the same ops must come out with and without the EF BB BF
  // mark.
  const std::string text =
      "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Caf\xc3\xa9]\n"
      "\"n\xc3\xa9\"=\"d\xc3\xa9j\xc3\xa0\xd0\x96\"\n"
      "\"m\"=hex(7):16,04,00,00,00,00\n";
  for (const std::string& file : {text, "\xEF\xBB\xBF" + text}) {
    // The first three bytes tell the run with the mark from the run without it.
    SCOPED_TRACE(file.substr(0, 3));
    CheckAccentedScript(ParseRegText(file), u"\u0416");
  }
}

TEST(RegImportParser, TextThatIsNotRegistryTextIsRefused) {
  const std::string kError =
      "not a registry file (first line is neither REGEDIT4 nor Windows Registry Editor Version "
      "5.00)";
  // Each case must fail with the same message and give no ops: empty text, blanks only, a wrong or
  // lowercase header, a comment or key line before the header, "5.0" for "5.00", another format, a
  // UTF-16 file whose first line is not a header, and a big-endian byte-order mark.
  const std::string cases[] = {
      "",
      "\r\n  \r\n",
      "REGEDIT5\r\n[HKEY_CURRENT_USER\\x]\r\n",
      "regedit4\r\n",
      "; comment\r\nREGEDIT4\r\n",
      "[HKEY_CURRENT_USER\\x]\r\nREGEDIT4\r\n",
      "Windows Registry Editor Version 5.0\r\n",
      "WINE REGISTRY Version 2\n",
      Utf16File(u"Hello\r\n"),
      "\xFE\xFFREGEDIT4\r\n",  // byte-order mark of big-endian UTF-16
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    const RegImportScript script = ParseRegText(text);
    EXPECT_FALSE(script.Ok);
    EXPECT_EQ(script.Error, kError);
    EXPECT_TRUE(script.Ops.empty());
  }
}

// Blank lines before the header are skipped, and blanks around the header text are allowed. Line
// numbers still count the skipped lines: two blank lines put the header on 3 and the key on 4. The
// second case also shows that a last line without a line break still yields its op.
TEST(RegImportParser, HeaderMayFollowBlankLinesAndCarryBlanks) {
  const struct {
    std::string text;
    std::size_t keyLine;
  } cases[] = {
      {"\r\n\r\n  REGEDIT4  \r\n[HKCU\\x]\r\n", 4},
      {"\nWindows Registry Editor Version 5.00\t\n[HKCU\\x]", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const RegImportScript script = ParseRegText(c.text);
    ASSERT_TRUE(script.Ok);
    ASSERT_EQ(script.Ops.size(), 1u);
    EXPECT_EQ(script.Ops[0].KeyPath, u"x");
    EXPECT_EQ(script.Ops[0].Line, c.keyLine);
  }
}

TEST(RegImportParser, TextAboveTheSizeBoundIsRefused) {
  std::string text = "REGEDIT4\r\n";
  // The padding is ';', so everything after the header is one comment line and only the length can
  // make the parse fail.
  text.resize(kMaxRegTextSize + 1, ';');
  const RegImportScript script = ParseRegText(text);
  EXPECT_FALSE(script.Ok);
  EXPECT_FALSE(script.Error.empty());

  // Exactly kMaxRegTextSize bytes must still be accepted.
  text.resize(kMaxRegTextSize);
  EXPECT_TRUE(ParseRegText(text).Ok);
}

// --- key lines --------------------------------------------------------------

TEST(RegImportParser, KeyLines) {
  struct Case {
    std::string line;
    RegImportAction action;
    os::HKEY root;
    std::u16string path;
  };
  constexpr auto kCreate = RegImportAction::CreateKey;
  constexpr auto kRemove = RegImportAction::DeleteKey;
  // Roots may be written in full or short form, in any case. A trailing backslash is dropped, a
  // bare root gives an empty path, leading blanks and text after the closing ']' are ignored, and
  // a leading '-' gives DeleteKey.
  const Case cases[] = {
      {"[HKEY_LOCAL_MACHINE\\Software\\A]", kCreate, os::HKEY_LOCAL_MACHINE, u"Software\\A"},
      {"[hklm\\Software\\A\\]", kCreate, os::HKEY_LOCAL_MACHINE, u"Software\\A"},
      {"[HKEY_LOCAL_MACHINE]", kCreate, os::HKEY_LOCAL_MACHINE, u""},
      {"  [HKCU\\x] trailing text", kCreate, os::HKEY_CURRENT_USER, u"x"},
      {"[hkey_current_user\\a b\\c]", kCreate, os::HKEY_CURRENT_USER, u"a b\\c"},
      {"[HKEY_CLASSES_ROOT\\.txt]", kCreate, os::HKEY_CLASSES_ROOT, u".txt"},
      {"[HKCR\\.txt]", kCreate, os::HKEY_CLASSES_ROOT, u".txt"},
      {"[HKEY_USERS\\.DEFAULT\\x]", kCreate, os::HKEY_USERS, u".DEFAULT\\x"},
      {"[HKU\\.DEFAULT]", kCreate, os::HKEY_USERS, u".DEFAULT"},
      {"[HKEY_CURRENT_CONFIG\\x]", kCreate, os::HKEY_CURRENT_CONFIG, u"x"},
      {"[HkCc\\x]", kCreate, os::HKEY_CURRENT_CONFIG, u"x"},
      {"[HKEY_DYN_DATA\\x]", kCreate, os::HKEY_DYN_DATA, u"x"},
      {"[HKEY_PERFORMANCE_DATA\\x]", kCreate, os::HKEY_PERFORMANCE_DATA, u"x"},
      // The path is taken as written: no escapes, and the last "]" closes it.
      {"[HKLM\\a\\n]b]", kCreate, os::HKEY_LOCAL_MACHINE, u"a\\n]b"},
      {"[HKLM\\a\"b\"]", kCreate, os::HKEY_LOCAL_MACHINE, u"a\"b\""},
      {"[-HKEY_CURRENT_USER\\Software\\Gone]", kRemove, os::HKEY_CURRENT_USER, u"Software\\Gone"},
      {"[-hkcu\\Gone\\]", kRemove, os::HKEY_CURRENT_USER, u"Gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const RegImportScript script = ParseRegText("REGEDIT4\r\n" + c.line + "\r\n");
    ASSERT_TRUE(script.Ok);
    EXPECT_TRUE(script.Problems.empty()) << Describe(script.Problems);
    ASSERT_EQ(script.Ops.size(), 1u);
    EXPECT_EQ(script.Ops[0].Action, c.action);
    EXPECT_EQ(script.Ops[0].Root, c.root);
    EXPECT_EQ(script.Ops[0].KeyPath, c.path);
    EXPECT_EQ(script.Ops[0].Line, 2u);
  }
}

// A key line the parser cannot use gives one problem on its own line. Every value below it,
// including a continued hex value, is dropped with no further problems until the next good key
// line. Deleting a bare root is refused too.
TEST(RegImportParser, FaultyKeyLineSkipsItsValuesQuietly) {
  struct Case {
    std::string line;
    std::string reasonPart;
  };
  const Case cases[] = {
      {"[HKEY_NOWHERE\\Software\\x]", "HKEY_NOWHERE"},
      {"[HKLMX\\x]", "HKLMX"},
      {"[]", "unknown root"},
      {"[\\Software]", "unknown root"},
      {"[HKEY_LOCAL_MACHINE\\x", "]"},
      {"[-HKEY_LOCAL_MACHINE]", "root"},
      {"[-HKCU\\]", "root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Lines: 1 header, 2 blank, 3 Before, 4 the case, 5 skipped, 6 and 7 the continued hex value,
    // 8 After, 9 kept. The only ops left are Before, After and kept.
    const RegImportScript script = ParseRegText("REGEDIT4\r\n\r\n[HKCU\\Before]\r\n" + c.line +
                                                "\r\n\"skipped\"=\"1\"\r\n\"bin\"=hex:01,\\\r\n  "
                                                "02\r\n[HKCU\\After]\r\n\"kept\"=\"2\"\r\n");
    ASSERT_TRUE(script.Ok);
    EXPECT_TRUE(HasOneProblem(script, 4, c.reasonPart));
    ASSERT_EQ(script.Ops.size(), 3u);
    EXPECT_EQ(script.Ops[0].KeyPath, u"Before");
    EXPECT_EQ(script.Ops[1].KeyPath, u"After");
    EXPECT_EQ(script.Ops[2].ValueName, u"kept");
    EXPECT_EQ(script.Ops[2].KeyPath, u"After");
    EXPECT_EQ(script.Ops[2].Line, 9u);
  }
}

// Both values without a writable key are reported. The DeleteKey op is still emitted, and the
// later key and its value parse normally.
TEST(RegImportParser, ValuesOutsideAWritableKeyAreProblems) {
  const RegImportScript script = ParseRegText(
      "REGEDIT4\n"
      "\"early\"=\"1\"\n"     // 2: before any key line
      "[-HKCU\\Gone]\n"       // 3
      "\"orphan\"=dword:1\n"  // 4: under a deleted key
      "[HKCU\\Here]\n"        // 5
      "\"ok\"=\"2\"\n");      // 6
  ASSERT_TRUE(script.Ok);
  ASSERT_EQ(script.Problems.size(), 2u) << Describe(script.Problems);
  EXPECT_EQ(script.Problems[0].Line, 2u);
  EXPECT_EQ(script.Problems[1].Line, 4u);
  ASSERT_EQ(script.Ops.size(), 3u);
  EXPECT_EQ(script.Ops[0].Action, RegImportAction::DeleteKey);
  EXPECT_EQ(script.Ops[1].Action, RegImportAction::CreateKey);
  EXPECT_EQ(script.Ops[2].ValueName, u"ok");
}

// --- continuation lines and comments ----------------------------------------

TEST(RegImportParser, HexDataContinuesOverLines) {
  // Continuation rules shown here: a trailing backslash may be followed by blanks, a blank line or
  // a statement line ends the data, LF-only endings work, data may start right after the colon,
  // and a dangling backslash at a statement or at the end keeps the bytes read so far without a
  // problem. Each op carries the line on which its statement starts.
  const RegImportScript script = ParseRegText(
      "REGEDIT4\r\n"
      "[HKCU\\x]\r\n"
      "\"b\"=hex:01,02,\\\r\n"  // 3
      "  03,04,\\  \r\n"        // backslash followed by blanks
      "\t05 ,\\\r\n"
      "\r\n"                     // 6: blank line ends the data
      "\"c\"=hex(7):41,00,\\\n"  // 7: LF only
      "  00\n"
      "; comment\n"
      "\"d\"=hex:\\\n"  // 10: continuation right after the colon
      "   ff\n"
      "\"e\"=hex:0a,\\\n"    // 12: dangling: the next line is a statement
      "\"f\"=dword:2\n"      // 13
      "\"g\"=hex:01,\\\n");  // 14: dangling at the end of the text
  ASSERT_TRUE(script.Ok);
  EXPECT_TRUE(script.Problems.empty()) << Describe(script.Problems);
  // One CreateKey plus six values, so the values are compared at Ops[i + 1].
  ASSERT_EQ(script.Ops.size(), 7u);
  const struct {
    std::u16string name;
    std::size_t line;
    Bytes data;
  } expected[] = {
      {u"b", 3, MakeBytes({1, 2, 3, 4, 5})},
      {u"c", 7, WideBytes(std::u16string_view(u"A\0", 2), true)},
      {u"d", 10, MakeBytes({0xff})},
      {u"e", 12, MakeBytes({0x0a})},
      {u"f", 13, MakeBytes({2, 0, 0, 0})},
      {u"g", 14, MakeBytes({1})},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(script.Ops[i + 1].ValueName, expected[i].name);
    EXPECT_EQ(script.Ops[i + 1].Line, expected[i].line);
    EXPECT_EQ(script.Ops[i + 1].Data, expected[i].data);
  }
}

TEST(RegImportParser, LongContinuationIsReadInOnePass) {
  // 200,000 continuation lines: a parser that rescans or copies the gathered
  // data per line would not finish in reasonable time under the sanitizers.
  std::string text = "REGEDIT4\n[HKCU\\x]\n\"big\"=hex:\\\n";
  // Each continuation line adds two bytes and the final "00" one more, so the value holds 2 *
  // kLines + 1 bytes, and its last a5 sits at index 2 * kLines - 1.
  constexpr std::size_t kLines = 200000;
  for (std::size_t i = 0; i < kLines; ++i) text += "  5a,a5,\\\n";
  text += "  00\n\"after\"=\"\"\n";
  const RegImportScript script = ParseRegText(text);
  ASSERT_TRUE(script.Ok);
  EXPECT_TRUE(script.Problems.empty()) << Describe(script.Problems);
  ASSERT_EQ(script.Ops.size(), 3u);
  ASSERT_EQ(script.Ops[1].Data.size(), 2 * kLines + 1);
  EXPECT_EQ(script.Ops[1].Data[2 * kLines - 1], 0xa5);
  // Header 1, key 2, "big" 3, continuations 4 to kLines + 3, "00" on kLines + 4, so "after" is on
  // kLines + 5.
  EXPECT_EQ(script.Ops[2].Line, kLines + 5);
}

// --- malformed lines ------------------------------------------------------

TEST(RegImportParser, MalformedLinesAreReportedAndSkipped) {
  struct Case {
    std::string line;
    std::string reasonPart;
  };
  const Case cases[] = {
      {"\"abc", "quote"},
      {"\"a\"=\"text", "quote"},
      {"\"a\"=\"C:\\\"", "quote"},  // \" is an escaped quote
      {"\"a\"", "="},
      {"\"a\" \"x\"", "="},
      {"@", "="},
      {"@x=\"1\"", "="},
      {"\"a\"=", "unknown data"},
      {"\"a\"=word:1", "unknown data"},
      {"\"a\"=hexa:01", "unknown data"},
      {"\"a\"=hex(2)01", "unknown data"},
      {"\"a\"=str(2):\"x\"", "str"},
      {"\"a\"=str:\"x\"", "str"},
      {"\"a\"=dword:", "dword"},
      {"\"a\"=dword:123456789", "8"},
      {"\"a\"=dword:12g", "dword"},
      {"\"a\"=dword:-1", "dword"},
      {"\"a\"=hex:0g", "hex digit"},
      {"\"a\"=hex:123", "two digits"},
      {"\"a\"=hex:01 02", "comma"},
      {"\"a\"=hex:01,,02", "empty"},
      {"\"a\"=hex:,01", "empty"},
      {"\"a\"=hex(zz):01", "type"},
      {"\"a\"=hex():01", "type"},
      {"\"a\"=hex(123456789):01", "type"},
      {"\"a\"=hex(2:01", "type"},
      {"\"a\"=\"x\" y", "after the data"},
      {"\"a\"=- y", "after the data"},
      {"garbage", "key or value"},
      {"REGEDIT4", "key or value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The lines around the bad one give ops for "before" on 3 and "after" on 5.
    const RegImportScript script = ParseRegText("REGEDIT4\r\n[HKCU\\x]\r\n\"before\"=\"1\"\r\n" +
                                                c.line + "\r\n\"after\"=dword:00000002\r\n");
    ASSERT_TRUE(script.Ok);
    EXPECT_TRUE(HasOneProblem(script, 4, c.reasonPart));
    ASSERT_EQ(script.Ops.size(), 3u);
    EXPECT_EQ(script.Ops[1].ValueName, u"before");
    EXPECT_EQ(script.Ops[2].ValueName, u"after");
    EXPECT_EQ(script.Ops[2].Line, 5u);
  }
}

TEST(RegImportParser, FaultyHexStatementTakesItsContinuationLinesAlong) {
  struct Case {
    std::string lines;  // three lines: a faulty statement continued twice
    std::string reasonPart;
  };
  const Case cases[] = {
      {"\"a\"=hex:0g,\\\n  01,\\\n  02", "hex digit"},
      {"\"a\"=hex:01,\\\n  zz,\\\n  02", "hex digit"},
      {"\"a\"=hex(q):01,\\\n  01,\\\n  02", "type"},
      {"\"a\"=hex:01\\\n  01,\\\n  02", "continuation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    const RegImportScript script =
        ParseRegText("REGEDIT4\n[HKCU\\x]\n" + c.lines + "\n\"after\"=\"\"\n");
    ASSERT_TRUE(script.Ok);
    EXPECT_TRUE(HasOneProblem(script, 3, c.reasonPart));
    ASSERT_EQ(script.Ops.size(), 2u);
    EXPECT_EQ(script.Ops[1].ValueName, u"after");
    EXPECT_EQ(script.Ops[1].Line, 6u);
  }
}

// --- applying to the registry ---------------------------------------------

struct StoredValue {
  // Type and bytes as read back from the registry; the defaulted == compares both.
  std::uint32_t type = 0;
  Bytes data;
  bool operator==(const StoredValue&) const = default;
};

// Every value of a tree, by key path below the tree's key and value name.
using TreeSnapshot = std::map<std::u16string, std::map<std::u16string, StoredValue>>;

// The registry is reset after the base SetUp and before the base TearDown, so every test starts
// empty and leaves nothing for the next.
class RegImportApply : public test::MachineRootFixture {
 protected:
  void SetUp() override {
    MachineRootFixture::SetUp();
    os::ResetRegistry();
  }
  void TearDown() override {
    os::ResetRegistry();
    MachineRootFixture::TearDown();
  }

  // Any failure to open counts as missing; the handle is closed only when the open succeeded.
  static bool KeyExists(os::HKEY root, std::u16string_view path) {
    os::HKEY key = 0;
    if (os::RegOpenKeyExW(root, path, os::KEY_READ, &key) != os::ERROR_SUCCESS) return false;
    os::RegCloseKey(key);
    return true;
  }

  static std::optional<StoredValue> ReadValue(os::HKEY root, std::u16string_view path,
                                              std::u16string_view name) {
    os::HKEY key = 0;
    if (os::RegOpenKeyExW(root, path, os::KEY_READ, &key) != os::ERROR_SUCCESS) return {};
    StoredValue value;
    std::uint32_t size = 0;
    std::uint32_t rc = os::RegQueryValueExW(key, name, &value.type, nullptr, &size);
    if (rc == os::ERROR_SUCCESS) {
      value.data.resize(size + 1);
      rc = os::RegQueryValueExW(key, name, &value.type, value.data.data(), &size);
      value.data.resize(size);
    }
    os::RegCloseKey(key);
    if (rc != os::ERROR_SUCCESS) return {};
    return value;
  }

  static void SetValue(os::HKEY root, std::u16string_view path, std::u16string_view name,
                       std::uint32_t type, const Bytes& data) {
    os::HKEY key = 0;
    ASSERT_EQ(os::RegCreateKeyExW(root, path, os::KEY_ALL_ACCESS, &key), os::ERROR_SUCCESS);
    EXPECT_EQ(
        os::RegSetValueExW(key, name, type, data.data(), static_cast<std::uint32_t>(data.size())),
        os::ERROR_SUCCESS);
    os::RegCloseKey(key);
  }

  static void Snapshot(os::HKEY root, const std::u16string& path, const std::u16string& relative,
                       TreeSnapshot& tree) {
    os::HKEY key = 0;
    ASSERT_EQ(os::RegOpenKeyExW(root, path, os::KEY_READ, &key), os::ERROR_SUCCESS);
    // Taking the entry before any value is read puts keys without values into the snapshot too.
    auto& values = tree[relative];
    for (std::uint32_t i = 0;; ++i) {
      std::u16string name;
      if (os::RegEnumValueW(key, i, &name, nullptr, nullptr, nullptr) != os::ERROR_SUCCESS) break;
      // A value that enumerates but cannot be read shows as type 0xdead.
      values[name] = ReadValue(root, path, name).value_or(StoredValue{0xdead, {}});
    }
    // Subkey names are gathered first and the handle is closed before recursing.
    std::vector<std::u16string> subkeys;
    for (std::uint32_t i = 0;; ++i) {
      std::u16string name;
      if (os::RegEnumKeyExW(key, i, &name) != os::ERROR_SUCCESS) break;
      subkeys.push_back(name);
    }
    os::RegCloseKey(key);
    for (const auto& name : subkeys) {
      Snapshot(root, path + u"\\" + name, relative + u"\\" + name, tree);
    }
  }
};

TEST_F(RegImportApply, ImportWritesKeysAndValuesReadableBack) {
  // In the C++ source "\\\\" becomes "\\" in the text, which the parser reads as one backslash.
  // The bytes e9 and 80 are Windows-1252 under REGEDIT4. Two key lines and nine value lines are
  // expected to be written.
  const RegImportResult result = ImportRegText(
      "REGEDIT4\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Caf\xe9\\Sub]\r\n"
      "\"Text\"=\"C:\\\\Program Files\\\\x \\\"q\\\"\"\r\n"
      "@=\"default\"\r\n"
      "\"Num\"=dword:000000ff\r\n"
      "\"Bin\"=hex:01,02,\\\r\n  03\r\n"
      "\"Exp\"=hex(2):25,41,25,00\r\n"
      "\"Q\"=hex(b):01,00,00,00,00,00,00,00\r\n"
      "\"None\"=hex(0):\r\n"
      "\"n\xe9\"=\"\x80\"\r\n"
      "\r\n"
      "[HKLM\\Software\\Vendor]\r\n"
      "\"Ver\"=\"1\"\r\n");
  ASSERT_TRUE(result.Ok) << result.Error;
  EXPECT_TRUE(result.Problems.empty()) << Describe(result.Problems);
  EXPECT_EQ(result.KeysWritten, 2u);
  EXPECT_EQ(result.ValuesWritten, 9u);
  EXPECT_EQ(result.Deletions, 0u);

  struct Expected {
    os::HKEY root;
    std::u16string path;
    std::u16string name;
    StoredValue value;
  };
  const std::u16string key = u"Software\\Caf\u00e9\\Sub";
  // Each written value must read back with its type and exact bytes, string terminators included.
  const Expected cases[] = {
      {os::HKEY_CURRENT_USER,
       key,
       u"Text",
       {os::REG_SZ, WideBytes(u"C:\\Program Files\\x \"q\"", true)}},
      {os::HKEY_CURRENT_USER, key, u"", {os::REG_SZ, WideBytes(u"default", true)}},
      {os::HKEY_CURRENT_USER, key, u"Num", {os::REG_DWORD, MakeBytes({0xff, 0, 0, 0})}},
      {os::HKEY_CURRENT_USER, key, u"Bin", {os::REG_BINARY, MakeBytes({1, 2, 3})}},
      {os::HKEY_CURRENT_USER, key, u"Exp", {os::REG_EXPAND_SZ, WideBytes(u"%A%", true)}},
      {os::HKEY_CURRENT_USER, key, u"Q", {os::REG_QWORD, MakeBytes({1, 0, 0, 0, 0, 0, 0, 0})}},
      {os::HKEY_CURRENT_USER, key, u"None", {os::REG_NONE, {}}},
      {os::HKEY_CURRENT_USER, key, u"n\u00e9", {os::REG_SZ, WideBytes(u"\u20ac", true)}},
      {os::HKEY_LOCAL_MACHINE, u"Software\\Vendor", u"Ver", {os::REG_SZ, WideBytes(u"1", true)}},
  };
  for (const Expected& c : cases) {
    // The trace prints the key path and the value name in UTF-8.
    SCOPED_TRACE(WideToUtf8(c.path + u"\\" + c.name));
    EXPECT_EQ(ReadValue(c.root, c.path, c.name), c.value);
  }
}

TEST_F(RegImportApply, DeletionsRemoveKeysTreesAndValues) {
  // Seeds trees to delete: Old has values in nested subkeys, and two trees use names outside
  // Windows-1252, one in the deleted key's own path and one only below it.
  SetValue(os::HKEY_CURRENT_USER, u"Software\\Old", u"v", os::REG_SZ, WideBytes(u"1", true));
  SetValue(os::HKEY_CURRENT_USER, u"Software\\Old\\a\\b", u"w", os::REG_DWORD,
           MakeBytes({1, 0, 0, 0}));
  SetValue(os::HKEY_CURRENT_USER, u"Software\\Old\\c", u"", os::REG_SZ, WideBytes(u"", true));
  SetValue(os::HKEY_CURRENT_USER, u"Software\\Keep", u"x", os::REG_SZ, WideBytes(u"x", true));
  SetValue(os::HKEY_CURRENT_USER, u"Software\\Keep", u"y", os::REG_SZ, WideBytes(u"y", true));
  SetValue(os::HKEY_CURRENT_USER, u"Software\\Keep", u"", os::REG_SZ, WideBytes(u"d", true));
  // Names beyond Windows-1252, in the deleted key's own path and below a plain one.
  SetValue(os::HKEY_CURRENT_USER, u"Software\\\u0416\u0443\u043a\\sub", u"z", os::REG_SZ,
           WideBytes(u"", true));
  SetValue(os::HKEY_CURRENT_USER, u"Software\\Plain\\\u0416", u"z", os::REG_SZ,
           WideBytes(u"", true));

  // Version 5 text in UTF-8, so the Cyrillic path must match the wide key name. A key deletion
  // removes its whole tree. Deletions come to 7: four key lines and three value lines, counting
  // NeverThere and "missing", which are absent yet raise no problem.
  const RegImportResult result = ImportRegText(
      "Windows Registry Editor Version 5.00\n"
      "[-HKEY_CURRENT_USER\\Software\\Old]\n"
      "[-HKEY_CURRENT_USER\\Software\\NeverThere]\n"
      "[-HKCU\\Software\\\xd0\x96\xd1\x83\xd0\xba]\n"
      "[-HKCU\\Software\\Plain]\n"
      "[HKEY_CURRENT_USER\\Software\\Keep]\n"
      "\"x\"=-\n"
      "\"missing\"=-\n"
      "@=-\n");
  ASSERT_TRUE(result.Ok) << result.Error;
  EXPECT_TRUE(result.Problems.empty()) << Describe(result.Problems);
  EXPECT_EQ(result.Deletions, 7u);
  EXPECT_FALSE(KeyExists(os::HKEY_CURRENT_USER, u"Software\\Old"));
  EXPECT_FALSE(KeyExists(os::HKEY_CURRENT_USER, u"Software\\\u0416\u0443\u043a"));
  EXPECT_FALSE(KeyExists(os::HKEY_CURRENT_USER, u"Software\\Plain"));
  EXPECT_FALSE(KeyExists(os::HKEY_CURRENT_USER, u"Software\\NeverThere"));
  EXPECT_FALSE(ReadValue(os::HKEY_CURRENT_USER, u"Software\\Keep", u"x"));
  EXPECT_FALSE(ReadValue(os::HKEY_CURRENT_USER, u"Software\\Keep", u""));
  EXPECT_EQ(ReadValue(os::HKEY_CURRENT_USER, u"Software\\Keep", u"y"),
            (StoredValue{os::REG_SZ, WideBytes(u"y", true)}));
}

TEST_F(RegImportApply, FailedOperationsBecomeProblemsAndTheRestGoesOn) {
  // The seam makes Software\\Locked refuse access until the flag is cleared, so creating it and
  // opening anything below it fail.
  SetValue(os::HKEY_CURRENT_USER, u"Software\\Locked\\Inner", u"v", os::REG_SZ,
           WideBytes(u"", true));
  os::SetRegistryKeyDenied(os::HKEY_CURRENT_USER, u"Software\\Locked", true);
  const RegImportResult result = ImportRegText(
      "REGEDIT4\n"
      "[HKCU\\Software\\Locked]\n"  // 2: cannot be created
      "\"a\"=\"1\"\n"               // skipped with it
      "\"b\"=-\n"
      "[-HKCU\\Software\\Locked\\Inner]\n"  // 5: cannot be opened
      "bogus\n"                             // 6: malformed
      "[HKEY_DYN_DATA\\x]\n"                // 7: a root that holds nothing
      "[HKCU\\Software\\Open]\n"
      "\"c\"=\"3\"\n");
  ASSERT_TRUE(result.Ok) << result.Error;
  // The problem reasons are expected to contain the system text for the error, after the full root
  // name and path.
  const std::string denied = os::SystemErrorText(os::ERROR_ACCESS_DENIED);
  ASSERT_EQ(result.Problems.size(), 4u) << Describe(result.Problems);
  const std::size_t lines[] = {2, 5, 6, 7};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(result.Problems[i].Reason);
    EXPECT_EQ(result.Problems[i].Line, lines[i]);
  }
  EXPECT_NE(result.Problems[0].Reason.find("HKEY_CURRENT_USER\\Software\\Locked: " + denied),
            std::string::npos);
  EXPECT_NE(result.Problems[1].Reason.find(denied), std::string::npos);
  EXPECT_EQ(result.KeysWritten, 1u);
  EXPECT_EQ(result.ValuesWritten, 1u);
  EXPECT_EQ(result.Deletions, 0u);
  // Access is allowed again before checking, so the reads show what the import left behind: Inner
  // still there and "a" never written.
  os::SetRegistryKeyDenied(os::HKEY_CURRENT_USER, u"Software\\Locked", false);
  EXPECT_TRUE(KeyExists(os::HKEY_CURRENT_USER, u"Software\\Locked\\Inner"));
  EXPECT_FALSE(ReadValue(os::HKEY_CURRENT_USER, u"Software\\Locked", u"a"));
  EXPECT_EQ(ReadValue(os::HKEY_CURRENT_USER, u"Software\\Open", u"c"),
            (StoredValue{os::REG_SZ, WideBytes(u"3", true)}));
}

TEST_F(RegImportApply, ImportOfAnExportGivesTheSameTree) {
  // Builds a tree with a default value, escapes, expand and multi strings, a 3-byte DWORD, a
  // QWORD, an empty REG_NONE, an unlisted type, 100 bytes of binary and nested subkeys.
  const std::u16string top = u"Software\\Round \u00e9";
  SetValue(os::HKEY_CURRENT_USER, top, u"", os::REG_SZ, WideBytes(u"default", true));
  SetValue(os::HKEY_CURRENT_USER, top, u"quote\"back\\slash", os::REG_SZ,
           WideBytes(u"a\"b\\c \u00e9\u20ac", true));
  SetValue(os::HKEY_CURRENT_USER, top, u"expand", os::REG_EXPAND_SZ,
           WideBytes(u"%SystemRoot%\\x", true));
  SetValue(os::HKEY_CURRENT_USER, top, u"multi", os::REG_MULTI_SZ,
           WideBytes(std::u16string_view(u"one\0tw\u00e9\0", 8), true));
  SetValue(os::HKEY_CURRENT_USER, top, u"dword", os::REG_DWORD,
           MakeBytes({0x78, 0x56, 0x34, 0x12}));
  SetValue(os::HKEY_CURRENT_USER, top, u"short dword", os::REG_DWORD, MakeBytes({1, 2, 3}));
  SetValue(os::HKEY_CURRENT_USER, top, u"qword", os::REG_QWORD,
           MakeBytes({1, 2, 3, 4, 5, 6, 7, 8}));
  SetValue(os::HKEY_CURRENT_USER, top, u"none", os::REG_NONE, {});
  SetValue(os::HKEY_CURRENT_USER, top, u"odd type", 0x1234, MakeBytes({9}));
  Bytes longData;
  for (int i = 0; i < 100; ++i) longData.push_back(static_cast<std::uint8_t>(i * 7));
  SetValue(os::HKEY_CURRENT_USER, top + u"\\sub", u"long", os::REG_BINARY, longData);
  SetValue(os::HKEY_CURRENT_USER, top + u"\\sub\\deeper", u"x", os::REG_SZ, WideBytes(u"", true));
  SetValue(os::HKEY_CURRENT_USER, top + u"\\empty key", u"x", os::REG_SZ, WideBytes(u"", true));
  {
    // The value is set and then deleted so that "empty key" exists with no values.
    os::HKEY key = 0;
    ASSERT_EQ(
        os::RegOpenKeyExW(os::HKEY_CURRENT_USER, top + u"\\empty key", os::KEY_ALL_ACCESS, &key),
        os::ERROR_SUCCESS);
    ASSERT_EQ(os::RegDeleteValueW(key, u"x"), os::ERROR_SUCCESS);
    os::RegCloseKey(key);
  }
  TreeSnapshot before;
  Snapshot(os::HKEY_CURRENT_USER, top, u"", before);
  // Four entries: the top key, sub, sub\\deeper and the empty key.
  ASSERT_EQ(before.size(), 4u);

  std::string text;
  ASSERT_TRUE(ExportRegKey(os::HKEY_CURRENT_USER, WideToAnsi(top), text));
  // Subkeys are deleted before their parents, leaves first.
  ASSERT_EQ(os::RegDeleteKeyW(os::HKEY_CURRENT_USER, top + u"\\sub\\deeper"), os::ERROR_SUCCESS);
  ASSERT_EQ(os::RegDeleteKeyW(os::HKEY_CURRENT_USER, top + u"\\sub"), os::ERROR_SUCCESS);
  ASSERT_EQ(os::RegDeleteKeyW(os::HKEY_CURRENT_USER, top + u"\\empty key"), os::ERROR_SUCCESS);
  ASSERT_EQ(os::RegDeleteKeyW(os::HKEY_CURRENT_USER, top), os::ERROR_SUCCESS);
  ASSERT_FALSE(KeyExists(os::HKEY_CURRENT_USER, top));

  // The REGEDIT4 header is put in front of the exported text, and no line of it may raise a
  // problem.
  const RegImportResult result = ImportRegText("REGEDIT4\r\n" + text);
  ASSERT_TRUE(result.Ok) << result.Error;
  EXPECT_TRUE(result.Problems.empty()) << Describe(result.Problems);
  TreeSnapshot after;
  Snapshot(os::HKEY_CURRENT_USER, top, u"", after);
  // The exported text is printed on a mismatch to show which value did not survive.
  EXPECT_EQ(after, before) << text;
}

TEST_F(RegImportApply, ImportFromFile) {
  const test::TempFolder files;
  // A version 5 file in UTF-16LE with a byte-order mark, holding a character outside Windows-1252.
  const auto good = files.WriteFile(
      "good.reg", Utf16File(u"Windows Registry Editor Version 5.00\r\n\r\n"
                            u"[HKEY_CURRENT_USER\\Software\\F]\r\n\"v\"=\"\u0416\"\r\n"));
  const RegImportResult imported = ImportRegFile(good);
  ASSERT_TRUE(imported.Ok) << imported.Error;
  EXPECT_EQ(ReadValue(os::HKEY_CURRENT_USER, u"Software\\F", u"v"),
            (StoredValue{os::REG_SZ, WideBytes(u"\u0416", true)}));

  struct Case {
    std::filesystem::path file;
    std::string errorPart;
  };
  // Each must fail with Ok false, and the error must hold the system text: a missing file or
  // folder gives file-not-found, a folder given as the file gives access-denied, and a
  // non-registry text gives the parse error.
  const Case cases[] = {
      {files / "missing.reg", os::SystemErrorText(os::ERROR_FILE_NOT_FOUND)},
      {files / "missing-folder" / "x.reg", os::SystemErrorText(os::ERROR_FILE_NOT_FOUND)},
      {files.Path(), os::SystemErrorText(os::ERROR_ACCESS_DENIED)},
      {files.WriteFile("text.reg", "hello\r\n"), "not a registry file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    const RegImportResult result = ImportRegFile(c.file);
    EXPECT_FALSE(result.Ok);
    EXPECT_NE(result.Error.find(c.errorPart), std::string::npos) << result.Error;
  }
}

}  // namespace
}  // namespace qm::platform
