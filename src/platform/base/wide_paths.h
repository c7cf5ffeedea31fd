#pragma once

#include <string>
#include <string_view>

// Path and case routines on 16-bit texts. (On Windows the program binds a
// table of wide system functions at start-up; the Linux build has none to bind.)
namespace qm::platform {

// Up to and including the last "\" or ":"; empty when there is none.
std::u16string WideExtractFilePath(std::u16string_view fileName);

// After the last "\" or ":"; the whole text when there is none.
std::u16string WideExtractFileName(std::u16string_view fileName);

// WideExtractFilePath without its final "\", which stays when it follows
// another "\" or a ":" (so "C:\x" gives "C:\").
std::u16string WideExtractFileDir(std::u16string_view fileName);

// From the last "." of the name part (after the last "\" or ":") on, dot
// included; empty when the name has no dot.
std::u16string WideExtractFileExt(std::u16string_view fileName);

// The text without one trailing "\".
std::u16string WideExcludeTrailingBackslash(std::u16string_view text);

// Upper case for the characters below 256 (a-z, U+00E0..U+00FE except U+00F7,
// and U+00FF to U+0178); every other character, U+00B5 and U+00DF included,
// stays as it is.
char16_t WideUpCaseChar(char16_t c);
std::u16string WideUpCase(std::u16string_view text);

// The character as comparisons without regard to case see it: the upper-case
// form of every letter that has one (Cyrillic, Greek and the rest of the
// Basic Multilingual Plane too, as the system's comparison folds them).
char16_t WideFoldCaseChar(char16_t c);

// Compares code by code after WideFoldCaseChar: below zero, zero or above
// zero.
int WideCompareText(std::u16string_view a, std::u16string_view b);

}  // namespace qm::platform
