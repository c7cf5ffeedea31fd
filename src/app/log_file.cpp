/*
 * Appends time-stamped entries to one log file, opening and closing the file for each entry, with
 * all state kept in one LogState guarded by a recursive lock. WriteLog is the entry point: it
 * takes the lock, and when the same thread is already writing an entry it queues the message in
 * Deferred, which the outer call writes after its own entry. WriteEntry opens or creates the file,
 * seeks to its end, writes the header if needed, then the prefix and the message. InitializeLog
 * reads the settings and installs WriteLog as the log sink; ResetLogForTests undoes that.
 */
#include "app/log_file.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/program_folder.h"
#include "core/database.h"
#include "platform/base/code_page.h"
#include "platform/base/log_sink.h"
#include "platform/base/wide_paths.h"
#include "platform/clock.h"
#include "platform/date_time_text.h"
#include "platform/os/files.h"
#include "platform/os/last_error.h"
#include "platform/os/system_error_text.h"
#include "platform/path_forms.h"
#include "platform/settings_store.h"
#include "platform/system_descriptions.h"

namespace qm::app {
namespace {

constexpr char kSettingsSection[] = "Advanced Features";

struct LogState {
  // Recursive: composing the header reads the registry and the system
  // descriptions, which may log themselves on the same thread.
  std::recursive_mutex Lock;
  std::string FileName;
  bool Enabled = true;
  bool HeaderWritten = false;
  LogError LastError;
  std::optional<platform::DateTimeSeparators> DateTimeSeparators;  // read at the first entry
  // While this thread writes an entry, lines it logs meanwhile wait here and
  // follow that entry, so that entries never nest inside each other.
  bool Writing = false;
  std::vector<std::string> Deferred;
  bool SinkInstalled = false;
};

LogState& State() {
  static LogState state;
  return state;
}

// "mm/dd/yyyy hh:mm:ss" with the machine's separators.
std::string TimeStamp(LogState& state) {
  // The separators are read once, at the first entry, and kept until ResetLogForTests.
  if (!state.DateTimeSeparators) state.DateTimeSeparators = platform::ReadDateTimeSeparators();
  return platform::FormatDateTimeText(platform::LocalTimeNow(), *state.DateTimeSeparators);
}

std::string HeaderText() {
  std::string header = "********* Quellmark Log File **********\r\n";
  for (const std::string& line : LogHeaderDescriptionLines()) {
    header += line;
    header += "\r\n";
  }
  return header;
}

// Write errors are ignored: a log that cannot be written loses the entry.
void WriteText(os::HANDLE file, std::string_view text) {
  while (!text.empty()) {
    // Writes in chunks of at most 2^30 bytes so the size fits the 32-bit count; a failed or
    // zero-byte write stops the loop instead of spinning, and the rest of the text is lost.
    const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), 1u << 30));
    std::uint32_t written = 0;
    if (!os::WriteFile(file, text.data(), size, &written) || written == 0) return;
    text.remove_prefix(written);
  }
}

void WriteEntry(LogState& state, std::string_view message) {
  if (!state.Enabled) return;
  // An empty name is replaced by the default at first use and kept, so LogFileName then reports
  // the default path.
  if (state.FileName.empty()) state.FileName = DefaultLogFileName();

  // OPEN_ALWAYS creates a missing file and opens an existing one; while it is open, other programs
  // may only read it.
  const os::HANDLE file = os::CreateFileW(platform::AnsiToWide(state.FileName), os::GENERIC_WRITE,
                                          os::FILE_SHARE_READ, os::OPEN_ALWAYS);
  if (file == os::INVALID_HANDLE_VALUE) {
    const std::uint32_t code = os::GetLastError();
    state.LastError = {code, os::SystemErrorText(code)};
    return;
  }
  // Without the end of the file, writing would overwrite what the log holds.
  std::int64_t end = 0;
  if (!os::SetFilePointerEx(file, 0, &end, os::FILE_END)) {
    os::CloseHandle(file);
    return;
  }
  // The header is written at this run's first entry, and again whenever the file is found empty,
  // for example after it was deleted between entries; HeaderWritten is set even when those writes
  // fail.
  if (end == 0 || !state.HeaderWritten) WriteText(file, HeaderText());
  state.HeaderWritten = true;

  std::string prefix = "= ";
  prefix += TimeStamp(state);
  prefix += ' ';
  WriteText(file, prefix);
  WriteText(file, message);
  WriteText(file, "\r\n");
  os::CloseHandle(file);
}

// Ends the writing of an entry, also when it is left by an exception.
class WritingScope {
 public:
  explicit WritingScope(LogState& state) : state_(state) { state_.Writing = true; }
  // Clearing Deferred here also drops any lines still queued when an entry throws.
  ~WritingScope() {
    state_.Writing = false;
    state_.Deferred.clear();
  }
  WritingScope(const WritingScope&) = delete;
  WritingScope& operator=(const WritingScope&) = delete;

 private:
  LogState& state_;
};

}  // namespace

std::vector<std::string> LogHeaderDescriptionLines() {
  std::vector<std::string> lines{
      fmt::format("- Version: {} Build {}", platform::GetAppVersion(), platform::GetAppBuild())};
  const int definitions = core::DatabaseRecordCount();
  if (definitions > 0) {
    lines.push_back(fmt::format("- Definition Database Date: {} ({} entries)", core::DatabaseDate(),
                                definitions));
  }
  lines.push_back(fmt::format("- OS version: {}", platform::GetOSDescription()));
  lines.push_back(fmt::format("- Default Browser: {}", platform::GetDefaultBrowser()));
  lines.push_back(fmt::format("- Browser Versions: {}", platform::GetWebBrowserVersion()));
  lines.push_back(fmt::format("- User ID: {}", platform::GetUserIdText()));
  return lines;
}

std::string LogFileName() {
  const std::lock_guard lock(State().Lock);
  return State().FileName;
}

void SetLogFileName(std::string_view name) {
  const std::lock_guard lock(State().Lock);
  State().FileName = name;
}

bool LogEnabled() {
  const std::lock_guard lock(State().Lock);
  return State().Enabled;
}

void SetLogEnabled(bool enabled) {
  const std::lock_guard lock(State().Lock);
  State().Enabled = enabled;
}

bool LogHeaderWritten() {
  const std::lock_guard lock(State().Lock);
  return State().HeaderWritten;
}

LogError LastLogError() {
  const std::lock_guard lock(State().Lock);
  return State().LastError;
}

std::string DefaultLogFileName() {
  std::string name = ProgramFolder();
  name += "Quellmark 2";
  name += " Log File.txt";
  return platform::GetLongName(name);
}

void WriteLog(std::string_view message) {
  try {
    LogState& state = State();
    const std::lock_guard lock(state.Lock);
    // Other threads wait on the lock, so only a nested call on this same thread can see Writing
    // set; the recursive lock lets that call reach this point, and its line is queued.
    if (state.Writing) {
      state.Deferred.emplace_back(message);
      return;
    }
    const WritingScope writing(state);
    WriteEntry(state, message);
    // Entries may add more deferred lines while they are written.
    for (std::size_t i = 0; i < state.Deferred.size(); ++i) {
      const std::string next = std::move(state.Deferred[i]);
      WriteEntry(state, next);
    }
  } catch (...) {
    // Logging never takes its caller down.
  }
}

void InitializeLog() {
  const bool enabled = platform::ReadIniInteger(kSettingsSection, "SaveLog", 1) != 0;
  const std::string fileName = platform::ReadIniString(kSettingsSection, "LogFilename", "");
  {
    const std::lock_guard lock(State().Lock);
    State().Enabled = enabled;
    State().FileName = fileName;
    State().SinkInstalled = true;
  }
  // The sink is installed after releasing the lock; SinkInstalled tells ResetLogForTests that
  // there is a sink to remove.
  SetLogSink([](std::string_view message) { app::WriteLog(message); });
}

void ResetLogForTests() {
  bool sinkInstalled = false;
  {
    LogState& state = State();
    const std::lock_guard lock(state.Lock);
    // exchange reads and clears the flag in one step, so the sink is removed only when
    // InitializeLog installed it.
    sinkInstalled = std::exchange(state.SinkInstalled, false);
    state.FileName.clear();
    state.Enabled = true;
    state.HeaderWritten = false;
    state.LastError = {};
    state.DateTimeSeparators.reset();
    state.Deferred.clear();
  }
  if (sinkInstalled) SetLogSink(nullptr);
}

}  // namespace qm::app
