/*
 * Tests the conversion between 16-bit text and an 8-bit transport string. Text whose code units
 * are all below 128 passes through unchanged, and any other text is written as UTF-8 behind the
 * exact lower-case prefix "=?utf8?". On the way back, only that prefix selects UTF-8, and every
 * other string is read as Windows-1252. HasWideChars reports whether any code unit is 128 or
 * above, and Escape writes each code unit outside 32 to 127 as four upper-case hex digits in angle
 * brackets.
 */
#include "platform/transport_form.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::platform {
namespace {

TEST(TransportForm, AsciiStaysAndEverythingElseTravelsAsUtf8) {
  const struct {
    std::u16string text;
    std::string transport;
  } cases[] = {
      {u"", ""},
      {u"C:\\Program Files\\app.exe", "C:\\Program Files\\app.exe"},
      {u"\x7F", "\x7F"},
      // Characters Windows-1252 could hold go through UTF-8 as well.
      {u"caf\u00E9", "=?utf8?caf\xC3\xA9"},
      {u"C:\\\u65E5\u672C", "=?utf8?C:\\\xE6\x97\xA5\xE6\x9C\xAC"},
      {u"\U0001F600", "=?utf8?\xF0\x9F\x98\x80"},
  };
  // Every case must round-trip, including a character beyond 16 bits, whose surrogate pair comes
  // back from four UTF-8 bytes.
  for (const auto& c : cases) {
    EXPECT_EQ(ToTransport(c.text), c.transport);
    EXPECT_EQ(FromTransport(c.transport), c.text) << c.transport;
  }
}

TEST(TransportForm, OtherTextsAreReadAsWindows1252) {
  EXPECT_EQ(FromTransport("caf\xE9 \x80"), u"caf\u00E9 \u20AC");
  EXPECT_EQ(FromTransport("=?UTF8?\xC3\xA9"), u"=?UTF8?\u00C3\u00A9");  // prefix case counts
  EXPECT_EQ(FromTransport("=?utf8?"), u"");
  EXPECT_EQ(FromTransport("=?utf8"), u"=?utf8");
}

TEST(TransportForm, IsTransportAndHasWideChars) {
  EXPECT_TRUE(IsTransport("=?utf8?"));
  EXPECT_TRUE(IsTransport("=?utf8?abc"));
  EXPECT_FALSE(IsTransport("=?UTF8?abc"));
  EXPECT_FALSE(IsTransport(" =?utf8?abc"));
  EXPECT_FALSE(IsTransport("=?utf8"));

  EXPECT_FALSE(HasWideChars(u""));
  EXPECT_FALSE(HasWideChars(u"plain\x7F"));
  EXPECT_TRUE(HasWideChars(u"plain\x80"));
  EXPECT_TRUE(HasWideChars(u"\u0416"));
}

TEST(Escape, ControlAndNonAsciiCodesBecomeFourHexDigits) {
  const struct {
    std::u16string text;
    std::string escaped;
  } cases[] = {
      {u"\tA", "<0009>A"},
      {std::u16string(1, u'\0'), "<0000>"},
      {u" ~\x7F", " ~\x7F"},  // 32 to 127 stay
      {u"\x80\u00E9", "<0080><00E9>"},
      {u"\uABCD", "<ABCD>"},  // upper-case digits
      {u"\U0001F600", "<D83D><DE00>"},
  };
  // Escaping works per code unit, so a character above 16 bits becomes two escapes, one for each
  // surrogate.
  for (const auto& c : cases) EXPECT_EQ(Escape(c.text), c.escaped);
}

}  // namespace
}  // namespace qm::platform
