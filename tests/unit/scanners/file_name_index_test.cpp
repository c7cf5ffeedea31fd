#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "scanners/files/file_name_index.h"

namespace qm::scanners {
namespace {

TNamePattern Name(std::u16string text, bool isFolder = false) {
  const bool wildcard = text.find(u'*') != std::u16string::npos;
  return {text, text, wildcard, isFolder};
}

TEST(FileNameIndexTest, FirstPatternWhoseNameTestPasses) {
  const std::vector<TNamePattern> patterns{
      Name(u"bad*.dll"),         // 0
      Name(u"bad?.dll"),         // 1: no "*", compared whole
      Name(u"bad*.dll", true),   // 2: folders only
      Name(u"*.tmp.exe"),        // 3
      Name(u"x?y*"),             // 4
      Name(u"Keylog.EXE"),       // 5
      Name(u"\u0416*.scr"),      // 6: beyond the code page
      Name(u"*"),                // 7: every file
  };
  struct Case {
    std::u16string name;
    bool isFolder;
    int expected;
  };
  const Case cases[] = {
      {u"BAD1.DLL", false, 0},
      {u"bad.dll", false, 0},
      {u"bad1.dll", true, 2},        // a folder of that name: the folder pattern
      {u"bad?.dll", false, 0},       // "*" comes first in the list
      {u"report.tmp.exe", false, 3},
      {u"report.exe", false, 7},
      {u"XAYz", false, 4},
      {u"keylog.exe", false, 5},
      {u"\u0416\u0443\u043a.scr", false, 6},
      {u"\u0436\u0443\u043a.scr", false, 7},  // masks fold no Cyrillic letters
      {u"anything", true, -1},                // no pattern but 2 takes folders
      {u"baddll", true, -1},
  };
  const TFileNameIndex index(patterns);
  TNameMatchScratch scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    EXPECT_EQ(FirstNameMatch(patterns, c.name, c.isFolder), c.expected);
    EXPECT_EQ(index.FirstMatch(c.name, c.isFolder, scratch), c.expected);
  }
}

TEST(FileNameIndexTest, ExactNamesFoldEveryLetterWildcardsFoldBelow256) {
  const std::vector<TNamePattern> patterns{Name(u"\u0436\u0443\u043a.exe"), Name(u"\u00e9t*")};
  const TFileNameIndex index(patterns);
  TNameMatchScratch scratch;
  EXPECT_EQ(index.FirstMatch(u"\u0416\u0423\u041a.EXE", false, scratch), 0);
  EXPECT_EQ(index.FirstMatch(u"\u00c9TE.txt", false, scratch), 1);
}

// Random pattern lists and names from a small alphabet, so that names and
// masks meet often: the index must answer exactly as the plain loop.
TEST(FileNameIndexTest, AgreesWithThePlainLoopOnRandomPatternsAndNames) {
  const std::u16string alphabet = u"abAB.x?*\\&\u00e9\u00c9\u00ff\u0178\u0436\u0416";
  std::mt19937 random(15);
  const auto text = [&](std::size_t maxLength, bool wild) {
    std::u16string result;
    const std::size_t length = random() % (maxLength + 1);
    for (std::size_t i = 0; i < length; ++i) {
      char16_t c = alphabet[random() % alphabet.size()];
      if (!wild && (c == u'*' || c == u'?')) c = u'a';
      result += c;
    }
    return result;
  };
  for (int round = 0; round < 200; ++round) {
    std::vector<TNamePattern> patterns;
    const std::size_t count = 1 + random() % 40;
    for (std::size_t i = 0; i < count; ++i) {
      TNamePattern pattern = Name(text(10, true), random() % 4 == 0);
      // Sometimes the mask differs from the text, as after a placeholder.
      if (random() % 8 == 0) pattern.Mask = text(10, true);
      patterns.push_back(std::move(pattern));
    }
    const TFileNameIndex index(patterns);
    TNameMatchScratch scratch;
    for (int n = 0; n < 200; ++n) {
      // Names taken from the patterns' own texts match exactly now and then.
      std::u16string name = random() % 5 == 0 ? patterns[random() % count].Text : text(12, false);
      const bool isFolder = random() % 4 == 0;
      ASSERT_EQ(index.FirstMatch(name, isFolder, scratch), FirstNameMatch(patterns, name, isFolder))
          << "round " << round << " name " << std::string(name.begin(), name.end());
    }
  }
}

}  // namespace
}  // namespace qm::scanners
