#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The handle library: which processes hold a file open, and closing such a
// handle inside its process. Closing fails with ERROR_ACCESS_DENIED where the
// system does not allow it.
namespace qm::os {

// One holder, in the library's 84-byte record: the handle value is the
// 32-bit little-endian word at byte 0, the owning process id the one at
// byte 8; the other bytes are zero.
struct HandleHolderRecord {
  std::array<uint8_t, 84> Bytes{};
  uint32_t HandleValue() const;
  uint32_t ProcessId() const;
  static HandleHolderRecord Make(uint32_t handleValue, uint32_t processId);
};

class HandleLibrary {
 public:
  virtual ~HandleLibrary() = default;
  // The process's name (its image's file name, "bad.exe") into a buffer of
  // *size characters. Too small: false, *size := the characters needed
  // (with the terminating zero) and last error ERROR_INSUFFICIENT_BUFFER.
  // ERROR_INVALID_PARAMETER for a process that does not run.
  virtual bool ProcessName(uint32_t processId, char16_t* buffer, uint32_t* size) = 0;
  // Every open handle on the file (a Windows path), in process id order and
  // then handle order. Processes we may not look into are left out. True
  // also when nobody holds it.
  virtual bool FileHandles(std::u16string_view path, std::vector<HandleHolderRecord>& holders) = 0;
  // Closes a handle in a process: never possible here.
  virtual bool CloseHandleIn(uint32_t processId, uint32_t handleValue) = 0;
};

// The library, loaded on first use. Nothing, with the reason as the last
// error, when it cannot be loaded.
HandleLibrary* LoadHandleLibrary();

// Tests: the library LoadHandleLibrary answers from now on (nothing: it
// cannot be loaded, with ERROR_MOD_NOT_FOUND); ResetHandleLibraryForTests
// brings the real one back.
void SetHandleLibraryForTests(HandleLibrary* library);
void ResetHandleLibraryForTests();

}  // namespace qm::os
