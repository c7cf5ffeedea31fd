#include "platform/os/linux/registry_store.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/log_sink.h"
#include "platform/os/linux/hive.h"
#include "platform/os/linux/hive_file.h"
#include "platform/os/linux/registry_notify.h"
#include "platform/os/linux/wineserver_probe.h"
#include "platform/os/machine_root.h"
#include "platform/os/win32_errors.h"

namespace qm::os::store {
namespace {

using hive::HiveKey;
using NameList = std::vector<std::u16string>;
using NameViews = std::vector<std::u16string_view>;

enum HiveIndex : unsigned { kMachine = 0, kUser = 1, kDefault = 2, kHiveCount = 3 };

constexpr std::array<const char*, kHiveCount> kHiveFileNames = {"system.reg", "user.reg",
                                                                "userdef.reg"};
constexpr std::array<std::u16string_view, kHiveCount> kRelativeTo = {
    u"REGISTRY\\Machine", u"REGISTRY\\User\\S-1-5-21-0-0-0-1000", u"REGISTRY\\User\\.Default"};
constexpr std::u16string_view kDefaultUserSid = u"S-1-5-21-0-0-0-1000";
constexpr std::u16string_view kDefaultUserName = u".Default";
constexpr std::u16string_view kLinkValueName = u"SymbolicLinkValue";

// Links followed while resolving one path, as Windows allows.
constexpr int kMaxLinkDepth = 16;

constexpr REGSAM kGenericRead = 0x80000000u;
constexpr REGSAM kGenericWrite = 0x40000000u;
constexpr REGSAM kGenericExecute = 0x20000000u;
constexpr REGSAM kGenericAll = 0x10000000u;

constexpr std::uint32_t kKnownNotifyFilters =
    REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES | REG_NOTIFY_CHANGE_LAST_SET |
    REG_NOTIFY_CHANGE_SECURITY;
constexpr std::uint32_t kNotifyThreadAgnostic = 0x10000000u;

// What a handle stands for.
enum class KeyKind : std::uint8_t {
  Node,    // a key of a hive, by the names from the hive's root
  Users,   // HKEY_USERS: a key of nothing but the user hives' roots
  Empty,   // HKEY_PERFORMANCE_DATA, HKEY_DYN_DATA
  Mapped,  // HKEY_CLASSES_ROOT, HKEY_CURRENT_CONFIG: a path of system.reg that may not exist
};

struct KeyTarget {
  KeyKind Kind = KeyKind::Node;
  unsigned Hive = kMachine;
  // Node: the key's own names (links resolved). Mapped: the path as written,
  // resolved at every use.
  NameList Path;
};

struct KeyHandle {
  KeyTarget Target;
  REGSAM Rights = 0;
  bool Deleted = false;  // deleted through this process's registry
  // The node found last time, valid while the hive's generation is unchanged.
  HiveKey* Node = nullptr;
  std::uint64_t NodeGeneration = 0;
};

// Where the resolution of a path stands.
enum class PlaceKind : std::uint8_t { Node, Users, Empty };

struct Place {
  PlaceKind Kind = PlaceKind::Node;
  unsigned Hive = kMachine;
  HiveKey* Node = nullptr;
  NameList Path;  // filled only when asked for
};

struct DeniedKey {
  unsigned Hive = 0;
  NameList Path;
};

REGSAM EffectiveRights(REGSAM access) {
  REGSAM rights = access;
  if ((access & (MAXIMUM_ALLOWED | kGenericAll)) != 0) rights |= KEY_ALL_ACCESS;
  if ((access & kGenericRead) != 0) rights |= KEY_READ;
  if ((access & kGenericWrite) != 0) rights |= KEY_WRITE;
  if ((access & kGenericExecute) != 0) rights |= KEY_EXECUTE;
  return rights;
}

const KeyHandle* PredefinedKey(HKEY key) {
  static const std::array<KeyHandle, 7> roots = [] {
    std::array<KeyHandle, 7> keys;
    keys[0].Target = {KeyKind::Mapped, kMachine, {u"Software", u"Classes"}};
    keys[1].Target = {KeyKind::Node, kUser, {}};
    keys[2].Target = {KeyKind::Node, kMachine, {}};
    keys[3].Target = {KeyKind::Users, kMachine, {}};
    keys[4].Target = {KeyKind::Empty, kMachine, {}};
    keys[5].Target = {KeyKind::Mapped,
                      kMachine,
                      {u"System", u"CurrentControlSet", u"Hardware Profiles", u"Current"}};
    keys[6].Target = {KeyKind::Empty, kMachine, {}};
    for (KeyHandle& root : keys) root.Rights = EffectiveRights(MAXIMUM_ALLOWED);
    return keys;
  }();
  if (key < HKEY_CLASSES_ROOT || key > HKEY_DYN_DATA) return nullptr;
  return &roots[key - HKEY_CLASSES_ROOT];
}

// Splits a key path at "\". Empty names (a leading, trailing or doubled
// "\") are skipped, so "a\\b" names the same key as "a\b".
std::uint32_t SplitKeyPath(std::u16string_view path, NameViews& names) {
  names.clear();
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    if (end > start) {
      if (end - start > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
      names.push_back(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return ERROR_SUCCESS;
}

bool IsSameName(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && hive::CompareNames(a, b) == 0;
}

bool StartsWithPath(const NameList& path, const NameList& prefix) {
  if (prefix.size() > path.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (!IsSameName(path[i], prefix[i])) return false;
  }
  return true;
}

// Strips `prefix` from the start of `text` when it is there as whole names.
bool ConsumePrefix(std::u16string_view& text, std::u16string_view prefix) {
  if (text.size() < prefix.size() || !IsSameName(text.substr(0, prefix.size()), prefix)) {
    return false;
  }
  if (text.size() > prefix.size() && text[prefix.size()] != u'\\') return false;
  text.remove_prefix(prefix.size());
  return true;
}

std::uint64_t FileTimeNow() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
  return hive::FileTimeFromUnixSeconds(0) + static_cast<std::uint64_t>(ticks);
}

HiveKey* FindPlain(HiveKey& root, const NameList& path) {
  HiveKey* node = &root;
  for (const std::u16string& name : path) {
    node = node->FindSubkey(name);
    if (node == nullptr) return nullptr;
  }
  return node;
}

std::uint32_t CopyValue(const hive::HiveValue& value, ValueCopy& out, bool withData) {
  if (value.Data.size() > UINT32_MAX) return ERROR_INVALID_DATA;
  out.Type = value.Type;
  out.Size = static_cast<std::uint32_t>(value.Data.size());
  if (withData) {
    out.Data.assign(value.Data.begin(), value.Data.end());
  } else {
    out.Data.clear();
  }
  return ERROR_SUCCESS;
}

// Everything known about one machine root.
struct RootState {
  explicit RootState(const std::filesystem::path& root) : Root(root) {
    for (unsigned hive = 0; hive < kHiveCount; ++hive) {
      Hives[hive] = std::make_unique<HiveFile>(root / kHiveFileNames[hive], kRelativeTo[hive]);
    }
    // Other processes replace hive files by rename; the folder's events tell
    // when a file may have changed, so that most calls need no stat at all.
    ChangeFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    constexpr std::uint32_t kMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                    IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_DELETE_SELF |
                                    IN_MOVE_SELF | IN_ONLYDIR;
    if (ChangeFd >= 0 && ::inotify_add_watch(ChangeFd, root.c_str(), kMask) < 0) {
      ::close(ChangeFd);
      ChangeFd = -1;
    }
  }
  ~RootState() {
    Watcher.reset();
    if (ChangeFd >= 0) ::close(ChangeFd);
  }
  RootState(const RootState&) = delete;
  RootState& operator=(const RootState&) = delete;

  std::filesystem::path Root;
  std::array<std::unique_ptr<HiveFile>, kHiveCount> Hives;
  std::array<bool, kHiveCount> MayHaveChanged{true, true, true};
  std::array<std::uint64_t, kHiveCount> CheckedInCall{};
  int ChangeFd = -1;  // -1: no events, so every use checks the file
  std::unordered_map<HKEY, KeyHandle> Handles;
  std::vector<DeniedKey> Denied;
  NotifyRegistry Notifications;
  std::unique_ptr<HiveFolderWatcher> Watcher;
};

class Store {
 public:
  static Store& Instance() {
    static Store store;
    return store;
  }

  // Holds the lock for one call. Log lines gathered meanwhile are written,
  // and state of a former machine root is dropped, after the lock is let go.
  class Call {
   public:
    explicit Call(Store& store) : store_(store), lock_(store.mutex_) { store_.Enter(retired_); }
    ~Call() {
      std::vector<std::string> lines = std::move(store_.log_);
      store_.log_.clear();
      lock_.unlock();
      retired_.reset();
      for (const std::string& line : lines) WriteLog(line);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    Store& store_;
    std::unique_lock<std::mutex> lock_;
    std::unique_ptr<RootState> retired_;
  };

  std::uint32_t OpenKey(HKEY key, std::u16string_view subKey, REGSAM access, HKEY* result);
  std::uint32_t CreateKey(HKEY key, std::u16string_view subKey, REGSAM access, HKEY* result,
                          std::uint32_t* disposition);
  std::uint32_t CloseKey(HKEY key);
  std::uint32_t QueryInfo(HKEY key, RegKeyInfo& info);
  std::uint32_t EnumKey(HKEY key, std::uint32_t index, std::u16string& name);
  std::uint32_t EnumValue(HKEY key, std::uint32_t index, ValueCopy& value, bool withData);
  std::uint32_t QueryValue(HKEY key, std::u16string_view name, ValueCopy& value, bool withData);
  std::uint32_t SetValue(HKEY key, std::u16string_view name, std::uint32_t type,
                         std::span<const std::uint8_t> data);
  std::uint32_t DeleteValue(HKEY key, std::u16string_view name);
  std::uint32_t DeleteKey(HKEY key, std::u16string_view subKey);
  std::uint32_t Notify(HKEY key, bool watchSubtree, std::uint32_t filter, Event* event);
  void SetKeyDenied(HKEY root, std::u16string_view path, bool denied);
  void Reset();

 private:
  Store() = default;

  void Enter(std::unique_ptr<RootState>& retired);
  void DrainChangeEvents();
  std::uint32_t Fresh(unsigned hive, bool force = false);
  void OnFolderChange(std::uint64_t serial, unsigned hive);
  std::u16string_view UserSid();

  KeyHandle* FindHandle(HKEY key);
  HKEY AddHandle(KeyHandle handle);

  std::uint32_t Start(KeyHandle& handle, Place& place, NameViews& names, bool withPath);
  std::uint32_t Walk(Place& place, std::span<const std::u16string_view> names,
                     std::size_t& consumed, int& linkBudget, bool withPath);
  std::uint32_t FollowLink(const HiveKey& link, Place& place, int& linkBudget, bool withPath);
  // Resolves `handle` and then `subKey` below it: `place` is the deepest key
  // reached, `consumed` how many of `names` (the mapped path of the handle,
  // then the names of subKey) lead there.
  std::uint32_t Resolve(KeyHandle& handle, NameViews& names, Place& place, std::size_t& consumed,
                        bool withPath);
  // A key handled as if it did not exist (a mapped root that is missing)
  // reads as an empty key.
  std::uint32_t ResolveForRead(KeyHandle& handle, Place& place);

  bool IsDenied(unsigned hive, const NameList& path, std::span<const std::u16string_view> more);
  std::uint32_t BeginWrite(unsigned hive, HiveWriteLock& lock);
  std::uint32_t SaveAndSignal(unsigned hive, const std::vector<KeyChange>& changes);
  void MarkDeleted(unsigned hive, const NameList& path);
  HKEY HandleForPlace(const Place& place, REGSAM access);

  std::mutex mutex_;
  std::unique_ptr<RootState> state_;
  std::uint64_t rootGeneration_ = 0;
  std::uint64_t stateSerial_ = 0;
  std::uint64_t callNumber_ = 0;
  std::uint64_t drainedInCall_ = 0;
  HKEY nextHandle_ = 4;  // kept across roots so that stale handles stay unknown
  std::vector<std::string> log_;
};

void Store::Enter(std::unique_ptr<RootState>& retired) {
  const std::uint64_t generation = MachineRootGeneration();
  if (!state_ || generation != rootGeneration_) {
    retired = std::move(state_);
    state_ = std::make_unique<RootState>(MachineRoot());
    rootGeneration_ = generation;
    ++stateSerial_;
  }
  ++callNumber_;
}

void Store::DrainChangeEvents() {
  RootState& state = *state_;
  if (state.ChangeFd < 0) return;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t length = ::read(state.ChangeFd, buffer, sizeof buffer);
    if (length < 0 && errno == EINTR) continue;
    if (length <= 0) return;
    for (ssize_t offset = 0; offset < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if ((event->mask & IN_Q_OVERFLOW) != 0) state.MayHaveChanged = {true, true, true};
      if ((event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
        // The folder itself went away: from now on every use checks the files.
        ::close(state.ChangeFd);
        state.ChangeFd = -1;
        return;
      }
      if (event->len == 0) continue;
      for (unsigned hive = 0; hive < kHiveCount; ++hive) {
        if (std::strcmp(event->name, kHiveFileNames[hive]) == 0) state.MayHaveChanged[hive] = true;
      }
    }
  }
}

// Makes the hive match its file, reading it again when it changed. Within one
// call a hive is checked once (unless forced), so that nodes found earlier in
// the call stay valid.
std::uint32_t Store::Fresh(unsigned hive, bool force) {
  RootState& state = *state_;
  if (drainedInCall_ != callNumber_) {
    // Once per call, and only in calls that use a hive: closing a key needs no
    // look at the files.
    drainedInCall_ = callNumber_;
    DrainChangeEvents();
  }
  HiveFile& file = *state.Hives[hive];
  const bool loaded = file.State() != HiveState::Unloaded;
  if (!force) {
    const bool mayDiffer = !loaded || state.ChangeFd < 0 || state.MayHaveChanged[hive] ||
                           file.State() == HiveState::Unreadable;
    if (!mayDiffer || state.CheckedInCall[hive] == callNumber_) return file.Status();
  }
  state.CheckedInCall[hive] = callNumber_;
  state.MayHaveChanged[hive] = false;
  const bool watched = loaded && state.Notifications.Watches(hive);
  bool reloaded = false;
  std::unique_ptr<hive::Hive> previous;
  const std::uint32_t status = file.Refresh(reloaded, watched ? &previous : nullptr, log_);
  if (reloaded && watched) {
    // Another process changed the file: tell the waiters of the keys that differ.
    static const HiveKey kNothing;
    std::vector<KeyChange> changes;
    CollectTreeChanges(hive, previous ? previous->Root : kNothing, file.Tree().Root, changes);
    for (const KeyChange& change : changes) state.Notifications.Signal(change);
  }
  return status;
}

void Store::OnFolderChange(std::uint64_t serial, unsigned hive) {
  std::vector<std::string> lines;
  {
    const std::lock_guard lock(mutex_);
    if (!state_ || serial != stateSerial_ || MachineRootGeneration() != rootGeneration_) return;
    ++callNumber_;
    if (state_->Hives[hive]->State() != HiveState::Unloaded) Fresh(hive, true);
    lines = std::move(log_);
    log_.clear();
  }
  for (const std::string& line : lines) WriteLog(line);
}

// The user's SID, as user.reg's header names it.
std::u16string_view Store::UserSid() {
  if (Fresh(kUser) != ERROR_SUCCESS) return kDefaultUserSid;
  const std::u16string& relativeTo = state_->Hives[kUser]->Tree().RelativeTo;
  const std::size_t slash = relativeTo.rfind(u'\\');
  if (slash == std::u16string::npos || slash + 1 == relativeTo.size()) return kDefaultUserSid;
  return std::u16string_view(relativeTo).substr(slash + 1);
}

KeyHandle* Store::FindHandle(HKEY key) {
  if (const KeyHandle* root = PredefinedKey(key)) return const_cast<KeyHandle*>(root);
  const auto found = state_->Handles.find(key);
  return found == state_->Handles.end() ? nullptr : &found->second;
}

HKEY Store::AddHandle(KeyHandle handle) {
  for (;;) {
    const HKEY key = nextHandle_;
    nextHandle_ = nextHandle_ >= 0x7FFFFFF0u ? 4 : nextHandle_ + 4;
    if (state_->Handles.contains(key)) continue;
    state_->Handles.emplace(key, std::move(handle));
    return key;
  }
}

HKEY Store::HandleForPlace(const Place& place, REGSAM access) {
  KeyHandle handle;
  handle.Rights = EffectiveRights(access);
  if (place.Kind == PlaceKind::Users) {
    handle.Target.Kind = KeyKind::Users;
  } else if (place.Kind == PlaceKind::Empty) {
    handle.Target.Kind = KeyKind::Empty;
  } else {
    handle.Target = {KeyKind::Node, place.Hive, place.Path};
    handle.Node = place.Node;
    handle.NodeGeneration = state_->Hives[place.Hive]->Generation();
  }
  return AddHandle(std::move(handle));
}

// Where the handle's key is, before any subkey path. A mapped root is not
// resolved here: its names go to the front of `names`.
std::uint32_t Store::Start(KeyHandle& handle, Place& place, NameViews& names, bool withPath) {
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
      names.insert(names.begin(), handle.Target.Path.begin(), handle.Target.Path.end());
      return ERROR_SUCCESS;
    }
    case KeyKind::Node:
      break;
  }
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
  if (withPath) place.Path = handle.Target.Path;
  return ERROR_SUCCESS;
}

std::uint32_t Store::Walk(Place& place, std::span<const std::u16string_view> names,
                          std::size_t& consumed, int& linkBudget, bool withPath) {
  consumed = 0;
  for (const std::u16string_view name : names) {
    if (place.Kind == PlaceKind::Empty) return ERROR_SUCCESS;
    if (place.Kind == PlaceKind::Users) {
      unsigned hive = kHiveCount;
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
  if (--linkBudget < 0) return ERROR_TOO_MANY_LINKS;
  const hive::HiveValue* value = link.FindValue(kLinkValueName);
  if (value == nullptr || value->Type != REG_LINK) return ERROR_FILE_NOT_FOUND;
  std::u16string target(value->Data.size() / 2, u'\0');
  for (std::size_t i = 0; i < target.size(); ++i) {
    target[i] = static_cast<char16_t>(value->Data[2 * i] | (value->Data[2 * i + 1] << 8));
  }
  std::u16string_view rest = target;
  if (!ConsumePrefix(rest, u"\\Registry")) return ERROR_FILE_NOT_FOUND;
  unsigned hive = kHiveCount;
  if (ConsumePrefix(rest, u"\\Machine")) {
    hive = kMachine;
  } else if (ConsumePrefix(rest, u"\\User")) {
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
  const std::uint32_t walked = Walk(reached, names, consumed, linkBudget, withPath);
  if (walked != ERROR_SUCCESS) return walked;
  if (consumed != names.size() || reached.Kind != PlaceKind::Node) return ERROR_FILE_NOT_FOUND;
  place = std::move(reached);
  return ERROR_SUCCESS;
}

std::uint32_t Store::Resolve(KeyHandle& handle, NameViews& names, Place& place,
                             std::size_t& consumed, bool withPath) {
  consumed = 0;
  const std::uint32_t status = Start(handle, place, names, withPath);
  if (status != ERROR_SUCCESS) return status;
  int linkBudget = kMaxLinkDepth;
  return Walk(place, names, consumed, linkBudget, withPath);
}

std::uint32_t Store::ResolveForRead(KeyHandle& handle, Place& place) {
  NameViews names;
  std::size_t consumed = 0;
  const std::uint32_t status = Resolve(handle, names, place, consumed, false);
  if (status != ERROR_SUCCESS) return status;
  if (consumed != names.size()) {
    place.Kind = PlaceKind::Empty;
    place.Node = nullptr;
  }
  return ERROR_SUCCESS;
}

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

// Before a change: no wineserver may hold the registry, the hive file is
// locked against other writers, and read again if it changed meanwhile.
std::uint32_t Store::BeginWrite(unsigned hive, HiveWriteLock& lock) {
  if (WineserverRunsFor(state_->Root)) {
    log_.push_back("Registry of " + state_->Root.string() +
                   " not written: a wineserver is running for it; end it with \"wineserver -k\"");
    return ERROR_ACCESS_DENIED;
  }
  const std::uint32_t locked = lock.Acquire(state_->Hives[hive]->HostPath());
  if (locked != ERROR_SUCCESS) return locked;
  // A file that is no hive answers ERROR_BADDB here, so it is never written.
  return Fresh(hive, true);
}

std::uint32_t Store::SaveAndSignal(unsigned hive, const std::vector<KeyChange>& changes) {
  const std::uint32_t saved = state_->Hives[hive]->Save();
  if (saved != ERROR_SUCCESS) {
    // The tree holds a change the file does not: read the file again next time.
    state_->MayHaveChanged[hive] = true;
    log_.push_back("Registry file " + state_->Hives[hive]->HostPath().string() +
                   " not written: error " + std::to_string(saved));
    return saved;
  }
  for (const KeyChange& change : changes) state_->Notifications.Signal(change);
  return ERROR_SUCCESS;
}

void Store::MarkDeleted(unsigned hive, const NameList& path) {
  for (auto& [key, handle] : state_->Handles) {
    if (handle.Target.Kind == KeyKind::Node && handle.Target.Hive == hive &&
        StartsWithPath(handle.Target.Path, path)) {
      handle.Deleted = true;
    }
  }
}

std::uint32_t Store::OpenKey(HKEY key, std::u16string_view subKey, REGSAM access, HKEY* result) {
  Call call(*this);
  KeyHandle* handle = FindHandle(key);
  if (handle == nullptr) return ERROR_INVALID_HANDLE;
  NameViews names;
  if (const std::uint32_t split = SplitKeyPath(subKey, names); split != ERROR_SUCCESS) {
    return split;
  }
  if (names.empty() && handle->Target.Kind != KeyKind::Node) {
    // Another handle to the same root; a mapped root may not exist yet.
    KeyHandle copy;
    copy.Target = handle->Target;
    copy.Rights = EffectiveRights(access);
    *result = AddHandle(std::move(copy));
    return ERROR_SUCCESS;
  }
  Place place;
  std::size_t consumed = 0;
  const std::uint32_t status = Resolve(*handle, names, place, consumed, true);
  if (status != ERROR_SUCCESS) return status;
  if (consumed != names.size() || place.Kind == PlaceKind::Empty) return ERROR_FILE_NOT_FOUND;
  if (place.Kind == PlaceKind::Node && IsDenied(place.Hive, place.Path, {})) {
    return ERROR_ACCESS_DENIED;
  }
  *result = HandleForPlace(place, access);
  return ERROR_SUCCESS;
}

std::uint32_t Store::CreateKey(HKEY key, std::u16string_view subKey, REGSAM access, HKEY* result,
                               std::uint32_t* disposition) {
  Call call(*this);
  KeyHandle* handle = FindHandle(key);
  if (handle == nullptr) return ERROR_INVALID_HANDLE;
  NameViews subKeyNames;
  if (const std::uint32_t split = SplitKeyPath(subKey, subKeyNames); split != ERROR_SUCCESS) {
    return split;
  }
  if (subKeyNames.empty() && handle->Target.Kind != KeyKind::Node) {
    KeyHandle copy;
    copy.Target = handle->Target;
    copy.Rights = EffectiveRights(access);
    *result = AddHandle(std::move(copy));
    if (disposition != nullptr) *disposition = REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  }
  // Resolved once to learn which hive changes, then again under that hive's
  // lock, since another process may have changed it meanwhile.
  for (int attempt = 0; attempt < 4; ++attempt) {
    NameViews names = subKeyNames;
    Place place;
    std::size_t consumed = 0;
    std::uint32_t status = Resolve(*handle, names, place, consumed, true);
    if (status != ERROR_SUCCESS) return status;
    if (consumed == names.size()) {
      if (place.Kind == PlaceKind::Empty) return ERROR_ACCESS_DENIED;
      if (place.Kind == PlaceKind::Node && IsDenied(place.Hive, place.Path, {})) {
        return ERROR_ACCESS_DENIED;
      }
      *result = HandleForPlace(place, access);
      if (disposition != nullptr) *disposition = REG_OPENED_EXISTING_KEY;
      return ERROR_SUCCESS;
    }
    if (place.Kind != PlaceKind::Node) return ERROR_ACCESS_DENIED;
    if ((handle->Rights & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
    const std::span<const std::u16string_view> missing(names.begin() + consumed, names.end());
    if (IsDenied(place.Hive, place.Path, missing)) return ERROR_ACCESS_DENIED;

    const unsigned hive = place.Hive;
    HiveWriteLock lock;
    status = BeginWrite(hive, lock);
    if (status != ERROR_SUCCESS) return status;
    names = subKeyNames;
    status = Resolve(*handle, names, place, consumed, true);
    if (status != ERROR_SUCCESS) return status;
    if (place.Kind != PlaceKind::Node || place.Hive != hive) continue;
    std::vector<KeyChange> changes;
    if (consumed < names.size()) {
      const std::uint64_t now = FileTimeNow();
      place.Node->Modified = now;
      for (std::size_t i = consumed; i < names.size(); ++i) {
        changes.push_back({hive, place.Path, REG_NOTIFY_CHANGE_NAME, false});
        place.Node = &place.Node->AddSubkey(names[i], now);
        place.Path.push_back(place.Node->Name);
      }
      status = SaveAndSignal(hive, changes);
      if (status != ERROR_SUCCESS) return status;
    }
    *result = HandleForPlace(place, access);
    if (disposition != nullptr) {
      *disposition = changes.empty() ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    }
    return ERROR_SUCCESS;
  }
  return ERROR_REGISTRY_IO_FAILED;
}

std::uint32_t Store::CloseKey(HKEY key) {
  Call call(*this);
  if (PredefinedKey(key) != nullptr) return ERROR_SUCCESS;
  if (state_->Handles.erase(key) == 0) return ERROR_INVALID_HANDLE;
  state_->Notifications.DropHandle(key);
  return ERROR_SUCCESS;
}

std::uint32_t Store::QueryInfo(HKEY key, RegKeyInfo& info) {
  Call call(*this);
  info = RegKeyInfo{};
  KeyHandle* handle = FindHandle(key);
  if (handle == nullptr) return ERROR_INVALID_HANDLE;
  if ((handle->Rights & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  Place place;
  const std::uint32_t status = ResolveForRead(*handle, place);
  if (status != ERROR_SUCCESS) return status;
  if (place.Kind == PlaceKind::Users) {
    info.SubKeys = 2;
    info.MaxSubKeyLen =
        static_cast<std::uint32_t>(std::max(kDefaultUserName.size(), UserSid().size()));
    return ERROR_SUCCESS;
  }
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
    info.MaxValueLen = std::max(info.MaxValueLen, static_cast<std::uint32_t>(value.Data.size()));
  }
  info.LastWriteTime = node.Modified;
  return ERROR_SUCCESS;
}

std::uint32_t Store::EnumKey(HKEY key, std::uint32_t index, std::u16string& name) {
  Call call(*this);
  KeyHandle* handle = FindHandle(key);
  if (handle == nullptr) return ERROR_INVALID_HANDLE;
  if ((handle->Rights & KEY_ENUMERATE_SUB_KEYS) == 0) return ERROR_ACCESS_DENIED;
  Place place;
  const std::uint32_t status = ResolveForRead(*handle, place);
  if (status != ERROR_SUCCESS) return status;
  if (place.Kind == PlaceKind::Users) {
    std::array<std::u16string_view, 2> names = {kDefaultUserName, UserSid()};
    if (hive::CompareNames(names[0], names[1]) > 0) std::swap(names[0], names[1]);
    if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
    name = names[index];
    return ERROR_SUCCESS;
  }
  if (place.Kind == PlaceKind::Empty || index >= place.Node->Subkeys.size()) {
    return ERROR_NO_MORE_ITEMS;
  }
  name = place.Node->Subkeys[index]->Name;
  return ERROR_SUCCESS;
}

std::uint32_t Store::EnumValue(HKEY key, std::uint32_t index, ValueCopy& value, bool withData) {
  Call call(*this);
  KeyHandle* handle = FindHandle(key);
  if (handle == nullptr) return ERROR_INVALID_HANDLE;
  if ((handle->Rights & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  Place place;
  const std::uint32_t status = ResolveForRead(*handle, place);
  if (status != ERROR_SUCCESS) return status;
  if (place.Kind != PlaceKind::Node || index >= place.Node->Values.size()) {
    return ERROR_NO_MORE_ITEMS;
  }
  const hive::HiveValue& found = place.Node->Values[index];
  value.Name = found.Name;
  return CopyValue(found, value, withData);
}

std::uint32_t Store::QueryValue(HKEY key, std::u16string_view name, ValueCopy& value,
                                bool withData) {
  Call call(*this);
  KeyHandle* handle = FindHandle(key);
  if (handle == nullptr) return ERROR_INVALID_HANDLE;
  if ((handle->Rights & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  Place place;
  const std::uint32_t status = ResolveForRead(*handle, place);
  if (status != ERROR_SUCCESS) return status;
  if (place.Kind != PlaceKind::Node) return ERROR_FILE_NOT_FOUND;
  const hive::HiveValue* found = std::as_const(*place.Node).FindValue(name);
  if (found == nullptr) return ERROR_FILE_NOT_FOUND;
  value.Name = found->Name;
  return CopyValue(*found, value, withData);
}

std::uint32_t Store::SetValue(HKEY key, std::u16string_view name, std::uint32_t type,
                              std::span<const std::uint8_t> data) {
  Call call(*this);
  KeyHandle* handle = FindHandle(key);
  if (handle == nullptr) return ERROR_INVALID_HANDLE;
  if ((handle->Rights & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  for (int attempt = 0; attempt < 4; ++attempt) {
    NameViews names;
    Place place;
    std::size_t consumed = 0;
    std::uint32_t status = Resolve(*handle, names, place, consumed, true);
    if (status != ERROR_SUCCESS) return status;
    if (place.Kind != PlaceKind::Node) return ERROR_ACCESS_DENIED;
    const unsigned hive = place.Hive;
    HiveWriteLock lock;
    status = BeginWrite(hive, lock);
    if (status != ERROR_SUCCESS) return status;
    names.clear();
    status = Resolve(*handle, names, place, consumed, true);
    if (status != ERROR_SUCCESS) return status;
    if (place.Kind != PlaceKind::Node || place.Hive != hive) continue;
    const std::uint64_t now = FileTimeNow();
    std::vector<KeyChange> changes;
    // A mapped root (HKEY_CLASSES_ROOT, HKEY_CURRENT_CONFIG) is created at
    // its first write.
    for (std::size_t i = consumed; i < names.size(); ++i) {
      place.Node->Modified = now;
      changes.push_back({hive, place.Path, REG_NOTIFY_CHANGE_NAME, false});
      place.Node = &place.Node->AddSubkey(names[i], now);
      place.Path.push_back(place.Node->Name);
    }
    place.Node->SetValue(name, type, std::vector<std::uint8_t>(data.begin(), data.end()));
    place.Node->Modified = now;
    changes.push_back({hive, place.Path, REG_NOTIFY_CHANGE_LAST_SET, false});
    return SaveAndSignal(hive, changes);
  }
  return ERROR_REGISTRY_IO_FAILED;
}

std::uint32_t Store::DeleteValue(HKEY key, std::u16string_view name) {
  Call call(*this);
  KeyHandle* handle = FindHandle(key);
  if (handle == nullptr) return ERROR_INVALID_HANDLE;
  if ((handle->Rights & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  for (int attempt = 0; attempt < 4; ++attempt) {
    NameViews names;
    Place place;
    std::size_t consumed = 0;
    std::uint32_t status = Resolve(*handle, names, place, consumed, true);
    if (status != ERROR_SUCCESS) return status;
    if (place.Kind != PlaceKind::Node) return ERROR_ACCESS_DENIED;
    if (consumed != names.size() || place.Node->FindValue(name) == nullptr) {
      return ERROR_FILE_NOT_FOUND;
    }
    const unsigned hive = place.Hive;
    HiveWriteLock lock;
    status = BeginWrite(hive, lock);
    if (status != ERROR_SUCCESS) return status;
    names.clear();
    status = Resolve(*handle, names, place, consumed, true);
    if (status != ERROR_SUCCESS) return status;
    if (place.Kind != PlaceKind::Node || place.Hive != hive) continue;
    if (consumed != names.size() || !place.Node->RemoveValue(name)) return ERROR_FILE_NOT_FOUND;
    place.Node->Modified = FileTimeNow();
    return SaveAndSignal(hive, {{hive, place.Path, REG_NOTIFY_CHANGE_LAST_SET, false}});
  }
  return ERROR_REGISTRY_IO_FAILED;
}

std::uint32_t Store::DeleteKey(HKEY key, std::u16string_view subKey) {
  Call call(*this);
  KeyHandle* handle = FindHandle(key);
  if (handle == nullptr) return ERROR_INVALID_HANDLE;
  NameViews subKeyNames;
  if (const std::uint32_t split = SplitKeyPath(subKey, subKeyNames); split != ERROR_SUCCESS) {
    return split;
  }
  if (subKeyNames.empty()) return ERROR_INVALID_PARAMETER;
  for (int attempt = 0; attempt < 4; ++attempt) {
    bool locked = false;
    HiveWriteLock lock;
    unsigned hive = kHiveCount;
    // First without the lock, to answer the usual refusals without waiting;
    // then under the lock of the hive found.
    for (;;) {
      NameViews names = subKeyNames;
      Place place;
      std::size_t consumed = 0;
      std::uint32_t status = Resolve(*handle, names, place, consumed, true);
      if (status != ERROR_SUCCESS) return status;
      if (consumed != names.size()) return ERROR_FILE_NOT_FOUND;
      // Roots of hives and the key HKEY_USERS are not deleted.
      if (place.Kind != PlaceKind::Node || place.Path.empty()) return ERROR_ACCESS_DENIED;
      if (IsDenied(place.Hive, place.Path, {})) return ERROR_ACCESS_DENIED;
      if (!place.Node->Subkeys.empty()) return ERROR_ACCESS_DENIED;
      if (!locked) {
        hive = place.Hive;
        status = BeginWrite(hive, lock);
        if (status != ERROR_SUCCESS) return status;
        locked = true;
        continue;
      }
      if (place.Hive != hive) break;
      HiveKey& root = state_->Hives[hive]->Tree().Root;
      NameList parentPath(place.Path.begin(), place.Path.end() - 1);
      HiveKey* parent = FindPlain(root, parentPath);
      if (parent == nullptr || !parent->RemoveSubkey(place.Path.back())) {
        return ERROR_FILE_NOT_FOUND;
      }
      parent->Modified = FileTimeNow();
      state_->Hives[hive]->NoteKeysRemoved();
      MarkDeleted(hive, place.Path);
      std::vector<KeyChange> changes = {{hive, parentPath, REG_NOTIFY_CHANGE_NAME, false},
                                        {hive, place.Path, REG_NOTIFY_CHANGE_NAME, true}};
      return SaveAndSignal(hive, changes);
    }
  }
  return ERROR_REGISTRY_IO_FAILED;
}

std::uint32_t Store::Notify(HKEY key, bool watchSubtree, std::uint32_t filter, Event* event) {
  Call call(*this);
  KeyHandle* handle = FindHandle(key);
  if (handle == nullptr) return ERROR_INVALID_HANDLE;
  if ((filter & ~(kKnownNotifyFilters | kNotifyThreadAgnostic)) != 0 ||
      (filter & kKnownNotifyFilters) == 0) {
    return ERROR_INVALID_PARAMETER;
  }
  if ((handle->Rights & KEY_NOTIFY) == 0) return ERROR_ACCESS_DENIED;
  NameViews names;
  Place place;
  std::size_t consumed = 0;
  const std::uint32_t status = Resolve(*handle, names, place, consumed, true);
  if (status != ERROR_SUCCESS) return status;
  NotifyRegistration registration;
  registration.Handle = key;
  registration.Subtree = watchSubtree;
  registration.Filter = filter;
  registration.Signal = event;
  switch (place.Kind) {
    case PlaceKind::Users:
      // Changes happen only in the two user hives below it.
      if (watchSubtree) registration.HiveMask = (1u << kUser) | (1u << kDefault);
      break;
    case PlaceKind::Empty:
      break;
    case PlaceKind::Node:
      registration.HiveMask = 1u << place.Hive;
      registration.Path = std::move(place.Path);
      // A mapped root not created yet is watched under the names it will get.
      for (std::size_t i = consumed; i < names.size(); ++i) {
        registration.Path.emplace_back(names[i]);
      }
      break;
  }
  for (unsigned hive = 0; hive < kHiveCount; ++hive) {
    if ((registration.HiveMask & (1u << hive)) == 0) continue;
    // Loaded now, so that a later change is seen as a change.
    if (const std::uint32_t fresh = Fresh(hive); fresh != ERROR_SUCCESS) return fresh;
  }
  state_->Notifications.Add(std::move(registration));
  if (!state_->Watcher) {
    const std::uint64_t serial = stateSerial_;
    state_->Watcher = std::make_unique<HiveFolderWatcher>(
        state_->Root,
        std::array<std::string, 3>{kHiveFileNames[0], kHiveFileNames[1], kHiveFileNames[2]},
        [this, serial](unsigned hive) { OnFolderChange(serial, hive); });
  }
  return ERROR_SUCCESS;
}

void Store::SetKeyDenied(HKEY root, std::u16string_view path, bool denied) {
  Call call(*this);
  KeyHandle* handle = FindHandle(root);
  if (handle == nullptr) return;
  NameViews names;
  if (SplitKeyPath(path, names) != ERROR_SUCCESS) return;
  Place place;
  std::size_t consumed = 0;
  // Keys that do not exist yet are marked by the names given; links on the
  // way are resolved as far as they lead.
  if (Resolve(*handle, names, place, consumed, true) != ERROR_SUCCESS) return;
  std::vector<DeniedKey> marks;
  if (place.Kind == PlaceKind::Users) {
    if (consumed == names.size()) {
      marks.push_back({kUser, {}});
      marks.push_back({kDefault, {}});
    }
  } else if (place.Kind == PlaceKind::Node) {
    DeniedKey mark{place.Hive, std::move(place.Path)};
    for (std::size_t i = consumed; i < names.size(); ++i) mark.Path.emplace_back(names[i]);
    marks.push_back(std::move(mark));
  }
  std::vector<DeniedKey>& list = state_->Denied;
  for (DeniedKey& mark : marks) {
    std::erase_if(list, [&mark](const DeniedKey& entry) {
      return entry.Hive == mark.Hive && entry.Path.size() == mark.Path.size() &&
             StartsWithPath(entry.Path, mark.Path);
    });
    if (denied) list.push_back(std::move(mark));
  }
}

void Store::Reset() {
  std::unique_ptr<RootState> retired;
  {
    const std::lock_guard lock(mutex_);
    retired = std::move(state_);
    log_.clear();
  }
  ForgetWineserverProbe();
  retired.reset();
}

}  // namespace

std::uint32_t OpenKey(HKEY key, std::u16string_view subKey, REGSAM access, HKEY* result) {
  return Store::Instance().OpenKey(key, subKey, access, result);
}
std::uint32_t CreateKey(HKEY key, std::u16string_view subKey, REGSAM access, HKEY* result,
                        std::uint32_t* disposition) {
  return Store::Instance().CreateKey(key, subKey, access, result, disposition);
}
std::uint32_t CloseKey(HKEY key) {
  return Store::Instance().CloseKey(key);
}
std::uint32_t QueryInfo(HKEY key, RegKeyInfo& info) {
  return Store::Instance().QueryInfo(key, info);
}
std::uint32_t EnumKey(HKEY key, std::uint32_t index, std::u16string& name) {
  return Store::Instance().EnumKey(key, index, name);
}
std::uint32_t EnumValue(HKEY key, std::uint32_t index, ValueCopy& value, bool withData) {
  return Store::Instance().EnumValue(key, index, value, withData);
}
std::uint32_t QueryValue(HKEY key, std::u16string_view name, ValueCopy& value, bool withData) {
  return Store::Instance().QueryValue(key, name, value, withData);
}
std::uint32_t SetValue(HKEY key, std::u16string_view name, std::uint32_t type,
                       std::span<const std::uint8_t> data) {
  return Store::Instance().SetValue(key, name, type, data);
}
std::uint32_t DeleteValue(HKEY key, std::u16string_view name) {
  return Store::Instance().DeleteValue(key, name);
}
std::uint32_t DeleteKey(HKEY key, std::u16string_view subKey) {
  return Store::Instance().DeleteKey(key, subKey);
}
std::uint32_t Notify(HKEY key, bool watchSubtree, std::uint32_t filter, Event* event) {
  return Store::Instance().Notify(key, watchSubtree, filter, event);
}
void SetKeyDenied(HKEY root, std::u16string_view path, bool denied) {
  Store::Instance().SetKeyDenied(root, path, denied);
}
void Reset() {
  Store::Instance().Reset();
}

}  // namespace qm::os::store
