#include <utility>

#include "platform/os/linux/registry_store.h"
#include "platform/os/linux/registry_store_state.h"

// Waiting for changes: a registration per call, signalled once when the key
// (or, when asked, a key below it) changes, in this process or another.
namespace qm::os::store {
namespace {

constexpr std::uint32_t kKnownNotifyFilters =
    REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES | REG_NOTIFY_CHANGE_LAST_SET |
    REG_NOTIFY_CHANGE_SECURITY;
constexpr std::uint32_t kNotifyThreadAgnostic = 0x10000000u;

}  // namespace

std::uint32_t Notify(HKEY key, bool watchSubtree, std::uint32_t filter, Event* event) {
  Store::Call store;
  KeyHandle* handle = store->FindHandle(key);
  if (handle == nullptr) return ERROR_INVALID_HANDLE;
  if ((filter & ~(kKnownNotifyFilters | kNotifyThreadAgnostic)) != 0 ||
      (filter & kKnownNotifyFilters) == 0) {
    return ERROR_INVALID_PARAMETER;
  }
  if ((handle->Rights & KEY_NOTIFY) == 0) return ERROR_ACCESS_DENIED;
  Resolved resolved;
  const std::uint32_t status = store->Resolve(*handle, {}, resolved);
  if (status != ERROR_SUCCESS) return status;
  NotifyRegistration registration;
  registration.Handle = key;
  registration.Subtree = watchSubtree;
  registration.Filter = filter;
  registration.Signal = event;
  switch (resolved.Reached.Kind) {
    case PlaceKind::Users:
      // Changes happen only in the two user hives below it.
      if (watchSubtree) registration.HiveMask = (1u << kUser) | (1u << kDefault);
      break;
    case PlaceKind::Empty:
      break;
    case PlaceKind::Node:
      registration.HiveMask = 1u << resolved.Reached.Hive;
      registration.Path = std::move(resolved.Reached.Path);
      // A mapped root not created yet is watched under the names it will get.
      for (const std::u16string_view name : resolved.Missing()) {
        registration.Path.emplace_back(name);
      }
      break;
  }
  for (unsigned hive = 0; hive < kHiveCount; ++hive) {
    if ((registration.HiveMask & (1u << hive)) == 0) continue;
    // Loaded now, so that a later change is seen as a change.
    if (const std::uint32_t fresh = store->Fresh(hive); fresh != ERROR_SUCCESS) return fresh;
  }
  store->State().Notifications.Add(std::move(registration));
  store->WatchHiveFiles();
  return ERROR_SUCCESS;
}

std::size_t PendingNotifications() {
  Store::Call store;
  return store->State().Notifications.Size();
}

}  // namespace qm::os::store
