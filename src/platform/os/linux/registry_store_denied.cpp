#include <utility>

#include "platform/os/linux/registry_store.h"
#include "platform/os/linux/registry_store_state.h"

// Keys a test denies: opening, creating or deleting them (or creating keys
// below them) answers ERROR_ACCESS_DENIED.
namespace qm::os::store {

bool Store::IsDenied(unsigned hive, const NameList& path,
                     std::span<const std::u16string_view> more) {
  for (const DeniedKey& denied : state_->Denied) {
    if (denied.Hive != hive || denied.Path.size() > path.size() + more.size()) continue;
    bool below = true;
    for (std::size_t i = 0; i < denied.Path.size() && below; ++i) {
      const std::u16string_view name =
          i < path.size() ? std::u16string_view(path[i]) : more[i - path.size()];
      below = IsSameName(name, denied.Path[i]);
    }
    if (below) return true;
  }
  return false;
}

void SetKeyDenied(HKEY root, std::u16string_view path, bool denied) {
  Store::Call store;
  KeyHandle* handle = store->FindHandle(root);
  if (handle == nullptr) return;
  NameViews names;
  if (SplitKeyPath(path, names) != ERROR_SUCCESS) return;
  Resolved resolved;
  // Keys that do not exist yet are marked by the names given; links on the
  // way are resolved as far as they lead.
  if (store->Resolve(*handle, names, resolved) != ERROR_SUCCESS) return;
  std::vector<DeniedKey> marks;
  if (resolved.Reached.Kind == PlaceKind::Users) {
    if (resolved.Complete()) {
      marks.push_back({kUser, {}});
      marks.push_back({kDefault, {}});
    }
  } else if (resolved.Reached.Kind == PlaceKind::Node) {
    DeniedKey mark{resolved.Reached.Hive, std::move(resolved.Reached.Path)};
    for (const std::u16string_view name : resolved.Missing()) mark.Path.emplace_back(name);
    marks.push_back(std::move(mark));
  }
  std::vector<DeniedKey>& list = store->State().Denied;
  for (DeniedKey& mark : marks) {
    std::erase_if(list, [&mark](const DeniedKey& entry) {
      return entry.Hive == mark.Hive && entry.Path.size() == mark.Path.size() &&
             StartsWithPath(entry.Path, mark.Path);
    });
    if (denied) list.push_back(std::move(mark));
  }
}

}  // namespace qm::os::store
