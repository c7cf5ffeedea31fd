/*
 * Converts between the JSON shields source and shield lines. ShieldsReader checks a parsed
 * document and turns it into TShieldLine records in array order. FormatShieldsSource writes lines
 * back as ordered JSON that the reader accepts again, converting their texts to UTF-8.
 * ShieldsFileText joins the lines into the plain text that gets enciphered.
 */
#include "tools/qmshields/shields_source.h"

#include "platform/base/code_page.h"

namespace qm::qmshields {
namespace {

using nlohmann::json;
using shields::TShieldLine;
using tools::JsonPath;

// The index equals TShieldLine::Kind: 0 is string and 1 is integer. Formatting writes "string" for
// any Kind other than 1.
constexpr const char* kKindNames[] = {"string", "integer"};

// Walks the parsed document; every complaint names where it stands.
class ShieldsReader : public tools::TJsonSourceReader {
 public:
  using TJsonSourceReader::TJsonSourceReader;

  std::vector<TShieldLine> Read(const json& document) const {
    // The document must be an object holding "shields" before at() reads that key.
    RequireObject(document, {}, {"shields"});
    const JsonPath listPath{std::string("shields")};
    std::vector<TShieldLine> lines;
    for (std::size_t i = 0; const json& shield : Array(document.at("shields"), listPath)) {
      JsonPath path = listPath;
      // Each element's path ends in its index, so the element at index 2 is reported as shields,
      // 2, which is the third shield.
      path.emplace_back(i++);
      lines.push_back(ReadShield(shield, path));
    }
    return lines;
  }

 private:
  TShieldLine ReadShield(const json& value, const JsonPath& path) const {
    // Every field in the first list must be present. Only default and recommended may be left out.
    RequireObject(value, path, {"id", "kind", "key", "value", "description"},
                  {"default", "recommended"});
    TShieldLine line;
    line.Id = Integer(value, path, "id");
    const std::string kind = Text(value, path, "kind");
    if (kind == kKindNames[0]) {
      line.Kind = 0;
    } else if (kind == kKindNames[1]) {
      line.Kind = 1;
    } else {
      // Any kind text other than the two names is rejected at the path of the kind field.
      Fail(Child(path, "kind"), "expected \"string\" or \"integer\"");
    }
    line.KeyPath = Text(value, path, "key");
    if (line.KeyPath.empty()) Fail(Child(path, "key"), "expected a key path");
    line.ValueName = Text(value, path, "value");
    // The default-value name is stored as empty, so both spellings give the key's default value.
    if (line.ValueName == shields::kDefaultValueName) line.ValueName.clear();
    for (const auto& [field, target] :
         {std::pair{"default", &line.Default}, std::pair{"recommended", &line.Recommended}}) {
      if (!value.contains(field)) continue;
      // An integer shield's values are read as whole numbers and kept as decimal text, so 1
      // becomes "1".
      if (line.Kind == 1) {
        *target = std::to_string(Integer(value, path, field));
        continue;
      }
      *target = Text(value, path, field);
      // The file cannot tell this text from a value not given.
      if (**target == shields::kNotGiven)
        Fail(Child(path, field), "\"N/A\" reads back as no value; leave the field out");
    }
    line.Description = Text(value, path, "description");
    return line;
  }
};

}  // namespace

std::vector<TShieldLine> ParseShieldsSource(std::string_view text, std::string_view fileName) {
  const ShieldsReader reader(text, fileName);
  // Parse runs first, so a syntax error is reported before any complaint about structure.
  return reader.Read(reader.Parse());
}

std::string FormatShieldsSource(const std::vector<TShieldLine>& lines) {
  using ordered = nlohmann::ordered_json;
  const auto utf8 = [](const std::string& ansi) { return platform::AnsiToUtf8(ansi); };
  ordered list = ordered::array();
  for (const TShieldLine& line : lines) {
    ordered shield = {{"id", line.Id},
                      {"kind", kKindNames[line.Kind == 1 ? 1 : 0]},
                      {"key", utf8(line.KeyPath)},
                      {"value", utf8(line.ValueName)}};
    for (const auto& [field, value] :
         {std::pair{"default", &line.Default}, std::pair{"recommended", &line.Recommended}}) {
      // A value that was not given leaves the field out, which is how the reader treats a missing
      // field.
      if (!*value) continue;
      if (line.Kind == 1) {
        // stoi turns the stored decimal text back into a JSON number, so integer values round-trip
        // as numbers.
        shield[field] = std::stoi(**value);
      } else {
        shield[field] = utf8(**value);
      }
    }
    shield["description"] = utf8(line.Description);
    list.push_back(std::move(shield));
  }
  // ordered_json keeps the fields in insertion order: id, kind, key, value, default, recommended,
  // description. dump(2) indents by two spaces.
  return ordered{{"shields", std::move(list)}}.dump(2) + "\n";
}

std::string ShieldsFileText(const std::vector<TShieldLine>& lines) {
  std::string text;
  for (const TShieldLine& line : lines) {
    text += shields::FormatShieldLine(line);
    // CR LF follows every line, the last one included.
    text += "\r\n";
  }
  return text;
}

}  // namespace qm::qmshields
