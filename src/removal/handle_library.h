#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/handle_library.h"

// The program's use of the handle library "hlib.dll": who holds a file open,
// and closing those handles so that a locked file can be deleted.
namespace qm::removal {

// One open handle another process holds on a file: the library's 84-byte
// record, copied as it comes (handle value at byte 0, process id at byte 8).
using THandleHolder = os::HandleHolderRecord;

// The library, loaded on first use and kept. When it cannot be loaded the
// log says why and the answer is nothing; the next use tries again.
os::HandleLibrary* GetHandleLibrary();

// The name of a process ("bad.exe"); empty when the library is missing or
// does not know the process. The thread's last error is left as it was.
std::u16string GetProcessName(std::uint32_t processId);

// Every handle held on the file. Without the library: false with last error
// ERROR_PROC_NOT_FOUND.
bool QueryFileHandles(std::u16string_view path, std::vector<THandleHolder>& holders);

// Closes one handle in another process. Without the library: false with
// last error ERROR_PROC_NOT_FOUND.
bool CloseRemoteHandle(std::uint32_t processId, std::uint32_t handle);

// Tests: forget the kept library, so that the next use loads it again
// (after os::SetHandleLibraryForTests).
void ResetHandleLibraryCacheForTests();

}  // namespace qm::removal
