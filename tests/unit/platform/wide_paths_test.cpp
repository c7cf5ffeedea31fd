/*
 * Pins down the UTF-16 path and text helpers with table-driven cases. They split a Windows path
 * into its folder, name and extension, and drop one trailing backslash. WideUpCaseChar and
 * WideUpCase only touch characters below 256, while WideCompareText folds letters across the whole
 * 16-bit range.
 */
#include "platform/base/wide_paths.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::platform {
namespace {

// The path keeps its final backslash or drive colon. The dir drops a trailing backslash unless it
// follows a drive, as "C:\\" shows. The extension starts at the last dot after the last separator,
// so "C:\\dir.d\\file" has none, while a name that is all extension, such as ".profile", keeps it
// whole.
TEST(WidePaths, ExtractPathNameDirAndExt) {
  const struct {
    std::u16string name;
    std::u16string path;
    std::u16string dir;
    std::u16string ext;
  } cases[] = {
      {u"C:\\dir\\file.txt", u"C:\\dir\\", u"C:\\dir", u".txt"},
      {u"C:\\file.tar.gz", u"C:\\", u"C:\\", u".gz"},
      {u"C:file.x", u"C:", u"C:", u".x"},
      {u"\\\\server\\share", u"\\\\server\\", u"\\\\server", u""},
      {u"a\\\\b", u"a\\\\", u"a\\\\", u""},  // a backslash after a backslash stays
      {u"C:\\dir.d\\file", u"C:\\dir.d\\", u"C:\\dir.d", u""},
      {u"\\file", u"\\", u"", u""},
      {u"file.", u"", u"", u"."},
      {u".profile", u"", u"", u".profile"},
      {u"", u"", u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WideExtractFilePath(c.name), c.path);
    // The name is what follows the path.
    EXPECT_EQ(WideExtractFileName(c.name), c.name.substr(c.path.size()));
    EXPECT_EQ(WideExtractFileDir(c.name), c.dir);
    EXPECT_EQ(WideExtractFileExt(c.name), c.ext);
  }
}

TEST(WidePaths, ExcludeTrailingBackslashRemovesOne) {
  EXPECT_EQ(WideExcludeTrailingBackslash(u"C:\\"), u"C:");
  // Only one of the two trailing backslashes goes.
  EXPECT_EQ(WideExcludeTrailingBackslash(u"a\\\\"), u"a\\");
  EXPECT_EQ(WideExcludeTrailingBackslash(u"a"), u"a");
  EXPECT_EQ(WideExcludeTrailingBackslash(u""), u"");
}

// Latin-1 small letters fold to their capitals, including U+00FF to U+0178 outside the range,
// while ÷, µ and ß stay as they are.
TEST(WideUpCase, FoldsOnlyBelow256) {
  const struct {
    char16_t in;
    char16_t out;
  } cases[] = {
      {u'a', u'A'},           {u'z', u'Z'},           {u'`', u'`'},
      {u'{', u'{'},           {u'A', u'A'},           {u'\0', u'\0'},
      {u'\u00E0', u'\u00C0'}, {u'\u00FE', u'\u00DE'}, {u'\u00F7', u'\u00F7'},
      {u'\u00FF', u'\u0178'}, {u'\u00B5', u'\u00B5'}, {u'\u00DF', u'\u00DF'},
      {u'\u00DE', u'\u00DE'}, {u'\u0101', u'\u0101'}, {u'\u0430', u'\u0430'},
  };
  for (const auto& c : cases) EXPECT_EQ(WideUpCaseChar(c.in), c.out) << int(c.in);
  // Every code unit from 0x100 up must map to itself, so Cyrillic and Latin Extended-A are left
  // alone here, unlike in WideCompareText. ASSERT stops at the first mismatch instead of reporting
  // thousands.
  for (char32_t c = 0x100; c <= 0xFFFF; ++c) {
    ASSERT_EQ(WideUpCaseChar(static_cast<char16_t>(c)), c);
  }
  // Only the characters below 256 change: é becomes É and ÿ becomes Ÿ, while the Cyrillic Ж passes
  // through.
  EXPECT_EQ(WideUpCase(u"caf\u00E9 \u00FF\u0416z"), u"CAF\u00C9 \u0178\u0416Z");
}

// Codes are compared one by one after folding, so ß is not expanded to "SS" and sorts above it.
TEST(WideCompareText, ComparesCaseFoldedCodes) {
  const struct {
    std::u16string a;
    std::u16string b;
    int sign;
  } cases[] = {
      {u"", u"", 0},         {u"abc", u"ABC", 0},       {u"\u00E9t\u00E9", u"\u00C9T\u00C9", 0},
      {u"a", u"b", -1},      {u"B", u"a", 1},           {u"ab", u"abc", -1},
      {u"_", u"a", 1},  // upper-cased "a" is 0x41, below "_" (0x5F)
      {u"\u00DF", u"SS", 1},
      // Every letter folds, not only those below 256: Cyrillic, Greek (both
      // sigmas), Latin Extended-A pairs, the Kelvin sign's small k stays k.
      {u"\u0434", u"\u0414", 0}, {u"\u0430\u0431", u"\u0410\u0411", 0},
      {u"\u03C3", u"\u03A3", 0}, {u"\u03C2", u"\u03A3", 0},
      {u"\u0101", u"\u0100", 0}, {u"\u0100", u"\u0102", -1},
      {u"\u00FF", u"\u0178", 0}, {u"\u00B5", u"\u039C", 0},
      {u"\u0430", u"\u0411", -1}, {u"\u4E2D", u"\u4E2D", 0},
      {u"\uFF41", u"\uFF21", 0},  // full-width a and A
  };
  for (const auto& c : cases) {
    const int result = WideCompareText(c.a, c.b);
    // Only the sign is checked, reduced to -1, 0 or 1. Calling again with the arguments swapped
    // checks that the order is antisymmetric.
    EXPECT_EQ((result > 0) - (result < 0), c.sign);
    const int reversed = WideCompareText(c.b, c.a);
    EXPECT_EQ((reversed > 0) - (reversed < 0), -c.sign);
  }
}

}  // namespace
}  // namespace qm::platform
