/*
 * Turns a definition's pattern text into its parts, and then into a TRegistryPattern whose root
 * name is resolved to a key handle. The kind decides the layout. "LSPStr" keeps the whole text,
 * and "RK" is a root and key path. "RV" and "RD" add a value name after an unescaped bar, and
 * optional data after a further separator. The helpers decide whether a path names a key below its
 * root and which value name a pattern stands for.
 */
#include "scanners/registry/registry_pattern.h"

#include "platform/base/ascii_case.h"
#include "platform/registry_names.h"
#include "platform/text_matching.h"

namespace qm::scanners {
namespace {

constexpr std::string_view kDefaultValueName = "(Default)";

// Root name and key path of "root\key path".
void SplitRootAndPath(std::string_view text, TRegistryPatternText& parts) {
  const std::size_t backslash = text.find('\\');
  // A root alone leaves KeyPath empty, and CanMatch rejects that.
  if (backslash == std::string_view::npos) {
    parts.RootName = text;
    return;
  }
  parts.RootName = text.substr(0, backslash);
  parts.KeyPath = platform::UnescapeBars(text.substr(backslash + 1));
}

}  // namespace

std::optional<TRegistryPatternText> ParseRegistryPatternText(std::string_view kind,
                                                             std::string_view pattern) {
  TRegistryPatternText parts;
  // Only this kind is compared without regard to case.
  if (platform::AsciiSameText(kind, "LSPStr")) {
    parts.Shape = TRegistryShape::rsLspString;
    parts.LspText = pattern;
    return parts;
  }
  if (kind == "RK") {
    parts.Shape = TRegistryShape::rsKey;
    SplitRootAndPath(pattern, parts);
    return parts;
  }
  if (kind != "RV" && kind != "RD") return std::nullopt;

  const std::size_t bar = platform::FindUnescaped(pattern, '|');
  if (bar == std::string_view::npos) {
    // The default value of the key is tested.
    parts.Shape = TRegistryShape::rsValue;
    SplitRootAndPath(pattern, parts);
    return parts;
  }
  SplitRootAndPath(pattern.substr(0, bar), parts);
  const std::string_view rest = pattern.substr(bar + 1);
  // For example, RV "root\Soft|Name=Data" gives ValueName "Name" and ValueData "Data"; RD expects
  // a second bar in place of the "=".
  const std::size_t separator = platform::FindUnescaped(rest, kind == "RV" ? '=' : '|');
  if (separator == std::string_view::npos) {
    parts.ValueName = rest;
  } else {
    parts.ValueName = rest.substr(0, separator);
    parts.ValueData = rest.substr(separator + 1);
  }
  // An RD without data still has the data shape, while an RV ending in "=" has empty data and
  // tests the value only.
  const bool withData = kind == "RD" || !parts.ValueData.empty();
  parts.Shape = withData ? TRegistryShape::rsValueData : TRegistryShape::rsValue;
  return parts;
}

TRegistryPattern::TRegistryPattern(const core::TDbRecord* record, const TRegistryPatternText& text)
    : TClsFindEntry(record),
      Shape(text.Shape),
      RootKey(text.Shape == TRegistryShape::rsLspString ? 0
                                                        : platform::RootKeyFromName(text.RootName)),
      KeyPath(text.KeyPath),
      ValueName(text.ValueName),
      ValueData(text.ValueData),
      LspText(text.LspText) {}

std::unique_ptr<TRegistryPattern> TRegistryPattern::FromRecord(const core::TDbRecord& record) {
  const std::optional<TRegistryPatternText> text =
      ParseRegistryPatternText(record.Kind(), record.Pattern());
  if (!text) return nullptr;
  return std::make_unique<TRegistryPattern>(&record, *text);
}

bool TRegistryPattern::CanMatch() const {
  return Shape != TRegistryShape::rsLspString && RootKey != 0 && NamesAKey(KeyPath);
}

std::string TRegistryPattern::ActivityText() const {
  return platform::RootKeyName(RootKey) + '\\' + KeyPath + '\\' + ValueName;
}

bool NamesAKey(std::string_view keyPath) {
  // A path of backslashes only, such as "\\", gives false; "\A" gives true.
  return keyPath.find_first_not_of('\\') != std::string_view::npos;
}

bool IsDefaultValueName(std::string_view name) {
  return name.empty() || platform::AsciiSameText(name, kDefaultValueName);
}

std::string RegistryQueryName(std::string_view patternName) {
  if (IsDefaultValueName(patternName)) return {};
  std::string name;
  name.reserve(patternName.size());
  for (std::size_t i = 0; i < patternName.size(); ++i) {
    const char next = i + 1 < patternName.size() ? patternName[i + 1] : '\0';
    // A backslash before any other character, or at the end, is kept: "a\*b" gives "a*b", but
    // "a\xb" stays as it is.
    if (patternName[i] == '\\' && (next == '\\' || next == '*' || next == '|')) ++i;
    name += patternName[i];
  }
  return name;
}

}  // namespace qm::scanners
