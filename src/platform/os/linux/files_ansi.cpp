#include <string>
#include <string_view>

#include "platform/base/code_page.h"
#include "platform/os/file_attributes.h"
#include "platform/os/files.h"

// The 8-bit forms: paths and names pass through the system code page, so a
// name it cannot hold comes back with "?" in it, as on Windows.
namespace qm::os {
namespace {

void ToAnsi(const FindDataW& wide, FindDataA& data) {
  data.Attributes = wide.Attributes;
  data.CreationTime = wide.CreationTime;
  data.LastAccessTime = wide.LastAccessTime;
  data.LastWriteTime = wide.LastWriteTime;
  data.FileSize = wide.FileSize;
  data.FileName = platform::WideToAnsi(wide.FileName);
  data.AlternateFileName = platform::WideToAnsi(wide.AlternateFileName);
}

}  // namespace

HANDLE FindFirstFileA(std::string_view pattern, FindDataA& data) {
  FindDataW wide;
  const HANDLE find = FindFirstFileW(platform::AnsiToWide(pattern), wide);
  if (find != INVALID_HANDLE_VALUE) ToAnsi(wide, data);
  return find;
}

bool FindNextFileA(HANDLE find, FindDataA& data) {
  FindDataW wide;
  if (!FindNextFileW(find, wide)) return false;
  ToAnsi(wide, data);
  return true;
}

uint32_t GetFileAttributesA(std::string_view path) {
  return GetFileAttributesW(platform::AnsiToWide(path));
}

bool SetFileAttributesA(std::string_view path, uint32_t attributes) {
  return SetFileAttributesW(platform::AnsiToWide(path), attributes);
}

}  // namespace qm::os
