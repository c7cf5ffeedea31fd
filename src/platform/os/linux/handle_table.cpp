#include "platform/os/linux/handle_table.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/os/last_error.h"
#include "platform/os/processes.h"
#include "platform/os/win32_errors.h"

namespace qm::os {
namespace {

// Handles are few and short-lived; one lock keeps the table simple. The
// numbers only grow (64 bits of them), so none comes back within the life
// of a process.
struct HandleTable {
  std::mutex Lock;
  std::unordered_map<HANDLE, std::shared_ptr<HandleObject>> Objects;
  HANDLE Next = 0x100;
};

HandleTable& Table() {
  static HandleTable table;
  return table;
}

constexpr HANDLE kHandleStep = 4;

}  // namespace

HANDLE OpenHandle(std::shared_ptr<HandleObject> object) {
  HandleTable& table = Table();
  const std::lock_guard lock(table.Lock);
  HANDLE handle = table.Next;
  // 0 and INVALID_HANDLE_VALUE are never handles; skipping numbers still in
  // use matters only after the counter wrapped around.
  while (handle == 0 || handle == INVALID_HANDLE_VALUE || table.Objects.contains(handle)) {
    handle += kHandleStep;
  }
  table.Next = handle + kHandleStep;
  table.Objects.emplace(handle, std::move(object));
  return handle;
}

std::shared_ptr<HandleObject> FindHandleObject(HANDLE handle) {
  HandleTable& table = Table();
  const std::lock_guard lock(table.Lock);
  const auto it = table.Objects.find(handle);
  if (it == table.Objects.end()) return nullptr;
  return it->second;
}

bool CloseHandleOfKind(HANDLE handle, bool (*isKind)(const HandleObject&)) {
  std::shared_ptr<HandleObject> closed;  // released outside the lock
  {
    HandleTable& table = Table();
    const std::lock_guard lock(table.Lock);
    const auto it = table.Objects.find(handle);
    if (it == table.Objects.end() || (isKind != nullptr && !isKind(*it->second))) return false;
    closed = std::move(it->second);
    table.Objects.erase(it);
  }
  return true;
}

std::size_t OpenHandleCount() {
  HandleTable& table = Table();
  const std::lock_guard lock(table.Lock);
  return table.Objects.size();
}

bool CloseHandle(HANDLE handle) {
  // The own process's pseudo handle is not in the table and needs no closing.
  if (handle == GetCurrentProcess()) return true;
  if (!CloseHandleOfKind(handle, nullptr)) return FailWith(ERROR_INVALID_HANDLE);
  return true;
}

}  // namespace qm::os
