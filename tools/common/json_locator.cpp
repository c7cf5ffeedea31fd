/*
 * Finds the byte offset of a value in JSON text with a small scanner that walks a JsonPath step by
 * step, skipping unwanted members and elements without building a tree. Scanner keeps one cursor,
 * pos_, shared by all its helpers; each leaves it just past what it consumed. Key names alone go
 * through the real JSON parser, so escaped keys compare correctly. The free functions turn offsets
 * into 1-based line and column and paths into dotted text.
 */
#include "tools/common/json_locator.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace qm::tools {
namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // Each step starts at the value the previous one reached; when a step fails, the offset of the
  // value it tried to enter is answered, e.g. threats[5] in an array of three gives the offset of
  // the '[' of threats.
  std::size_t Locate(const JsonPath& path) {
    SkipSpace();
    for (const auto& step : path) {
      const std::size_t valueStart = pos_;
      if (!Enter(step)) return valueStart;
    }
    return pos_;
  }

 private:
  // Moves to the value that `step` names inside the value at pos_.
  bool Enter(const JsonStep& step) {
    if (const auto* key = std::get_if<std::string>(&step)) {
      if (Peek() != '{') return false;
      ++pos_;
      for (SkipSpace(); Peek() == '"'; SkipSpace()) {
        const std::string name = ReadKey();
        SkipSpace();
        // Well-formed JSON is assumed: the character after the key is taken to be the colon
        // unchecked.
        ++pos_;  // ':'
        SkipSpace();
        if (name == *key) return true;
        SkipValue();
        SkipSpace();
        if (Peek() == ',') ++pos_;
        SkipSpace();
      }
      return false;
    }
    const std::size_t index = std::get<std::size_t>(step);
    if (Peek() != '[') return false;
    ++pos_;
    SkipSpace();
    // The bound on pos_ ends the loop on truncated text, where Peek answers '\0'.
    for (std::size_t i = 0; Peek() != ']' && pos_ < text_.size(); ++i) {
      if (i == index) return true;
      SkipValue();
      SkipSpace();
      if (Peek() == ',') ++pos_;
      SkipSpace();
    }
    return false;
  }

  char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

  void SkipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  // A key with its escapes decoded, by the JSON parser itself.
  std::string ReadKey() {
    const std::size_t start = pos_;
    SkipString();
    const auto parsed = nlohmann::json::parse(text_.substr(start, pos_ - start), nullptr, false);
    return parsed.is_string() ? parsed.get<std::string>() : std::string();
  }

  void SkipString() {
    ++pos_;  // opening quote
    while (pos_ < text_.size() && text_[pos_] != '"') pos_ += text_[pos_] == '\\' ? 2 : 1;
    ++pos_;
  }

  void SkipValue() {
    const char first = Peek();
    if (first == '"') {
      SkipString();
      return;
    }
    if (first == '{' || first == '[') {
      // Braces and brackets share one depth count; strings are skipped whole so brackets inside
      // them are not counted.
      int depth = 0;
      while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c == '"') {
          SkipString();
          continue;
        }
        ++pos_;
        if (c == '{' || c == '[') ++depth;
        if ((c == '}' || c == ']') && --depth == 0) return;
      }
      return;
    }
    // A number or a literal runs to the next separator.
    while (pos_ < text_.size() &&
           std::string_view(",}] \t\r\n").find(text_[pos_]) == std::string_view::npos) {
      ++pos_;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::size_t LocateJsonValue(std::string_view text, const JsonPath& path) {
  return Scanner(text).Locate(path);
}

TextPosition PositionOfOffset(std::string_view text, std::size_t offset) {
  TextPosition position{1, 1};
  // Columns count bytes, so a multi-byte UTF-8 character moves the column by more than one; an
  // offset past the end stops at the text's end.
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++position.line;
      position.column = 1;
    } else {
      ++position.column;
    }
  }
  return position;
}

std::string DescribeJsonPath(const JsonPath& path) {
  std::string description;
  for (const auto& step : path) {
    if (const auto* key = std::get_if<std::string>(&step)) {
      if (!description.empty()) description += '.';
      description += *key;
    } else {
      // Index steps attach without a dot: steps "a", 0, "b" give a[0].b.
      description += fmt::format("[{}]", std::get<std::size_t>(step));
    }
  }
  return description;
}

}  // namespace qm::tools
