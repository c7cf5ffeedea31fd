#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/linux/file_descriptor.h"
#include "platform/os/linux/hive.h"

// One hive file of a machine root: its tree in memory, whether the file
// changed since it was read, and writing it back atomically.
namespace qm::os {

// What tells one version of a file from the next: files replaced by rename
// get a new inode, files rewritten in place a new size or time.
struct FileIdentity {
  bool Exists = false;
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::int64_t Size = 0;
  std::int64_t ModifiedSeconds = 0;
  std::int64_t ModifiedNanoseconds = 0;

  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path` now. A missing file (or folder) is not
// an error: the answer says it does not exist and `error` is 0; other
// failures leave their errno in `error`.
FileIdentity IdentityOfFile(const std::filesystem::path& path, int& error);

// The advisory lock that lets one process at a time write a hive file:
// flock on "<hive file>.lock", created (0644) when missing. Released by
// Release or when the object goes away.
class HiveWriteLock {
 public:
  HiveWriteLock() = default;
  ~HiveWriteLock();
  HiveWriteLock(const HiveWriteLock&) = delete;
  HiveWriteLock& operator=(const HiveWriteLock&) = delete;

  // Waits until no other process holds the lock. Answers a Win32 error.
  // Temporary files that a writer killed in the middle of a save left beside
  // the hive are removed then: no writer can be using them while we hold it.
  std::uint32_t Acquire(const std::filesystem::path& hivePath);
  void Release();

 private:
  FileDescriptor fd_;
};

enum class HiveState {
  Unloaded,    // never read
  Ready,       // the tree holds the file (or an empty hive when the file is missing)
  NotAHive,    // the file is something else; it is never written
  Unreadable,  // reading failed; the error is kept
};

class HiveFile {
 public:
  // `relativeTo` and "win32" make the header of a hive whose file is missing.
  HiveFile(std::filesystem::path hostPath, std::u16string_view relativeTo);

  const std::filesystem::path& HostPath() const { return hostPath_; }
  HiveState State() const { return state_; }
  // ERROR_SUCCESS when Ready, else why the hive cannot be used.
  std::uint32_t Status() const { return status_; }

  hive::Hive& Tree() { return *tree_; }
  const hive::Hive& Tree() const { return *tree_; }

  // Grows whenever keys of the tree may have gone away (the file was read
  // again, a key was deleted), so that pointers into it must be found again.
  std::uint64_t Generation() const { return generation_; }
  void NoteKeysRemoved() { ++generation_; }

  // Reads the file when it was never read or its identity changed since.
  // `reloaded` tells whether the tree was replaced; the replaced tree goes to
  // `previous` when given. Log lines (malformed lines, refused files) are
  // added to `log`. Answers Status().
  std::uint32_t Refresh(bool& reloaded, std::unique_ptr<hive::Hive>* previous,
                        std::vector<std::string>& log);

  // Writes the tree to the file atomically and remembers the new identity.
  // The caller holds the HiveWriteLock. When writing fails, the tree no
  // longer matches the file, so the next Refresh reads the file again.
  std::uint32_t Save();

 private:
  void Load(const FileIdentity& identity, std::vector<std::string>& log);

  std::filesystem::path hostPath_;
  std::u16string defaultRelativeTo_;
  std::unique_ptr<hive::Hive> tree_;
  HiveState state_ = HiveState::Unloaded;
  std::uint32_t status_ = 0;
  FileIdentity identity_;
  bool stale_ = false;  // read again at the next Refresh whatever the identity says
  std::uint64_t generation_ = 0;
};

}  // namespace qm::os
