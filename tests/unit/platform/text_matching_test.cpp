#include "platform/text_matching.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/code_page.h"

namespace qm::platform {
namespace {

struct MatchCase {
  const char* mask;
  const char* subject;
  bool expected;
};

// Every 8-bit case holds only ASCII, so the 16-bit matcher must agree on it.
void ExpectBothWidths(bool (*narrow)(std::string_view, std::string_view),
                      bool (*wide)(std::u16string_view, std::u16string_view),
                      const std::vector<MatchCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mask \"" << c.mask << "\" subject \"" << c.subject << "\"");
    EXPECT_EQ(narrow(c.mask, c.subject), c.expected);
    EXPECT_EQ(wide(AnsiToWide(c.mask), AnsiToWide(c.subject)), c.expected);
  }
}

TEST(WildcardMatch, MaskElementsInBothWidths) {
  ExpectBothWidths(WildcardMatch, WildcardMatchW,
                   {
                       {"*.exe", "a.EXE", true},
                       {"*.exe", "a.exe.bak", false},
                       {"a?c", "abc", true},
                       {"a?c", "a\\c", false},  // "?" never takes a backslash
                       {"abc?", "abc", false},
                       {"*?", "", false},
                       {"*?", "a", true},
                       {"*", "", true},
                       {"", "", true},
                       {"", "a", false},
                       {"abc", "ABC", true},
                       {"abc", "abcd", false},
                       {"abcd", "abc", false},
                       {"abc*", "abc", true},
                       {"abc*", "abcdef", true},
                       {"*ab", "aab", true},  // the first "a" fails, the second is tried
                       {"*a*b", "xaYaZb", true},
                       {"*a*b", "xaYaZbc", false},
                       // "?" and "&" right after "*" each take one character.
                       {"*?x", "ax", true},
                       {"*?x", "x", false},
                       {"*&.txt", "a.txt", true},
                       {"*&.txt", ".txt", false},
                       {"*&", "\\", false},
                       {"*?&", "ab", true},
                       // Elsewhere "&" is an ordinary character.
                       {"a&b", "a&b", true},
                       {"a&b", "axb", false},
                       // A backslash and the character after it take any one character.
                       {"a\\xc", "abc", true},
                       {"a\\*c", "aZc", true},
                       {"a\\?c", "a\\c", true},
                       {"a\\xc", "ac", false},
                       {"ab\\", "abc", true},  // a lone final backslash still takes one
                       {"ab\\", "ab", false},
                       {"ab\\", "abcd", false},
                       // The character after "*" picks the candidate positions literally and
                       // the mask is matched again from that character on.
                       {"*\\a", "xa", false},
                       {"*\\a", "x\\", true},
                       {"*\\a", "x\\a", false},
                       {"**", "abc", false},
                       {"**", "a*c", true},
                   });
}

TEST(SimpleMatch, MaskElementsInBothWidths) {
  ExpectBothWidths(
      SimpleMatch, SimpleMatchW,
      {
          {"*Explorer.exe", "C:\\WINDOWS\\EXPLORER.EXE", true},
          {"*Explorer.exe", "C:\\WINDOWS\\EXPLORER.EXE.old", false},
          {"C:\\Program Files\\*\\app.exe", "c:\\program files\\Vendor\\APP.EXE", true},
          {"a?c", "abc", false},  // no single-character wildcard
          {"a?c", "a?c", true},
          {"a&c", "a&c", true},
          {"*&", "ab", false},
          {"*", "", true},
          {"", "", true},
          {"", "x", false},
          {"*x", "", false},
          {"abc*", "abc", true},
          // Two backslashes take any one character; one matches only itself.
          {"a\\\\c", "abc", true},
          {"a\\\\c", "a\\c", true},
          {"a\\\\c", "ac", false},
          {"a\\c", "a\\c", true},
          {"a\\c", "abc", false},
          {"ab\\", "ab\\", true},
          {"ab\\", "abc", false},
          {"a\\\\\\", "ab\\", true},
          {"a\\\\\\", "abc", false},
          // The character after "*" picks the positions literally.
          {"*\\\\x", "abx", false},
          {"*\\\\x", "a\\x", true},
      });
}

TEST(WildcardMatch, FoldingDiffersBetweenWidths) {
  // 8-bit: only a-z fold. 16-bit: WideUpCaseChar.
  EXPECT_FALSE(WildcardMatch("\xE9", "\xC9"));
  EXPECT_FALSE(SimpleMatch("*\xE9", "x\xC9"));
  const struct {
    std::u16string mask;
    std::u16string subject;
    bool expected;
  } cases[] = {
      {u"\u00E9t\u00E9", u"\u00C9T\u00C9", true},
      {u"*\u00E9", u"x\u00C9", true},  // the candidate character folds too
      {u"\u00FF", u"\u0178", true},
      {u"\u00DF", u"SS", false},
      {u"\u00B5", u"\u039C", false},
      {u"\u0101", u"\u0100", false},  // beyond 255 nothing folds
      {u"\u0430", u"\u0410", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WildcardMatchW(c.mask, c.subject), c.expected);
    EXPECT_EQ(SimpleMatchW(c.mask, c.subject), c.expected);
  }
}

TEST(WildcardMatch, NeverReadsPastTheEndsOfItsViews) {
  // Each view stops short of a character that would change the answer if read.
  const std::string subjectBuffer = "abcX";
  const std::string_view abc = std::string_view(subjectBuffer).substr(0, 3);
  const std::string maskBuffer = "abc*";
  const std::string_view abcMask = std::string_view(maskBuffer).substr(0, 3);
  EXPECT_FALSE(WildcardMatch("abc?", abc));
  EXPECT_FALSE(WildcardMatch("abc\\", abc));
  EXPECT_FALSE(WildcardMatch("*?&?", abc.substr(0, 2)));
  EXPECT_FALSE(WildcardMatch(abcMask, "abcdef"));
  EXPECT_FALSE(SimpleMatch("abc\\\\", abc));
  EXPECT_FALSE(SimpleMatch(abcMask, "abcdef"));
  EXPECT_TRUE(WildcardMatch(abcMask, abc));
}

TEST(WildcardMatch, HostileSubjectsFinishWithTheRightAnswer) {
  // A plain search over every position of every "*" needs about n^8 steps here.
  const std::string mask = "*a*a*a*a*a*a*a*a*b";
  const std::string noB(2000, 'a');
  const std::string endsInB = noB + "b";
  const std::string bTooEarly = "aaab" + noB;
  EXPECT_FALSE(WildcardMatch(mask, noB));
  EXPECT_FALSE(WildcardMatch(mask, bTooEarly));
  EXPECT_TRUE(WildcardMatch(mask, endsInB));
  EXPECT_FALSE(SimpleMatch(mask, noB));
  EXPECT_TRUE(SimpleMatch(mask, endsInB));

  const std::u16string wideMask = AnsiToWide(mask);
  EXPECT_FALSE(WildcardMatchW(wideMask, AnsiToWide(noB)));
  EXPECT_FALSE(SimpleMatchW(wideMask, AnsiToWide(bTooEarly)));
  EXPECT_TRUE(WildcardMatchW(wideMask, AnsiToWide(endsInB)));

  // "?" runs and escapes between the stars keep their meaning on the slow path.
  EXPECT_FALSE(WildcardMatch("*a?*a?*a?*a?*a?*a?*a?*c", std::string(1500, 'a')));
  EXPECT_TRUE(WildcardMatch("*a?*a?*a?*a?*a?*a?*a?*c", std::string(1500, 'a') + "c"));
  EXPECT_FALSE(WildcardMatch("*a\\.*a\\.*a\\.*a\\.*a\\.*a\\.*x", std::string(1500, 'a')));
  EXPECT_FALSE(SimpleMatch("*a\\\\*a\\\\*a\\\\*a\\\\*a\\\\*a\\\\*x", std::string(1500, 'a')));

  // A very long subject uses up the plain search's steps even when it matches.
  const std::string longName = std::string(100000, 'x') + "a\\b";
  EXPECT_TRUE(WildcardMatch("*a\\?b", longName));
  EXPECT_FALSE(WildcardMatch("*a?b", longName));
  EXPECT_TRUE(SimpleMatchW(u"*A*B", AnsiToWide(longName)));
  EXPECT_FALSE(SimpleMatchW(u"*B*A", AnsiToWide(longName)));
}

TEST(HasStar, BothWidths) {
  EXPECT_TRUE(HasStar("a*b"));
  EXPECT_TRUE(HasStar(u"*"));
  EXPECT_FALSE(HasStar("a?b"));
  EXPECT_FALSE(HasStar(u""));
}

TEST(Unescape, StarsAndBars) {
  const struct {
    const char* text;
    const char* stars;
    const char* bars;
  } cases[] = {
      {"", "", ""},
      {"\\\\", "\\", "\\"},
      {"\\*\\*", "**", "\\*\\*"},
      {"\\|\\|", "\\|\\|", "||"},
      {"\\\\*", "\\*", "\\*"},  // the kept backslash is not examined again
      {"\\\\\\*", "\\*", "\\\\*"},
      {"a\\b", "a\\b", "a\\b"},
      {"a\\", "a\\", "a\\"},  // a final backslash stays
      {"\\\\\\", "\\\\", "\\\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(UnescapeStars(c.text), c.stars);
    EXPECT_EQ(UnescapeBars(c.text), c.bars);
  }
}

TEST(CaptureMatch, CapturesWhatEachStarStoodFor) {
  const struct {
    const char* text;
    const char* pattern;
    bool expected;
    std::vector<std::string> captures;
  } cases[] = {
      {"%WINDOWS%\\Hosts", "*%*%*", true, {"", "WINDOWS", "\\Hosts"}},
      {"C:\\Windows\\x.dll", "c:\\*\\*.DLL", true, {"Windows", "x"}},
      {"a.b.c", "*.*", true, {"a", "b.c"}},
      {"abcDef", "ABC*", true, {"Def"}},
      {"ABC", "abc", true, {}},
      {"x", "**", true, {"x", "x"}},
      {"xabc", "abc*", false, {}},  // the first piece must stand at the start
      {"axbx", "*x", false, {}},    // no backtracking to the second x
      {"abcd", "abc", false, {}},
      {"abc", "*d*", false, {}},
      {"\xE9t\xE9", "\xC9*", false, {}},  // only a-z fold
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pattern << " on " << c.text);
    std::vector<std::string> captures = {"left over"};
    ASSERT_EQ(CaptureMatch(c.text, c.pattern, captures), c.expected);
    if (c.expected) {
      EXPECT_EQ(captures, c.captures);
    }
  }
}

TEST(CaptureMatch, EmptyPatternNeverMatches) {
  std::vector<std::string> captures = {"kept"};
  EXPECT_FALSE(CaptureMatch("anything", "", captures));
  EXPECT_FALSE(CaptureMatch("", "", captures));
  EXPECT_EQ(captures, std::vector<std::string>{"kept"});
}

TEST(FindUnescaped, FirstOccurrenceWithoutBackslashBefore) {
  constexpr std::size_t kNone = std::string_view::npos;
  const struct {
    const char* text;
    std::size_t expected;
  } cases[] = {
      {"a|b", 1},
      {"|a", 0},
      {"a\\|b|c", 4},
      {"a\\|", kNone},
      {"", kNone},
      {"abc", kNone},
      // Only the character before counts, even when that backslash is itself escaped.
      {"\\\\|", kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(FindUnescaped(c.text, '|'), c.expected) << c.text;
}

}  // namespace
}  // namespace qm::platform
