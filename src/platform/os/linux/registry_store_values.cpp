/*
 * Lists, reads, writes and deletes the values of a key on top of Store. Reads take a Store::Call,
 * resolve the handle through KeyToRead and copy from the node. Writes go through ChangeValues,
 * which checks KEY_SET_VALUE and runs Store::ChangeKey with no names, so the handle's own key is
 * resolved twice, once before and once under the hive's write lock.
 */
#include <utility>

#include "platform/os/linux/registry_store.h"
#include "platform/os/linux/registry_store_state.h"

// The calls on the values of a key: list, read, write and delete them.
namespace qm::os::store {
namespace {

// Size is always the data's full size. Without withData only the name, type and size are filled
// and Data is emptied, so a size query copies no bytes. Data larger than a 32-bit size can hold is
// refused.
std::uint32_t CopyValue(const hive::HiveValue& value, ValueCopy& out, bool withData) {
  if (value.Data.size() > UINT32_MAX) return ERROR_INVALID_DATA;
  out.Name = value.Name;
  out.Type = value.Type;
  out.Size = static_cast<std::uint32_t>(value.Data.size());
  if (withData) {
    out.Data.assign(value.Data.begin(), value.Data.end());
  } else {
    out.Data.clear();
  }
  return ERROR_SUCCESS;
}

// Changes values of the key `key` stands for, through Store::ChangeKey: a
// key that is no key of a hive has no values to change, `refusal` answers
// what else needs no lock, and `change` runs under the lock.
template <typename Refusal, typename Change>
std::uint32_t ChangeValues(Store& store, HKEY key, Refusal refusal, Change change) {
  KeyHandle* handle = store.FindHandle(key);
  if (handle == nullptr) return ERROR_INVALID_HANDLE;
  if ((handle->Rights & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  const auto before = [&refusal](const Resolved& resolved) -> Answer {
    // HKEY_USERS, the empty roots and other non-node places have no values, so they are refused
    // before any lock is taken.
    if (resolved.Reached.Kind != PlaceKind::Node) return ERROR_ACCESS_DENIED;
    return refusal(resolved);
  };
  const auto under = [&change](Resolved& resolved, unsigned hive) -> Answer {
    // If the key reached is now in another hive than the one locked, nullopt makes ChangeKey start
    // over with that hive's lock.
    if (!resolved.InHive(hive)) return std::nullopt;
    return change(resolved, hive);
  };
  return store.ChangeKey(*handle, {}, before, under);
}

}  // namespace

std::uint32_t EnumValue(HKEY key, std::uint32_t index, ValueCopy& value, bool withData) {
  Store::Call store;
  Place place;
  const std::uint32_t status = store->KeyToRead(key, KEY_QUERY_VALUE, place);
  if (status != ERROR_SUCCESS) return status;
  // A place that is no node reads as an empty key, so any index ends the enumeration.
  if (place.Kind != PlaceKind::Node || index >= place.Node->Values.size()) {
    return ERROR_NO_MORE_ITEMS;
  }
  return CopyValue(place.Node->Values[index], value, withData);
}

std::uint32_t QueryValue(HKEY key, std::u16string_view name, ValueCopy& value, bool withData) {
  Store::Call store;
  Place place;
  const std::uint32_t status = store->KeyToRead(key, KEY_QUERY_VALUE, place);
  if (status != ERROR_SUCCESS) return status;
  if (place.Kind != PlaceKind::Node) return ERROR_FILE_NOT_FOUND;
  // std::as_const selects the lookup that does not change the node.
  const hive::HiveValue* found = std::as_const(*place.Node).FindValue(name);
  if (found == nullptr) return ERROR_FILE_NOT_FOUND;
  return CopyValue(*found, value, withData);
}

std::uint32_t SetValue(HKEY key, std::u16string_view name, std::uint32_t type,
                       std::span<const std::uint8_t> data) {
  Store::Call store;
  // Setting never refuses before the lock.
  const auto refusal = [](const Resolved&) -> Answer { return std::nullopt; };
  const auto change = [&](Resolved& resolved, unsigned hive) {
    const std::uint64_t now = FileTimeNow();
    std::vector<KeyChange> changes;
    // A mapped root (HKEY_CLASSES_ROOT, HKEY_CURRENT_CONFIG) is created at
    // its first write.
    AddMissingKeys(resolved, now, changes);
    Place& place = resolved.Reached;
    place.Node->SetValue(name, type, std::vector<std::uint8_t>(data.begin(), data.end()));
    place.Node->Modified = now;
    changes.push_back({hive, place.Path, REG_NOTIFY_CHANGE_LAST_SET, false});
    return store->SaveAndSignal(hive, changes);
  };
  return ChangeValues(*store, key, refusal, change);
}

std::uint32_t DeleteValue(HKEY key, std::u16string_view name) {
  Store::Call store;
  const auto refusal = [name](const Resolved& resolved) -> Answer {
    // Checked before locking, so a missing key or value fails without touching the file lock.
    if (!resolved.Complete() || resolved.Reached.Node->FindValue(name) == nullptr) {
      return ERROR_FILE_NOT_FOUND;
    }
    return std::nullopt;
  };
  const auto change = [&](Resolved& resolved, unsigned hive) {
    Place& place = resolved.Reached;
    // Checked again under the lock, since the hive may have been read anew in the meantime.
    if (!resolved.Complete() || !place.Node->RemoveValue(name)) return ERROR_FILE_NOT_FOUND;
    place.Node->Modified = FileTimeNow();
    return store->SaveAndSignal(hive, {{hive, place.Path, REG_NOTIFY_CHANGE_LAST_SET, false}});
  };
  return ChangeValues(*store, key, refusal, change);
}

}  // namespace qm::os::store
