/*
 * Loads the handle library once, keeps it behind a mutex for all threads, and wraps its three
 * calls: a process's name, the handles held on a file, and closing a handle in another process.
 * Each wrapper asks GetHandleLibrary first. When loading fails, a warning with the error text is
 * logged and the wrapper returns an empty name or fails with ERROR_PROC_NOT_FOUND. Because a
 * failed load leaves the cache empty, the next call tries again. Tests can clear the cache.
 */
#include "removal/handle_library.h"

#include <algorithm>
#include <mutex>

#include <fmt/printf.h>

#include "platform/base/code_page.h"
#include "platform/base/log_sink.h"
#include "platform/base/wide_paths.h"
#include "platform/os/files.h"
#include "platform/os/last_error.h"
#include "platform/os/system_error_text.h"
#include "platform/os/win32_errors.h"

namespace qm::removal {
namespace {

// First try uses 128 units; a longer name costs a second call with the size the library reports.
constexpr std::uint32_t kFirstNameBuffer = 128;
// The library names the size it needs; a process name longer than the
// longest Windows path is no name, and asking for more than this would only
// make us allocate what the library says.
constexpr std::uint32_t kLongestName = 32768;

// Null means either not loaded yet or the last load failed; the lock guards both the check and the
// load.
struct LibraryCache {
  std::mutex Lock;
  os::HandleLibrary* Library = nullptr;
};

LibraryCache& Cache() {
  static LibraryCache cache;
  return cache;
}

// Used only for the warning text: the running module's folder plus "\hlib.dll", converted to ANSI
// for the log.
std::string LibraryPath() {
  std::u16string path = platform::WideExtractFileDir(os::GetModuleFileNameW());
  path += u"\\hlib.dll";
  return platform::WideToAnsi(path);
}

// The text in the buffer up to its first zero, never past its end.
std::u16string BufferText(const std::u16string& buffer) {
  // A buffer with no zero is taken whole.
  return std::u16string(buffer.begin(), std::find(buffer.begin(), buffer.end(), u'\0'));
}

}  // namespace

os::HandleLibrary* GetHandleLibrary() {
  LibraryCache& cache = Cache();
  {
    const std::lock_guard lock(cache.Lock);
    // The lock is held only while checking and loading; the warning below is written after it is
    // released.
    if (cache.Library != nullptr) return cache.Library;
    cache.Library = os::LoadHandleLibrary();
    if (cache.Library != nullptr) return cache.Library;
  }
  // Each failed call logs its own warning, since Library stays null and the next call loads again.
  const std::uint32_t code = os::GetLastError();
  WriteLog(fmt::sprintf("WARNING: Could not load dynamic library \"%s\": Error %d: %s",
                        LibraryPath(), code, os::SystemErrorText(code)));
  return nullptr;
}

std::u16string GetProcessName(std::uint32_t processId) {
  // Restores the caller's last error on every return, so the library calls below leave no trace of
  // their own.
  const os::KeepLastError keep;
  os::HandleLibrary* library = GetHandleLibrary();
  if (library == nullptr) return {};
  std::uint32_t size = kFirstNameBuffer;
  std::u16string buffer(size, u'\0');
  if (library->ProcessName(processId, buffer.data(), &size)) return BufferText(buffer);
  // Retries only when the library says the buffer was too small and names a size from 1 to 32768.
  // A reported 300 gets a 300-unit buffer; a size of 0 or 40000 gives an empty name.
  if (os::GetLastError() != os::ERROR_INSUFFICIENT_BUFFER || size == 0 || size > kLongestName) {
    return {};
  }
  buffer.assign(size, u'\0');
  if (library->ProcessName(processId, buffer.data(), &size)) return BufferText(buffer);
  return {};
}

bool QueryFileHandles(std::u16string_view path, std::vector<THandleHolder>& holders) {
  // Emptied first, so a failure without the library leaves no stale holders.
  holders.clear();
  os::HandleLibrary* library = GetHandleLibrary();
  if (library == nullptr) return os::FailWith(os::ERROR_PROC_NOT_FOUND);
  return library->FileHandles(path, holders);
}

bool CloseRemoteHandle(std::uint32_t processId, std::uint32_t handle) {
  os::HandleLibrary* library = GetHandleLibrary();
  if (library == nullptr) return os::FailWith(os::ERROR_PROC_NOT_FOUND);
  return library->CloseHandleIn(processId, handle);
}

void ResetHandleLibraryCacheForTests() {
  LibraryCache& cache = Cache();
  const std::lock_guard lock(cache.Lock);
  // Only the pointer is forgotten; nothing here releases the loaded library.
  cache.Library = nullptr;
}

}  // namespace qm::removal
