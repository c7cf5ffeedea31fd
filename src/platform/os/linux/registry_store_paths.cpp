/*
 * Resolves key paths into places in the hives. Names are split on backslashes and compared with
 * hive::CompareNames. Resolve calls Start to find the handle's own key; a mapped root prepends its
 * names instead of being resolved. Walk then descends one name at a time, switching to a user hive
 * under HKEY_USERS and following link keys through FollowLink, which walks again from its target's
 * hive root with the same link budget. Walk stops at the first name not found, leaving Consumed
 * short so callers see what is Missing. KeyToRead is the entry point for read-only calls, which
 * pass no subkey.
 */
#include "platform/os/linux/registry_store_state.h"

#include "platform/base/utf16_bytes.h"

// Key paths: their names, where a handle's key is, the predefined roots on
// the hives (HKEY_USERS holds the user hives' roots, mapped roots name a
// path of system.reg), and link keys followed on the way.
namespace qm::os::store {
namespace {

using hive::HiveKey;

// The value of a link key that holds the full registry path of its target.
constexpr std::u16string_view kLinkValueName = u"SymbolicLinkValue";

// Links followed while resolving one path, as Windows allows.
constexpr int kMaxLinkDepth = 16;

// Strips `prefix` from the start of `text` when it is there as whole names.
bool ConsumePrefix(std::u16string_view& text, std::u16string_view prefix) {
  // Whole names only: "\Registry" matches "\Registry\Machine" and "\Registry", but not
  // "\RegistryX".
  if (text.size() < prefix.size() || !IsSameName(text.substr(0, prefix.size()), prefix)) {
    return false;
  }
  if (text.size() > prefix.size() && text[prefix.size()] != u'\\') return false;
  text.remove_prefix(prefix.size());
  return true;
}

}  // namespace

std::uint32_t SplitKeyPath(std::u16string_view path, NameViews& names) {
  names.clear();
  std::size_t start = 0;
  // The `<=` takes the name after the last backslash. "A\\B\" gives A and B, and an empty path
  // gives no names.
  while (start <= path.size()) {
    std::size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    if (end > start) {
      // Length is counted in UTF-16 units.
      if (end - start > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
      names.push_back(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return ERROR_SUCCESS;
}

bool IsSameName(std::u16string_view a, std::u16string_view b) {
  // Sizes must match as well as the CompareNames result.
  return a.size() == b.size() && hive::CompareNames(a, b) == 0;
}

bool StartsWithPath(const NameList& path, const NameList& prefix) {
  if (prefix.size() > path.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (!IsSameName(path[i], prefix[i])) return false;
  }
  return true;
}

// Follows no links; returns nullptr as soon as any name is missing.
HiveKey* FindPlain(HiveKey& root, const NameList& path) {
  HiveKey* node = &root;
  for (const std::u16string& name : path) {
    node = node->FindSubkey(name);
    if (node == nullptr) return nullptr;
  }
  return node;
}

std::u16string_view Store::UserSid() {
  // Falls back to kNewMachineUserSid when the user hive cannot be loaded.
  if (Fresh(kUser) != ERROR_SUCCESS) return hive::kNewMachineUserSid;
  const std::u16string& relativeTo = state_->Hives[kUser]->Tree().RelativeTo;
  // The SID is the last name of RelativeTo: "X\Y" gives "Y". No backslash, or a trailing one,
  // gives the fallback.
  const std::size_t slash = relativeTo.rfind(u'\\');
  if (slash == std::u16string::npos || slash + 1 == relativeTo.size())
    return hive::kNewMachineUserSid;
  // The view points into the hive's own string, which is why the free UserSid copies it while the
  // Store::Call is held.
  return std::u16string_view(relativeTo).substr(slash + 1);
}

std::u16string UserSid() {
  Store::Call store;
  return std::u16string(store->UserSid());
}

// Where the handle's key is, before any subkey path. A mapped root is not
// resolved here: its names go to the front of `names`.
std::uint32_t Store::Start(KeyHandle& handle, Place& place, NameViews& names, bool withPath) {
  // Reset so that Path and Node from an earlier use do not leak through.
  place = Place{};
  switch (handle.Target.Kind) {
    case KeyKind::Users:
      place.Kind = PlaceKind::Users;
      return ERROR_SUCCESS;
    case KeyKind::Empty:
      place.Kind = PlaceKind::Empty;
      return ERROR_SUCCESS;
    case KeyKind::Mapped: {
      const std::uint32_t status = Fresh(handle.Target.Hive);
      if (status != ERROR_SUCCESS) return status;
      place.Hive = handle.Target.Hive;
      place.Node = &state_->Hives[place.Hive]->Tree().Root;
      // The mapped root's names are walked like the caller's. A root that does not exist yet
      // therefore shows up as Missing names rather than as an error.
      names.insert(names.begin(), handle.Target.Path.begin(), handle.Target.Path.end());
      return ERROR_SUCCESS;
    }
    case KeyKind::Node:
      break;
  }
  // A handle whose key was deleted is refused before its hive is loaded.
  if (handle.Deleted) return ERROR_KEY_DELETED;
  const std::uint32_t status = Fresh(handle.Target.Hive);
  if (status != ERROR_SUCCESS) return status;
  HiveFile& file = *state_->Hives[handle.Target.Hive];
  place.Hive = handle.Target.Hive;
  if (handle.Target.Path.empty()) {
    place.Node = &file.Tree().Root;
  } else if (handle.Node != nullptr && handle.NodeGeneration == file.Generation()) {
    place.Node = handle.Node;
  } else {
    // The hive was read again or lost keys since: find the key by its names.
    place.Node = FindPlain(file.Tree().Root, handle.Target.Path);
    if (place.Node == nullptr) return ERROR_KEY_DELETED;
    handle.Node = place.Node;
    handle.NodeGeneration = file.Generation();
  }
  // The path is only copied when asked for; KeyToRead passes false.
  if (withPath) place.Path = handle.Target.Path;
  return ERROR_SUCCESS;
}

std::uint32_t Store::Walk(Place& place, std::span<const std::u16string_view> names,
                          std::size_t& consumed, int& linkBudget, bool withPath) {
  // Consumed counts the names resolved; an early return leaves the rest as Missing.
  consumed = 0;
  for (const std::u16string_view name : names) {
    // An empty root has no subkeys, so nothing more can be consumed.
    if (place.Kind == PlaceKind::Empty) return ERROR_SUCCESS;
    if (place.Kind == PlaceKind::Users) {
      unsigned hive = kHiveCount;
      // Below HKEY_USERS, the default user's name leads to kDefault and the SID to kUser. Any
      // other name stops the walk.
      if (IsSameName(name, kDefaultUserName)) {
        hive = kDefault;
      } else if (IsSameName(name, UserSid())) {
        hive = kUser;
      } else {
        return ERROR_SUCCESS;
      }
      const std::uint32_t status = Fresh(hive);
      if (status != ERROR_SUCCESS) return status;
      place.Kind = PlaceKind::Node;
      place.Hive = hive;
      place.Node = &state_->Hives[hive]->Tree().Root;
      place.Path.clear();
      ++consumed;
      continue;
    }
    HiveKey* child = place.Node->FindSubkey(name);
    if (child == nullptr) return ERROR_SUCCESS;
    // Links are followed at every step, including the last name, so opening a link opens its
    // target.
    if (child->IsLink) {
      const std::uint32_t status = FollowLink(*child, place, linkBudget, withPath);
      if (status != ERROR_SUCCESS) return status;
    } else {
      place.Node = child;
      if (withPath) place.Path.push_back(child->Name);
    }
    ++consumed;
  }
  return ERROR_SUCCESS;
}

// Moves `place` to the target of a link key: its SymbolicLinkValue names the
// key from the top of the registry ("\Registry\Machine\...").
std::uint32_t Store::FollowLink(const HiveKey& link, Place& place, int& linkBudget, bool withPath) {
  // One budget covers every nested link of a Resolve: starting at 16, the seventeenth link
  // followed gives ERROR_TOO_MANY_LINKS.
  if (--linkBudget < 0) return ERROR_TOO_MANY_LINKS;
  const hive::HiveValue* value = link.FindValue(kLinkValueName);
  if (value == nullptr || value->Type != REG_LINK) return ERROR_FILE_NOT_FOUND;
  // The value's data is read as little-endian UTF-16.
  const std::u16string target = platform::Utf16FromLeBytes(value->Data.data(), value->Data.size());
  std::u16string_view rest = target;
  if (!ConsumePrefix(rest, u"\\Registry")) return ERROR_FILE_NOT_FOUND;
  unsigned hive = kHiveCount;
  if (ConsumePrefix(rest, u"\\Machine")) {
    hive = kMachine;
  } else if (ConsumePrefix(rest, u"\\User")) {
    // "\Registry\User\.Default\Software" gives kDefault with "\Software" left to walk.
    // "\Registry\User" alone matches no hive.
    if (rest.size() > 1 && ConsumePrefix(rest, u"\\.Default")) {
      hive = kDefault;
    } else {
      const std::u16string sid(UserSid());
      if (rest.size() > 1 && ConsumePrefix(rest, u"\\" + sid)) hive = kUser;
    }
  }
  if (hive == kHiveCount) return ERROR_FILE_NOT_FOUND;
  NameViews names;
  if (SplitKeyPath(rest, names) != ERROR_SUCCESS) return ERROR_FILE_NOT_FOUND;
  const std::uint32_t status = Fresh(hive);
  if (status != ERROR_SUCCESS) return status;
  Place reached;
  reached.Hive = hive;
  reached.Node = &state_->Hives[hive]->Tree().Root;
  std::size_t consumed = 0;
  // Walks from the target hive's root with the shared budget, so links inside the target path are
  // followed too.
  const std::uint32_t walked = Walk(reached, names, consumed, linkBudget, withPath);
  if (walked != ERROR_SUCCESS) return walked;
  // The whole target must exist as a hive key; otherwise the link leads nowhere.
  if (consumed != names.size() || reached.Kind != PlaceKind::Node) return ERROR_FILE_NOT_FOUND;
  // Node, hive and path become the target's, so later names continue below the target.
  place = std::move(reached);
  return ERROR_SUCCESS;
}

std::uint32_t Store::Resolve(KeyHandle& handle, std::span<const std::u16string_view> names,
                             Resolved& resolved, bool withPath) {
  // Copied so that Start can put a mapped root's names in front; Consumed indexes this copy.
  resolved.Names.assign(names.begin(), names.end());
  resolved.Consumed = 0;
  const std::uint32_t status = Start(handle, resolved.Reached, resolved.Names, withPath);
  if (status != ERROR_SUCCESS) return status;
  // Each Resolve starts with a fresh budget.
  int linkBudget = kMaxLinkDepth;
  return Walk(resolved.Reached, resolved.Names, resolved.Consumed, linkBudget, withPath);
}

std::uint32_t Store::KeyToRead(HKEY key, REGSAM right, Place& place) {
  KeyHandle* handle = FindHandle(key);
  if (handle == nullptr) return ERROR_INVALID_HANDLE;
  // Rights are checked before anything is resolved or loaded.
  if ((handle->Rights & right) == 0) return ERROR_ACCESS_DENIED;
  Resolved resolved;
  const std::uint32_t status = Resolve(*handle, {}, resolved, false);
  // Place is filled even when resolution failed.
  place = std::move(resolved.Reached);
  if (status != ERROR_SUCCESS) return status;
  // An incomplete resolution, such as a mapped root not created yet, reads as an empty key: no
  // subkeys, no values.
  if (!resolved.Complete()) {
    place.Kind = PlaceKind::Empty;
    place.Node = nullptr;
  }
  return ERROR_SUCCESS;
}

}  // namespace qm::os::store
