/*
 * Tests the hive text format in both directions: ReadHive turns a file's text into a Hive of
 * nested HiveKey objects holding HiveValue entries and lists each skipped line as a problem, and
 * WriteHive turns the tree back into text. Real prefix files must load without problems and be
 * written back byte for byte, and a small edit must change only the lines of the key it touches.
 * One shared table of value forms is checked both by writing from the tree and by reading from the
 * text. Further groups cover key headers and their order, tolerant reading of malformed input,
 * name comparison and time conversion, using the small helpers that build the little-endian UTF-16
 * bytes values hold and walk key paths.
 */
#include <sys/mman.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/linux/hive.h"
#include "platform/os/registry.h"
#include "support/temp_folder.h"

namespace qm::os::hive {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads one file of the prefix in the fixture folder as raw bytes; the tests treat an empty result
// as a missing fixture.
std::string ReadFixture(const char* name) {
  return test::ReadFileBytes(std::filesystem::path(QM_FIXTURE_DIR) / "wine-8.0-prefix" / name);
}

// The header Wine writes for a machine hive.
const std::string kMachineHeader =
    "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n";

Bytes WideBytes(std::u16string_view text) {
  Bytes bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return bytes;
}

// String data as stored: the text and its terminating zero.
Bytes StringData(std::u16string_view text) {
  Bytes bytes = WideBytes(text);
  // The two zero bytes are the one terminating UTF-16 code unit: StringData(u"a") is {0x61, 0x00,
  // 0x00, 0x00}, and StringData(u"") is just the two zeros.
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// Follows the names from root one level per name through FindSubkey, so each step matches as
// FindSubkey does; it returns nullptr at the first name not found, and root itself for an empty
// list.
const HiveKey* FindPath(const HiveKey& root, std::initializer_list<std::u16string_view> names) {
  const HiveKey* key = &root;
  for (auto name : names) {
    key = key->FindSubkey(name);
    if (key == nullptr) return nullptr;
  }
  return key;
}

// The key at that path; a test failure (and an empty key) when it is missing.
const HiveKey& KeyAt(const HiveKey& root, std::initializer_list<std::u16string_view> names) {
  // Static so that the reference returned on failure stays valid after the call; the caller can go
  // on reading its empty fields, and the test reports one failure instead of crashing.
  static const HiveKey missing;
  const HiveKey* key = FindPath(root, names);
  if (key == nullptr) {
    // The last name of the path is narrowed unit by unit into a std::string for the message, which
    // reads well only for ASCII names.
    ADD_FAILURE() << "missing key " << std::string(names.end()[-1].begin(), names.end()[-1].end());
    return missing;
  }
  return *key;
}

// The value of that name; a test failure (and an empty value) when it is missing.
const HiveValue& ValueOf(const HiveKey& key, std::u16string_view name) {
  // Same pattern as KeyAt: one shared value with an empty name and no data, returned so that a
  // missing value fails the test without a null dereference.
  static const HiveValue missing{u"", 0xFFFFFFFF, {}};
  const HiveValue* value = key.FindValue(name);
  if (value == nullptr) {
    ADD_FAILURE() << "missing value " << std::string(name.begin(), name.end());
    return missing;
  }
  return *value;
}

// The value "v" of key "k" in a hive whose only line of data is "v"=`data`;
// a test failure when the line does not read cleanly.
HiveValue ReadOneValue(const std::string& data) {
  // Builds the smallest hive around the value: the machine header, a key "k" with header seconds
  // 1, then the line "v"=data; for data dword:1 the text ends with [k] 1 and "v"=dword:1.
  Hive hive;
  const HiveReadResult result = ReadHive(kMachineHeader + "[k] 1\n\"v\"=" + data + "\n", hive);
  // Both checks are needed: Ok only says the text was a hive, while a refused value line shows up
  // as a problem and leaves "v" missing.
  EXPECT_TRUE(result.Ok);
  EXPECT_TRUE(result.Problems.empty());
  return ValueOf(KeyAt(hive.Root, {u"k"}), u"v");
}

// Counts every key below key at all depths, but not key itself: a root with one subkey that has
// two subkeys gives 3.
std::size_t CountKeys(const HiveKey& key) {
  std::size_t count = 0;
  for (const auto& subkey : key.Subkeys) count += 1 + CountKeys(*subkey);
  return count;
}

// Splits on '\n' only and keeps every piece, so a text ending in a newline gives a last empty
// line: "a\nb\n" gives {"a", "b", ""}, and "" gives {""}. Two texts can then be compared line by
// line with no special case at the end.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // start runs up to size() inclusive so the piece after the last newline, empty or not, is always
  // pushed; start then steps past size() and the loop ends.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Copies each char to one char16_t, which gives the right text only for ASCII input such as the
// key names of the machine fixture.
std::u16string Widen(std::string_view ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

// ---------------------------------------------------------------------------
// The hives of a real prefix.

TEST(HiveFixtures, EachHiveLoadsCleanlyAndIsWrittenBackByteForByte) {
  // keyHeaders counts the lines of the file starting with "[", while keys counts every key in the
  // tree, also those that exist only as parents named inside a deeper header, so keys is the
  // larger number in each case.
  struct Case {
    const char* file;
    std::u16string relativeTo;
    std::size_t keyHeaders;
    std::size_t keys;  // every key, also those named only by their subkeys' headers
  };
  const Case cases[] = {
      {"system.reg", u"REGISTRY\\Machine", 8733, 9144},
      {"user.reg", u"REGISTRY\\User\\S-1-5-21-0-0-0-1000", 48, 72},
      {"userdef.reg", u"REGISTRY\\User\\.Default", 2, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string text = ReadFixture(c.file);
    ASSERT_FALSE(text.empty());
    Hive hive;
    const HiveReadResult result = ReadHive(text, hive);
    ASSERT_TRUE(result.Ok) << result.Error;
    EXPECT_TRUE(result.Problems.empty())
        << result.Problems.size() << " problems, first on line " << result.Problems.front().Line;
    EXPECT_EQ(hive.RelativeTo, c.relativeTo);
    EXPECT_EQ(hive.Arch, "win64");
    std::size_t headers = 0;
    // A header line is any line whose first byte is '['; adding the bool counts it as 1.
    for (const auto& line : Lines(text)) headers += !line.empty() && line[0] == '[';
    EXPECT_EQ(headers, c.keyHeaders);
    EXPECT_EQ(CountKeys(hive.Root), c.keys);
    // The sizes are compared first so a mismatch reports a difference in length, and the full
    // comparison below reports the first differing byte instead of printing two large texts.
    const std::string written = WriteHive(hive);
    EXPECT_EQ(written.size(), text.size());
    // std::mismatch gives the first position where the written text and the file differ;
    // subtracting written.begin() turns it into a byte offset.
    EXPECT_TRUE(written == text)
        << "first difference at byte "
        << std::mismatch(written.begin(), written.end(), text.begin(), text.end()).first -
               written.begin();
  }
}

TEST(HiveFixtures, EveryKeyHeaderOfTheMachineHiveIsInTheTree) {
  const std::string text = ReadFixture("system.reg");
  Hive hive;
  ASSERT_TRUE(ReadHive(text, hive).Ok);
  std::size_t checked = 0;
  for (const auto& line : Lines(text)) {
    if (line.empty() || line[0] != '[') continue;
    // The path is the text between '[' and the last "] " before the header's seconds; for the line
    // [A\\B] 5 it is A\\B, with the file's two-backslash separator still in it.
    const std::string path = line.substr(1, line.rfind("] ") - 1);
    const HiveKey* key = &hive.Root;
    std::size_t start = 0;
    // Splits the path on the two-character separator; at the last name end becomes size(), and
    // start = end + 2 then passes size(), which ends the loop. A null key ends it early and fails
    // the assertion below.
    while (key != nullptr && start <= path.size()) {
      std::size_t end = path.find("\\\\", start);
      if (end == std::string::npos) end = path.size();
      const std::string name = path.substr(start, end - start);
      // This hive's key names hold no escapes, so the plain text is the name.
      ASSERT_EQ(name.find('\\'), std::string::npos) << line;
      key = key->FindSubkey(Widen(name));
      start = end + 2;
    }
    ASSERT_NE(key, nullptr) << line;
    EXPECT_NE(key->Modified, 0u) << line;  // a header always gives a time
    ++checked;
  }
  // Every header was found in the tree, and the count equals the header count the first test
  // expects of this same file.
  EXPECT_EQ(checked, 8733u);

  // A link key of a Wine 8 prefix and its target.
  const HiveKey* link = FindPath(hive.Root, {u"Software", u"Classes", u"Wow6432Node", u"AppId"});
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(link->IsLink);
  const HiveValue* target = link->FindValue(u"SymbolicLinkValue");
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->Type, REG_LINK);
  // The link target is compared without a terminating zero, as WideBytes builds it.
  EXPECT_EQ(target->Data, WideBytes(u"\\Registry\\Machine\\Software\\Classes\\AppId"));

  // Typical values, and a key whose header was written twice over the path.
  const HiveKey* version =
      FindPath(hive.Root, {u"Software", u"Microsoft", u"Windows NT", u"CurrentVersion"});
  ASSERT_NE(version, nullptr);
  // The full 100 ns time from the key's #time line, not only the whole seconds of its header.
  EXPECT_EQ(version->Modified, 0x1dd8bea791ed736u);
  // Looked up in lower case but stored as "CurrentBuild": value names match without regard to case
  // and keep the spelling of the file.
  const HiveValue* build = version->FindValue(u"currentbuild");
  ASSERT_NE(build, nullptr);
  EXPECT_EQ(build->Name, u"CurrentBuild");
  EXPECT_EQ(build->Type, REG_SZ);
  EXPECT_EQ(build->Data, StringData(u"7601"));
  // Only subkeys: no header of its own, so no time.
  EXPECT_EQ(KeyAt(hive.Root, {u"Software", u"Microsoft"}).Modified, 0u);
}

TEST(HiveFixtures, UserHiveKeepsKeyNamesOutsideTheBasicPlane) {
  Hive hive;
  ASSERT_TRUE(ReadHive(ReadFixture("user.reg"), hive).Ok);
  const HiveKey* key =
      FindPath(hive.Root, {u"Control Panel", u"International", u"\U0001F30E\U0001F30F\U0001F30D"});
  ASSERT_NE(key, nullptr);
  // The key's time turned back into whole Unix seconds, rounding towards the past.
  EXPECT_EQ(UnixSecondsFromFileTime(key->Modified), 1797266700);
}

TEST(HiveFixtures, AKeyNameWithAQuoteAsWineWroteItIsKeptWhenAnotherKeyChanges) {
  // As Wine 8 wrote it after "reg add HKCU\Software\Quote"Key /v a"b /d c"d".
  const std::string text =
      "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n"
      "#arch=win64\n"
      "\n[Software\\\\Other] 1797308659\n#time=1dd8c4c26f7ae26\n\"v\"=\"1\"\n"
      "\n[Software\\\\Quote\"Key] 1797308659\n#time=1dd8c4c26f7ae26\n\"a\\\"b\"=\"c\\\"d\"\n";
  Hive hive;
  ASSERT_TRUE(ReadHive(text, hive).Ok);
  // Written back unchanged before any edit, so the quote in the key path, left unescaped in the
  // input, survives reading.
  EXPECT_EQ(WriteHive(hive), text);
  HiveKey* other = hive.Root.FindSubkey(u"Software");
  ASSERT_NE(other, nullptr);
  other = other->FindSubkey(u"Other");
  ASSERT_NE(other, nullptr);
  // Changes only the data of "v"; nothing here sets Other's time, so its header and #time line
  // must stay as they were read.
  other->SetValue(u"v", REG_SZ, StringData(u"2"));
  const std::vector<std::string> before = Lines(text);
  const std::vector<std::string> after = Lines(WriteHive(hive));
  // The line count stays the same because the new data has the length of the old; any differing
  // line must be the value line, so the Quote"Key block written after it stays byte for byte.
  ASSERT_EQ(before.size(), after.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i] != after[i]) {
      EXPECT_EQ(after[i], "\"v\"=\"2\"") << "line " << i;
    }
  }
}

TEST(HiveFixtures, ChangingOneValueChangesOnlyThatKeysLines) {
  const std::string text = ReadFixture("system.reg");
  Hive hive;
  ASSERT_TRUE(ReadHive(text, hive).Ok);
  HiveKey* key = &hive.Root;
  // Walks the path one FindSubkey at a time; the assertion inside the loop stops the test before a
  // null key is used.
  for (auto name : {u"Software", u"Microsoft", u"Windows NT", u"CurrentVersion"}) {
    key = key->FindSubkey(name);
    ASSERT_NE(key, nullptr);
  }
  // Both a new value and a new time are set, so exactly three lines change: the header seconds,
  // the #time line and the value line.
  key->SetValue(u"CurrentBuild", REG_SZ, StringData(u"9200"));
  key->Modified = FileTimeFromUnixSeconds(1800000000);

  const std::vector<std::string> before = Lines(text);
  const std::vector<std::string> after = Lines(WriteHive(hive));
  ASSERT_EQ(before.size(), after.size());
  // The trailing space keeps deeper keys, whose headers continue with a further separator, from
  // matching this prefix.
  const std::string header = "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion] ";
  // size() marks "not found"; the loop keeps the last matching line.
  std::size_t blockStart = before.size();
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i].compare(0, header.size(), header) == 0) blockStart = i;
  }
  ASSERT_LT(blockStart, before.size());
  // blockEnd walks forward to the first empty line, which ends the key's block in the hive text.
  std::size_t blockEnd = blockStart;
  while (blockEnd < before.size() && !before[blockEnd].empty()) ++blockEnd;

  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i] != after[i]) changed.push_back(i);
  }
  ASSERT_EQ(changed.size(), 3u);  // header seconds, #time, the value
  for (std::size_t i : changed) {
    EXPECT_GE(i, blockStart);
    EXPECT_LT(i, blockEnd);
  }
  EXPECT_EQ(after[blockStart], header + "1800000000");
  // The new #time line is FileTimeFromUnixSeconds(1800000000) in hex, the same instant as the
  // header seconds above.
  EXPECT_EQ(after[blockStart + 1], "#time=1dda4c66b338000");
  // changed is in increasing line order, so its third entry is the value line after the header and
  // #time lines.
  EXPECT_EQ(after[changed[2]], "\"CurrentBuild\"=\"9200\"");
}

// ---------------------------------------------------------------------------
// Value forms, written and read back.

struct ValueForm {
  // what names the case in traces; text is the exact value line or lines between the key header
  // and the final newline, a folded value keeping its backslash-newline and two-space indents.
  const char* what;
  std::u16string name;
  std::uint32_t type;
  Bytes data;
  std::string text;  // the value's lines in the file
};

// Each form is checked both ways: WrittenAsWineWritesThem writes name, type and data and expects
// text, and ReadBackToTheSameData reads text and expects the same three fields, so a form added
// here must be one the writer produces, not only one the reader accepts.
const ValueForm kValueForms[] = {
    {"quotes and backslashes", u"na\"me\\", REG_SZ, StringData(u"a\"b\\c"),
     R"("na\"me\\"="a\"b\\c")"},
    {"default value", u"", REG_SZ, StringData(u"x"), R"(@="x")"},
    {"empty string", u"e", REG_SZ, StringData(u""), R"("e"="")"},
    {"named controls", u"c", REG_SZ, StringData(u"\a\b\t\n\v\f\r\x1b"),
     R"("c"="\a\b\t\n\v\f\r\e")"},
    // Octal takes three digits only where a following octal digit would join it.
    {"octal controls", u"o", REG_SZ,
     StringData(std::u16string(u"\x01"
                               u"a") +
                u'\0' + u"1" +
                u"\x1f"
                u"8"
                u"\x1f"
                u"7" +
                u'\0'),
     R"("o"="\1a\0001\378\0377\0")"},
    {"delete is kept as it is", u"d", REG_SZ, StringData(u"\x7f"), "\"d\"=\"\x7f\""},
    // \x takes four digits only where a following hex digit would join it.
    {"non-ASCII", u"\u00e9", REG_SZ,
     StringData(u"\u00e9t\u00e9a\u00e9G\u0101"
                u"1\u4e2d\U0001F30E"),
     R"("\xe9"="\xe9t\x00e9a\xe9G\x01011\x4e2d\xd83c\xdf0e")"},
    {"expandable string", u"p", REG_EXPAND_SZ, StringData(u"%SystemRoot%\\x"),
     R"("p"=str(2):"%SystemRoot%\\x")"},
    {"multi-string", u"m", REG_MULTI_SZ, StringData(std::u16string(u"a\0bc\0", 5)),
     R"("m"=str(7):"a\0bc\0")"},
    {"string without data", u"z", REG_SZ, {}, R"("z"=hex(1):)"},
    {"string of odd length", u"z", REG_SZ, {0x61, 0x00, 0x62}, R"("z"=hex(1):61,00,62)"},
    {"string without its zero", u"z", REG_EXPAND_SZ, {0x61, 0x00}, R"("z"=hex(2):61,00)"},
    {"multi-string without its zero",
     u"z",
     REG_MULTI_SZ,
     {0x61, 0x00, 0x00, 0x01},
     R"("z"=hex(7):61,00,00,01)"},
    {"dword", u"n", REG_DWORD, {0x78, 0x56, 0x34, 0x12}, R"("n"=dword:12345678)"},
    {"small dword", u"n", REG_DWORD, {0x1e, 0, 0, 0}, R"("n"=dword:0000001e)"},
    {"dword of three bytes", u"n", REG_DWORD, {1, 2, 3}, R"("n"=hex(4):01,02,03)"},
    {"big-endian dword", u"n", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 1}, R"("n"=hex(5):00,00,00,01)"},
    {"empty binary", u"b", REG_BINARY, {}, R"("b"=hex:)"},
    {"type outside the usual", u"x", 0xffff0007, {0xff, 0x01}, R"("x"=hex(ffff0007):ff,01)"},
    {"name longer than a line",
     std::u16string(74, u'n'),
     REG_BINARY,
     {1, 2, 3},
     "\"" + std::string(74, 'n') + "\"=hex:01,\\\n  02,03"},
    {"qword", u"q", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, R"("q"=hex(b):01,00,00,00,00,00,00,00)"},
};

// Wraps one value's text in a whole hive: header, blank line, key "k" with seconds 1700000000 and
// its #time line, which is FileTimeFromUnixSeconds(1700000000), 0x1da1747c66d0000, in hex.
std::string OneKeyHive(const std::string& body) {
  return kMachineHeader + "\n[k] 1700000000\n#time=1da1747c66d0000\n" + body + "\n";
}

TEST(HiveValueForms, WrittenAsWineWritesThem) {
  for (const auto& form : kValueForms) {
    SCOPED_TRACE(form.what);
    Hive hive;
    hive.RelativeTo = u"REGISTRY\\Machine";
    hive.Arch = "win64";
    // AddSubkey returns the new key by reference, so the value lands on the key that is written.
    hive.Root.AddSubkey(u"k", FileTimeFromUnixSeconds(1700000000))
        .SetValue(form.name, form.type, form.data);
    // The whole text is compared, so the writer must also produce the shared header and key lines
    // exactly.
    EXPECT_EQ(WriteHive(hive), OneKeyHive(form.text));
  }
}

TEST(HiveValueForms, ReadBackToTheSameData) {
  for (const auto& form : kValueForms) {
    SCOPED_TRACE(form.what);
    Hive hive;
    const HiveReadResult result = ReadHive(OneKeyHive(form.text), hive);
    ASSERT_TRUE(result.Ok);
    EXPECT_TRUE(result.Problems.empty());
    const HiveKey* key = hive.Root.FindSubkey(u"k");
    ASSERT_NE(key, nullptr);
    // Exactly one value: a form read as two values, or as none, fails here before its fields are
    // compared.
    ASSERT_EQ(key->Values.size(), 1u);
    EXPECT_EQ(key->Values[0].Name, form.name);
    EXPECT_EQ(key->Values[0].Type, form.type);
    EXPECT_EQ(key->Values[0].Data, form.data);
  }
}

TEST(HiveValueForms, LongDataIsFoldedAfterColumnSeventySix) {
  Bytes data;
  for (int i = 0; i < 60; ++i) data.push_back(static_cast<std::uint8_t>(i));
  // In the expected text the first line holds the 10 characters of "bin"=hex: and 23 bytes of
  // three characters each, 79 columns, where after 22 bytes it would stand at 76; each later line
  // starts with two spaces and breaks after 25 bytes, at 77 columns, so a line breaks once it
  // passes column 76.
  const std::string folded =
      "\"bin\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\n"
      "  17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27,28,29,2a,2b,2c,2d,2e,2f,\\\n"
      "  30,31,32,33,34,35,36,37,38,39,3a,3b";
  Hive hive;
  hive.RelativeTo = u"REGISTRY\\Machine";
  hive.Arch = "win64";
  hive.Root.AddSubkey(u"k", FileTimeFromUnixSeconds(1700000000)).SetValue(u"bin", REG_BINARY, data);
  EXPECT_EQ(WriteHive(hive), OneKeyHive(folded));

  Hive back;
  // Reading the folded text must join the pieces back into all 60 bytes.
  ASSERT_TRUE(ReadHive(OneKeyHive(folded), back).Ok);
  EXPECT_EQ(ValueOf(KeyAt(back.Root, {u"k"}), u"bin").Data, data);
}

// ---------------------------------------------------------------------------
// Keys: headers, options, order.

TEST(HiveKeys, HeaderOptionsAndEscapedNamesRoundTrip) {
  Hive hive;
  hive.RelativeTo = u"REGISTRY\\Machine";
  hive.Arch = "win64";
  const std::uint64_t time = FileTimeFromUnixSeconds(1700000000);
  // Software gets time 0 and no values; the expected text has no header line for it, only for its
  // subkeys.
  HiveKey& software = hive.Root.AddSubkey(u"Software", 0);
  software.AddSubkey(u"a[b]", time);
  software.AddSubkey(u"Quote\"Key", time).SetValue(u"a\"b", REG_SZ, StringData(u"c\"d"));
  HiveKey& classed = software.AddSubkey(u"Classed", time);
  // The class is written as a #class option line, its quotes escaped like string data.
  classed.Class = u"my \"class\"";
  classed.AddSubkey(u"Inner", time);
  HiveKey& link = hive.Root.AddSubkey(u"Link", time);
  // IsLink is written as a #link line after #time, and the target value as hex(6) without a
  // terminating zero.
  link.IsLink = true;
  link.SetValue(u"SymbolicLinkValue", REG_LINK, WideBytes(u"\\Registry\\Machine\\Software"));

  // Keys come in name order: Link before Software, and under Software a[b], Classed, then
  // Quote"Key; the brackets of a[b] are escaped in its header, the quote of Quote"Key is not.
  const std::string expected =
      kMachineHeader +
      "\n[Link] 1700000000\n#time=1da1747c66d0000\n#link\n"
      "\"SymbolicLinkValue\"=hex(6):5c,00,52,00,65,00,67,00,69,00,73,00,"
      "74,00,72,00,79,\\\n"
      "  00,5c,00,4d,00,61,00,63,00,68,00,69,00,6e,00,65,00,5c,00,53,00,"
      "6f,00,66,00,\\\n"
      "  74,00,77,00,61,00,72,00,65,00\n"
      "\n[Software\\\\a\\[b\\]] 1700000000\n#time=1da1747c66d0000\n"
      "\n[Software\\\\Classed] 1700000000\n#time=1da1747c66d0000\n"
      "#class=\"my \\\"class\\\"\"\n"
      "\n[Software\\\\Classed\\\\Inner] 1700000000\n#time=1da1747c66d0000\n"
      // Wine escapes no quote in a key path, only in names and data.
      "\n[Software\\\\Quote\"Key] 1700000000\n#time=1da1747c66d0000\n"
      "\"a\\\"b\"=\"c\\\"d\"\n";
  EXPECT_EQ(WriteHive(hive), expected);

  Hive back;
  const HiveReadResult result = ReadHive(expected, back);
  ASSERT_TRUE(result.Ok);
  EXPECT_TRUE(result.Problems.empty());
  EXPECT_NE(FindPath(back.Root, {u"Software", u"a[b]"}), nullptr);
  EXPECT_NE(FindPath(back.Root, {u"Software", u"Quote\"Key"}), nullptr);
  const HiveKey* backClassed = FindPath(back.Root, {u"Software", u"Classed"});
  ASSERT_NE(backClassed, nullptr);
  EXPECT_EQ(backClassed->Class, std::optional<std::u16string>(u"my \"class\""));
  EXPECT_FALSE(backClassed->IsLink);
  ASSERT_NE(back.Root.FindSubkey(u"Link"), nullptr);
  EXPECT_TRUE(back.Root.FindSubkey(u"Link")->IsLink);
  // Reading the expected text and writing it again gives the same text, so class, link flag and
  // escaped names all survive a round trip.
  EXPECT_EQ(WriteHive(back), expected);
}

TEST(HiveKeys, WrittenDepthFirstInNameOrderWithoutArchWhenUnknown) {
  Hive hive;
  hive.RelativeTo = u"REGISTRY\\User\\.Default";
  const std::uint64_t time = FileTimeFromUnixSeconds(1700000000);
  // Added out of order; "B" and "_" tell lowercase comparison from uppercase.
  hive.Root.AddSubkey(u"b", time).SetValue(u"y", REG_DWORD, {1, 0, 0, 0});
  // FindSubkey matches "B" to the key added as "b", which keeps the spelling it was added with.
  HiveKey* b = hive.Root.FindSubkey(u"B");
  ASSERT_NE(b, nullptr);
  b->SetValue(u"", REG_SZ, StringData(u"d"));
  b->SetValue(u"X", REG_DWORD, {2, 0, 0, 0});
  hive.Root.AddSubkey(u"_", time);
  // A gets time 0 and only a subkey, so only Deep gets a header line, spelt with the whole path.
  hive.Root.AddSubkey(u"A", 0).AddSubkey(u"Deep", time);

  // Arch is left empty, so no #arch line follows the header. Under the root the order is _, A, b:
  // compared in lower case '_' (0x5F) comes before 'a' (0x61), which would not hold in upper case,
  // where 'A' is 0x41. The values of b come as the default @, then X, then y.
  EXPECT_EQ(WriteHive(hive),
            "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\User\\\\.Default\n\n"
            "\n[_] 1700000000\n#time=1da1747c66d0000\n"
            "\n[A\\\\Deep] 1700000000\n#time=1da1747c66d0000\n"
            "\n[b] 1700000000\n#time=1da1747c66d0000\n@=\"d\"\n\"X\"=dword:00000002\n"
            "\"y\"=dword:00000001\n");
}

TEST(HiveKeys, HeaderTimesInSecondsAndTicks) {
  struct Case {
    std::uint64_t modified;
    std::string lines;
  };
  // The #time line writes the high 32 bits unpadded and the low 32 bits as eight hex digits:
  // 0x1dd8bea00000abc becomes 1dd8bea then 00000abc, and 0 becomes 0 then 00000000. The header
  // seconds of the two times before 1970 are wrapped, not negative.
  const Case cases[] = {
      {0x1dd8bea00000abcu, "[k] 1797266502\n#time=1dd8bea00000abc\n"},  // low half padded
      {116444736000000000u, "[k] 0\n#time=19db1ded53e8000\n"},          // 1970
      {116444736000000000u - 1, "[k] 2133437386\n#time=19db1ded53e7fff\n"},
      {0, "[k] 3373865674\n#time=000000000\n"},  // no time: the seconds wrap
  };
  for (const auto& c : cases) {
    Hive hive;
    hive.RelativeTo = u"REGISTRY\\Machine";
    hive.Arch = "win64";
    hive.Root.AddSubkey(u"k", c.modified);
    const std::string text = WriteHive(hive);
    EXPECT_EQ(text, kMachineHeader + "\n" + c.lines);
    Hive back;
    ASSERT_TRUE(ReadHive(text, back).Ok);
    // Reading back gives the exact ticks, including the part below one second that the header
    // seconds cannot hold, because the #time line is preferred.
    EXPECT_EQ(KeyAt(back.Root, {u"k"}).Modified, c.modified);
  }
}

TEST(HiveKeys, ReadingCreatesPathsMergesRepeatsAndPrefersTheExactTime) {
  // The first two headers name one key in different case, so the second's values and time merge
  // into it; [D] has both seconds and a #time line; the last header starts and ends with a
  // separator and has a doubled one inside, giving empty names.
  const std::string text = kMachineHeader +
                           "\n[A\\\\B\\\\C] 1700000000\n\"v\"=\"1\"\n"
                           "\n[a\\\\b\\\\c] 1700000001\n\"V\"=\"2\"\n\"w\"=\"3\"\n"
                           "\n[D] 5\n#time=1234abcd5678\n"
                           "\n[\\\\E\\\\\\\\F\\\\] 7\n";
  Hive hive;
  const HiveReadResult result = ReadHive(text, hive);
  ASSERT_TRUE(result.Ok);
  EXPECT_TRUE(result.Problems.empty());
  // Six keys: A, B, C, D, E and F; the empty names of the last header add none.
  EXPECT_EQ(CountKeys(hive.Root), 6u);
  // A and B exist only as parents named in headers, so they have no time.
  EXPECT_EQ(KeyAt(hive.Root, {u"a"}).Modified, 0u);
  EXPECT_EQ(KeyAt(hive.Root, {u"a", u"b"}).Modified, 0u);
  const HiveKey* c = FindPath(hive.Root, {u"a", u"b", u"c"});
  ASSERT_NE(c, nullptr);
  // The key keeps its first spelling C but takes the time of the later header; "V" replaces the
  // data of "v" under the first spelling, and "w" is added after it.
  EXPECT_EQ(c->Name, u"C");
  EXPECT_EQ(c->Modified, FileTimeFromUnixSeconds(1700000001));
  ASSERT_EQ(c->Values.size(), 2u);
  EXPECT_EQ(c->Values[0].Name, u"v");
  EXPECT_EQ(c->Values[0].Data, StringData(u"2"));
  EXPECT_EQ(c->Values[1].Name, u"w");
  // The #time value wins over the header's 5 seconds.
  EXPECT_EQ(KeyAt(hive.Root, {u"D"}).Modified, 0x1234abcd5678u);
  // Empty names in a path are skipped.
  EXPECT_EQ(KeyAt(hive.Root, {u"E", u"F"}).Modified, FileTimeFromUnixSeconds(7));
}

TEST(HiveKeys, HeadersSharingTheirStartWithThePreviousOne) {
  // Each header repeats part of the text of the one before; the names must
  // still be those of its own text.
  const std::string text = kMachineHeader +
                           "[A\\\\B\\\\C] 1\n"
                           "[A\\\\B\\\\D] 2\n"
                           "[A\\\\Bx\\\\E] 3\n"
                           "[A\\x5cZ] 4\n"   // an escaped backslash also separates names
                           "[A\\x5c] 5\n"    // (and an empty name is skipped)
                           "[A\\x5cfa] 6\n"  // ... but here the escape is one character
                           "[A\\134G\\\\H] 7\n"
                           "[a\\\\b\\\\c] 8\n"  // another spelling of the first
                           "[A\\\\B\\\\C\\\\\\\\] 9\n";
  Hive hive;
  const HiveReadResult result = ReadHive(text, hive);
  ASSERT_TRUE(result.Ok);
  EXPECT_TRUE(result.Problems.empty());
  // Each row names a key and the header seconds it should carry; the rows list every key that
  // should exist, which the count check below relies on.
  struct Expected {
    std::initializer_list<std::u16string_view> path;
    std::int64_t seconds;  // -1: no header of its own
  };
  const Expected keys[] = {
      {{u"A"}, 5},
      {{u"A", u"B"}, -1},
      {{u"A", u"B", u"C"}, 9},
      {{u"A", u"B", u"D"}, 2},
      {{u"A", u"Bx"}, -1},
      {{u"A", u"Bx", u"E"}, 3},
      {{u"A", u"Z"}, 4},
      {{u"A", u"G"}, -1},
      {{u"A", u"G", u"H"}, 7},
      {{u"A\u5cfa"}, 6},
  };
  for (const auto& expected : keys) {
    const HiveKey* key = FindPath(hive.Root, expected.path);
    ASSERT_NE(key, nullptr) << std::string(expected.path.end()[-1].begin(),
                                           expected.path.end()[-1].end());
    // Keys named only as parents have time 0; the others carry the seconds of their last header,
    // as C carries 9 from the final header that repeats its path with empty names after it.
    EXPECT_EQ(key->Modified, expected.seconds < 0 ? 0u : FileTimeFromUnixSeconds(expected.seconds));
  }
  // The tree holds exactly the listed keys, so no header left a stray key built from the text of
  // the header before it.
  EXPECT_EQ(CountKeys(hive.Root), std::size(keys));
  // Of the two spellings of C, the first one stays.
  EXPECT_EQ(KeyAt(hive.Root, {u"A", u"B", u"C"}).Name, u"C");
}

// ---------------------------------------------------------------------------
// Reading: text forms, line ends, continuations.

TEST(HiveReading, StringEscapesAndRawCharacters) {
  struct Case {
    std::string data;  // as it stands after "="
    std::u16string text;
  };
  // Octal escapes take at most three digits, so \1012 is A then 2, and \08 is a zero then 8; \x
  // takes at most four hex digits, so \x12345 is U+1234 then 5, and \x with no digit is the letter
  // x. Bytes that are not valid UTF-8, overlong forms included, are read one by one as
  // Windows-1252.
  const Case cases[] = {
      {R"("a\\b\"c")", u"a\\b\"c"},
      {R"(str:"plain")", u"plain"},
      {R"("\101\1012\08\777")", std::u16string(u"AA2") + u'\0' + u"8\u01ff"},
      {R"("\x41\x00e9a\xe9t\x12345\xg")", u"A\u00e9a\u00e9t\u12345xg"},
      {R"("\q\[\]")", u"q[]"},  // any other escaped character is itself
      {"\"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x8c\x8e\"", u"caf\u00e9 \u4e2d \U0001F30E"},
      {"\"\\\xc3\xa9\"", u"\u00e9"},                            // an escaped raw character
      {"\"\x80\xc3(\xe4\xb8\"", u"\u20ac\u00c3(\u00e4\u00b8"},  // not UTF-8: Windows-1252
      {"\"\xc0\xaf\"", u"\u00c0\u00af"},                        // overlong form is not UTF-8 either
      {"\"\xe0\x80\x80\"", u"\u00e0\u20ac\u20ac"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    const HiveValue value = ReadOneValue(c.data);
    // Every quoted form and str: without a number read as REG_SZ, stored with the terminating
    // zero.
    EXPECT_EQ(value.Type, REG_SZ);
    EXPECT_EQ(value.Data, StringData(c.text));
  }
}

TEST(HiveReading, OtherTypesInStringFormAndDwordsOfFewDigits) {
  struct Case {
    std::string data;
    std::uint32_t type;
    Bytes bytes;
  };
  // str(n) gives type n, read as hex, with the text's UTF-16 bytes and zero; dword: takes one to
  // eight hex digits stored little-endian, so ABCDEF is {0xef, 0xcd, 0xab, 0}; hex data accepts
  // blanks around bytes, one-digit bytes and a trailing comma.
  const Case cases[] = {
      {R"(str(3):"a")", REG_BINARY, StringData(u"a")},
      {R"(str(ffff0001):"")", 0xffff0001, StringData(u"")},
      {"dword:1", REG_DWORD, {1, 0, 0, 0}},
      {"dword:ABCDEF", REG_DWORD, {0xef, 0xcd, 0xab, 0}},
      {"hex(2):25,00,00,00", REG_EXPAND_SZ, {0x25, 0, 0, 0}},  // hex(2) data are just the bytes
      {"hex: 1 , a,ff ,", REG_BINARY, {0x01, 0x0a, 0xff}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    const HiveValue value = ReadOneValue(c.data);
    EXPECT_EQ(value.Type, c.type);
    EXPECT_EQ(value.Data, c.bytes);
  }
}

TEST(HiveReading, HexDataContinuesAfterAnyComma) {
  // A backslash after a comma continues the data on the next line even with blanks after it, and
  // that line may start with any blanks, tabs included; the last value runs into the end of the
  // file and still keeps its one byte.
  const std::string text = kMachineHeader +
                           "[k] 1\n"
                           "\"a\"=hex:01,\\\n02 ,\\\n     03,  \\  \n\t04\n"
                           "\"b\"=hex(7):61,00,\\\n  00,00\n"
                           "\"c\"=hex:05,\\\n"  // continued into the end of the file
      ;
  Hive hive;
  const HiveReadResult result = ReadHive(text, hive);
  ASSERT_TRUE(result.Ok);
  EXPECT_TRUE(result.Problems.empty());
  const HiveKey* key = hive.Root.FindSubkey(u"k");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(ValueOf(*key, u"a").Data, (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(ValueOf(*key, u"b").Type, REG_MULTI_SZ);
  EXPECT_EQ(ValueOf(*key, u"b").Data, (Bytes{0x61, 0, 0, 0}));
  EXPECT_EQ(ValueOf(*key, u"c").Data, (Bytes{5}));
}

TEST(HiveReading, CrLfLineEndsReadAsLf) {
  const std::string lf = kMachineHeader +
                         "\n[Software\\\\x] 1700000000\n#time=1da1747c66d0000\n"
                         "#class=\"c\"\n\"b\"=hex:01,02,\\\n  03\n\"s\"=\"text\"\n";
  std::string crlf;
  // Turns every '\n' into "\r\n", in the header lines and the hex continuation too.
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  Hive fromLf;
  Hive fromCrLf;
  ASSERT_TRUE(ReadHive(lf, fromLf).Ok);
  const HiveReadResult result = ReadHive(crlf, fromCrLf);
  ASSERT_TRUE(result.Ok);
  EXPECT_TRUE(result.Problems.empty());
  EXPECT_EQ(fromCrLf.Arch, "win64");
  EXPECT_EQ(fromCrLf.RelativeTo, u"REGISTRY\\Machine");
  const HiveKey* key = FindPath(fromCrLf.Root, {u"Software", u"x"});
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(ValueOf(*key, u"s").Data, StringData(u"text"));
  EXPECT_EQ(ValueOf(*key, u"b").Data, (Bytes{1, 2, 3}));
  // Both readings write the same text, so no carriage return is left in names, data or options.
  EXPECT_EQ(WriteHive(fromCrLf), WriteHive(fromLf));
}

TEST(HiveReading, CommentsAndUnknownOptionsAreSkippedSilently) {
  // Option lines that are not known, such as #linkage, and #time with no "=", are dropped without
  // a problem, unlike the malformed known options in the next test.
  const std::string text = kMachineHeader +
                           "#future=1\n"
                           "; a comment\n"
                           "   \n"
                           "[k] 1\n"
                           "#linkage\n"
                           "#time\n"
                           "#other option\n"
                           "\"v\"=\"1\"\n";
  Hive hive;
  const HiveReadResult result = ReadHive(text, hive);
  ASSERT_TRUE(result.Ok);
  EXPECT_TRUE(result.Problems.empty());
  const HiveKey* key = hive.Root.FindSubkey(u"k");
  ASSERT_NE(key, nullptr);
  EXPECT_FALSE(key->IsLink);
  // The header's seconds give the time, since no valid #time line follows.
  EXPECT_EQ(key->Modified, FileTimeFromUnixSeconds(1));
  EXPECT_EQ(key->Values.size(), 1u);
}

TEST(HiveReading, MalformedLinesAreSkippedAndListedWhileTheRestLoads) {
  const std::string text =
      "WINE REGISTRY Version 2\n"                      // 1
      ";; All keys relative to REGISTRY\\\\Machine\n"  // 2
      "\n"                                             // 3
      "#arch=win64\n"                                  // 4
      "\"early\"=\"x\"\n"                              // 5 value before any key
      "#time=1\n"                                      // 6 option before any key
      "[A] 1700000000\n"                               // 7
      "\"good1\"=\"1\"\n"                              // 8
      "\"open=1\n"                                     // 9 no closing quote on the name
      "\"name\" \"x\"\n"                               // 10 no "="
      "\"s\"=\"abc\n"                                  // 11 no closing quote on the data
      "\"q\"=\"a\"b\n"                                 // 12 text after the data
      "\"u\"=wrd:1\n"                                  // 13 unknown form
      "\"t\"=str(zz):\"a\"\n"                          // 14 unknown form
      "\"h\"=hex:0g\n"                                 // 15 bad hex
      "\"h2\"=hex:123\n"                               // 16 bad hex
      "\"h3\"=hex:01,\\\n"                             // 17 bad hex on its continuation line
      "  02,zz\n"                                      // 18
      "\"d\"=dword:123456789\n"                        // 19 more than 8 digits
      "\"d2\"=dword:\n"                                // 20 no digits
      "\"d3\"=dword:12x\n"                             // 21 not hex
      "junk\n"                                         // 22 not a line of a hive
      "#time=xyz\n"                                    // 23
      "#class=nope\n"                                  // 24
      "#arch=win16\n"                                  // 25
      "\"good2\"=\"2\"\n"                              // 26
      "[B\n"                                           // 27 no "]"
      "\"lost\"=\"x\"\n"                               // 28 belongs to the refused key
      "[] 1\n"                                         // 29 empty path
      "[C] 1700000000\n"                               // 30
      "\"good3\"=\"3\"\n"                              // 31
      "\"h4\"=hex:01,\\ 02\n";                         // 32 text after the backslash
  Hive hive;
  const HiveReadResult result = ReadHive(text, hive);
  ASSERT_TRUE(result.Ok);
  const std::vector<std::pair<std::size_t, std::string>> expected = {
      {5, "value before any key"},
      {6, "option before any key"},
      {9, "missing closing quote"},
      {10, "missing \"=\" after the value name"},
      {11, "missing closing quote"},
      {12, "text after the closing quote"},
      {13, "unknown data form"},
      {14, "unknown data form"},
      {15, "bad hex data"},
      {16, "bad hex data"},
      {17, "bad hex data"},
      {19, "bad dword"},
      {20, "bad dword"},
      {21, "bad dword"},
      {22, "unrecognised line"},
      {23, "bad #time"},
      {24, "bad #class"},
      {25, "unknown architecture"},
      {27, "missing \"]\" in key header"},
      {29, "empty key path"},
      {32, "bad hex data"},
  };
  std::vector<std::pair<std::size_t, std::string>> problems;
  for (const auto& p : result.Problems) problems.emplace_back(p.Line, p.Reason);
  EXPECT_EQ(problems, expected);

  EXPECT_EQ(hive.Arch, "win64");
  // Only A and C exist: the header without "]" and the empty path make no key, and good2 still
  // lands in A after the junk lines.
  EXPECT_EQ(CountKeys(hive.Root), 2u);
  const HiveKey* a = hive.Root.FindSubkey(u"A");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->Values.size(), 2u);
  EXPECT_EQ(a->Values[0].Name, u"good1");
  EXPECT_EQ(a->Values[1].Name, u"good2");
  EXPECT_EQ(a->Modified, FileTimeFromUnixSeconds(1700000000));
  const HiveKey* c = hive.Root.FindSubkey(u"C");
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->Values.size(), 1u);
  EXPECT_EQ(c->Values[0].Name, u"good3");
}

TEST(HiveReading, TooDeepKeyPathsAreRefused) {
  // Builds a path of 513 names "a" joined by the file's two-backslash separator.
  std::string path = "a";
  for (int i = 1; i < 513; ++i) path += "\\\\a";
  Hive hive;
  const HiveReadResult result =
      ReadHive(kMachineHeader + "[" + path + "] 1\n[" + path.substr(3) + "] 1\n", hive);
  ASSERT_TRUE(result.Ok);
  ASSERT_EQ(result.Problems.size(), 1u);
  EXPECT_EQ(result.Problems[0].Line, 5u);
  // The 512 names of the second header are all there, and nothing deeper.
  const HiveKey* key = &hive.Root;
  std::size_t depth = 0;
  // Follows the first subkey down to a leaf; each level holds the one key "a".
  while (!key->Subkeys.empty()) {
    key = key->Subkeys[0].get();
    ++depth;
  }
  EXPECT_EQ(depth, 512u);
}

TEST(HiveReading, TextThatIsNotAHiveIsRefusedAndChangesNothing) {
  // Each text fails the first-line check: empty, a byte-order mark in front, another format,
  // another version, a trailing space, or a blank line first.
  const std::string notHives[] = {
      "",
      "\xEF\xBB\xBFWINE REGISTRY Version 2\n",
      "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software]\n",
      "WINE REGISTRY Version 1\n",
      "WINE REGISTRY Version 2 \n",
      "\nWINE REGISTRY Version 2\n",
  };
  for (const auto& text : notHives) {
    SCOPED_TRACE(text);
    // The hive is filled first, so the checks below can show that a refused read leaves every
    // field and key as it was.
    Hive hive;
    hive.RelativeTo = u"REGISTRY\\Machine";
    hive.Arch = "win32";
    hive.Root.AddSubkey(u"Kept", 1).SetValue(u"v", REG_DWORD, {1, 2, 3, 4});
    const HiveReadResult result = ReadHive(text, hive);
    EXPECT_FALSE(result.Ok);
    EXPECT_EQ(result.Error, "not a registry hive (first line is not \"WINE REGISTRY Version 2\")");
    EXPECT_EQ(hive.RelativeTo, u"REGISTRY\\Machine");
    EXPECT_EQ(hive.Arch, "win32");
    ASSERT_NE(hive.Root.FindSubkey(u"Kept"), nullptr);
    EXPECT_NE(hive.Root.FindSubkey(u"Kept")->FindValue(u"v"), nullptr);
  }

  // The bare first line is an empty hive, with or without its line end.
  for (const char* text : {"WINE REGISTRY Version 2", "WINE REGISTRY Version 2\r\n"}) {
    // A successful read replaces what was there: the key added before is gone and RelativeTo is
    // empty, since no line gives it.
    Hive hive;
    hive.Root.AddSubkey(u"Replaced", 1);
    EXPECT_TRUE(ReadHive(text, hive).Ok);
    EXPECT_TRUE(hive.Root.Subkeys.empty());
    EXPECT_TRUE(hive.RelativeTo.empty());
  }
}

TEST(HiveReading, FilesOverTheSizeLimitAreRefusedUnread) {
  // Address space only: the pages are never touched, since the size alone decides.
  const std::size_t size = kMaxHiveFileSize + 1;
  // An anonymous read-only mapping with MAP_NORESERVE reserves only the range, so a view one byte
  // over kMaxHiveFileSize costs no memory as long as nothing reads it.
  void* memory = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  Hive hive;
  const HiveReadResult result = ReadHive(std::string_view(static_cast<char*>(memory), size), hive);
  munmap(memory, size);
  EXPECT_FALSE(result.Ok);
  EXPECT_NE(result.Error.find("too large"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Names and times.

TEST(HiveNames, CompareNamesOrder) {
  // sign is -1, 0 or 1 for a before, equal to, or after b.
  struct Case {
    std::u16string a;
    std::u16string b;
    int sign;
  };
  // Names compare in lower case, code unit by code unit: "B" against "_" compares 'b' (0x62) with
  // '_' (0x5F). Letters beyond ASCII fold too, but order stays by code unit, so é (0xE9) sorts
  // after f (0x66); a prefix comes first.
  const Case cases[] = {
      {u"abc", u"ABC", 0},
      {u"abc", u"abd", -1},
      {u"ABC", u"abd", -1},
      {u"ab", u"abc", -1},  // a prefix sorts first
      {u"AB", u"abc", -1},
      {u"", u"a", -1},
      {u"B", u"_", 1},  // compared as lowercase: 'b' > '_', though 'B' < '_'
      {u"[", u"a", -1},
      {u"\u00c9t\u00e9", u"\u00e9T\u00c9", 0},  // Latin letters beyond ASCII
      {u"\u0416", u"\u0436", 0},                // Cyrillic
      {u"\u0394", u"\u03b4", 0},                // Greek
      {u"\u00e9", u"f", 1},                     // by code unit, not by alphabet
      {u"\u00c9", u"z", 1},
      {u"\U0001F30E", u"\U0001F30F", -1},
  };
  for (const auto& c : cases) {
    const int forward = CompareNames(c.a, c.b);
    const int backward = CompareNames(c.b, c.a);
    // CompareNames may return any magnitude; (x > 0) - (x < 0) reduces it to -1, 0 or 1, and the
    // reversed call must give the opposite sign.
    EXPECT_EQ((forward > 0) - (forward < 0), c.sign) << std::string(c.a.begin(), c.a.end());
    EXPECT_EQ((backward > 0) - (backward < 0), -c.sign);
  }
}

TEST(HiveNames, KeysAndValuesKeepTheirFirstSpellingAndOrder) {
  HiveKey root;
  // Adding a name that exists in another case returns the existing key unchanged: its spelling
  // Zeta and time 5 stay, and the time 9 is ignored.
  HiveKey& first = root.AddSubkey(u"Zeta", 5);
  root.AddSubkey(u"alpha", 6);
  root.AddSubkey(u"\u00c9cole", 7);
  HiveKey& again = root.AddSubkey(u"ZETA", 9);
  EXPECT_EQ(&first, &again);
  EXPECT_EQ(again.Name, u"Zeta");
  EXPECT_EQ(again.Modified, 5u);
  EXPECT_EQ(again.Parent, &root);
  // Subkeys stay sorted by CompareNames whatever the order of adding: alpha, Zeta, then École,
  // whose É compares as é (0xE9), above z.
  ASSERT_EQ(root.Subkeys.size(), 3u);
  EXPECT_EQ(root.Subkeys[0]->Name, u"alpha");
  EXPECT_EQ(root.Subkeys[1]->Name, u"Zeta");
  EXPECT_EQ(root.Subkeys[2]->Name, u"\u00c9cole");
  // Lookup ignores case but needs the whole name: a prefix finds nothing.
  EXPECT_EQ(root.FindSubkey(u"\u00e9COLE"), root.Subkeys[2].get());
  EXPECT_EQ(root.FindSubkey(u"alph"), nullptr);
  // Removal ignores case too and returns false once the key is gone.
  EXPECT_TRUE(root.RemoveSubkey(u"ALPHA"));
  EXPECT_FALSE(root.RemoveSubkey(u"alpha"));
  EXPECT_EQ(root.Subkeys.size(), 2u);

  HiveKey key;
  key.SetValue(u"Beta", REG_DWORD, {1, 0, 0, 0});
  key.SetValue(u"", REG_SZ, StringData(u"d"));
  // Setting an existing name in another case replaces type and data but keeps the spelling Beta
  // and its place.
  key.SetValue(u"BETA", REG_SZ, StringData(u"new"));
  key.SetValue(u"a", REG_BINARY, {});
  // Values are sorted the same way: the default value "" first, then a, then Beta.
  ASSERT_EQ(key.Values.size(), 3u);
  EXPECT_EQ(key.Values[0].Name, u"");
  EXPECT_EQ(key.Values[1].Name, u"a");
  EXPECT_EQ(key.Values[2].Name, u"Beta");
  EXPECT_EQ(key.Values[2].Type, REG_SZ);
  EXPECT_EQ(key.Values[2].Data, StringData(u"new"));
  EXPECT_EQ(key.FindValue(u"beta"), &key.Values[2]);
  EXPECT_EQ(key.FindValue(u"bet"), nullptr);
  EXPECT_TRUE(key.RemoveValue(u"A"));
  EXPECT_FALSE(key.RemoveValue(u"a"));
  EXPECT_EQ(key.Values.size(), 2u);
}

TEST(HiveTimes, UnixSecondsAndFileTimes) {
  struct Case {
    std::int64_t seconds;
    std::uint64_t fileTime;
  };
  // A FILETIME counts 100 ns ticks since 1601: (seconds + 11644473600) × 10,000,000, so 1 second
  // after 1970 gives 116444736010000000.
  const Case cases[] = {
      {0, 116444736000000000u},         {1, 116444736010000000u},
      {-1, 116444735990000000u},        {-11644473600, 0u},  // 1601-01-01
      {1700000000, 0x1da1747c66d0000u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileTimeFromUnixSeconds(c.seconds), c.fileTime) << c.seconds;
    EXPECT_EQ(UnixSecondsFromFileTime(c.fileTime), c.seconds) << c.seconds;
  }
  // Parts of a second round towards the past on both sides of 1970.
  EXPECT_EQ(UnixSecondsFromFileTime(0x1dd8bea7904cfbc), 1797266705);
  // One tick before 1970 is -1 second, not 0: parts of a second round down, not towards zero.
  EXPECT_EQ(UnixSecondsFromFileTime(116444736000000000u - 1), -1);
  // Before 1601 there is no FILETIME.
  EXPECT_EQ(FileTimeFromUnixSeconds(-11644473601), 0u);
}

}  // namespace
}  // namespace qm::os::hive
