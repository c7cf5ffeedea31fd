#pragma once

#include <string>
#include <string_view>

// Small text helpers for Windows paths and numbered names.
namespace qm::platform {

// folder + "\" + name; no backslash is added when the folder is empty or
// already ends with one.
std::string JoinPath(std::string_view folder, std::string_view name);
std::u16string JoinPathW(std::u16string_view folder, std::u16string_view name);

// The text without any of its trailing backslashes.
std::string StripTrailingBackslashes(std::string_view text);

// The text without one trailing backslash (the 8-bit
// WideExcludeTrailingBackslash).
std::string ExcludeTrailingBackslash(std::string_view text);

// The decimal number with leading zeros up to at least `width` digits; a
// number always has at least one digit.
std::string PadNumber(long long number, int width);

}  // namespace qm::platform
