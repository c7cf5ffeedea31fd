/*
 * Finds the program's data folder and keeps it. GetDataFolder checks the override first, then a
 * kept answer tagged with the machine generation, and otherwise runs FindDataFolder on the folder
 * of the running module file. SetDataFolder and ResetDataFolder change the same state under its
 * one mutex.
 */
#include "platform/data_folder.h"

#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/base/code_page.h"
#include "platform/base/wide_paths.h"
#include "platform/os/files.h"
#include "platform/os/machine_generation.h"
#include "platform/os/registry.h"
#include "platform/os/registry_key.h"
#include "platform/os/win32_errors.h"
#include "platform/path_text.h"
#include "platform/registry_value_reader.h"

namespace qm::platform {
namespace {

constexpr std::u16string_view kProgramKey = u"Software\\Quellmark";

struct DataFolderState {
  std::mutex Lock;
  std::optional<std::string> Override;
  std::optional<std::string> Found;
  // The answer comes partly from the machine's registry: another machine
  // root means looking again.
  std::uint64_t Generation = 0;
};

DataFolderState& State() {
  static DataFolderState state;
  return state;
}

// The "Location" value, empty when it is missing, not a string or the key
// cannot be opened or created.
std::u16string RegisteredLocation() {
  // KEY_ALL_ACCESS with a create call makes the key when it is missing; any failure gives an empty
  // location.
  os::RegKeyCloser key;
  if (os::RegCreateKeyExW(os::HKEY_LOCAL_MACHINE, kProgramKey, os::KEY_ALL_ACCESS, key.Receive()) !=
      os::ERROR_SUCCESS) {
    return {};
  }
  std::u16string location;
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  // The probe with no buffer checks only that the value exists and is a string; any other type
  // leaves the location empty.
  if (os::RegQueryValueExW(key.Get(), u"Location", &type, nullptr, &size) == os::ERROR_SUCCESS &&
      (type == os::REG_SZ || type == os::REG_EXPAND_SZ)) {
    ReadRegValueTextW(key.Get(), u"Location", false, location);
  }
  return location;
}

}  // namespace

std::string FindDataFolder(std::u16string_view programFolder) {
  const std::u16string folder = WideExcludeTrailingBackslash(programFolder);
  // Example: "C:\Tools\Source\" loses its backslash, its name is "Source", and the result is
  // "C:\Tools". The comparison is exact, so "source" does not match.
  if (WideExtractFileName(folder) == u"Source")
    return ExcludeTrailingBackslash(WideToAnsi(WideExtractFileDir(folder)));

  std::u16string location = RegisteredLocation();
  if (location.empty()) location = folder;
  return ExcludeTrailingBackslash(WideToAnsi(location));
}

std::string GetDataFolder() {
  DataFolderState& state = State();
  // The generation is read before the lookup, so a change during the lookup leaves an older tag,
  // and the next call looks again.
  const std::uint64_t generation = os::MachineGeneration();
  {
    std::lock_guard lock(state.Lock);
    if (state.Override) return *state.Override;
    if (state.Found && state.Generation == generation) return *state.Found;
  }
  // Looked up outside the lock: concurrent first calls find the same folder.
  std::string found = FindDataFolder(WideExtractFileDir(os::GetModuleFileNameW()));
  std::lock_guard lock(state.Lock);
  // An override set during the lookup wins, and the found folder is not kept.
  if (state.Override) return *state.Override;
  state.Found = found;
  state.Generation = generation;
  return found;
}

void SetDataFolder(std::string_view folder) {
  std::lock_guard lock(State().Lock);
  State().Override = ExcludeTrailingBackslash(folder);
}

void ResetDataFolder() {
  DataFolderState& state = State();
  std::lock_guard lock(state.Lock);
  // Generation is left as it is: with Found empty, the next call looks again anyway.
  state.Override.reset();
  state.Found.reset();
}

}  // namespace qm::platform
