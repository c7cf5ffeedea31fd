#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/os/private_profile.h"

// The program's texts from its language file, an INI file beside the program
// file. Its "Messages" section is the table of texts looked up by key; its
// window sections are applied to the windows by component name (ui/); a few
// sections are read key by key with a built-in default.
namespace qm::app {

inline constexpr char kDefaultLanguageFile[] = "English.ini";
inline constexpr char kMessagesSection[] = "Messages";

// The language file the texts come from: a name relative to the program
// file's folder (the "LanguageFn" setting). "English.ini" until set.
void SetLanguageFile(std::string_view name);
std::string LanguageFile();
// The program file's folder + the name.
std::string LanguageFilePath(std::string_view name);

// The whole language file: every section once, in file order (values cut
// to what the system's reader gives). Empty for a missing file.
std::vector<os::ProfileSection> ReadLanguageSections(std::string_view filePath);

// Adds the lines of a "Messages" section to the message table: a later line
// of a key replaces the earlier text, a line with an empty text removes it.
void LoadMessageTexts(const std::vector<os::ProfileEntry>& lines);
void ClearMessageTexts();

// The message's text with "|" as a line break and the placeholders
// expanded; the empty text for a key the language file does not give.
std::string GetMessageText(std::string_view key);

// The key of a section of the current language file (read anew on every
// call), else the default, with the placeholders expanded; "|" stays.
std::string ReadLanguageString(std::string_view section, std::string_view key,
                               std::string_view defaultValue);

// "|" as CR LF, as texts of window sections and messages mean it.
std::string ExpandLineBreaks(std::string_view text);

// "%PRODUCT%", "%FULL_PRODUCT%", "%COMPANY%" and "%COPYRIGHT%" replaced
// (case-sensitive, in this order) by the product's names and the maker's.
std::string ExpandPlaceholders(std::string_view text);

}  // namespace qm::app
