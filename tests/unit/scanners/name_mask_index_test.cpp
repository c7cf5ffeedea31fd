#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "scanners/registry/name_mask_index.h"

namespace qm::scanners {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What the index must give: every mask tried on the text, in order.
std::vector<std::uint32_t> PlainFind(const std::vector<TNameMask>& masks, std::string_view text) {
  std::vector<std::uint32_t> found;
  for (std::uint32_t i = 0; i < masks.size(); ++i) {
    if (MaskMatches(masks[i], text)) found.push_back(i);
  }
  return found;
}

std::vector<std::uint32_t> IndexFind(const TNameMaskIndex& index, std::string_view text) {
  std::vector<std::uint32_t> found;
  std::string scratch;
  index.Find(text, found, scratch);
  return found;
}

TEST(NameMaskIndexTest, FindsEveryKindInMaskOrder) {
  const std::vector<TNameMask> masks{
      {TMaskKind::Wildcard, "{*}"},         {TMaskKind::Folded, "{abc}"},
      {TMaskKind::Wildcard, "{ABC}"},       {TMaskKind::Simple, "*c}"},
      {TMaskKind::Wildcard, "{?bc}"},       {TMaskKind::Wildcard, "{*}"},
      {TMaskKind::Simple, "{\\\\bc}"},      {TMaskKind::Wildcard, "x*"},
      {TMaskKind::Folded, "{ab*}"},
  };
  const TNameMaskIndex index(masks);
  EXPECT_THAT(IndexFind(index, "{ABC}"), ElementsAre(0, 1, 2, 3, 4, 5, 6));
  EXPECT_THAT(IndexFind(index, "{ab*}"), ElementsAre(0, 5, 8));
  EXPECT_THAT(IndexFind(index, "xyz"), ElementsAre(7));
  EXPECT_THAT(IndexFind(index, ""), IsEmpty());
}

TEST(NameMaskIndexTest, AgreesWithTryingEveryMaskOnRandomMasksAndTexts) {
  std::mt19937 random(1603);
  // Few characters, so that masks and texts meet often; the specials of
  // both matchers, a backslash among them, and a character above 127.
  const std::string maskCharacters = "aAbB*?\\&\xe9{}.";
  const std::string textCharacters = "aAbB*?\\&\xe9\xc9{}.";
  const auto randomText = [&](const std::string& characters, std::size_t maxLength) {
    std::string text(random() % (maxLength + 1), ' ');
    for (char& c : text) c = characters[random() % characters.size()];
    return text;
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<TNameMask> masks(1 + random() % 40);
    for (TNameMask& mask : masks) {
      mask.Kind = static_cast<TMaskKind>(random() % 3);
      // Some masks share their text with others.
      mask.Text = random() % 4 == 0 && &mask != &masks.front() ? (&mask - 1)->Text
                                                                 : randomText(maskCharacters, 6);
    }
    const TNameMaskIndex index(masks);
    for (int probe = 0; probe < 60; ++probe) {
      const std::string text = randomText(textCharacters, 7);
      ASSERT_EQ(IndexFind(index, text), PlainFind(masks, text)) << "text \"" << text << "\"";
    }
    for (const TNameMask& mask : masks) {
      // Each mask's own text, a long and an upper-case version of it.
      for (const std::string& text : {mask.Text, mask.Text + mask.Text + "b", std::string("A") + mask.Text}) {
        ASSERT_EQ(IndexFind(index, text), PlainFind(masks, text)) << "text \"" << text << "\"";
      }
    }
  }
}

}  // namespace
}  // namespace qm::scanners
