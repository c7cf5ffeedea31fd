/*
 * Matches registry changes against pending one-shot waits, works out the changes between two
 * versions of a hive, and runs a thread that notices when hive files in a folder are rewritten.
 * CollectTreeChanges diffs two trees into a list of KeyChange entries. NotifyRegistry::Signal
 * tests each change against every registration with Concerns, sets the event of each one it
 * concerns and removes it. HiveFolderWatcher's thread polls an inotify descriptor and an eventfd,
 * folds each burst of events into a per-hive bit mask and calls the callback once per changed
 * hive. Its destructor writes the eventfd so the thread leaves poll and can be joined.
 */
#include "platform/os/linux/registry_notify.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/os/event.h"

namespace qm::os {
namespace {

// True when `prefix` names `path` or a key above it.
bool StartsWithPath(const std::vector<std::u16string>& path,
                    const std::vector<std::u16string>& prefix) {
  // A prefix longer than the path cannot be above it; an empty prefix (the hive root) is above
  // every path.
  if (prefix.size() > path.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (hive::CompareNames(path[i], prefix[i]) != 0) return false;
  }
  return true;
}

bool Concerns(const NotifyRegistration& registration, const KeyChange& change) {
  // Hive bits first: for example, HiveMask 0b110 ignores a change with Hive 0.
  if ((registration.HiveMask & (1u << change.Hive)) == 0) return false;
  // A removal ignores Filter. It fires watchers at or below the removed key, and subtree watchers
  // above it.
  if (change.Removed) {
    // A key that goes away ends the watch on it and on the keys below it.
    return StartsWithPath(registration.Path, change.Path) ||
           (registration.Subtree && StartsWithPath(change.Path, registration.Path));
  }
  if ((registration.Filter & change.Kind) == 0) return false;
  if (registration.Subtree) return StartsWithPath(change.Path, registration.Path);
  // Without Subtree only the exact key counts: a watch on A\B ignores a change to A\B\C because
  // the sizes differ.
  return change.Path.size() == registration.Path.size() &&
         StartsWithPath(change.Path, registration.Path);
}

bool SameValues(const hive::HiveKey& before, const hive::HiveKey& after) {
  // The comparison follows order, so the same values in another order also count as a change.
  if (before.Values.size() != after.Values.size()) return false;
  for (std::size_t i = 0; i < before.Values.size(); ++i) {
    const hive::HiveValue& a = before.Values[i];
    const hive::HiveValue& b = after.Values[i];
    if (a.Name != b.Name || a.Type != b.Type || a.Data != b.Data) return false;
  }
  return true;
}

void CollectBelow(unsigned hive, const hive::HiveKey& before, const hive::HiveKey& after,
                  std::vector<std::u16string>& path, std::vector<KeyChange>& changes) {
  // LAST_SET is reported on the key itself when its values or its link flag differ.
  if (!SameValues(before, after) || before.IsLink != after.IsLink) {
    changes.push_back({hive, path, REG_NOTIFY_CHANGE_LAST_SET, false});
  }
  // Both lists are sorted by name: walk them side by side.
  bool namesChanged = false;
  std::size_t i = 0;
  std::size_t j = 0;
  // Merge walk: order < 0 means the name exists only before (removed), order > 0 only after
  // (added), and 0 means it is in both and is compared recursively.
  while (i < before.Subkeys.size() || j < after.Subkeys.size()) {
    int order = 0;
    if (i == before.Subkeys.size()) {
      order = 1;
    } else if (j == after.Subkeys.size()) {
      order = -1;
    } else {
      order = hive::CompareNames(before.Subkeys[i]->Name, after.Subkeys[j]->Name);
    }
    if (order < 0) {
      namesChanged = true;
      path.push_back(before.Subkeys[i]->Name);
      // Only the removed key gets a Removed entry. Watchers below it are reached through Concerns'
      // Removed rule, so its descendants get no entries of their own.
      changes.push_back({hive, path, REG_NOTIFY_CHANGE_NAME, true});
      path.pop_back();
      ++i;
    } else if (order > 0) {
      // A new key: its values and subkeys are news to whoever watches above it.
      namesChanged = true;
      // Diffing against an empty key reports LAST_SET for the new key when it has values, and
      // recurses into its subkeys. A new empty, non-link key adds nothing for itself; only its
      // parent's NAME change covers it.
      static const hive::HiveKey kNothing;
      path.push_back(after.Subkeys[j]->Name);
      CollectBelow(hive, kNothing, *after.Subkeys[j], path, changes);
      path.pop_back();
      ++j;
    } else {
      path.push_back(after.Subkeys[j]->Name);
      CollectBelow(hive, *before.Subkeys[i], *after.Subkeys[j], path, changes);
      path.pop_back();
      ++i;
      ++j;
    }
  }
  // One NAME change on this key however many subkeys came or went, pushed after the changes of its
  // children.
  if (namesChanged) changes.push_back({hive, path, REG_NOTIFY_CHANGE_NAME, false});
}

}  // namespace

void NotifyRegistry::Add(NotifyRegistration registration) {
  registrations_.push_back(std::move(registration));
}

void NotifyRegistry::DropHandle(HKEY handle) {
  // Removes every registration made through the handle without signalling any of them.
  std::erase_if(registrations_,
                [handle](const NotifyRegistration& entry) { return entry.Handle == handle; });
}

bool NotifyRegistry::Watches(unsigned hive) const {
  for (const NotifyRegistration& entry : registrations_) {
    if ((entry.HiveMask & (1u << hive)) != 0) return true;
  }
  return false;
}

void NotifyRegistry::Signal(const KeyChange& change) {
  // Fired registrations are erased in the same pass. One with no event is still dropped.
  std::erase_if(registrations_, [&change](const NotifyRegistration& entry) {
    if (!Concerns(entry, change)) return false;
    if (entry.Signal != nullptr) entry.Signal->Set();
    return true;
  });
}

void CollectTreeChanges(unsigned hive, const hive::HiveKey& before, const hive::HiveKey& after,
                        std::vector<KeyChange>& changes) {
  std::vector<std::u16string> path;
  // An empty path stands for the hive's root.
  CollectBelow(hive, before, after, path, changes);
}

HiveFolderWatcher::HiveFolderWatcher(const std::filesystem::path& folder,
                                     std::array<std::string, 3> names, Callback changed)
    : names_(std::move(names)), changed_(std::move(changed)) {
  // Non-blocking, so the read loop in Run can drain the queue until read fails instead of
  // blocking.
  inotifyFd_.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  stopFd_.Reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  // On any failure no thread is started, so Running() returns false.
  if (!inotifyFd_.IsOpen() || !stopFd_.IsOpen()) return;
  // Completed writes only: a file closed after writing, renamed in or away,
  // created or deleted.
  constexpr std::uint32_t kMask =
      IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ONLYDIR;
  if (::inotify_add_watch(inotifyFd_.Get(), folder.c_str(), kMask) < 0) return;
  // Started last, once both descriptors and the watch exist. The thread uses `this`, which is why
  // copying is deleted.
  thread_ = std::thread([this] { Run(); });
}

HiveFolderWatcher::~HiveFolderWatcher() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    // Retried on EINTR. A non-zero eventfd count makes poll report the stop descriptor.
    while (::write(stopFd_.Get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
}

void HiveFolderWatcher::Run() {
  // Aligned so that events can be read in place from the buffer.
  alignas(inotify_event) char buffer[8192];
  for (;;) {
    pollfd fds[2] = {{inotifyFd_.Get(), POLLIN, 0}, {stopFd_.Get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the inotify side, so a stop request wins even when events are pending.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) {
      // An error or hangup without readable data ends the thread.
      if (fds[0].revents != 0) return;
      continue;
    }
    unsigned changedHives = 0;
    bool folderGone = false;
    // Drains the queue until read returns -1 (EAGAIN) or 0, so a burst of events gives at most one
    // callback per hive.
    for (;;) {
      const ssize_t length = ::read(inotifyFd_.Get(), buffer, sizeof buffer);
      if (length <= 0) break;
      for (ssize_t offset = 0; offset < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        // Events have variable length: the header plus `len` bytes of name.
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        // An overflow means events were lost, so all three hives are treated as changed.
        if ((event->mask & IN_Q_OVERFLOW) != 0) changedHives = 0b111;
        // IN_IGNORED arrives when the watch is removed, for example when the folder is deleted.
        // The thread reports what it collected, then ends.
        if ((event->mask & IN_IGNORED) != 0) folderGone = true;
        // Events with no name concern the folder itself, not a hive file.
        if (event->len == 0) continue;
        for (unsigned hive = 0; hive < names_.size(); ++hive) {
          if (std::strcmp(event->name, names_[hive].c_str()) == 0) changedHives |= 1u << hive;
        }
      }
    }
    for (unsigned hive = 0; hive < names_.size(); ++hive) {
      // Callbacks run on the watcher thread, not on the thread that created the watcher.
      if ((changedHives & (1u << hive)) != 0) changed_(hive);
    }
    if (folderGone) return;
  }
}

}  // namespace qm::os
