/*
 * Splits 8-bit and 16-bit texts into fields with one shared walker, ForEachField, which each
 * public function drives with its own separator test and field sink. Single-separator splits keep
 * every empty field; delimiter-set splits merge runs of delimiters.
 */
#include "platform/text_split.h"

#include <array>

#include "platform/base/code_page.h"

namespace qm::platform {
namespace {

// Hands every field of text to addField, in order. A field ends at a
// character for which isSeparator holds; with mergeRuns, a run of such
// characters ends one field only.
template <typename Char, typename IsSeparator, typename AddField>
void ForEachField(std::basic_string_view<Char> text, IsSeparator isSeparator, bool mergeRuns,
                  AddField addField) {
  // start marks where the current field begins. The last field is added after the loop, so "a,,b"
  // gives "a", "", "b" and "a," gives "a", "".
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!isSeparator(text[i])) continue;
    addField(text.substr(start, i - start));
    // Skips the rest of the run: with a blank as delimiter, "  a b " gives "", "a", "b", "".
    if (mergeRuns) {
      while (i + 1 < text.size() && isSeparator(text[i + 1])) ++i;
    }
    start = i + 1;
  }
  addField(text.substr(start));
}

}  // namespace

int SplitText(std::string_view text, char separator, std::vector<std::string>* list) {
  // The list is left as it was, old fields included, because clearing comes only after this check.
  if (text.empty() || list == nullptr) return 0;
  list->clear();
  ForEachField(
      text, [separator](char c) { return c == separator; }, false,
      [list](std::string_view field) { list->emplace_back(field); });
  return static_cast<int>(list->size());
}

int SplitTextToWide(std::string_view text, char separator, TWideStringList* list) {
  if (text.empty() || list == nullptr) return 0;
  list->Clear();
  ForEachField(
      text, [separator](char c) { return c == separator; }, false,
      [list](std::string_view field) { list->Add(AnsiToWide(field)); });
  return list->Count();
}

int SplitTextW(std::u16string_view text, char16_t separator, TWideStringList* list) {
  if (text.empty() || list == nullptr) return 0;
  list->Clear();
  ForEachField(
      text, [separator](char16_t c) { return c == separator; }, false,
      [list](std::u16string_view field) { list->Add(std::u16string(field)); });
  return list->Count();
}

int SplitByDelimiters(std::string_view text, std::string_view delimiters,
                      std::vector<std::string>* list) {
  if (text.empty() || list == nullptr) return 0;
  list->clear();
  ForEachField(
      text, [delimiters](char c) { return delimiters.find(c) != std::string_view::npos; }, true,
      [list](std::string_view field) { list->emplace_back(field); });
  return static_cast<int>(list->size());
}

int SplitByDelimitersToViews(std::string_view text, std::string_view delimiters,
                             std::vector<std::string_view>* list) {
  if (text.empty() || list == nullptr) return 0;
  list->clear();
  const auto add = [list](std::string_view field) { list->push_back(field); };
  if (delimiters.size() <= 2) {
    // One or two delimiters (blank and tab, for every hosts line) are
    // compared directly: filling a table per call costs more than it saves.
    const char first = delimiters.empty() ? '\0' : delimiters.front();
    const char second = delimiters.size() < 2 ? first : delimiters[1];
    const bool none = delimiters.empty();
    ForEachField(
        text, [=](char c) { return !none && (c == first || c == second); }, true, add);
    return static_cast<int>(list->size());
  }
  std::array<bool, 256> isDelimiter{};
  // Indexed through unsigned char so that bytes above 127 do not give negative indexes.
  for (char c : delimiters) isDelimiter[static_cast<unsigned char>(c)] = true;
  ForEachField(
      text, [&isDelimiter](char c) { return isDelimiter[static_cast<unsigned char>(c)]; }, true,
      add);
  return static_cast<int>(list->size());
}

}  // namespace qm::platform
