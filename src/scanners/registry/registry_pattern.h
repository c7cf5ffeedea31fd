#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/find_entry.h"
#include "platform/os/registry.h"
#include "scanners/registry/registry_shape.h"

// A registry definition: a key, a value of a key, a value with its data, or a
// provider-file mask of the Winsock catalogue check.
namespace qm::scanners {

// The parts of a record's pattern text.
struct TRegistryPatternText {
  TRegistryShape Shape = TRegistryShape::rsKey;
  std::string RootName;  // the text before the first backslash
  std::string KeyPath;   // escaped backslashes and bars unescaped, escaped stars kept
  std::string ValueName;
  std::string ValueData;
  std::string LspText;
};

// Splits a pattern text of kind "RK", "RV", "RD" or "LSPStr"; nothing for
// any other kind. A bar or equals sign right after a backslash is text, not
// a separator. A text without backslash is a root name alone.
std::optional<TRegistryPatternText> ParseRegistryPatternText(std::string_view kind,
                                                             std::string_view pattern);

class TRegistryPattern : public core::TClsFindEntry {
 public:
  TRegistryPattern(const core::TDbRecord* record, const TRegistryPatternText& text);

  // The pattern of a registry record, or nothing for another kind.
  static std::unique_ptr<TRegistryPattern> FromRecord(const core::TDbRecord& record);

  // Whether a search can ever find something: a known root and a key below
  // it. A definition naming a root alone would make the root key a hit, and
  // its removal would empty the whole root.
  bool CanMatch() const;
  // The activity text of the search's progress: long root name, "\",
  // KeyPath, "\", ValueName.
  std::string ActivityText() const;

  TRegistryShape Shape;
  os::HKEY RootKey;  // 0 when the root name is not one the definitions may use
  std::string KeyPath;
  std::string ValueName;  // empty or "(Default)" for the default value; escapes kept
  std::string ValueData;  // the data mask
  std::string LspText;    // for rsLspString only
};

// The path names a key below its root: something besides backslashes (the
// registry skips empty names, so "\" would be the root itself).
bool NamesAKey(std::string_view keyPath);

// "(Default)" in any letter case, or empty: the unnamed value.
bool IsDefaultValueName(std::string_view name);

// The name a value of a definition stands for: the backslash before "*",
// "\" or "|" removed; "(Default)" becomes the empty name of the default value.
std::string RegistryQueryName(std::string_view patternName);

}  // namespace qm::scanners
