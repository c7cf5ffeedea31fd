#include "tools/qmdefs/definitions_json.h"

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <limits>

#include "platform/base/code_page.h"
#include "tools/qmdefs/json_locator.h"

namespace qm::qmdefs {
namespace {

using nlohmann::json;

// Walks the parsed document; every complaint names where it stands.
class SourceReader {
 public:
  SourceReader(std::string_view text, std::string_view fileName)
      : text_(text), fileName_(fileName) {}

  core::TSpywareList Read(const json& document) {
    core::TSpywareList tree;
    RequireObject(document, {}, {"version", "date", "headerText3", "threats"});
    tree.Version = Text(document, {}, "version");
    tree.Date = Text(document, {}, "date");
    tree.HeaderText3 = Text(document, {}, "headerText3");
    const JsonPath threatsPath{std::string("threats")};
    for (std::size_t t = 0; const auto& threatJson : Array(document.at("threats"), threatsPath)) {
      JsonPath path = threatsPath;
      path.emplace_back(t++);
      tree.Threats.push_back(ReadThreat(threatJson, path));
    }
    return tree;
  }

 private:
  std::unique_ptr<core::TSpyware> ReadThreat(const json& value, const JsonPath& path) {
    RequireObject(
        value, path,
        {"id", "category", "name", "description", "extraText", "defaultSelected", "items"});
    auto threat = std::make_unique<core::TSpyware>();
    threat->ThreatId = Integer(value, path, "id");
    threat->Category = Text(value, path, "category");
    threat->Name = Text(value, path, "name");
    threat->Description = Text(value, path, "description");
    threat->ExtraText = Text(value, path, "extraText");
    threat->DefaultSelected = Integer(value, path, "defaultSelected");
    JsonPath itemsPath = path;
    itemsPath.emplace_back(std::string("items"));
    for (std::size_t i = 0; const auto& itemJson : Array(value.at("items"), itemsPath)) {
      JsonPath itemPath = itemsPath;
      itemPath.emplace_back(i++);
      RequireObject(itemJson, itemPath, {"id", "kind", "pattern", "valueText"});
      auto item = std::make_unique<core::TSpywareItem>(threat.get());
      item->ItemId = Integer(itemJson, itemPath, "id");
      item->Kind = Text(itemJson, itemPath, "kind");
      item->Pattern = Text(itemJson, itemPath, "pattern");
      item->ValueText = Text(itemJson, itemPath, "valueText");
      item->Value = core::ParseValueText(item->ValueText);
      threat->Items.push_back(std::move(item));
    }
    return threat;
  }

  [[noreturn]] void Fail(const JsonPath& path, const std::string& what) const {
    const auto position = PositionOfOffset(text_, LocateJsonValue(text_, path));
    const std::string where = path.empty() ? std::string() : DescribeJsonPath(path) + ": ";
    throw SourceError(std::string(fileName_) + ":" + std::to_string(position.line) + ":" +
                      std::to_string(position.column) + ": " + where + what);
  }

  void RequireObject(const json& value, const JsonPath& path,
                     std::initializer_list<const char*> fields) const {
    if (!value.is_object()) Fail(path, "expected an object");
    for (const char* field : fields) {
      if (!value.contains(field)) Fail(path, std::string("missing field \"") + field + "\"");
    }
    for (const auto& [key, unused] : value.items()) {
      bool known = false;
      for (const char* field : fields) known = known || key == field;
      if (!known) Fail(Child(path, key), "unknown field \"" + key + "\"");
    }
  }

  const json& Array(const json& value, const JsonPath& path) const {
    if (!value.is_array()) Fail(path, "expected an array");
    return value;
  }

  std::string Text(const json& parent, const JsonPath& path, const char* field) const {
    const json& value = parent.at(field);
    if (!value.is_string()) Fail(Child(path, field), "expected a text");
    const std::string& utf8 = value.get_ref<const std::string&>();
    std::string ansi = platform::Utf8ToAnsi(utf8);
    if (platform::AnsiToUtf8(ansi) != utf8) {
      Fail(Child(path, field), "the text holds a character that Windows-1252 cannot store");
    }
    return ansi;
  }

  std::int32_t Integer(const json& parent, const JsonPath& path, const char* field) const {
    const json& value = parent.at(field);
    const bool fits = (value.is_number_integer() &&
                       value.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                       value.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max()) ||
                      (value.is_number_unsigned() &&
                       value.get<std::uint64_t>() <= std::numeric_limits<std::int32_t>::max());
    if (!fits) Fail(Child(path, field), "expected a whole number from -2147483648 to 2147483647");
    return static_cast<std::int32_t>(value.get<std::int64_t>());
  }

  static JsonPath Child(JsonPath path, std::string key) {
    path.emplace_back(std::move(key));
    return path;
  }

  std::string_view text_;
  std::string_view fileName_;
};

}  // namespace

core::TSpywareList ParseDefinitionsSource(std::string_view text, std::string_view fileName) {
  json document;
  try {
    document = json::parse(text);
  } catch (const json::parse_error& error) {
    const std::size_t offset = error.byte == 0 ? 0 : error.byte - 1;
    const auto position = PositionOfOffset(text, offset);
    std::string reason = error.what();
    // nlohmann's text: "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
    if (const auto colon = reason.find(": "); colon != std::string::npos)
      reason = reason.substr(colon + 2);
    throw SourceError(std::string(fileName) + ":" + std::to_string(position.line) + ":" +
                      std::to_string(position.column) + ": malformed JSON: " + reason);
  }
  return SourceReader(text, fileName).Read(document);
}

std::string FormatDefinitionsSource(const core::TSpywareList& tree) {
  using ordered = nlohmann::ordered_json;
  const auto utf8 = [](const std::string& ansi) { return platform::AnsiToUtf8(ansi); };
  ordered threats = ordered::array();
  for (const auto& threat : tree.Threats) {
    ordered items = ordered::array();
    for (const auto& item : threat->Items) {
      items.push_back({{"id", item->ItemId},
                       {"kind", utf8(item->Kind)},
                       {"pattern", utf8(item->Pattern)},
                       {"valueText", utf8(item->ValueText)}});
    }
    threats.push_back({{"id", threat->ThreatId},
                       {"category", utf8(threat->Category)},
                       {"name", utf8(threat->Name)},
                       {"description", utf8(threat->Description)},
                       {"extraText", utf8(threat->ExtraText)},
                       {"defaultSelected", threat->DefaultSelected},
                       {"items", std::move(items)}});
  }
  const ordered document = {{"version", utf8(tree.Version)},
                            {"date", utf8(tree.Date)},
                            {"headerText3", utf8(tree.HeaderText3)},
                            {"threats", std::move(threats)}};
  return document.dump(2) + "\n";
}

}  // namespace qm::qmdefs
