#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/registry.h"

// What the qmreg commands share: reg.exe's way of writing options and key
// names, and its messages and questions on the console.
namespace qm::qmreg {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;

inline constexpr std::string_view kNotFoundText =
    "The system was unable to find the specified registry key or value.";

// One option a command knows: its name without the "/" or "-", lowercase.
struct OptionRule {
  std::string_view Name;
  bool TakesValue = false;
};

// A command's words after its name.
struct CommandArguments {
  std::vector<std::string> Positionals;
  std::map<std::string, std::string, std::less<>> Options;  // name → value ("" for a switch)
  bool HelpAsked = false;                                   // "/?" or "-?"

  bool Has(std::string_view name) const { return Options.find(name) != Options.end(); }
  const std::string& Value(std::string_view name) const { return Options.find(name)->second; }
};

// Splits `words` into key names, files and options. An option is "/" or "-"
// followed by a name of `rules` in any case ("/V", "-v"); a word that starts
// with "/" but names no option is a positional (an absolute host path), one
// that starts with "-" is an error. False on an unknown, repeated or
// incomplete option.
bool ParseCommandArguments(const std::vector<std::string>& words,
                           std::initializer_list<OptionRule> rules, CommandArguments& arguments);

// A key as the user wrote it: ROOT\path.
struct KeyName {
  os::HKEY Root = 0;
  std::u16string Path;  // without trailing backslashes; empty for a bare root
  std::string Text;     // as typed, for questions
};

// Reads HKLM, HKCU, HKCR, HKU, HKCC or a long root name (any case), then
// the path. False when the root is not one of them, or when the path is
// empty and `bareRootAllowed` is false.
bool ParseKeyName(std::string_view text, bool bareRootAllowed, KeyName& key);

// "HKEY_LOCAL_MACHINE\Software\Microsoft" with each name spelled as the
// registry keeps it (the typed spelling where that cannot be found out).
std::string FullKeyName(const KeyName& key);

// reg.exe's console: results on standard output, errors on standard error.
int Succeed();                              // "The operation completed successfully."
int Canceled();                             // "The operation was canceled by the user."
int Fail(std::string_view reason);          // "ERROR: " + reason, exit code 1
int FailRegistry(std::uint32_t errorCode);  // the Win32 text; "not found" as reg.exe says it
int InvalidSyntax(std::string_view usageLine);

// Asks `question` + " " and reads one answer line from standard input: true
// for y or yes, false for n, no, anything else and the end of input.
bool Confirm(std::string_view question);

// The name a value is shown under: "(Default)" for the default value.
std::string ValueDisplayName(std::u16string_view name);

}  // namespace qm::qmreg
