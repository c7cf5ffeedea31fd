#include "platform/os/system_version.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/number_text.h"
#include "platform/os/last_error.h"
#include "platform/os/registry.h"
#include "platform/os/registry_key.h"
#include "platform/os/win32_errors.h"
#include "platform/os/windows_keys.h"

namespace qm::os {
namespace {

constexpr int kReadAttempts = 4;

struct TextValue {
  std::uint32_t Type = REG_NONE;
  std::string Text;  // Windows-1252, up to the first zero
};

// Reads the values asked for from one key below HKEY_LOCAL_MACHINE. A value
// that is missing stays REG_NONE; a missing key reads as all values missing.
template <std::size_t N>
std::uint32_t ReadValues(std::u16string_view keyPath, const std::array<std::string_view, N>& names,
                         std::array<TextValue, N>& values) {
  values = {};
  RegKeyCloser key;
  std::uint32_t rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, KEY_QUERY_VALUE, key.Receive());
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (rc != ERROR_SUCCESS) return rc;
  for (std::size_t i = 0; i < N && rc == ERROR_SUCCESS; ++i) {
    std::vector<std::uint8_t> data;
    std::uint32_t size = 0;
    // The first query asks the size; the value may grow before the next one
    // when another process writes the hive.
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
      data.resize(size);
      rc = RegQueryValueExA(key.Get(), names[i], &values[i].Type, size == 0 ? nullptr : data.data(),
                            &size);
      if (rc != ERROR_MORE_DATA && (rc != ERROR_SUCCESS || size <= data.size())) break;
    }
    if (rc == ERROR_FILE_NOT_FOUND) {
      values[i].Type = REG_NONE;
      rc = ERROR_SUCCESS;
      continue;
    }
    if (rc != ERROR_SUCCESS) break;
    const std::string_view bytes(reinterpret_cast<const char*>(data.data()),
                                 std::min<std::size_t>(size, data.size()));
    values[i].Text = std::string(bytes.substr(0, bytes.find('\0')));
  }
  return rc;
}

bool IsText(const TextValue& value) {
  return value.Type == REG_SZ || value.Type == REG_EXPAND_SZ;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

bool ParseNumber(std::string_view text, std::uint32_t& number) {
  return platform::ParseWholeNumber(TrimBlanks(text), number);
}

// "major[.minor[.build]]" with up to `count` parts; parts left out are 0.
// Anything else in the text makes it no version.
template <std::size_t N>
bool ParseVersion(std::string_view text, std::array<std::uint32_t, N>& parts) {
  parts = {};
  for (std::size_t i = 0; i < N; ++i) {
    const std::size_t dot = text.find('.');
    if (!ParseNumber(text.substr(0, dot), parts[i])) return false;
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
  return false;
}

// The NT family keeps its version as texts: "CurrentVersion" "5.1",
// "CurrentBuildNumber" "2600", "CSDVersion" "Service Pack 2".
enum NtValue { kNtVersion, kNtBuildNumber, kNtBuild, kNtServicePack };
constexpr std::array<std::string_view, 4> kNtValues = {"CurrentVersion", "CurrentBuildNumber",
                                                       "CurrentBuild", "CSDVersion"};

// A 95/98/ME machine has "VersionNumber" "4.10.2222" and "SubVersionNumber" " A ".
enum Win9xValue { k9xVersion, k9xServicePack };
constexpr std::array<std::string_view, 2> kWin9xValues = {"VersionNumber", "SubVersionNumber"};

std::uint32_t ReadNtVersion(const std::array<TextValue, 4>& values, OsVersionInfo& info) {
  std::array<std::uint32_t, 2> version{};
  if (!IsText(values[kNtVersion]) || !ParseVersion(values[kNtVersion].Text, version)) {
    return ERROR_INVALID_DATA;
  }
  // Older systems name the build only in "CurrentBuild".
  const TextValue& build =
      values[kNtBuildNumber].Type != REG_NONE ? values[kNtBuildNumber] : values[kNtBuild];
  std::uint32_t buildNumber = 0;
  if (build.Type != REG_NONE && (!IsText(build) || !ParseNumber(build.Text, buildNumber))) {
    return ERROR_INVALID_DATA;
  }
  info = {};
  info.PlatformId = VER_PLATFORM_WIN32_NT;
  info.MajorVersion = version[0];
  info.MinorVersion = version[1];
  info.BuildNumber = buildNumber;
  // The service-pack text is optional; a value of another type is not one.
  if (IsText(values[kNtServicePack])) info.CSDVersion = values[kNtServicePack].Text;
  return ERROR_SUCCESS;
}

std::uint32_t ReadWin9xVersion(const std::array<TextValue, 2>& values, OsVersionInfo& info) {
  std::array<std::uint32_t, 3> version{};
  if (!IsText(values[k9xVersion]) || !ParseVersion(values[k9xVersion].Text, version)) {
    return ERROR_INVALID_DATA;
  }
  info = {};
  info.PlatformId = VER_PLATFORM_WIN32_WINDOWS;
  info.MajorVersion = version[0];
  info.MinorVersion = version[1];
  info.BuildNumber = version[2];
  if (IsText(values[k9xServicePack])) info.CSDVersion = values[k9xServicePack].Text;
  return ERROR_SUCCESS;
}

std::uint32_t ReadVersion(OsVersionInfo& info) {
  std::array<TextValue, 4> nt;
  std::uint32_t rc = ReadValues(kWindowsNtKey, kNtValues, nt);
  if (rc != ERROR_SUCCESS) return rc;
  if (nt[kNtVersion].Type != REG_NONE) return ReadNtVersion(nt, info);

  std::array<TextValue, 2> win9x;
  rc = ReadValues(kWindowsKey, kWin9xValues, win9x);
  if (rc != ERROR_SUCCESS) return rc;
  if (win9x[k9xVersion].Type != REG_NONE) return ReadWin9xVersion(win9x, info);
  return ERROR_FILE_NOT_FOUND;
}

}  // namespace

bool GetVersionInfo(OsVersionInfo& info) {
  const std::uint32_t rc = ReadVersion(info);
  if (rc != ERROR_SUCCESS) return FailWith(rc);
  return true;
}

}  // namespace qm::os
