/*
 * Gives the data-file compilers checked access to parsed JSON. Parse builds the tree and rewrites
 * parse errors with file, line and column. The typed accessors test each value and call Fail,
 * which finds the value in the original text by its JsonPath and throws JsonSourceError. Callers
 * pass each value's path alongside it so Fail can point back into the text.
 */
#include "tools/common/json_source.h"

#include <limits>

#include "platform/base/code_page.h"

namespace qm::tools {

using nlohmann::json;

json TJsonSourceReader::Parse() const {
  try {
    return json::parse(text_);
  } catch (const json::parse_error& error) {
    // error.byte is 1-based, so one is subtracted for the 0-based offset PositionOfOffset takes; 0
    // is kept as is to avoid unsigned wrap-around.
    const std::size_t offset = error.byte == 0 ? 0 : error.byte - 1;
    const auto position = PositionOfOffset(text_, offset);
    std::string reason = error.what();
    // nlohmann's text: "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
    if (const auto colon = reason.find(": "); colon != std::string::npos)
      reason = reason.substr(colon + 2);
    throw JsonSourceError(std::string(fileName_) + ":" + std::to_string(position.line) + ":" +
                          std::to_string(position.column) + ": malformed JSON: " + reason);
  }
}

void TJsonSourceReader::Fail(const JsonPath& path, const std::string& what) const {
  const auto position = PositionOfOffset(text_, LocateJsonValue(text_, path));
  const std::string where = path.empty() ? std::string() : DescribeJsonPath(path) + ": ";
  throw JsonSourceError(std::string(fileName_) + ":" + std::to_string(position.line) + ":" +
                        std::to_string(position.column) + ": " + where + what);
}

void TJsonSourceReader::RequireObject(const json& value, const JsonPath& path,
                                      std::initializer_list<const char*> required,
                                      std::initializer_list<const char*> optional) const {
  if (!value.is_object()) Fail(path, "expected an object");
  for (const char* field : required) {
    if (!value.contains(field)) Fail(path, std::string("missing field \"") + field + "\"");
  }
  // Every key present must be a required or optional name; the first unknown one fails at the
  // position of that member's value.
  for (const auto& [key, unused] : value.items()) {
    bool known = false;
    for (const char* field : required) known = known || key == field;
    for (const char* field : optional) known = known || key == field;
    if (!known) Fail(Child(path, key), "unknown field \"" + key + "\"");
  }
}

const json& TJsonSourceReader::Array(const json& value, const JsonPath& path) const {
  if (!value.is_array()) Fail(path, "expected an array");
  return value;
}

std::string TJsonSourceReader::Text(const json& parent, const JsonPath& path,
                                    const char* field) const {
  const json& value = parent.at(field);
  if (!value.is_string()) Fail(Child(path, field), "expected a text");
  const std::string& utf8 = value.get_ref<const std::string&>();
  std::string ansi = platform::Utf8ToAnsi(utf8);
  // The round trip proves the conversion lost nothing; a character outside the code page comes
  // back different.
  if (platform::AnsiToUtf8(ansi) != utf8) {
    Fail(Child(path, field), "the text holds a character that Windows-1252 cannot store");
  }
  return ansi;
}

std::int32_t TJsonSourceReader::Integer(const json& parent, const JsonPath& path,
                                        const char* field) const {
  const json& value = parent.at(field);
  // Signed and unsigned JSON integers are both checked against the int32 range; floating values
  // such as 1.0 never fit. Once a value fits, reading it as int64 is exact.
  const bool fits = (value.is_number_integer() &&
                     value.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                     value.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max()) ||
                    (value.is_number_unsigned() &&
                     value.get<std::uint64_t>() <= std::numeric_limits<std::int32_t>::max());
  if (!fits) Fail(Child(path, field), "expected a whole number from -2147483648 to 2147483647");
  return static_cast<std::int32_t>(value.get<std::int64_t>());
}

}  // namespace qm::tools
