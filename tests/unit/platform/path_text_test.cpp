/*
 * Tests the path-text helpers: joining a folder and a name with one backslash, removing trailing
 * backslashes, and padding numbers with leading zeros.
 */
#include "platform/path_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "platform/base/code_page.h"

namespace qm::platform {
namespace {

TEST(JoinPath, OneBackslashBetweenFolderAndName) {
  const struct {
    const char* folder;
    const char* name;
    const char* joined;
  } cases[] = {
      {"C:\\dir", "f.txt", "C:\\dir\\f.txt"}, {"C:\\dir\\", "f.txt", "C:\\dir\\f.txt"},
      {"C:\\dir\\\\", "f", "C:\\dir\\\\f"},   {"", "f.txt", "f.txt"},
      {"C:\\dir", "", "C:\\dir\\"},           {"", "", ""},
  };
  // The narrow and the wide join are checked on the same cases: a backslash is added only when the
  // folder is non-empty and does not end in one, so doubled backslashes stay and an empty name
  // leaves the folder with a trailing backslash.
  for (const auto& c : cases) {
    EXPECT_EQ(JoinPath(c.folder, c.name), c.joined);
    EXPECT_EQ(JoinPathW(AnsiToWide(c.folder), AnsiToWide(c.name)), AnsiToWide(c.joined));
  }
  // Non-ASCII units pass through the wide join unchanged.
  EXPECT_EQ(JoinPathW(u"C:\\\u65E5", u"\u00E9"), u"C:\\\u65E5\\\u00E9");
}

TEST(StripTrailingBackslashes, RemovesEveryOne) {
  EXPECT_EQ(StripTrailingBackslashes("C:\\dir\\\\\\"), "C:\\dir");
  EXPECT_EQ(StripTrailingBackslashes("\\\\"), "");
  EXPECT_EQ(StripTrailingBackslashes("a\\b"), "a\\b");
  EXPECT_EQ(StripTrailingBackslashes(""), "");
}

TEST(ExcludeTrailingBackslash, RemovesOnlyTheLastOne) {
  EXPECT_EQ(ExcludeTrailingBackslash("C:\\dir\\\\"), "C:\\dir\\");
  EXPECT_EQ(ExcludeTrailingBackslash("C:\\"), "C:");
  EXPECT_EQ(ExcludeTrailingBackslash("a\\b"), "a\\b");
  EXPECT_EQ(ExcludeTrailingBackslash(""), "");
}

TEST(PadNumber, LeadingZerosUpToTheWidth) {
  const struct {
    long long number;
    int width;
    const char* text;
  } cases[] = {
      {7, 3, "007"},
      {1234, 2, "1234"},
      {-5, 3, "-005"},
      {0, 1, "0"},
      {0, 0, "0"},
      {42, -1, "42"},
      {LLONG_MIN, 0, "-9223372036854775808"},
      {12, 20, "00000000000000000012"},
  };
  // The minus sign is not counted in the width (-5 at width 3 gives -005), a width of zero or
  // below adds nothing, and LLONG_MIN, whose magnitude does not fit in long long, is printed
  // whole.
  for (const auto& c : cases) EXPECT_EQ(PadNumber(c.number, c.width), c.text);
}

}  // namespace
}  // namespace qm::platform
