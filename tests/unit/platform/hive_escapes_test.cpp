#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/os/linux/hive_escapes.h"

namespace qm::os::hive {
namespace {

std::string Escaped(std::u16string_view text, bool keyPath) {
  std::string out;
  AppendEscapedText(out, text, keyPath);
  return out;
}

// Both directions on one table: the text, how it is written, and that the
// reader gives the text back.
TEST(HiveEscapes, WrittenShortestAndReadBack) {
  struct Case {
    const char* what;
    std::u16string text;
    bool keyPath;
    std::string written;
  };
  const Case cases[] = {
      {"plain", u"Run Once", false, "Run Once"},
      {"quote and backslash", u"a\"b\\c", false, R"(a\"b\\c)"},
      {"brackets only in key paths", u"[x]", false, "[x]"},
      {"brackets escaped in key paths", u"[x]", true, R"(\[x\])"},
      {"named controls", u"\a\b\t\n\v\f\r\x1b", false, R"(\a\b\t\n\v\f\r\e)"},
      // Padded where the next character is a digit the number could take.
      {"octal before an octal digit",
       std::u16string(u"\x01"
                      u"7"),
       false, R"(\0017)"},
      {"octal before 8",
       std::u16string(u"\x01"
                      u"8"),
       false, R"(\18)"},
      {"zero at the end", std::u16string(u"a\0", 2), false, R"(a\0)"},
      {"hex before a lowercase hex letter", u"\u00e9a", false, R"(\x00e9a)"},
      {"hex before an uppercase hex letter", u"\u00e9A", false, R"(\x00e9A)"},
      {"hex before F", u"\u00e9F", false, R"(\x00e9F)"},
      {"hex before a decimal digit", u"\u00e90", false, R"(\x00e90)"},
      {"hex before G", u"\u00e9G", false, R"(\xe9G)"},
      {"hex before a blank", u"\u00e9 ", false, R"(\xe9 )"},
      {"hex at the end", u"\u4e2d", false, R"(\x4e2d)"},
      {"hex before hex", u"\u0101\u00e9", false, R"(\x101\xe9)"},
      {"a pair of surrogates", u"\U0001F30E", false, R"(\xd83c\xdf0e)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Escaped(c.text, c.keyPath), c.written);
    EXPECT_EQ(UnescapeText(c.written), c.text);
  }
}

// Random texts of the characters where the escapes have edges: every form
// written must read back as the text it came from.
TEST(HiveEscapes, RandomTextsRoundTrip) {
  // Halves of surrogate pairs, alone and in order, count as characters too.
  const std::u16string alphabet =
      std::u16string(u"0179aAfFgGxX \\\"[]\a\x1b\x7f\x80\u00e9\u4e2d\uffff") + u'\0' + u'\x01' +
      char16_t{0xD83C} + char16_t{0xDF0E};
  std::mt19937 random(20240611);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 12);
  for (int round = 0; round < 20000; ++round) {
    std::u16string text;
    for (int n = length(random); n > 0; --n) text += alphabet[pick(random)];
    const bool keyPath = round % 2 == 1;
    const std::string written = Escaped(text, keyPath);
    ASSERT_EQ(UnescapeText(written), text) << "written as " << written;
    for (const char c : written) {
      ASSERT_TRUE(c >= 32 && c <= 127) << "not ASCII without controls in " << written;
    }
  }
}

TEST(HiveEscapes, ReadingAcceptsWhatWineAndOthersWrite) {
  struct Case {
    std::string text;
    std::u16string decoded;
  };
  const Case cases[] = {
      {R"(\x41\x12345)", u"A\u12345"},  // at most four hex digits
      {R"(\xg)", u"xg"},                // "\x" without digits is the letter
      {R"(\777\08)", std::u16string(u"\u01ff") + u'\0' + u"8"},
      {R"(\q\[)", u"q["},  // any other escaped character is itself
      {"caf\xc3\xa9", u"caf\u00e9"},
      {"\x80\xc3(", u"\u20ac\u00c3("},  // not UTF-8: Windows-1252
      {"end\\", u"end\\"},              // a backslash at the very end is itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(UnescapeText(c.text), c.decoded);
  }
}

}  // namespace
}  // namespace qm::os::hive
