/*
 * Converts between the JSON definitions source and the TSpywareList tree. Reading goes through
 * SourceReader, built on TJsonSourceReader: each level checks its object's fields and reads them
 * into the tree in Windows-1252. It extends the JsonPath with each key or index so a failure
 * points at the exact value. Formatting walks the tree the other way, turning each text back into
 * UTF-8 and writing keys in a fixed order.
 */
#include "tools/qmdefs/definitions_json.h"

#include <nlohmann/json.hpp>

#include "platform/base/code_page.h"
#include "tools/common/json_source.h"

namespace qm::qmdefs {
namespace {

using nlohmann::json;
using tools::JsonPath;

// Walks the parsed document; every complaint names where it stands.
class SourceReader : public tools::TJsonSourceReader {
 public:
  using TJsonSourceReader::TJsonSourceReader;

  core::TSpywareList Read(const json& document) const {
    core::TSpywareList tree;
    // Every top-level key is required and none is optional, so any extra key is refused.
    RequireObject(document, {}, {"version", "date", "headerText3", "threats"});
    tree.Version = Text(document, {}, "version");
    tree.Date = Text(document, {}, "date");
    tree.HeaderText3 = Text(document, {}, "headerText3");
    const JsonPath threatsPath{std::string("threats")};
    // t counts elements to build each threat's path, e.g. threats[2] for the third.
    for (std::size_t t = 0; const auto& threatJson : Array(document.at("threats"), threatsPath)) {
      JsonPath path = threatsPath;
      path.emplace_back(t++);
      tree.Threats.push_back(ReadThreat(threatJson, path));
    }
    return tree;
  }

 private:
  // A threat's key list makes every field required, so a missing or extra field fails at this
  // path.
  std::unique_ptr<core::TSpyware> ReadThreat(const json& value, const JsonPath& path) const {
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
      // Value is not in the source; it is derived from valueText, so the JSON carries only the
      // text form.
      item->Value = core::ParseValueText(item->ValueText);
      threat->Items.push_back(std::move(item));
    }
    return threat;
  }
};

}  // namespace

core::TSpywareList ParseDefinitionsSource(std::string_view text, std::string_view fileName) {
  // Parse runs first, so malformed JSON fails before any field is checked; the reader holds views
  // of text and fileName for this call only.
  const SourceReader reader(text, fileName);
  return reader.Read(reader.Parse());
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
  // Indented by two spaces, with a trailing newline.
  return document.dump(2) + "\n";
}

}  // namespace qm::qmdefs
