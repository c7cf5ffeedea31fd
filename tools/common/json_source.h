#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tools/common/json_locator.h"

// Reading the readable sources of the tools that compile the program's data
// files (JSON in UTF-8): every complaint names the file, the line and the
// column of the value at fault, and the path to it.
namespace qm::tools {

// A source that cannot be compiled; what() is "FILE:LINE:COLUMN: reason".
class JsonSourceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TJsonSourceReader {
 public:
  using json = nlohmann::json;

  // Both must outlive the reader.
  TJsonSourceReader(std::string_view text, std::string_view fileName)
      : text_(text), fileName_(fileName) {}

  // The parsed text; malformed JSON throws with the position of the fault.
  json Parse() const;

  [[noreturn]] void Fail(const JsonPath& path, const std::string& what) const;
  // An object that has every required field, and no field that is neither
  // required nor optional.
  void RequireObject(const json& value, const JsonPath& path,
                     std::initializer_list<const char*> required,
                     std::initializer_list<const char*> optional = {}) const;
  const json& Array(const json& value, const JsonPath& path) const;
  // A text that Windows-1252, the data files' character set, can store;
  // answered in that character set.
  std::string Text(const json& parent, const JsonPath& path, const char* field) const;
  std::int32_t Integer(const json& parent, const JsonPath& path, const char* field) const;

  static JsonPath Child(JsonPath path, std::string key) {
    path.emplace_back(std::move(key));
    return path;
  }

 private:
  std::string_view text_;
  std::string_view fileName_;
};

}  // namespace qm::tools
