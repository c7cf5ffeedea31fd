#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/linux/file_descriptor.h"
#include "platform/os/linux/hive.h"
#include "platform/os/registry.h"

// Change notification of the registry: who waits for which keys, what
// changed between two versions of a hive, and the thread that sees other
// processes replace hive files.
namespace qm::os {

// A change to one key of one hive (hives are numbered 0 system.reg,
// 1 user.reg, 2 userdef.reg).
struct KeyChange {
  unsigned Hive = 0;
  std::vector<std::u16string> Path;  // names from the hive's root
  std::uint32_t Kind = 0;            // REG_NOTIFY_CHANGE_NAME or _LAST_SET
  // The key itself went away: every registration at or below it fires.
  bool Removed = false;
};

struct NotifyRegistration {
  HKEY Handle = 0;        // registered through this handle
  unsigned HiveMask = 0;  // bit per hive covered
  std::vector<std::u16string> Path;
  bool Subtree = false;
  std::uint32_t Filter = 0;
  Event* Signal = nullptr;
};

// The pending registrations. One-shot: a registration is dropped when it
// fires.
class NotifyRegistry {
 public:
  void Add(NotifyRegistration registration);
  void DropHandle(HKEY handle);
  bool Watches(unsigned hive) const;
  bool Empty() const { return registrations_.empty(); }
  std::size_t Size() const { return registrations_.size(); }
  void Clear() { registrations_.clear(); }

  // Signals (and drops) every registration the change concerns.
  void Signal(const KeyChange& change);

 private:
  std::vector<NotifyRegistration> registrations_;
};

// The changes that turn `before` into `after` (two versions of the same
// hive): values that differ give LAST_SET on their key, subkeys added or
// removed give NAME on their parent (an added key's own values and subkeys
// count as changes too), a removed subkey is also Removed.
void CollectTreeChanges(unsigned hive, const hive::HiveKey& before, const hive::HiveKey& after,
                        std::vector<KeyChange>& changes);

// A thread that waits for the hive files of a folder to be written or
// replaced and calls `changed` with the hive's number. Hive files are
// replaced by rename, so the folder is watched, not the files.
class HiveFolderWatcher {
 public:
  using Callback = std::function<void(unsigned hive)>;

  HiveFolderWatcher(const std::filesystem::path& folder, std::array<std::string, 3> names,
                    Callback changed);
  ~HiveFolderWatcher();  // stops the thread and waits for it
  HiveFolderWatcher(const HiveFolderWatcher&) = delete;
  HiveFolderWatcher& operator=(const HiveFolderWatcher&) = delete;

  // False when the folder could not be watched.
  bool Running() const { return thread_.joinable(); }

 private:
  void Run();

  std::array<std::string, 3> names_;
  Callback changed_;
  FileDescriptor inotifyFd_;
  FileDescriptor stopFd_;
  std::thread thread_;
};

}  // namespace qm::os
