/*
 * Parses command words and key names the way reg.exe writes them, and prints results, errors and
 * questions on the console for every qmreg command. A command calls ParseCommandArguments first,
 * checks the options and positionals it got, then passes its key positional to ParseKeyName. It
 * ends by returning the exit code from Succeed, Canceled, Fail, FailRegistry or InvalidSyntax,
 * each of which prints its message. FullKeyName walks the registry one path component at a time to
 * show each name in its stored case, and Confirm reads one answer line from standard input.
 */
#include "tools/qmreg/command_line.h"

#include <unistd.h>

#include <array>
#include <iostream>
#include <utility>

#include "platform/base/ascii_case.h"
#include "platform/base/code_page.h"
#include "platform/base/wide_paths.h"
#include "platform/os/registry_key.h"
#include "platform/os/system_error_text.h"
#include "platform/os/win32_errors.h"
#include "platform/registry_names.h"

namespace qm::qmreg {
namespace {

// Only ASCII letters change; other bytes, such as those of multi-byte UTF-8 characters, are kept
// as they are.
std::string Lowercase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The roots reg.exe accepts, short and long.
constexpr std::array<std::pair<std::string_view, os::HKEY>, 10> kRoots{{
    {"HKLM", os::HKEY_LOCAL_MACHINE},
    {"HKCU", os::HKEY_CURRENT_USER},
    {"HKCR", os::HKEY_CLASSES_ROOT},
    {"HKU", os::HKEY_USERS},
    {"HKCC", os::HKEY_CURRENT_CONFIG},
    {"HKEY_LOCAL_MACHINE", os::HKEY_LOCAL_MACHINE},
    {"HKEY_CURRENT_USER", os::HKEY_CURRENT_USER},
    {"HKEY_CLASSES_ROOT", os::HKEY_CLASSES_ROOT},
    {"HKEY_USERS", os::HKEY_USERS},
    {"HKEY_CURRENT_CONFIG", os::HKEY_CURRENT_CONFIG},
}};

// The spelling the registry keeps for `name` below `key`, when one of the
// key's subkeys matches it.
std::optional<std::u16string> StoredSubkeyName(os::HKEY key, std::u16string_view name) {
  // Enumerates subkeys by index until enumeration stops succeeding and returns the first name
  // WideCompareText reports as equal. If nothing matches or the key cannot be enumerated, the
  // result is nothing.
  std::u16string candidate;
  for (std::uint32_t index = 0; os::RegEnumKeyExW(key, index, &candidate) == os::ERROR_SUCCESS;
       ++index) {
    if (platform::WideCompareText(candidate, name) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace

bool ParseCommandArguments(const std::vector<std::string>& words,
                           std::initializer_list<OptionRule> rules, CommandArguments& arguments) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // A single "/" or "-" is not an option, because an option needs at least one character after
    // its mark.
    const bool marked = word.size() > 1 && (word[0] == '/' || word[0] == '-');
    if (!marked) {
      arguments.Positionals.push_back(word);
      continue;
    }
    // Lowercasing is what lets "/V" match rule "v", so rule names have to be written in lower
    // case.
    const std::string name = Lowercase(std::string_view(word).substr(1));
    if (name == "?") {
      arguments.HelpAsked = true;
      continue;
    }
    const OptionRule* known = nullptr;
    for (const OptionRule& option : rules) {
      if (option.Name == name) known = &option;
    }
    // An unknown "/name" stays a positional, such as a host path like "/tmp/out.reg"; an unknown
    // "-name" fails the parse.
    if (known == nullptr) {
      if (word[0] == '-') return false;
      arguments.Positionals.push_back(word);
      continue;
    }
    // A repeat in any case or with either mark, such as "/v a -V b", is rejected.
    if (arguments.Has(name)) return false;
    std::string value;
    if (known->TakesValue) {
      // An option that needs a value cannot be the last word. The next word is taken as the value
      // as it is, even when it starts with "/".
      if (i + 1 >= words.size()) return false;
      value = words[++i];
    }
    arguments.Options.emplace(name, std::move(value));
  }
  return true;
}

bool ParseKeyName(std::string_view text, bool bareRootAllowed, KeyName& key) {
  // "HKCU\Software\" splits into the root "HKCU" and the path "Software\".
  const std::size_t bar = text.find('\\');
  const std::string rootName = platform::AsciiUpCase(std::string(text.substr(0, bar)));
  // Zero stands for no root found, so the check below depends on every root handle in kRoots being
  // nonzero.
  key.Root = 0;
  for (const auto& [name, root] : kRoots) {
    if (name == rootName) key.Root = root;
  }
  if (key.Root == 0) return false;
  std::u16string path =
      bar == std::string_view::npos ? std::u16string() : platform::Utf8ToWide(text.substr(bar + 1));
  while (!path.empty() && path.back() == u'\\') path.pop_back();
  if (path.empty() && !bareRootAllowed) return false;
  key.Path = std::move(path);
  key.Text = std::string(text);
  return true;
}

// For each component it looks up the stored spelling under the current key and opens that subkey
// for the next step. Once an open fails, `current` becomes 0 and every later component keeps its
// typed spelling.
std::string FullKeyName(const KeyName& key) {
  std::u16string stored;
  std::u16string_view rest = key.Path;
  os::HKEY current = key.Root;
  os::RegKeyCloser opened;  // current, once it is no longer the root
  while (!rest.empty()) {
    const std::size_t bar = rest.find(u'\\');
    const std::u16string_view typed = rest.substr(0, bar);
    rest = bar == std::u16string_view::npos ? std::u16string_view{} : rest.substr(bar + 1);
    std::optional<std::u16string> name;
    os::RegKeyCloser next;
    if (current != 0) {
      name = StoredSubkeyName(current, typed);
      // The result of the open is not checked. Each later step tests `current` against 0 before it
      // enumerates anything.
      os::RegOpenKeyExW(current, typed, os::KEY_ENUMERATE_SUB_KEYS, next.Receive());
    }
    // Moving into `opened` keeps the handle of the key now being walked for the next iteration.
    opened = std::move(next);
    current = opened.Get();
    if (!stored.empty()) stored += u'\\';
    stored += name.value_or(std::u16string(typed));
  }
  std::string text = platform::RootKeyName(key.Root);
  if (!stored.empty()) {
    text += '\\';
    text += platform::WideToUtf8(stored);
  }
  return text;
}

int Succeed() {
  std::cout << "The operation completed successfully.\n";
  return kExitSuccess;
}

int Canceled() {
  std::cout << "The operation was canceled by the user.\n";
  return kExitSuccess;
}

int Fail(std::string_view reason) {
  // Standard output is flushed first, so earlier results appear before the error when both streams
  // go to the same terminal.
  std::cout.flush();
  std::cerr << "ERROR: " << reason << "\n";
  return kExitFailure;
}

int FailRegistry(std::uint32_t errorCode) {
  // "Not found" gets reg.exe's sentence rather than the system's text.
  if (errorCode == os::ERROR_FILE_NOT_FOUND) return Fail(kNotFoundText);
  return Fail(os::SystemErrorText(errorCode));
}

int InvalidSyntax(std::string_view usageLine) {
  std::cout.flush();
  std::cerr << "ERROR: Invalid syntax.\n" << usageLine << "\n";
  return kExitFailure;
}

bool Confirm(std::string_view question) {
  std::cout << question << " " << std::flush;
  std::string answer;
  const bool answered = static_cast<bool>(std::getline(std::cin, answer));
  // A terminal echoes the answer with its line end; anything else does not.
  if (!isatty(STDIN_FILENO)) std::cout << "\n";
  // End of input, or a failed read, counts as no.
  if (!answered) return false;
  // This drops the carriage return left by an answer typed with CRLF line ends.
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  const std::string lower = Lowercase(answer);
  // The comparison is made after lowercasing, so "Y" and "YES" also count as yes.
  return lower == "y" || lower == "yes";
}

std::string ValueDisplayName(std::u16string_view name) {
  return name.empty() ? std::string("(Default)") : platform::WideToUtf8(name);
}

}  // namespace qm::qmreg
