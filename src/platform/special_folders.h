#pragma once

#include <string>
#include <string_view>
#include <vector>

// Special folders by name ("WINDOWS", "APPDATA", ...), as definitions name
// them in "%NAME%" placeholders.
namespace qm::platform {

struct TSpecialFolderRecord {
  std::string Name;  // upper case
  int Number = 0;    // the shell's folder number (CSIDL)
  std::string Path;  // the path found last; empty until looked up
};

// The 46 known names, sorted by name (the order of the lookup), with the
// paths found so far.
std::vector<TSpecialFolderRecord> SpecialFolderTable();

// The folder of a name, without trailing backslashes; empty when unknown.
// A known name is asked of the shell first; failing that, and for every
// other name, the machine's environment variable of that name is taken;
// failing that too, a few known names have a fallback below the Windows
// folder or its drive. Answers for known names are kept until
// ResetSpecialFolderCache or another machine root.
std::string GetSpecialFolder(std::string_view name);

// The text with its first "%NAME%" replaced by GetSpecialFolder(NAME) when
// that is not empty, and one trailing backslash removed. Later pairs of
// percent signs stay as they are.
std::string ExpandFolderPlaceholder(std::string_view text);
// The same for a 16-bit text, whose other parts may hold characters the code
// page cannot.
std::u16string ExpandFolderPlaceholderW(std::u16string_view text);

// Forgets every kept path (tests change the machine's registry).
void ResetSpecialFolderCache();

}  // namespace qm::platform
