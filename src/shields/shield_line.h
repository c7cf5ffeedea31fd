#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One line of the deciphered shields file: seven fields separated by "|"
// (id, kind, key path, value name, default value, recommended value,
// description), "N/A" for a value not given and "@" for the key's default
// value. Plain data, apart from the registry and from files.
//
// A "|", CR or LF inside a field would split it into fields or lines of
// their own, so a value taken from the registry could plant a shield line
// of its own in the file. Such characters are written as "%7C", "%0D" and
// "%0A" (and a "%" as "%25" where it would otherwise read as one of these
// four); every other text is written as it is.
namespace qm::shields {

struct TShieldLine {
  std::int32_t Id = 0;
  std::int32_t Kind = 0;  // 0 string, 1 integer
  std::string KeyPath;
  std::string ValueName;  // empty: the key's default value
  std::optional<std::string> Default;      // none: "N/A"
  std::optional<std::string> Recommended;  // none: "N/A"
  std::string Description;

  bool operator==(const TShieldLine&) const = default;
};

inline constexpr std::string_view kNotGiven = "N/A";
inline constexpr std::string_view kDefaultValueName = "@";

// The line's fields; nothing when it has fewer than seven fields, an id or
// kind that is not a number, a kind other than 0 and 1, or (kind 1) a
// default or recommended value that is neither a number nor "N/A". Fields
// after the seventh are ignored.
std::optional<TShieldLine> ParseShieldLine(std::string_view line);

// The line for the fields, joined by `separator`, without a line end. The
// value name is written empty for the default value.
std::string FormatShieldLine(const TShieldLine& line, std::string_view separator = "|");

// The lines of a text: CR LF, CR and LF each end a line; an empty last
// piece after the final line end is no line.
std::vector<std::string_view> SplitShieldLines(std::string_view text);

std::string EscapeShieldField(std::string_view text);
std::string UnescapeShieldField(std::string_view text);

// A signed decimal number that is the whole text (kind 1 values).
std::optional<std::int32_t> ParseShieldNumber(std::string_view text);

}  // namespace qm::shields
