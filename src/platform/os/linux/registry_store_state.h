#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/os/linux/file_descriptor.h"
#include "platform/os/linux/hive.h"
#include "platform/os/linux/hive_file.h"
#include "platform/os/linux/registry_notify.h"
#include "platform/os/linux/registry_store.h"
#include "platform/os/win32_errors.h"

// The inside of the registry store, shared by its files: the state kept for
// the machine root (registry_store_state.cpp), the resolution of key paths
// (registry_store_paths.cpp), and the pieces the Reg* calls are made of.
namespace qm::os::store {

using NameList = std::vector<std::u16string>;
using NameViews = std::vector<std::u16string_view>;

enum HiveIndex : unsigned { kMachine = 0, kUser = 1, kDefault = 2, kHiveCount = 3 };

// The default user's key below HKEY_USERS (userdef.reg).
constexpr std::u16string_view kDefaultUserName = u".Default";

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
  hive::HiveKey* Node = nullptr;
  std::uint64_t NodeGeneration = 0;
};

// Where the resolution of a path stands.
enum class PlaceKind : std::uint8_t { Node, Users, Empty };

struct Place {
  PlaceKind Kind = PlaceKind::Node;
  unsigned Hive = kMachine;
  hive::HiveKey* Node = nullptr;
  NameList Path;  // filled only when asked for
};

// A key path resolved below a handle.
struct Resolved {
  NameViews Names;           // the mapped path of the handle, then the names asked for
  Place Reached;             // the deepest key reached
  std::size_t Consumed = 0;  // how many of Names lead to Reached

  bool Complete() const { return Consumed == Names.size(); }
  std::span<const std::u16string_view> Missing() const {
    return std::span<const std::u16string_view>(Names).subspan(Consumed);
  }
  bool InHive(unsigned hive) const {
    return Reached.Kind == PlaceKind::Node && Reached.Hive == hive;
  }
};

struct DeniedKey {
  unsigned Hive = 0;
  NameList Path;
};

// The rights a handle opened with `access` has (generic rights and
// MAXIMUM_ALLOWED spelled out).
REGSAM EffectiveRights(REGSAM access);
// The handle of a predefined root, or null when `key` is none.
const KeyHandle* PredefinedKey(HKEY key);
std::uint64_t FileTimeNow();

// Splits a key path at "\". Empty names (a leading, trailing or doubled
// "\") are skipped, so "a\\b" names the same key as "a\b".
std::uint32_t SplitKeyPath(std::u16string_view path, NameViews& names);
bool IsSameName(std::u16string_view a, std::u16string_view b);
bool StartsWithPath(const NameList& path, const NameList& prefix);
// The key `path` names below `root`, links not followed; null when missing.
hive::HiveKey* FindPlain(hive::HiveKey& root, const NameList& path);

// Everything known about one machine root.
struct RootState {
  explicit RootState(const std::filesystem::path& root);
  ~RootState();
  RootState(const RootState&) = delete;
  RootState& operator=(const RootState&) = delete;

  std::filesystem::path Root;
  std::array<std::unique_ptr<HiveFile>, kHiveCount> Hives;
  std::array<bool, kHiveCount> MayHaveChanged{true, true, true};
  std::array<std::uint64_t, kHiveCount> CheckedInCall{};
  FileDescriptor ChangeFd;  // not open: no events, so every use checks the file
  std::unordered_map<HKEY, KeyHandle> Handles;
  std::vector<DeniedKey> Denied;
  NotifyRegistry Notifications;
  std::unique_ptr<HiveFolderWatcher> Watcher;
};

// What a step of a change decides: an answer ends the call; none goes on
// (before the lock: to take it; under the lock: the key is in another hive
// now, so the change starts over).
using Answer = std::optional<std::uint32_t>;

// The one store of the process. Its state belongs to the machine root of
// the moment and is dropped when the machine root changes.
class Store {
 public:
  // The store for the length of one call, holding its lock. Log lines
  // gathered meanwhile are written, and the state of a former machine root
  // is dropped, after the lock is let go.
  class Call {
   public:
    Call();
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    Store* operator->() { return &store_; }
    Store& operator*() { return store_; }

   private:
    Store& store_;
    std::unique_lock<std::mutex> lock_;
    std::unique_ptr<RootState> retired_;
  };

  // Drops all state; the next call starts from the files.
  static void Reset();

  RootState& State() { return *state_; }

  // Makes the hive match its file, reading it again when it changed. Within
  // one call a hive is checked once (unless forced), so that nodes found
  // earlier in the call stay valid.
  std::uint32_t Fresh(unsigned hive, bool force = false);
  // Starts the thread that sees other processes replace the hive files, so
  // that waiters for changes learn of them.
  void WatchHiveFiles();

  KeyHandle* FindHandle(HKEY key);
  HKEY AddHandle(KeyHandle handle);
  HKEY HandleForPlace(const Place& place, REGSAM access);
  // Handles to `path` and the keys below it now stand for deleted keys.
  void MarkDeleted(unsigned hive, const NameList& path);
  bool IsDenied(unsigned hive, const NameList& path, std::span<const std::u16string_view> more);

  // The user's SID, as user.reg's header names it.
  std::u16string_view UserSid();
  // Resolves `handle` and then `names` below it, as far as the keys exist.
  std::uint32_t Resolve(KeyHandle& handle, std::span<const std::u16string_view> names,
                        Resolved& resolved, bool withPath = true);
  // The key of `key` for a call that reads it, when the handle has `right`.
  // A key handled as if it did not exist (a mapped root that is missing)
  // reads as an empty key.
  std::uint32_t KeyToRead(HKEY key, REGSAM right, Place& place);

  // Changes the key that `names` lead to below `handle`. The path is resolved
  // once to learn which hive changes, and `before` answers what needs no
  // lock; then it is resolved again under that hive's write lock, since
  // another process may have changed the file meanwhile, and `under` makes
  // the change.
  template <typename Before, typename Under>
  std::uint32_t ChangeKey(KeyHandle& handle, std::span<const std::u16string_view> names,
                          Before before, Under under);
  std::uint32_t SaveAndSignal(unsigned hive, const std::vector<KeyChange>& changes);

 private:
  Store() = default;
  static Store& Instance();

  void Enter(std::unique_ptr<RootState>& retired);
  void DrainChangeEvents();
  void OnFolderChange(std::uint64_t serial, unsigned hive);
  std::uint32_t BeginWrite(unsigned hive, HiveWriteLock& lock);

  std::uint32_t Start(KeyHandle& handle, Place& place, NameViews& names, bool withPath);
  std::uint32_t Walk(Place& place, std::span<const std::u16string_view> names,
                     std::size_t& consumed, int& linkBudget, bool withPath);
  std::uint32_t FollowLink(const hive::HiveKey& link, Place& place, int& linkBudget, bool withPath);

  std::mutex mutex_;
  std::unique_ptr<RootState> state_;
  std::uint64_t rootGeneration_ = 0;
  std::uint64_t stateSerial_ = 0;
  std::uint64_t callNumber_ = 0;
  std::uint64_t drainedInCall_ = 0;
  HKEY nextHandle_ = 4;  // kept across roots so that stale handles stay unknown
  std::vector<std::string> log_;
};

template <typename Before, typename Under>
std::uint32_t Store::ChangeKey(KeyHandle& handle, std::span<const std::u16string_view> names,
                               Before before, Under under) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    Resolved resolved;
    std::uint32_t status = Resolve(handle, names, resolved);
    if (status != ERROR_SUCCESS) return status;
    if (const Answer answer = before(resolved)) return *answer;
    const unsigned hive = resolved.Reached.Hive;
    HiveWriteLock lock;
    status = BeginWrite(hive, lock);
    if (status != ERROR_SUCCESS) return status;
    status = Resolve(handle, names, resolved);
    if (status != ERROR_SUCCESS) return status;
    if (const Answer answer = under(resolved, hive)) return *answer;
  }
  return ERROR_REGISTRY_IO_FAILED;
}

// Creates the keys `resolved` is missing below the key it reached and moves
// it to the last one; each new key is a change of its parent's names.
void AddMissingKeys(Resolved& resolved, std::uint64_t now, std::vector<KeyChange>& changes);

}  // namespace qm::os::store
