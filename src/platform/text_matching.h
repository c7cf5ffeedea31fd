#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The wildcard matchers every scanner uses on names, values and paths, and
// the helpers around their masks. All matchers ignore case: the 8-bit ones
// fold only a-z, the 16-bit ones fold through WideUpCaseChar. They never read
// beyond the mask or the subject and never allocate on the normal path.
namespace qm::platform {

// The text contains "*".
bool HasStar(std::string_view text);
bool HasStar(std::u16string_view text);

// Mask elements: "*" any run of characters, where each "?" or "&" right after
// it takes one character that is not a backslash, and the character after that
// is taken literally to pick the positions the run may end at; "?" one
// character that is not a backslash; "\" with the mask character after it
// (if any) one character of any kind; anything else itself.
bool WildcardMatch(std::string_view mask, std::string_view subject);
bool WildcardMatchW(std::u16string_view mask, std::u16string_view subject);

// Mask elements: "*" any run of characters, the character after it taken
// literally as above; "\\" (two backslashes) one character of any kind;
// anything else, a single backslash included, itself.
bool SimpleMatch(std::string_view mask, std::string_view subject);
bool SimpleMatchW(std::u16string_view mask, std::u16string_view subject);

// Remove the escape backslash before "\" or "*" (UnescapeStars), or before
// "\" or "|" (UnescapeBars); every other backslash stays.
std::string UnescapeStars(std::string_view text);
std::string UnescapeBars(std::string_view text);

// Matches text against a pattern of literal pieces separated by "*" (case of
// a-z ignored), each piece taken at its first occurrence without
// backtracking. On success, captures holds the text each "*" stood for, in
// the text's own case. An empty pattern never matches.
bool CaptureMatch(std::string_view text, std::string_view pattern,
                  std::vector<std::string>& captures);

// Position of the first occurrence of character whose preceding character is
// not a backslash, or std::string_view::npos.
std::size_t FindUnescaped(std::string_view text, char character);

}  // namespace qm::platform
