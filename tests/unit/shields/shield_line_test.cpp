// Lines of the shields file: fields, escapes, line ends.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "shields/shield_line.h"

namespace qm::shields {
namespace {

// Each case pairs a raw line with the TShieldLine that ParseShieldLine must give, or nullopt when
// the whole line is dropped. The cases fix the order of the seven fields: id, kind, key, name,
// default, recommended, description. "N/A" means not given, "@" and an empty name both mean the
// default value, and only kinds 0 and 1 are accepted.
TEST(ShieldLine, ParsesTheFieldsOrDropsTheLine) {
  struct Case {
    const char* what;
    std::string line;
    std::optional<TShieldLine> expected;
  };
  // Seven real fields followed by 100000 bars: parsing must stop after the seventh field rather
  // than reject the empty extras or slow down on them.
  const std::string manyFields = "1|0|K|V|d|r|text" + std::string(100000, '|');
  // Only kind 1 checks its values as numbers: "-2147483648" passes while "4294967295" is refused,
  // which makes the accepted range a signed 32-bit one. Kind 0 takes any text, "ten" included.
  const std::vector<Case> cases = {
      {"string shield", "0|0|HKEY_CURRENT_USER\\SOFTWARE\\X|Start Page|about:blank|N/A|changed !",
       TShieldLine{0, 0, "HKEY_CURRENT_USER\\SOFTWARE\\X", "Start Page", "about:blank",
                   std::nullopt, "changed !"}},
      {"integer without default", "7|1|HKEY_LOCAL_MACHINE\\SOFTWARE\\X|Flag|N/A|1|Some text",
       TShieldLine{7, 1, "HKEY_LOCAL_MACHINE\\SOFTWARE\\X", "Flag", std::nullopt, "1",
                   "Some text"}},
      {"@ is the default value", "3|0|K|@|N/A|N/A|d", TShieldLine{3, 0, "K", "", {}, {}, "d"}},
      {"empty name too", "3|0|K||N/A|N/A|d", TShieldLine{3, 0, "K", "", {}, {}, "d"}},
      {"text fields are not trimmed", "5|0| K | V |  | x | d ",
       TShieldLine{5, 0, " K ", " V ", "  ", " x ", " d "}},
      {"negative numbers", "-2|1|K|V|-1|-2147483648|d",
       TShieldLine{-2, 1, "K", "V", "-1", "-2147483648", "d"}},
      {"fields after the seventh are ignored", manyFields,
       TShieldLine{1, 0, "K", "V", "d", "r", "text"}},
      {"kind 2", "1|2|K|V|N/A|N/A|d", std::nullopt},
      {"six fields", "1|0|K|V|N/A|N/A", std::nullopt},
      {"empty line", "", std::nullopt},
      {"id not a number", "x|0|K|V|N/A|N/A|d", std::nullopt},
      {"kind not a number", "1||K|V|N/A|N/A|d", std::nullopt},
      {"integer default not a number", "1|1|K|V|ten|N/A|d", std::nullopt},
      {"integer recommended out of range", "1|1|K|V|N/A|4294967295|d", std::nullopt},
      {"string values need no number", "1|0|K|V|ten|eleven|d",
       TShieldLine{1, 0, "K", "V", "ten", "eleven", "d"}},
      {"only bars", std::string(100000, '|'), std::nullopt},
  };
  // The `what` label tells which case failed.
  for (const Case& entry : cases) {
    EXPECT_EQ(ParseShieldLine(entry.line), entry.expected) << entry.what;
  }
}

// A not-given value is written as "N/A" and the default-value name as an empty field, not "@". The
// second argument replaces the bar as separator, as in the ", " form.
TEST(ShieldLine, WritesSevenFieldsWithNotGivenValuesAndAnEmptyDefaultName) {
  const TShieldLine line{4, 1, "HKEY_CURRENT_USER\\SOFTWARE\\X", "", "30", std::nullopt, "d"};
  EXPECT_EQ(FormatShieldLine(line), "4|1|HKEY_CURRENT_USER\\SOFTWARE\\X||30|N/A|d");
  EXPECT_EQ(FormatShieldLine(line, ", "), "4, 1, HKEY_CURRENT_USER\\SOFTWARE\\X, , 30, N/A, d");
}

// Every field carries something dangerous: a bar, a lone newline, a CR LF pair, or text that
// already looks like an escape. The written line must hold no line end, split into exactly one
// line, and parse back equal field for field.
TEST(ShieldLine, ATextFromTheRegistryCannotAddFieldsOrLines) {
  // A start page planted to look like a shield of its own.
  const std::string planted = "x\r\n9|0|HKEY_LOCAL_MACHINE\\SOFTWARE\\Y|Z|evil|N/A|d";
  // "a%7Cb" and "%25" must come back as written, not as "a|b" and "%". So a "%" that would be read
  // as an escape has to be escaped itself.
  TShieldLine line{0, 0, "K|L", "V\nW", planted, "a%7Cb", "100%|%25"};
  const std::string text = FormatShieldLine(line);
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  EXPECT_EQ(SplitShieldLines(text).size(), 1u);
  EXPECT_EQ(ParseShieldLine(text), line);
}

// The cases show that only "|", CR and LF become %7C, %0D and %0A. A "%" turns into %25 only where
// it begins a sequence the reader would decode, so "%20", "%SystemRoot%" and a trailing "%" stay
// as they are.
TEST(ShieldLine, EscapesOnlyWhatWouldBeMisread) {
  struct Case {
    std::string plain;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"%SystemRoot%\\system32\\blank.htm", "%SystemRoot%\\system32\\blank.htm"},
      {"http://x/?q=%20a", "http://x/?q=%20a"},
      {"a|b", "a%7Cb"},
      {"\r\n", "%0D%0A"},
      {"%7C", "%257C"},
      {"%0d", "%250d"},
      {"100%", "100%"},
      {"%", "%"},
  };
  // Each pair is checked both ways, so escaping and unescaping stay exact inverses.
  for (const Case& entry : cases) {
    EXPECT_EQ(EscapeShieldField(entry.plain), entry.written) << entry.plain;
    EXPECT_EQ(UnescapeShieldField(entry.written), entry.plain) << entry.written;
  }
  // Escapes are read in either case; a "%" that starts none stays.
  EXPECT_EQ(UnescapeShieldField("%7c%0a%zz%2"), "|\n%zz%2");
}

TEST(ShieldLine, EveryTextSurvivesTheRoundTrip) {
  // Texts made of the characters escapes are built from.
  const std::string alphabet = "|\r\n%7Cc0DdAa25x";
  // The fixed seed makes every run draw the same 20000 texts, so a failure repeats.
  std::mt19937 random(20050101);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 12);
  // Each text is 0 to 12 characters drawn from the alphabet. That makes runs like "%7c", "%%0D" or
  // "%25" frequent, and these are the cases where a wrongly guarded "%" would break the round
  // trip.
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int n = length(random); n > 0; --n) text += alphabet[pick(random)];
    const std::string written = EscapeShieldField(text);
    ASSERT_EQ(written.find_first_of("|\r\n"), std::string::npos) << text;
    ASSERT_EQ(UnescapeShieldField(written), text) << written;
  }
}

// CR LF, a lone LF and a lone CR each end a line. A final line end adds no empty line, and empty
// text gives no lines. In "a\n\r" the LF and then the CR are two separate ends, so the result is
// "a" and "".
TEST(ShieldLine, SplitsAtEveryKindOfLineEnd) {
  struct Case {
    std::string text;
    std::vector<std::string_view> lines;
  };
  const std::vector<Case> cases = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\nb", {"a", "b"}},
      {"a\nb\rc", {"a", "b", "c"}},
      {"a\r\n\r\nb\r\n", {"a", "", "b"}},
      {"\r\n", {""}},
      {"", {}},
      {"a\n\r", {"a", ""}},
  };
  for (const Case& entry : cases) {
    EXPECT_EQ(SplitShieldLines(entry.text), entry.lines);
  }
}

}  // namespace
}  // namespace qm::shields
