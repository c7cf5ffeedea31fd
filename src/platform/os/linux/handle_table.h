#pragma once

#include <memory>

#include "platform/os/handle.h"

// The process-wide table behind HANDLE numbers: each open handle stands for
// one object of the OS layer (an open file, a listing, later a process).
namespace qm::os {

// What a handle stands for. Each kind derives from it; closing the last
// reference releases the host resources in the destructor.
class HandleObject {
 public:
  HandleObject() = default;
  HandleObject(const HandleObject&) = delete;
  HandleObject& operator=(const HandleObject&) = delete;
  virtual ~HandleObject() = default;
};

// Enters an object and answers its new handle. Numbers are multiples of four,
// as on Windows, and are not given out again for as long as the process is
// likely to run, so a stale handle finds nothing rather than someone else's
// object.
HANDLE OpenHandle(std::shared_ptr<HandleObject> object);

// The object of an open handle when it is of kind T, else nothing. The
// answer keeps the object alive even when another thread closes the handle
// meanwhile.
std::shared_ptr<HandleObject> FindHandleObject(HANDLE handle);
template <typename T>
std::shared_ptr<T> FindHandle(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(FindHandleObject(handle));
}

// Removes the handle when it is open and isKind (no test: any kind) accepts
// its object; answers whether it did. The object goes when its last user
// lets go of it.
bool CloseHandleOfKind(HANDLE handle, bool (*isKind)(const HandleObject&));
template <typename T>
bool CloseHandleAs(HANDLE handle) {
  return CloseHandleOfKind(handle, [](const HandleObject& object) {
    return dynamic_cast<const T*>(&object) != nullptr;
  });
}

// How many handles are open; for tests that look for leaks.
std::size_t OpenHandleCount();

}  // namespace qm::os
