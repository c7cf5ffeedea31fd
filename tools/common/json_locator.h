#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Finds where a value stands in a JSON text, so that errors found after
// parsing can name a line and column. The text must be well-formed JSON.
namespace qm::tools {

// One step into a value: an object member by key, or an array element.
using JsonStep = std::variant<std::string, std::size_t>;
using JsonPath = std::vector<JsonStep>;

// Byte offset of the first character of the value at `path`; as far as the
// path could be followed when a step is missing.
std::size_t LocateJsonValue(std::string_view text, const JsonPath& path);

struct TextPosition {
  std::size_t line;    // from 1
  std::size_t column;  // from 1, in bytes
};
TextPosition PositionOfOffset(std::string_view text, std::size_t offset);

// "threats[2].items[0].kind"
std::string DescribeJsonPath(const JsonPath& path);

}  // namespace qm::tools
