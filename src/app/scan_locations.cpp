/*
 * Stores the file scan's folder list as one registry text and turns a folder list into the
 * semicolon-separated roots the file scan walks. Reading and writing both pass UTF-8 bytes through
 * the A registry functions, so the bytes come back as written. ScanLocationsText falls back to
 * whole drives when nothing is left after trimming.
 */
#include "app/scan_locations.h"

#include <algorithm>
#include <cstdint>

#include "platform/base/code_page.h"
#include "platform/drive_lists.h"
#include "platform/os/registry.h"
#include "platform/os/registry_key.h"
#include "platform/os/volumes.h"
#include "platform/os/win32_errors.h"

namespace qm::app {
namespace {

constexpr std::string_view kProgramKey = "Software\\Quellmark";
constexpr std::string_view kValueName = "ScanLocations";

std::u16string Trimmed(std::u16string_view text) {
  // Every character up to the space, control characters included, counts as blank.
  const auto blank = [](char16_t c) { return c <= u' '; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::u16string(text);
}

}  // namespace

std::vector<std::u16string> ReadScanLocations() {
  std::vector<std::u16string> folders;
  os::RegKeyCloser opened;
  if (os::RegOpenKeyExA(os::HKEY_LOCAL_MACHINE, kProgramKey, os::KEY_READ, opened.Receive()) !=
      os::ERROR_SUCCESS) {
    return folders;
  }
  const os::HKEY key = opened.Get();
  // The A form gives the stored text back byte for byte: UTF-8 written
  // through it was taken as code page text.
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  std::string data;
  // The first query asks only for the size and the second fills a buffer of that size. If the
  // second fails the data is dropped, and the final resize keeps only the bytes it reported.
  if (os::RegQueryValueExA(key, kValueName, &type, nullptr, &size) == os::ERROR_SUCCESS) {
    data.resize(size);
    if (os::RegQueryValueExA(key, kValueName, &type, reinterpret_cast<std::uint8_t*>(data.data()),
                             &size) != os::ERROR_SUCCESS) {
      data.clear();
    }
    data.resize(std::min<std::size_t>(size, data.size()));
  }
  opened.Reset();
  while (!data.empty() && data.back() == '\0') data.pop_back();
  // Trailing NULs are already gone, so they cannot end up inside the last folder. Splitting on CR
  // and LF alike turns C:\a CR LF D:\b into C:\a, an empty piece that is dropped, and D:\b; the <=
  // reads the piece after the last break.
  std::size_t start = 0;
  while (start <= data.size()) {
    std::size_t end = data.find_first_of("\r\n", start);
    if (end == std::string::npos) end = data.size();
    std::u16string folder = platform::Utf8ToWide(std::string_view(data).substr(start, end - start));
    if (!folder.empty()) folders.push_back(std::move(folder));
    start = end + 1;
  }
  return folders;
}

bool WriteScanLocations(const std::vector<std::u16string>& folders) {
  std::string data;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (i > 0) data += "\r\n";
    data += platform::WideToUtf8(folders[i]);
  }
  // One terminating NUL goes with the text; the read side strips it again.
  data += '\0';
  os::RegKeyCloser key;
  if (os::RegCreateKeyExA(os::HKEY_LOCAL_MACHINE, kProgramKey, os::KEY_ALL_ACCESS, key.Receive()) !=
      os::ERROR_SUCCESS) {
    return false;
  }
  return os::RegSetValueExA(key.Get(), kValueName, os::REG_MULTI_SZ,
                            reinterpret_cast<const std::uint8_t*>(data.data()),
                            static_cast<std::uint32_t>(data.size())) == os::ERROR_SUCCESS;
}

std::u16string ScanLocationsText(const std::vector<std::u16string>& folders) {
  std::u16string joined;
  for (const std::u16string& folder : folders) {
    const std::u16string trimmed = Trimmed(folder);
    if (trimmed.empty()) continue;
    if (!joined.empty()) joined += u';';
    joined += trimmed;
  }
  // Folders that are blank after trimming are dropped; the drives are used only when none remain.
  if (!joined.empty()) return joined;
  std::vector<std::string> drives;
  platform::GetLocalDrives(&drives);
  for (const std::string& drive : drives) {
    // A drive that leads out of the machine (Wine's z: is the host's whole
    // file system) is walked only when the user names it.
    const std::u16string root = platform::AnsiToWide(drive);
    if (os::IsDriveOutsideMachine(root)) continue;
    if (!joined.empty()) joined += u';';
    joined += root;
  }
  return joined;
}

}  // namespace qm::app
