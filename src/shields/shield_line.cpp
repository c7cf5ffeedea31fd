/*
 * Reads and writes the shields file's line format: seven fields split by '|'. Inside a field, a
 * bar, CR, LF or an escape-like '%' is written as '%' followed by two hexadecimal digits. A lone
 * '%' stays literal, so a field escaped by EscapeShieldField unescapes back to the same text.
 * FormatShieldLine joins the fields with a given separator, ParseShieldLine splits on '|' and
 * checks the numbers, and SplitShieldLines cuts a whole file into lines for the parser.
 */
#include "shields/shield_line.h"

#include <array>

#include "platform/base/number_text.h"

namespace qm::shields {
namespace {

struct TEscape {
  char Character;
  std::string_view Code;  // after the "%"
};
constexpr std::array kEscapes{TEscape{'|', "7C"}, TEscape{'\r', "0D"}, TEscape{'\n', "0A"},
                              TEscape{'%', "25"}};

// Raises only lower-case a to f, so the match below accepts "%7c" as well as "%7C".
char UpperHex(char c) {
  return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The escape that starts at text[at] ("%" and two hexadecimal digits, of
// either case), or null.
const TEscape* EscapeAt(std::string_view text, std::size_t at) {
  // The bound rejects a '%' with fewer than two characters after it, so a trailing "%" or "%7" is
  // plain text.
  if (at + 2 >= text.size() || text[at] != '%') return nullptr;
  for (const TEscape& escape : kEscapes) {
    if (UpperHex(text[at + 1]) == escape.Code[0] && UpperHex(text[at + 2]) == escape.Code[1])
      return &escape;
  }
  return nullptr;
}

}  // namespace

std::string EscapeShieldField(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A "%" stays as it is unless it would read as an escape.
    const bool special = c == '|' || c == '\r' || c == '\n' || (c == '%' && EscapeAt(text, i));
    if (!special) {
      escaped += c;
      continue;
    }
    // The table's characters are distinct, so exactly one entry matches.
    for (const TEscape& escape : kEscapes) {
      if (escape.Character == c) {
        escaped += '%';
        escaped += escape.Code;
      }
    }
  }
  return escaped;
}

std::string UnescapeShieldField(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (const TEscape* escape = EscapeAt(text, i)) {
      plain += escape->Character;
      // Skips the two digits; the loop's ++i then steps past the escape.
      i += 2;
    } else {
      plain += text[i];
    }
  }
  return plain;
}

std::optional<std::int32_t> ParseShieldNumber(std::string_view text) {
  std::int32_t number = 0;
  if (!platform::ParseWholeNumber(text, number)) return std::nullopt;
  return number;
}

std::optional<TShieldLine> ParseShieldLine(std::string_view line) {
  std::array<std::string_view, 7> fields;
  std::size_t count = 0;
  std::size_t start = 0;
  // Stops after seven fields, so anything after a seventh bar is dropped; a line with fewer than
  // seven fields is rejected below.
  while (count < fields.size()) {
    const std::size_t bar = line.find('|', start);
    // With npos as the length, substr takes the rest of the line.
    fields[count++] = line.substr(start, bar == std::string_view::npos ? bar : bar - start);
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  if (count < fields.size()) return std::nullopt;

  const auto id = ParseShieldNumber(fields[0]);
  const auto kind = ParseShieldNumber(fields[1]);
  // The kind must be 0 (string) or 1 (integer); any other number rejects the line.
  if (!id || !kind || (*kind != 0 && *kind != 1)) return std::nullopt;
  TShieldLine parsed;
  parsed.Id = *id;
  parsed.Kind = *kind;
  parsed.KeyPath = UnescapeShieldField(fields[2]);
  if (fields[3] != kDefaultValueName) parsed.ValueName = UnescapeShieldField(fields[3]);
  for (const auto& [field, value] : {std::pair{fields[4], &parsed.Default},
                                     std::pair{fields[5], &parsed.Recommended}}) {
    // The not-given marker leaves the optional empty, so HasDefault or HasRecommended can stay
    // false.
    if (field == kNotGiven) continue;
    // For an integer shield, a default or recommended value that is not a whole number rejects the
    // whole line.
    if (parsed.Kind == 1 && !ParseShieldNumber(field)) return std::nullopt;
    *value = UnescapeShieldField(field);
  }
  parsed.Description = UnescapeShieldField(fields[6]);
  return parsed;
}

std::string FormatShieldLine(const TShieldLine& line, std::string_view separator) {
  std::string text = std::to_string(line.Id);
  const auto add = [&](std::string_view field) {
    text += separator;
    text += field;
  };
  add(std::to_string(line.Kind));
  add(EscapeShieldField(line.KeyPath));
  add(EscapeShieldField(line.ValueName));
  add(line.Default ? EscapeShieldField(*line.Default) : std::string(kNotGiven));
  add(line.Recommended ? EscapeShieldField(*line.Recommended) : std::string(kNotGiven));
  add(EscapeShieldField(line.Description));
  return text;
}

std::vector<std::string_view> SplitShieldLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    // A CR LF pair counts as one break and a lone CR or LF as one each. "a\n\nb" gives "a", "" and
    // "b", and a final break adds no empty line.
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  return lines;
}

}  // namespace qm::shields
