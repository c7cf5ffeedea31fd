/*
 * Carries out the key calls: open, create, close, describe, list and delete. Each call holds a
 * Store::Call for its whole run. It turns the handle and the backslash-separated subkey into names
 * with HandleAndNames, then resolves them into a Place. Calls that change keys pass ChangeKey two
 * callbacks: a check that can answer early, and an `under` step run per hive that edits the tree.
 * Edits go through SaveAndSignal with the KeyChange list, so pending notifications fire.
 */
#include "platform/os/linux/registry_store.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/os/linux/registry_store_state.h"

// The calls on keys: open, create, close, describe, list and delete them.
namespace qm::os::store {
namespace {

using hive::HiveKey;

// The handle `key` and the names of `subKey`, for a call that goes below it.
std::uint32_t HandleAndNames(Store& store, HKEY key, std::u16string_view subKey, KeyHandle*& handle,
                             NameViews& names) {
  // An unknown handle is refused before the subkey is split.
  handle = store.FindHandle(key);
  if (handle == nullptr) return ERROR_INVALID_HANDLE;
  // SplitKeyPath skips empty names and refuses any name longer than kMaxKeyNameLength.
  return SplitKeyPath(subKey, names);
}

// Opening no subkey of a root that is no key of a hive (HKEY_USERS, an empty
// root, a mapped root that may not exist yet) gives another handle to that
// root. True when it did.
bool ReopenRoot(Store& store, const KeyHandle& handle, const NameViews& names, REGSAM access,
                HKEY* result) {
  // With names to walk, or on a root that is a hive key, normal resolution applies.
  if (!names.empty() || handle.Target.Kind == KeyKind::Node) return false;
  KeyHandle copy;
  copy.Target = handle.Target;
  // The copy gets rights from the requested access, not from the handle it was opened through.
  copy.Rights = EffectiveRights(access);
  *result = store.AddHandle(std::move(copy));
  return true;
}

}  // namespace

// Creates each name not yet found, one level at a time. Each parent gets a NAME change and a new
// Modified time. For example, Reached at A with B\C missing gives a change on A, then a change on
// A\B, and ends with Path A\B\C.
void AddMissingKeys(Resolved& resolved, std::uint64_t now, std::vector<KeyChange>& changes) {
  Place& place = resolved.Reached;
  for (const std::u16string_view name : resolved.Missing()) {
    place.Node->Modified = now;
    changes.push_back({place.Hive, place.Path, REG_NOTIFY_CHANGE_NAME, false});
    place.Node = &place.Node->AddSubkey(name, now);
    // The path keeps the stored key's own name.
    place.Path.push_back(place.Node->Name);
  }
  // Everything now exists, so resolved.Complete() holds and Reached is the deepest new key.
  resolved.Consumed = resolved.Names.size();
}

std::uint32_t OpenKey(HKEY key, std::u16string_view subKey, REGSAM access, HKEY* result) {
  Store::Call store;
  KeyHandle* handle = nullptr;
  NameViews names;
  std::uint32_t status = HandleAndNames(*store, key, subKey, handle, names);
  if (status != ERROR_SUCCESS) return status;
  if (ReopenRoot(*store, *handle, names, access, result)) return ERROR_SUCCESS;
  Resolved resolved;
  status = store->Resolve(*handle, names, resolved);
  if (status != ERROR_SUCCESS) return status;
  const Place& place = resolved.Reached;
  // An Empty place holds no keys, so it cannot be opened even when resolution completes.
  if (!resolved.Complete() || place.Kind == PlaceKind::Empty) return ERROR_FILE_NOT_FOUND;
  // Denied keys only exist in hives, so other place kinds skip the check.
  if (place.Kind == PlaceKind::Node && store->IsDenied(place.Hive, place.Path, {})) {
    return ERROR_ACCESS_DENIED;
  }
  *result = store->HandleForPlace(place, access);
  return ERROR_SUCCESS;
}

std::uint32_t CreateKey(HKEY key, std::u16string_view subKey, REGSAM access, HKEY* result,
                        std::uint32_t* disposition) {
  Store::Call store;
  KeyHandle* handle = nullptr;
  NameViews names;
  const std::uint32_t status = HandleAndNames(*store, key, subKey, handle, names);
  if (status != ERROR_SUCCESS) return status;
  // Disposition is optional; it is only written when the caller passed somewhere to put it.
  const auto opened = [disposition](std::uint32_t how) {
    if (disposition != nullptr) *disposition = how;
    return ERROR_SUCCESS;
  };
  if (ReopenRoot(*store, *handle, names, access, result)) return opened(REG_OPENED_EXISTING_KEY);
  // An existing key is opened here without changing anything. std::nullopt lets ChangeKey go on to
  // `under`, which creates keys.
  const auto before = [&](const Resolved& resolved) -> Answer {
    const Place& place = resolved.Reached;
    if (resolved.Complete()) {
      if (place.Kind == PlaceKind::Empty) return ERROR_ACCESS_DENIED;
      if (place.Kind == PlaceKind::Node && store->IsDenied(place.Hive, place.Path, {})) {
        return ERROR_ACCESS_DENIED;
      }
      *result = store->HandleForPlace(place, access);
      return opened(REG_OPENED_EXISTING_KEY);
    }
    // Keys cannot be created below HKEY_USERS or an empty root, for example under an unknown user
    // name.
    if (place.Kind != PlaceKind::Node) return ERROR_ACCESS_DENIED;
    // The create right is needed on the caller's handle, not on the key reached.
    if ((handle->Rights & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
    // Passing the missing names refuses creation when a denied mark names a key that does not
    // exist yet.
    if (store->IsDenied(place.Hive, place.Path, resolved.Missing())) return ERROR_ACCESS_DENIED;
    return std::nullopt;
  };
  const auto under = [&](Resolved& resolved, unsigned hive) -> Answer {
    // Only the hive the resolution ended in is changed; calls for other hives pass through.
    if (!resolved.InHive(hive)) return std::nullopt;
    std::vector<KeyChange> changes;
    // The key may exist by the time of this check, so nothing is created.
    if (!resolved.Complete()) {
      AddMissingKeys(resolved, FileTimeNow(), changes);
      const std::uint32_t saved = store->SaveAndSignal(hive, changes);
      if (saved != ERROR_SUCCESS) return saved;
    }
    *result = store->HandleForPlace(resolved.Reached, access);
    // No changes means nothing was created: for example, a complete resolution reports
    // REG_OPENED_EXISTING_KEY.
    return opened(changes.empty() ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY);
  };
  return store->ChangeKey(*handle, names, before, under);
}

std::uint32_t CloseKey(HKEY key) {
  Store::Call store;
  // Predefined roots are never stored in Handles; closing one succeeds and changes nothing.
  if (PredefinedKey(key) != nullptr) return ERROR_SUCCESS;
  if (store->State().Handles.erase(key) == 0) return ERROR_INVALID_HANDLE;
  // Pending waits made through this handle are dropped without being signalled.
  store->State().Notifications.DropHandle(key);
  return ERROR_SUCCESS;
}

std::uint32_t QueryInfo(HKEY key, RegKeyInfo& info) {
  Store::Call store;
  // Cleared first, so early returns leave every field at zero.
  info = RegKeyInfo{};
  Place place;
  const std::uint32_t status = store->KeyToRead(key, KEY_QUERY_VALUE, place);
  if (status != ERROR_SUCCESS) return status;
  if (place.Kind == PlaceKind::Users) {
    // HKEY_USERS always lists two subkeys: the default user's name and the user SID.
    info.SubKeys = 2;
    info.MaxSubKeyLen =
        static_cast<std::uint32_t>(std::max(kDefaultUserName.size(), store->UserSid().size()));
    return ERROR_SUCCESS;
  }
  // An empty root reports no subkeys or values.
  if (place.Kind == PlaceKind::Empty) return ERROR_SUCCESS;
  const HiveKey& node = *place.Node;
  info.SubKeys = static_cast<std::uint32_t>(node.Subkeys.size());
  for (const auto& subkey : node.Subkeys) {
    info.MaxSubKeyLen =
        std::max(info.MaxSubKeyLen, static_cast<std::uint32_t>(subkey->Name.size()));
    if (subkey->Class) {
      info.MaxClassLen =
          std::max(info.MaxClassLen, static_cast<std::uint32_t>(subkey->Class->size()));
    }
  }
  info.Values = static_cast<std::uint32_t>(node.Values.size());
  for (const hive::HiveValue& value : node.Values) {
    info.MaxValueNameLen =
        std::max(info.MaxValueNameLen, static_cast<std::uint32_t>(value.Name.size()));
    // Name lengths are in UTF-16 units; MaxValueLen is the largest data size in bytes.
    info.MaxValueLen = std::max(info.MaxValueLen, static_cast<std::uint32_t>(value.Data.size()));
  }
  info.LastWriteTime = node.Modified;
  return ERROR_SUCCESS;
}

std::uint32_t EnumKey(HKEY key, std::uint32_t index, std::u16string& name) {
  Store::Call store;
  Place place;
  const std::uint32_t status = store->KeyToRead(key, KEY_ENUMERATE_SUB_KEYS, place);
  if (status != ERROR_SUCCESS) return status;
  if (place.Kind == PlaceKind::Users) {
    std::array<std::u16string_view, 2> names = {kDefaultUserName, store->UserSid()};
    // Ordered by CompareNames, the same order used for a hive key's subkeys.
    if (hive::CompareNames(names[0], names[1]) > 0) std::swap(names[0], names[1]);
    if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
    name = names[index];
    return ERROR_SUCCESS;
  }
  // Index 0 is the first subkey in stored order; any index past the end gives ERROR_NO_MORE_ITEMS.
  if (place.Kind == PlaceKind::Empty || index >= place.Node->Subkeys.size()) {
    return ERROR_NO_MORE_ITEMS;
  }
  name = place.Node->Subkeys[index]->Name;
  return ERROR_SUCCESS;
}

std::uint32_t DeleteKey(HKEY key, std::u16string_view subKey) {
  Store::Call store;
  KeyHandle* handle = nullptr;
  NameViews names;
  const std::uint32_t status = HandleAndNames(*store, key, subKey, handle, names);
  if (status != ERROR_SUCCESS) return status;
  // The handle's own key cannot be deleted through an empty subkey path.
  if (names.empty()) return ERROR_INVALID_PARAMETER;
  // Checked first without the lock, to answer the usual refusals without
  // waiting, then again under the lock of the hive found.
  const auto refusal = [&store](const Resolved& resolved) -> Answer {
    const Place& place = resolved.Reached;
    if (!resolved.Complete()) return ERROR_FILE_NOT_FOUND;
    // Roots of hives and the key HKEY_USERS are not deleted.
    if (place.Kind != PlaceKind::Node || place.Path.empty()) return ERROR_ACCESS_DENIED;
    if (store->IsDenied(place.Hive, place.Path, {})) return ERROR_ACCESS_DENIED;
    // Only keys with no subkeys can be deleted.
    if (!place.Node->Subkeys.empty()) return ERROR_ACCESS_DENIED;
    return std::nullopt;
  };
  const auto under = [&](const Resolved& resolved, unsigned hive) -> Answer {
    // Run again because the tree may have changed since the first check.
    if (const Answer refused = refusal(resolved)) return refused;
    if (!resolved.InHive(hive)) return std::nullopt;
    const NameList& path = resolved.Reached.Path;
    RootState& state = store->State();
    // Path is never empty here, since refusal rejects hive roots.
    const NameList parentPath(path.begin(), path.end() - 1);
    HiveKey* parent = FindPlain(state.Hives[hive]->Tree().Root, parentPath);
    // The parent is looked up again by its names rather than through Reached.Node.
    if (parent == nullptr || !parent->RemoveSubkey(path.back())) return ERROR_FILE_NOT_FOUND;
    parent->Modified = FileTimeNow();
    // The hive's key set has shrunk, so handles holding node pointers into it look their key up
    // again by name (see Store::Start).
    state.Hives[hive]->NoteKeysRemoved();
    store->MarkDeleted(hive, path);
    // NAME on the parent for its lost subkey, and a Removed change on the key itself so that
    // watchers on it or below it fire.
    return store->SaveAndSignal(hive, {{hive, parentPath, REG_NOTIFY_CHANGE_NAME, false},
                                       {hive, path, REG_NOTIFY_CHANGE_NAME, true}});
  };
  return store->ChangeKey(*handle, names, refusal, under);
}

}  // namespace qm::os::store
