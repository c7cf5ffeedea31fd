#include "platform/os/environment.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/base/utf16_bytes.h"
#include "platform/base/wide_paths.h"
#include "platform/host/machine_root.h"
#include "platform/os/linux/hive.h"
#include "platform/os/linux/hive_file.h"
#include "platform/os/machine_generation.h"
#include "platform/os/registry.h"
#include "platform/os/registry_key.h"
#include "platform/os/win32_errors.h"
#include "platform/os/windows_keys.h"

// The environment is built from the machine's registry in the order Windows
// builds a logon environment: the Windows and program folders, the profile
// folders, the user's volatile values and shell folders, the computer name,
// then the system's and the user's Environment keys. It is kept until the
// machine root changes or one of the hives it comes from is written (every
// registry change is written to its file at once, by us or another process).
namespace qm::os {
namespace {

constexpr std::u16string_view kComputerNameKey =
    u"System\\CurrentControlSet\\Control\\ComputerName\\ComputerName";

bool SameName(std::u16string_view a, std::u16string_view b) {
  return platform::WideCompareText(a, b) == 0;
}

class EnvironmentBlock {
 public:
  const std::u16string* Find(std::u16string_view name) const {
    for (const auto& [known, value] : variables_) {
      if (SameName(known, name)) return &value;
    }
    return nullptr;
  }

  // A variable keeps the spelling it was first set with.
  void Set(std::u16string_view name, std::u16string value) {
    for (auto& [known, knownValue] : variables_) {
      if (SameName(known, name)) {
        knownValue = std::move(value);
        return;
      }
    }
    variables_.emplace_back(std::u16string(name), std::move(value));
  }

  std::u16string Expand(std::u16string_view text) const {
    std::u16string result;
    result.reserve(text.size());
    std::size_t position = 0;
    while (position < text.size()) {
      const std::size_t open = text.find(u'%', position);
      if (open == std::u16string_view::npos) break;
      const std::size_t close = text.find(u'%', open + 1);
      if (close == std::u16string_view::npos) break;
      result.append(text.substr(position, open - position));
      const std::u16string_view name = text.substr(open + 1, close - open - 1);
      const std::u16string* value = name.empty() ? nullptr : Find(name);
      if (value != nullptr) {
        result += *value;
      } else {
        result.append(text.substr(open, close - open + 1));
      }
      position = close + 1;
    }
    if (position < text.size()) result.append(text.substr(position));
    return result;
  }

 private:
  std::vector<std::pair<std::u16string, std::u16string>> variables_;
};

// A key opened for reading, closed when the object goes away; Handle() is 0
// when it could not be opened.
class ReadKey {
 public:
  ReadKey(HKEY parent, std::u16string_view path) {
    if (parent != 0) RegOpenKeyExW(parent, path, KEY_READ, key_.Receive());
  }

  HKEY Handle() const { return key_.Get(); }

 private:
  RegKeyCloser key_;
};

struct StringValue {
  std::uint32_t Type = 0;
  std::u16string Text;  // up to the first zero, not expanded
};

std::optional<StringValue> QueryString(HKEY key, std::u16string_view name) {
  if (key == 0) return std::nullopt;
  StringValue value;
  std::uint32_t size = 0;
  if (RegQueryValueExW(key, name, &value.Type, nullptr, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  if (value.Type != REG_SZ && value.Type != REG_EXPAND_SZ) return std::nullopt;
  std::vector<std::uint8_t> data(size + 1);
  if (RegQueryValueExW(key, name, &value.Type, data.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.Text = platform::Utf16FromLeBytes(data.data(), std::min<std::size_t>(size, data.size()));
  value.Text.resize(std::min(value.Text.size(), value.Text.find(u'\0')));
  return value;
}

// A string value, an expandable one expanded with what `env` knows so far;
// nothing for a missing or empty value.
std::optional<std::u16string> ReadString(HKEY key, std::u16string_view name,
                                         const EnvironmentBlock& env) {
  auto value = QueryString(key, name);
  if (!value || value->Text.empty()) return std::nullopt;
  if (value->Type == REG_EXPAND_SZ) return env.Expand(value->Text);
  return std::move(value->Text);
}

std::vector<std::u16string> ValueNames(HKEY key) {
  std::vector<std::u16string> names;
  if (key == 0) return names;
  for (std::uint32_t index = 0;; ++index) {
    std::u16string name;
    const std::uint32_t rc = RegEnumValueW(key, index, &name, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) break;  // the end, or a key we cannot list
    names.push_back(std::move(name));
  }
  return names;
}

// "C:" of "C:\windows"; nothing for a path without a drive letter.
std::optional<std::u16string> DriveOf(std::u16string_view path) {
  if (path.size() >= 2 && path[1] == u':') return std::u16string(path.substr(0, 2));
  return std::nullopt;
}

std::u16string LastComponent(std::u16string_view path) {
  while (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  const std::size_t slash = path.find_last_of(u"\\:");
  return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

// The SID of the machine's user: the key HKEY_USERS lists besides the
// default user, the service accounts and the class keys.
std::optional<std::u16string> UserSid() {
  for (std::uint32_t index = 0;; ++index) {
    std::u16string name;
    const std::uint32_t rc = RegEnumKeyExW(HKEY_USERS, index, &name);
    if (rc != ERROR_SUCCESS) break;
    const bool isClasses = name.size() > 8 && SameName(name.substr(name.size() - 8), u"_Classes");
    if (!SameName(name.substr(0, 2), u"S-") || isClasses || SameName(name, u"S-1-5-18") ||
        SameName(name, u"S-1-5-19") || SameName(name, u"S-1-5-20")) {
      continue;
    }
    return name;
  }
  return std::nullopt;
}

void SetFromValue(EnvironmentBlock& env, std::u16string_view variable, HKEY key,
                  std::u16string_view valueName) {
  if (auto value = ReadString(key, valueName, env)) env.Set(variable, std::move(*value));
}

void AddFolders(EnvironmentBlock& env) {
  const ReadKey windowsNt(HKEY_LOCAL_MACHINE, kWindowsNtKey);
  const std::u16string systemRoot =
      ReadString(windowsNt.Handle(), u"SystemRoot", env).value_or(u"C:\\windows");
  env.Set(u"SystemRoot", systemRoot);
  env.Set(u"windir", systemRoot);
  env.Set(u"SystemDrive", DriveOf(systemRoot).value_or(u"C:"));

  const ReadKey windows(HKEY_LOCAL_MACHINE, kWindowsKey);
  const std::u16string programFiles =
      ReadString(windows.Handle(), u"ProgramFilesDir", env).value_or(u"C:\\Program Files");
  env.Set(u"ProgramFiles", programFiles);
  env.Set(u"CommonProgramFiles", ReadString(windows.Handle(), u"CommonFilesDir", env)
                                     .value_or(programFiles + u"\\Common Files"));
  SetFromValue(env, u"ProgramFiles(x86)", windows.Handle(), u"ProgramFilesDir (x86)");
  SetFromValue(env, u"CommonProgramFiles(x86)", windows.Handle(), u"CommonFilesDir (x86)");
}

void AddProfiles(EnvironmentBlock& env) {
  const ReadKey profiles(HKEY_LOCAL_MACHINE, kProfileListKey);
  const auto profilesDirectory = ReadString(profiles.Handle(), u"ProfilesDirectory", env);
  // Newer systems keep the shared profile in ProgramData; older ones name an
  // "All Users" folder below the profiles folder.
  if (auto programData = ReadString(profiles.Handle(), u"ProgramData", env)) {
    env.Set(u"ALLUSERSPROFILE", *programData);
    env.Set(u"ProgramData", *programData);
  } else if (profilesDirectory) {
    env.Set(u"ALLUSERSPROFILE",
            *profilesDirectory + u"\\" +
                ReadString(profiles.Handle(), u"AllUsersProfile", env).value_or(u"All Users"));
  }
  SetFromValue(env, u"PUBLIC", profiles.Handle(), u"Public");

  if (auto sid = UserSid()) {
    const ReadKey userProfile(profiles.Handle(), *sid);
    if (auto path = ReadString(userProfile.Handle(), u"ProfileImagePath", env)) {
      env.Set(u"USERPROFILE", *path);
      env.Set(u"USERNAME", LastComponent(*path));
      if (auto drive = DriveOf(*path)) {
        env.Set(u"HOMEDRIVE", *drive);
        env.Set(u"HOMEPATH", path->substr(2));
      }
    }
  }
}

void AddUserValues(EnvironmentBlock& env) {
  // The values Windows sets for the logged-on user, when the machine keeps them.
  const ReadKey volatileEnvironment(HKEY_CURRENT_USER, u"Volatile Environment");
  for (const std::u16string& name : ValueNames(volatileEnvironment.Handle())) {
    if (name.empty()) continue;
    if (auto value = QueryString(volatileEnvironment.Handle(), name)) {
      env.Set(name, value->Type == REG_EXPAND_SZ ? env.Expand(value->Text) : value->Text);
    }
  }

  const ReadKey shellFolders(HKEY_CURRENT_USER, kShellFoldersKey);
  SetFromValue(env, u"APPDATA", shellFolders.Handle(), u"AppData");
  SetFromValue(env, u"LOCALAPPDATA", shellFolders.Handle(), u"Local AppData");

  const ReadKey computerName(HKEY_LOCAL_MACHINE, kComputerNameKey);
  SetFromValue(env, u"COMPUTERNAME", computerName.Handle(), u"ComputerName");
  if (env.Find(u"USERDOMAIN") == nullptr) {
    if (const std::u16string* name = env.Find(u"COMPUTERNAME")) env.Set(u"USERDOMAIN", *name);
  }
}

// The values of an Environment key: plain strings first, then the
// expandable ones, each expanded with what is known by then. The user's PATH
// extends the system's instead of replacing it.
void AddEnvironmentKey(EnvironmentBlock& env, HKEY root, std::u16string_view path,
                       bool appendPath) {
  const ReadKey key(root, path);
  std::vector<std::pair<std::u16string, StringValue>> values;
  for (std::u16string& name : ValueNames(key.Handle())) {
    if (name.empty()) continue;
    if (auto value = QueryString(key.Handle(), name)) {
      values.emplace_back(std::move(name), std::move(*value));
    }
  }
  for (const std::uint32_t pass : {REG_SZ, REG_EXPAND_SZ}) {
    for (const auto& [name, value] : values) {
      if (value.Type != pass) continue;
      std::u16string text = pass == REG_EXPAND_SZ ? env.Expand(value.Text) : value.Text;
      const std::u16string* systemPath = env.Find(name);
      if (appendPath && SameName(name, u"PATH") && systemPath != nullptr) {
        text = *systemPath + u";" + text;
      }
      env.Set(name, std::move(text));
    }
  }
}

EnvironmentBlock ReadMachineEnvironment() {
  EnvironmentBlock env;
  AddFolders(env);
  AddProfiles(env);
  AddUserValues(env);
  AddEnvironmentKey(env, HKEY_LOCAL_MACHINE, kSystemEnvironmentKey, false);
  AddEnvironmentKey(env, HKEY_CURRENT_USER, u"Environment", true);
  return env;
}

// The versions of the hive files the environment comes from.
using HiveIdentities = std::array<FileIdentity, 2>;

HiveIdentities CurrentHiveIdentities() {
  const std::filesystem::path root = MachineRoot();
  int error = 0;
  return {IdentityOfFile(root / hive::kMachineHives[0].FileName, error),
          IdentityOfFile(root / hive::kMachineHives[1].FileName, error)};
}

struct CachedEnvironment {
  std::mutex Lock;
  bool Valid = false;
  std::uint64_t Generation = 0;
  HiveIdentities Hives;
  std::shared_ptr<const EnvironmentBlock> Block;
};

CachedEnvironment& Cache() {
  static CachedEnvironment cache;
  return cache;
}

// The environment of the current machine, read again when the machine or
// its hives changed.
std::shared_ptr<const EnvironmentBlock> MachineEnvironment() {
  CachedEnvironment& cache = Cache();
  // The versions are taken before reading: a change made while reading is
  // seen as a change at the next call.
  const std::uint64_t generation = MachineGeneration();
  const HiveIdentities hives = CurrentHiveIdentities();
  std::lock_guard lock(cache.Lock);
  if (!cache.Valid || cache.Generation != generation || cache.Hives != hives) {
    cache.Block = std::make_shared<const EnvironmentBlock>(ReadMachineEnvironment());
    cache.Generation = generation;
    cache.Hives = hives;
    cache.Valid = true;
  }
  return cache.Block;
}

}  // namespace

std::optional<std::u16string> GetEnvironmentVariableW(std::u16string_view name) {
  const auto env = MachineEnvironment();
  if (const std::u16string* value = env->Find(name)) return *value;
  return std::nullopt;
}

std::u16string ExpandEnvironmentStringsW(std::u16string_view text) {
  // Most texts name no variable at all: no need to look at the registry then.
  const std::size_t open = text.find(u'%');
  if (open == std::u16string_view::npos || text.find(u'%', open + 1) == std::u16string_view::npos) {
    return std::u16string(text);
  }
  return MachineEnvironment()->Expand(text);
}

}  // namespace qm::os
