/*
 * Resolves special folder names such as "APPDATA" to paths, and replaces a %NAME% placeholder in a
 * path with the matching folder. A shared table, sorted by upper-case name, maps each name to a
 * CSIDL number and keeps each path once found. A machine generation number stamps the kept paths,
 * and every access under the lock first drops them if the generation has changed. A lookup tries
 * the shell's registry folders, then an environment variable of the same name, then a fixed
 * fallback below the Windows folder; only paths for names in the table are kept.
 */
#include "platform/special_folders.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/base/ascii_case.h"
#include "platform/base/code_page.h"
#include "platform/base/wide_paths.h"
#include "platform/os/environment.h"
#include "platform/os/machine_generation.h"
#include "platform/path_text.h"
#include "platform/shell_folders.h"
#include "platform/text_matching.h"

namespace qm::platform {
namespace {

// The ordering lower_bound needs, matching the sort in SortedTable.
bool NameLess(const TSpecialFolderRecord& record, std::string_view name) {
  return record.Name < name;
}

std::vector<TSpecialFolderRecord> SortedTable() {
  // Two names map to CSIDL_PROGRAM_FILES, one spelled with an underscore and one with a blank, so
  // both spellings reach the same folder.
  std::vector<TSpecialFolderRecord> records{
      {"DESKTOP", CSIDL_DESKTOP, {}},
      {"INTERNET", CSIDL_INTERNET, {}},
      {"PROGRAMS", CSIDL_PROGRAMS, {}},
      {"CONTROLS", CSIDL_CONTROLS, {}},
      {"PRINTERS", CSIDL_PRINTERS, {}},
      {"PERSONAL", CSIDL_PERSONAL, {}},
      {"FAVORITES", CSIDL_FAVORITES, {}},
      {"STARTUP", CSIDL_STARTUP, {}},
      {"RECENT", CSIDL_RECENT, {}},
      {"SENDTO", CSIDL_SENDTO, {}},
      {"BITBUCKET", CSIDL_BITBUCKET, {}},
      {"STARTMENU", CSIDL_STARTMENU, {}},
      {"DESKTOPDIRECTORY", CSIDL_DESKTOPDIRECTORY, {}},
      {"DRIVES", CSIDL_DRIVES, {}},
      {"NETWORK", CSIDL_NETWORK, {}},
      {"NETHOOD", CSIDL_NETHOOD, {}},
      {"FONTS", CSIDL_FONTS, {}},
      {"TEMPLATES", CSIDL_TEMPLATES, {}},
      {"COMMON_STARTMENU", CSIDL_COMMON_STARTMENU, {}},
      {"COMMON_PROGRAMS", CSIDL_COMMON_PROGRAMS, {}},
      {"COMMON_STARTUP", CSIDL_COMMON_STARTUP, {}},
      {"COMMON_MUSIC", CSIDL_COMMON_MUSIC, {}},
      {"COMMON_VIDEO", CSIDL_COMMON_VIDEO, {}},
      {"COMMON_DESKTOPDIRECTORY", CSIDL_COMMON_DESKTOPDIRECTORY, {}},
      {"APPDATA", CSIDL_APPDATA, {}},
      {"PRINTHOOD", CSIDL_PRINTHOOD, {}},
      {"ALTSTARTUP", CSIDL_ALTSTARTUP, {}},
      {"COMMON_ALTSTARTUP", CSIDL_COMMON_ALTSTARTUP, {}},
      {"COMMON_FAVORITES", CSIDL_COMMON_FAVORITES, {}},
      {"INTERNET_CACHE", CSIDL_INTERNET_CACHE, {}},
      {"COOKIES", CSIDL_COOKIES, {}},
      {"HISTORY", CSIDL_HISTORY, {}},
      {"COMMON_APPDATA", CSIDL_COMMON_APPDATA, {}},
      {"COMMON_DOCUMENTS", CSIDL_COMMON_DOCUMENTS, {}},
      {"MYDOCUMENTS", CSIDL_MYDOCUMENTS, {}},
      {"PROFILE", CSIDL_PROFILE, {}},
      {"PROFILES", CSIDL_PROFILES, {}},
      {"PROGRAM_FILES", CSIDL_PROGRAM_FILES, {}},
      {"PROGRAM FILES", CSIDL_PROGRAM_FILES, {}},
      {"SYSTEM", CSIDL_SYSTEM, {}},
      {"WINDOWS", CSIDL_WINDOWS, {}},
      {"ADMINTOOLS", CSIDL_ADMINTOOLS, {}},
      {"PROGRAM_FILES_COMMON", CSIDL_PROGRAM_FILES_COMMON, {}},
      {"COMMON_ADMINTOOLS", CSIDL_COMMON_ADMINTOOLS, {}},
      {"COMMON_PICTURES", CSIDL_COMMON_PICTURES, {}},
      {"CONNECTIONS", CSIDL_CONNECTIONS, {}},
  };
  // Names are upper case, so a plain comparison orders them without regard
  // to case.
  std::sort(
      records.begin(), records.end(),
      [](const TSpecialFolderRecord& a, const TSpecialFolderRecord& b) { return a.Name < b.Name; });
  return records;
}

struct SpecialFolderState {
  std::mutex Lock;
  // Each record starts with an empty path. GetSpecialFolder fills the path in, and
  // ForgetOtherMachine or ResetSpecialFolderCache empties it again.
  std::vector<TSpecialFolderRecord> Records = SortedTable();
  // Paths belong to one machine: another machine root drops them.
  std::uint64_t Generation = 0;
};

SpecialFolderState& State() {
  static SpecialFolderState state;
  return state;
}

// The record of an upper-case name, or nothing. Call with the lock held.
TSpecialFolderRecord* FindRecord(SpecialFolderState& state, std::string_view upperName) {
  // A binary search over the sorted records. The name must already be upper case, because the
  // records are stored that way.
  const auto found =
      std::lower_bound(state.Records.begin(), state.Records.end(), upperName, NameLess);
  if (found == state.Records.end() || found->Name != upperName) return nullptr;
  return &*found;
}

// Drops the kept paths when the machine changed. Call with the lock held.
void ForgetOtherMachine(SpecialFolderState& state) {
  const std::uint64_t generation = os::MachineGeneration();
  // If the generation has not changed, every kept path stays.
  if (state.Generation == generation) return;
  for (TSpecialFolderRecord& record : state.Records) record.Path.clear();
  state.Generation = generation;
}

// Where Windows puts a few folders when nothing else names them: below the
// Windows folder or its drive.
std::string FallbackFolder(int number) {
  // SystemRoot with its trailing backslashes removed, or "C:\windows" when the variable is unset.
  // The drive is its first two characters when the second is a colon, otherwise "C:". For example,
  // "D:\WINNT" gives "D:\Program Files" for CSIDL_PROGRAM_FILES.
  const std::string windows = StripTrailingBackslashes(
      WideToAnsi(os::GetEnvironmentVariableW(u"SystemRoot").value_or(u"C:\\windows")));
  const std::string drive =
      windows.size() >= 2 && windows[1] == ':' ? windows.substr(0, 2) : std::string("C:");
  switch (number) {
    case CSIDL_MYDOCUMENTS:
      return drive + "\\My Documents";
    case CSIDL_COMMON_PROGRAMS:
      return windows + "\\All Users\\Start Menu\\Programs";
    case CSIDL_COMMON_STARTUP:
      return windows + "\\All Users\\Start Menu\\Programs\\StartUp";
    case CSIDL_WINDOWS:
      return windows;
    case CSIDL_SYSTEM:
      return windows + "\\system32";
    case CSIDL_PROGRAM_FILES:
      return drive + "\\Program Files";
    case CSIDL_PROGRAM_FILES_COMMON:
      return drive + "\\Program Files\\Common Files";
    // Other numbers have no fallback and give an empty text.
    default:
      return {};
  }
}

}  // namespace

std::vector<TSpecialFolderRecord> SpecialFolderTable() {
  SpecialFolderState& state = State();
  std::lock_guard lock(state.Lock);
  ForgetOtherMachine(state);
  // Returns a copy, so the caller can read it without holding the lock.
  return state.Records;
}

std::string GetSpecialFolder(std::string_view name) {
  // Only the table lookup uses the upper-case form; the environment lookup below uses the name as
  // given.
  const std::string upperName = AsciiUpCase(std::string(name));
  SpecialFolderState& state = State();
  std::optional<int> number;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(state.Lock);
    ForgetOtherMachine(state);
    // This generation is compared again before storing, so a path found while one machine was
    // current is not kept after a switch.
    generation = state.Generation;
    if (const TSpecialFolderRecord* record = FindRecord(state, upperName)) {
      // A kept path is returned at once without touching the registry.
      if (!record->Path.empty()) return record->Path;
      number = record->Number;
    }
  }

  // Looked up outside the lock: the registry and environment may take a
  // while, and concurrent first lookups find the same path.
  std::string path;
  if (number) ShellFolderPath(*number, path);
  if (path.empty()) {
    // This runs for every name, including names not in the table, so "TEMP" resolves through the
    // environment. Such a path is returned but never kept.
    if (auto variable = os::GetEnvironmentVariableW(AnsiToWide(name))) path = WideToAnsi(*variable);
  }
  if (path.empty() && number) path = FallbackFolder(*number);
  // Every path loses its trailing backslashes, whichever source produced it.
  path = StripTrailingBackslashes(path);

  if (number && !path.empty()) {
    std::lock_guard lock(state.Lock);
    ForgetOtherMachine(state);
    // A path found on a machine left meanwhile is not kept.
    TSpecialFolderRecord* record = FindRecord(state, upperName);
    if (record != nullptr && state.Generation == generation) record->Path = path;
  }
  return path;
}

std::string ExpandFolderPlaceholder(std::string_view text) {
  std::vector<std::string> parts;
  std::string expanded(text);
  // When the pattern yields three parts, the middle one is looked up as a folder name and the
  // outer two are put back around its path. An unknown name leaves the text unchanged.
  if (CaptureMatch(text, "*%*%*", parts) && parts.size() == 3) {
    const std::string folder = GetSpecialFolder(parts[1]);
    if (!folder.empty()) expanded = parts[0] + folder + parts[2];
  }
  // The trailing backslash is removed in every case, even when no placeholder matched.
  return ExcludeTrailingBackslash(expanded);
}

std::u16string ExpandFolderPlaceholderW(std::u16string_view text) {
  std::u16string expanded(text);
  // Only the first two '%' count. In "a%WINDOWS%\b", open is 1 and close is 9, so the name is the
  // 7 characters "WINDOWS" and the result is "a", then the folder, then "\b".
  const std::size_t open = text.find(u'%');
  const std::size_t close =
      open == std::u16string_view::npos ? open : text.find(u'%', open + 1);
  if (close != std::u16string_view::npos) {
    const std::string folder = GetSpecialFolder(WideToAnsi(text.substr(open + 1, close - open - 1)));
    if (!folder.empty()) {
      expanded = std::u16string(text.substr(0, open)) + AnsiToWide(folder) +
                 std::u16string(text.substr(close + 1));
    }
  }
  return WideExcludeTrailingBackslash(expanded);
}

void ResetSpecialFolderCache() {
  SpecialFolderState& state = State();
  std::lock_guard lock(state.Lock);
  // Only the paths are cleared and the generation stays, so the next lookup fills them again from
  // the registry.
  for (TSpecialFolderRecord& record : state.Records) record.Path.clear();
}

}  // namespace qm::platform
