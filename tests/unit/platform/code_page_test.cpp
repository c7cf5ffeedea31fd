/*
 * Tests the conversions between 8-bit Windows-1252 text, UTF-16 and UTF-8. Every byte maps to one
 * UTF-16 unit and back, even bytes the code page leaves undefined. A character outside the code
 * page becomes a single question mark, whether it is one unit or a surrogate pair. UTF-8 round
 * trips keep unpaired surrogates, and malformed UTF-8 becomes U+FFFD replacement characters.
 */
#include "platform/base/code_page.h"

#include <gtest/gtest.h>

namespace qm::platform {
namespace {

TEST(CodePage, AnsiAndWideRoundTripEveryByte) {
  std::string all;
  // Builds all 256 byte values in order, so index i of the converted text is the mapping of byte
  // i.
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  const std::u16string wide = AnsiToWide(all);
  ASSERT_EQ(wide.size(), 256u);
  EXPECT_EQ(wide[0x80], u'\u20AC');  // euro sign
  EXPECT_EQ(wide[0x9F], u'\u0178');  // Y with diaeresis
  EXPECT_EQ(wide[0x81], u'\u0081');  // undefined byte keeps its number
  EXPECT_EQ(wide[0xE9], u'\u00E9');
  EXPECT_EQ(WideToAnsi(wide), all);
}

TEST(CodePage, CharactersOutsideTheCodePageBecomeQuestionMarks) {
  struct Case {
    std::u16string wide;
    std::string ansi;
  };
  const Case cases[] = {
      {u"plain", "plain"},
      {u"\u0416x", "?x"},               // Cyrillic
      {u"a\U0001F600b", "a?b"},         // one character of two code units: one "?"
      {u"\xD800z", "?z"},               // unpaired surrogate
      {u"\u201Cq\u201D", "\x93q\x94"},  // curly quotes exist in Windows-1252
  };
  for (const auto& c : cases) EXPECT_EQ(WideToAnsi(c.wide), c.ansi);
}

TEST(CodePage, Utf8RoundTripsEveryWideTextIncludingUnpairedSurrogates) {
  const std::u16string texts[] = {
      u"", u"abc", u"\u00E9t\u00E9", u"\u65E5\u672C", u"\U0001F600", u"x\xDC00y\xD800"};
  // The last text holds lone surrogates, and they must come back unchanged through UTF-8.
  for (const auto& text : texts) EXPECT_EQ(Utf8ToWide(WideToUtf8(text)), text);
  EXPECT_EQ(WideToUtf8(u"\u00E9"), "\xC3\xA9");
  EXPECT_EQ(WideToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
}

TEST(CodePage, InvalidUtf8BecomesReplacementCharacter) {
  EXPECT_EQ(Utf8ToWide("a\xFF"
                       "b"),
            u"a\uFFFDb");
  EXPECT_EQ(Utf8ToWide("\xC3"), u"\uFFFD");            // truncated sequence
  EXPECT_EQ(Utf8ToWide("\xC0\xAF"), u"\uFFFD\uFFFD");  // overlong form
  EXPECT_EQ(Utf8ToAnsi("caf\xC3\xA9 \xE2\x82\xAC \xD0\x96"), "caf\xE9 \x80 ?");
  EXPECT_EQ(AnsiToUtf8("caf\xE9"), "caf\xC3\xA9");
}

}  // namespace
}  // namespace qm::platform
