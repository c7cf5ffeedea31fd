/*
 * Tests the text splitting helpers by comparing each result with an expected list of fields.
 * SplitText, SplitTextToWide and SplitTextW keep every field between single separators, empty ones
 * included, while SplitByDelimiters and its view form treat a run of delimiters as one break. Each
 * test first puts a stale entry in the output list, so a pass also shows that the list is
 * replaced. Empty text or a null list returns 0 and leaves the list as it was.
 */
#include "platform/text_split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::platform {
namespace {

using Fields = std::vector<std::string>;

// Copies the wide list into a vector so that gtest can compare and print it.
std::vector<std::u16string> Items(const TWideStringList& list) {
  return {list.begin(), list.end()};
}

TEST(SplitText, EveryFieldBetweenSeparators) {
  const struct {
    const char* text;
    Fields fields;
  } cases[] = {
      {"a;;b", {"a", "", "b"}},
      {"abc", {"abc"}},
      {";", {"", ""}},
      {";a;", {"", "a", ""}},
  };
  // n separators give n+1 fields, so ";a;" has two separators and yields three fields, the first
  // and last empty.
  for (const auto& c : cases) {
    Fields list = {"old"};
    EXPECT_EQ(SplitText(c.text, ';', &list), static_cast<int>(c.fields.size())) << c.text;
    EXPECT_EQ(list, c.fields) << c.text;
  }
}

TEST(SplitText, EmptyTextOrNoListDoesNothing) {
  Fields list = {"untouched"};
  // Empty text returns 0 and keeps the old entry, unlike non-empty text, whose split replaces the
  // list's contents.
  EXPECT_EQ(SplitText("", ';', &list), 0);
  EXPECT_EQ(list, Fields{"untouched"});
  EXPECT_EQ(SplitText("a;b", ';', nullptr), 0);

  TWideStringList wide;
  wide.Add(u"untouched");
  EXPECT_EQ(SplitTextToWide("", ';', &wide), 0);
  EXPECT_EQ(SplitTextW(u"", u';', &wide), 0);
  EXPECT_EQ(Items(wide), std::vector<std::u16string>{u"untouched"});
  EXPECT_EQ(SplitTextToWide("a", ';', nullptr), 0);
  EXPECT_EQ(SplitTextW(u"a", u';', nullptr), 0);

  EXPECT_EQ(SplitByDelimiters("", " ", &list), 0);
  EXPECT_EQ(list, Fields{"untouched"});
  EXPECT_EQ(SplitByDelimiters("a b", " ", nullptr), 0);
}

TEST(SplitText, WideListsClearAndConvert) {
  TWideStringList list;
  list.Add(u"old");
  // Windows-1252 bytes: e acute and the euro sign.
  EXPECT_EQ(SplitTextToWide("caf\xE9|\x80||", '|', &list), 4);
  EXPECT_EQ(Items(list), (std::vector<std::u16string>{u"caf\u00E9", u"\u20AC", u"", u""}));

  EXPECT_EQ(SplitTextW(u"a\u0416b\u0416", u'\u0416', &list), 3);
  EXPECT_EQ(Items(list), (std::vector<std::u16string>{u"a", u"b", u""}));
}

TEST(SplitByDelimiters, RunsOfDelimitersSeparateOnce) {
  const struct {
    const char* text;
    const char* delimiters;
    Fields fields;
  } cases[] = {
      {"a \t b", " \t", {"a", "b"}}, {"a,b;c", ",;", {"a", "b", "c"}}, {"  a", " ", {"", "a"}},
      {"a\t\t", "\t", {"a", ""}},    {"   ", " ", {"", ""}},           {"a b", "", {"a b"}},
  };
  // A run counts once, yet a leading or trailing run still adds one empty field: "  a" gives ""
  // and "a", and "   " gives two empty fields.
  for (const auto& c : cases) {
    Fields list = {"old"};
    EXPECT_EQ(SplitByDelimiters(c.text, c.delimiters, &list), static_cast<int>(c.fields.size()))
        << c.text;
    EXPECT_EQ(list, c.fields) << c.text;
    std::vector<std::string_view> views = {"old"};
    EXPECT_EQ(SplitByDelimitersToViews(c.text, c.delimiters, &views),
              static_cast<int>(c.fields.size()))
        << c.text;
    EXPECT_EQ(Fields(views.begin(), views.end()), c.fields) << c.text;
  }
}

}  // namespace
}  // namespace qm::platform
