#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/wide_string_list.h"

// Splitting of texts into fields. For an empty text or no list nothing
// happens and the result is 0; otherwise the list is cleared first and the
// result is the number of fields it then holds.
namespace qm::platform {

// Every field between separators, empty fields included, so the count is
// the number of separators plus one.
int SplitText(std::string_view text, char separator, std::vector<std::string>* list);
// As SplitText; each field is converted from Windows-1252.
int SplitTextToWide(std::string_view text, char separator, TWideStringList* list);
int SplitTextW(std::u16string_view text, char16_t separator, TWideStringList* list);

// As SplitText, but every character of `delimiters` separates and a run of
// them counts as one separator. A leading or trailing run gives an empty
// first or last field.
int SplitByDelimiters(std::string_view text, std::string_view delimiters,
                      std::vector<std::string>* list);
// As SplitByDelimiters, the fields as views into `text`, for loops over
// large texts that must not copy every field.
int SplitByDelimitersToViews(std::string_view text, std::string_view delimiters,
                             std::vector<std::string_view>* list);

}  // namespace qm::platform
