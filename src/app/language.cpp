/*
 * Keeps the language file's name and the message table in one lock-guarded state shared by every
 * caller, and expands the texts read from them. LoadMessageTexts fills a case-insensitive map.
 * GetMessageText copies a text from it under the lock and expands line breaks and placeholders
 * after releasing the lock. ReadLanguageString bypasses the table and reads the current file on
 * each call.
 */
#include "app/language.h"

#include <map>
#include <mutex>

#include "app/product.h"
#include "app/program_folder.h"
#include "build_settings.h"
#include "platform/base/ascii_case.h"

namespace qm::app {
namespace {

// Orders keys by ASCII case-insensitive comparison; is_transparent lets find and erase take a
// string_view without building a std::string.
struct NoCaseLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    return platform::AsciiCompareText(a, b) < 0;
  }
};

struct LanguageState {
  std::mutex Lock;
  std::string FileName = kDefaultLanguageFile;
  // Keys compared as the system's INI reader compares them.
  std::map<std::string, std::string, NoCaseLess> MessageTexts;
};

LanguageState& State() {
  static LanguageState state;
  return state;
}

// The search resumes after the inserted text, so a replacement that contains the searched text is
// never replaced again: "a|b" becomes "a\r\nb" exactly once.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

void SetLanguageFile(std::string_view name) {
  const std::lock_guard lock(State().Lock);
  State().FileName = name;
}

std::string LanguageFile() {
  const std::lock_guard lock(State().Lock);
  return State().FileName;
}

std::string LanguageFilePath(std::string_view name) {
  return ProgramFolder() + std::string(name);
}

std::vector<os::ProfileSection> ReadLanguageSections(std::string_view filePath) {
  return os::GetPrivateProfileSectionsA(filePath);
}

void LoadMessageTexts(const std::vector<os::ProfileEntry>& lines) {
  const std::lock_guard lock(State().Lock);
  auto& texts = State().MessageTexts;
  for (const os::ProfileEntry& line : lines) {
    // Entries are merged into the existing table rather than replacing it, so an empty value in a
    // later call withdraws a text an earlier call set.
    if (line.Value.empty()) {
      texts.erase(line.Key);
    } else {
      texts.insert_or_assign(line.Key, line.Value);
    }
  }
}

void ClearMessageTexts() {
  const std::lock_guard lock(State().Lock);
  State().MessageTexts.clear();
}

std::string GetMessageText(std::string_view key) {
  std::string text;
  {
    const std::lock_guard lock(State().Lock);
    const auto& texts = State().MessageTexts;
    const auto found = texts.find(key);
    if (found == texts.end()) return text;
    text = found->second;
  }
  // Runs outside the lock, with line breaks expanded first, so a "|" inside a product or company
  // name is never turned into a line break.
  return ExpandPlaceholders(ExpandLineBreaks(text));
}

std::string ReadLanguageString(std::string_view section, std::string_view key,
                               std::string_view defaultValue) {
  return ExpandPlaceholders(
      os::GetPrivateProfileStringA(section, key, defaultValue, LanguageFilePath(LanguageFile())));
}

std::string ExpandLineBreaks(std::string_view text) {
  std::string expanded(text);
  ReplaceAll(expanded, "|", "\r\n");
  return expanded;
}

std::string ExpandPlaceholders(std::string_view text) {
  std::string expanded(text);
  ReplaceAll(expanded, "%PRODUCT%", kProductName);
  ReplaceAll(expanded, "%FULL_PRODUCT%", kFullProductName);
  ReplaceAll(expanded, "%COMPANY%", build::kCompanyName);
  ReplaceAll(expanded, "%COPYRIGHT%", build::kCopyrightLine);
  return expanded;
}

}  // namespace qm::app
