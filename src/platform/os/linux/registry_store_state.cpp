/*
 * Keeps the registry store's state for the current machine root and the single Store object that
 * guards it with one mutex. Each public call builds a Store::Call, which locks; Enter then
 * rebuilds the RootState when MachineGeneration has moved on, and hands the old state to the Call
 * so that it is destroyed only after the lock is released. Fresh brings a hive in line with its
 * file at most once per call number unless forced, using inotify events on the root folder to skip
 * checks while nothing changed. The background HiveFolderWatcher reaches the same refresh through
 * OnFolderChange. Writes go through BeginWrite, which checks for a wineserver, locks the file and
 * forces a refresh, and then through SaveAndSignal, which tells waiters of changes only after a
 * successful save.
 */
#include "platform/os/linux/registry_store_state.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/base/log_sink.h"
#include "platform/host/machine_root.h"
#include "platform/os/linux/wineserver_probe.h"
#include "platform/os/machine_generation.h"

// The store's state for the machine root of the moment: the hive files and
// whether they may have changed, the table of open handles, and its
// lifetime from one machine root to the next.
namespace qm::os::store {
namespace {

constexpr REGSAM kGenericRead = 0x80000000u;
constexpr REGSAM kGenericWrite = 0x40000000u;
constexpr REGSAM kGenericExecute = 0x20000000u;
constexpr REGSAM kGenericAll = 0x10000000u;

}  // namespace

// Keeps the bits asked for and adds the key rights that each generic bit stands for;
// MAXIMUM_ALLOWED and the generic-all bit both grant KEY_ALL_ACCESS. Example: a request of only
// the generic read bit returns that bit plus KEY_READ, so a later check for KEY_QUERY_VALUE
// passes.
REGSAM EffectiveRights(REGSAM access) {
  REGSAM rights = access;
  if ((access & (MAXIMUM_ALLOWED | kGenericAll)) != 0) rights |= KEY_ALL_ACCESS;
  if ((access & kGenericRead) != 0) rights |= KEY_READ;
  if ((access & kGenericWrite) != 0) rights |= KEY_WRITE;
  if ((access & kGenericExecute) != 0) rights |= KEY_EXECUTE;
  return rights;
}

// Built once, on first use; the slot is the key's distance from HKEY_CLASSES_ROOT, so the seven
// slots follow the predefined roots from HKEY_CLASSES_ROOT to HKEY_DYN_DATA in order, with slot 1
// the user hive's root and slot 2 the machine hive's root.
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
    // Every root gets the rights of MAXIMUM_ALLOWED, so rights checks such as KEY_SET_VALUE pass
    // on predefined keys.
    for (KeyHandle& root : keys) root.Rights = EffectiveRights(MAXIMUM_ALLOWED);
    return keys;
  }();
  // Anything outside that range is no predefined root, and the caller looks it up in the handle
  // map instead.
  if (key < HKEY_CLASSES_ROOT || key > HKEY_DYN_DATA) return nullptr;
  return &roots[key - HKEY_CLASSES_ROOT];
}

std::uint64_t FileTimeNow() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // The system clock is turned into 100-nanosecond ticks and offset by the FILETIME of Unix second
  // zero, so the result counts from the same epoch that hive times use.
  const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
  return hive::FileTimeFromUnixSeconds(0) + static_cast<std::uint64_t>(ticks);
}

// Hives[i] is built from kMachineHives[i], so the HiveIndex values must follow that table's order.
RootState::RootState(const std::filesystem::path& root) : Root(root) {
  for (unsigned hive = 0; hive < kHiveCount; ++hive) {
    const hive::MachineHive& file = hive::kMachineHives[hive];
    Hives[hive] = std::make_unique<HiveFile>(root / file.FileName, file.NewRelativeTo);
  }
  // Other processes replace hive files by rename; the folder's events tell
  // when a file may have changed, so that most calls need no stat at all.
  ChangeFd.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  // Covers changes to entries in the folder and the folder's own deletion or move; IN_ONLYDIR
  // makes the watch fail if the root is no directory.
  constexpr std::uint32_t kMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                  IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_DELETE_SELF |
                                  IN_MOVE_SELF | IN_ONLYDIR;
  // When no watch can be added, the descriptor is closed, so Fresh treats every loaded hive as
  // possibly changed on each call.
  if (ChangeFd.IsOpen() && ::inotify_add_watch(ChangeFd.Get(), root.c_str(), kMask) < 0) {
    ChangeFd.Reset();
  }
}

RootState::~RootState() {
  // The watcher is ended before the hives, handles and waiters it could reach are destroyed.
  Watcher.reset();
}

Store& Store::Instance() {
  static Store store;
  return store;
}

// The lock is taken in the member initializers, so Enter and everything after it run under the
// store mutex. A replaced state goes into retired_ rather than being destroyed here.
Store::Call::Call() : store_(Instance()), lock_(store_.mutex_) {
  store_.Enter(retired_);
}

Store::Call::~Call() {
  // WriteLog runs only after unlocking. The retired state, whose watcher calls back into
  // OnFolderChange under this same mutex, is also destroyed only after the lock is released.
  std::vector<std::string> lines = std::move(store_.log_);
  // A moved-from vector has no guaranteed contents, so it is cleared explicitly.
  store_.log_.clear();
  lock_.unlock();
  retired_.reset();
  for (const std::string& line : lines) WriteLog(line);
}

// The state is rebuilt when there is none or when the machine generation differs from the one it
// was built for. stateSerial_ counts rebuilds so that a watcher callback bound to an older state
// can tell it is stale. callNumber_ rises on every call, and Fresh compares against it.
void Store::Enter(std::unique_ptr<RootState>& retired) {
  const std::uint64_t generation = MachineGeneration();
  if (!state_ || generation != rootGeneration_) {
    retired = std::move(state_);
    state_ = std::make_unique<RootState>(MachineRoot());
    rootGeneration_ = generation;
    ++stateSerial_;
  }
  ++callNumber_;
}

void Store::Reset() {
  Store& store = Instance();
  std::unique_ptr<RootState> retired;
  {
    // The state is only moved out under the lock and is destroyed after it, as in Call. A null
    // state_ makes the next Enter rebuild, whatever rootGeneration_ holds.
    const std::lock_guard lock(store.mutex_);
    retired = std::move(store.state_);
    store.log_.clear();
  }
  ForgetWineserverProbe();
  retired.reset();
}

// Reads the non-blocking descriptor until it has no more data, turning events on hive file names
// into MayHaveChanged flags.
void Store::DrainChangeEvents() {
  RootState& state = *state_;
  if (!state.ChangeFd.IsOpen()) return;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t length = ::read(state.ChangeFd.Get(), buffer, sizeof buffer);
    // A read interrupted by a signal is retried; no data, end of file or any other error ends the
    // drain.
    if (length < 0 && errno == EINTR) continue;
    if (length <= 0) return;
    // Each event is a fixed header followed by len bytes of name, so the offset advances by both.
    for (ssize_t offset = 0; offset < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      // Events were lost when the queue overflowed, so every hive is marked.
      if ((event->mask & IN_Q_OVERFLOW) != 0) state.MayHaveChanged = {true, true, true};
      if ((event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
        // The folder itself went away: from now on every use checks the files.
        state.ChangeFd.Reset();
        return;
      }
      // An event without a name concerns the folder itself and names no hive.
      if (event->len == 0) continue;
      for (unsigned hive = 0; hive < kHiveCount; ++hive) {
        if (std::strcmp(event->name, hive::kMachineHives[hive].FileName) == 0)
          state.MayHaveChanged[hive] = true;
      }
    }
  }
}

// Without force, a hive is kept as it is when it is loaded, readable, watched and not flagged, or
// when it was already checked in this call. Example: a loaded hive with no events returns its
// Status without touching the file; once an event flags it, it is refreshed once, and a second
// Fresh in the same call returns early through CheckedInCall.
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
    const bool mayDiffer = !loaded || !state.ChangeFd.IsOpen() || state.MayHaveChanged[hive] ||
                           file.State() == HiveState::Unreadable;
    if (!mayDiffer || state.CheckedInCall[hive] == callNumber_) return file.Status();
  }
  // The call is recorded and the flag cleared before the refresh, so an event that arrives
  // afterwards sets the flag again.
  state.CheckedInCall[hive] = callNumber_;
  state.MayHaveChanged[hive] = false;
  // The previous tree is kept only when NotifyRegistry watches this hive, because it is needed
  // only for the comparison below.
  const bool watched = loaded && state.Notifications.Watches(hive);
  bool reloaded = false;
  std::unique_ptr<hive::Hive> previous;
  const std::uint32_t status = file.Refresh(reloaded, watched ? &previous : nullptr, log_);
  if (reloaded && watched) {
    // Another process changed the file: tell the waiters of the keys that differ.
    static const hive::HiveKey kNothing;
    std::vector<KeyChange> changes;
    CollectTreeChanges(hive, previous ? previous->Root : kNothing, file.Tree().Root, changes);
    for (const KeyChange& change : changes) state.Notifications.Signal(change);
  }
  return status;
}

// The event acts only while the state it was bound to is current, with the same serial and the
// same machine generation; otherwise it belongs to a dropped root. A new call number makes Fresh
// drain the events again, and the forced refresh skips unloaded hives, since nothing was read from
// them.
void Store::OnFolderChange(std::uint64_t serial, unsigned hive) {
  std::vector<std::string> lines;
  {
    const std::lock_guard lock(mutex_);
    if (!state_ || serial != stateSerial_ || MachineGeneration() != rootGeneration_) return;
    ++callNumber_;
    if (state_->Hives[hive]->State() != HiveState::Unloaded) Fresh(hive, true);
    lines = std::move(log_);
    log_.clear();
  }
  // Log lines are written after the lock is released, as in Call.
  for (const std::string& line : lines) WriteLog(line);
}

void Store::WatchHiveFiles() {
  // There is at most one watcher per state. The callback keeps the serial of this state, so after
  // a root change its events are ignored.
  if (state_->Watcher) return;
  const std::uint64_t serial = stateSerial_;
  state_->Watcher = std::make_unique<HiveFolderWatcher>(
      state_->Root,
      std::array<std::string, 3>{hive::kMachineHives[0].FileName, hive::kMachineHives[1].FileName,
                                 hive::kMachineHives[2].FileName},
      [this, serial](unsigned hive) { OnFolderChange(serial, hive); });
}

KeyHandle* Store::FindHandle(HKEY key) {
  // Predefined roots are answered from the static table before the handle map is searched.
  if (const KeyHandle* root = PredefinedKey(key)) return const_cast<KeyHandle*>(root);
  const auto found = state_->Handles.find(key);
  return found == state_->Handles.end() ? nullptr : &found->second;
}

HKEY Store::AddHandle(KeyHandle handle) {
  for (;;) {
    const HKEY key = nextHandle_;
    // Handles are multiples of 4 starting at 4; once the counter reaches 0x7FFFFFF0 it wraps to 4,
    // and values still in use are skipped. Example: with nextHandle_ at 0x7FFFFFF0, that value is
    // returned and the next one tried is 4.
    nextHandle_ = nextHandle_ >= 0x7FFFFFF0u ? 4 : nextHandle_ + 4;
    if (state_->Handles.contains(key)) continue;
    state_->Handles.emplace(key, std::move(handle));
    return key;
  }
}

// Users and Empty handles keep the default hive and an empty path. A Node handle caches the node
// together with the hive's current Generation, so a later use can tell whether the pointer is
// still valid.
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

void Store::MarkDeleted(unsigned hive, const NameList& path) {
  // Flags every Node handle in the hive whose path begins with `path`, the key itself included;
  // predefined roots are not in the map and are never flagged.
  for (auto& [key, handle] : state_->Handles) {
    if (handle.Target.Kind == KeyKind::Node && handle.Target.Hive == hive &&
        StartsWithPath(handle.Target.Path, path)) {
      handle.Deleted = true;
    }
  }
}

// Before a change: no wineserver may hold the registry, the hive file is
// locked against other writers, and read again if it changed meanwhile.
std::uint32_t Store::BeginWrite(unsigned hive, HiveWriteLock& lock) {
  // The refusal is queued in log_ and written when the call ends.
  if (WineserverRunsFor(state_->Root)) {
    log_.push_back("Registry of " + state_->Root.string() +
                   " not written: a wineserver is running for it; end it with \"wineserver -k\"");
    return ERROR_ACCESS_DENIED;
  }
  // The caller's HiveWriteLock holds the file lock for the rest of the change; the forced Fresh
  // then rereads the file if another process wrote it before the lock was taken.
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
  // Waiters are signalled only after the file is written, so a failed save notifies no one.
  for (const KeyChange& change : changes) state_->Notifications.Signal(change);
  return ERROR_SUCCESS;
}

// Forwards to Store::Reset.
void Reset() {
  Store::Reset();
}

}  // namespace qm::os::store
