/*
 * Keeps the settings file's path, computed once from the data folder and shared under a lock, and
 * hands each read and write to the system's profile calls with that path. The writes handle
 * failure differently: an integer write throws, a string write is silent, and a section erase
 * reports it through its result.
 */
#include "platform/settings_store.h"

#include <mutex>
#include <optional>

#include <fmt/printf.h>

#include "platform/data_folder.h"
#include "platform/os/last_error.h"
#include "platform/os/private_profile.h"
#include "platform/os/system_error_text.h"
#include "platform/path_text.h"

namespace qm::platform {
namespace {

constexpr std::string_view kSettingsFile = "qrm2.ini";

// Name stays empty until the first SettingsFileName call, and again after a reset; the mutex
// guards both.
struct FileNameState {
  std::mutex Lock;
  std::optional<std::string> Name;
};

FileNameState& State() {
  static FileNameState state;
  return state;
}

}  // namespace

const std::string& SettingsFileName() {
  FileNameState& state = State();
  const std::lock_guard lock(state.Lock);
  // The data folder is consulted only when no name is kept, so a changed data folder takes effect
  // only after ResetSettingsFileName.
  if (!state.Name) state.Name = platform::JoinPath(platform::GetDataFolder(), kSettingsFile);
  return *state.Name;
}

void ResetSettingsFileName() {
  FileNameState& state = State();
  const std::lock_guard lock(state.Lock);
  state.Name.reset();
}

int32_t ReadIniInteger(std::string_view section, std::string_view key, int32_t defaultValue) {
  return os::GetPrivateProfileIntA(section, key, defaultValue, SettingsFileName());
}

std::string ReadIniString(std::string_view section, std::string_view key,
                          std::string_view defaultValue) {
  return os::GetPrivateProfileStringA(section, key, defaultValue, SettingsFileName());
}

std::vector<os::ProfileEntry> ReadIniSection(std::string_view section) {
  return os::GetPrivateProfileSectionA(section, SettingsFileName());
}

void WriteIniInteger(std::string_view section, std::string_view key, int32_t value) {
  const std::string& fileName = SettingsFileName();
  if (!os::WritePrivateProfileStringA(section, key, std::to_string(value), fileName)) {
    // The last error is read right after the failed write, before any other call can replace it.
    throw SettingsWriteError(fmt::sprintf("Unable to write to %s: %s", fileName,
                                          os::SystemErrorText(os::GetLastError())));
  }
}

void WriteIniString(std::string_view section, std::string_view key, std::string_view value) {
  // A setting that cannot be saved as text is not worth stopping for.
  os::WritePrivateProfileStringA(section, key, value, SettingsFileName());
}

bool EraseIniSection(std::string_view section) {
  // Passing neither a key nor a value to the write call removes the whole section.
  return os::WritePrivateProfileStringA(section, std::nullopt, std::nullopt, SettingsFileName());
}

}  // namespace qm::platform
