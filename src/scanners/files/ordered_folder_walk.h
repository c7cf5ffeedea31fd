#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "core/data_hit.h"
#include "core/work_token.h"

// A walk over folder trees that reads folders on a pool of reader threads
// ahead of the walker, yet hands the folders to the walker in depth-first
// order: a folder's entries, in listing order, before any of its
// subfolders, and the subfolders in listing order. Whatever the number of
// readers and however they are scheduled, the walker sees the same folders
// with the same entries in the same order.
//
// Each folder is listed once; the thread that lists it also examines its
// entries (the name test, a content check), so that work is spread over the
// readers too. Readers take the unlisted folder the walker will need
// first, and stop taking more while the folders listed ahead hold more
// entries than the bound: the walk's memory stays bounded however large
// the tree. The walker lists a folder itself when no reader has taken it.
//
// The walk never follows a link to a folder, skips the recycle bins and
// restore folders directly below a drive root, and on a root whose drive
// lies outside the machine stays on that root's file system and keeps out
// of the system's views. The walk is not recursive: a tree of any depth
// takes no stack.
namespace qm::scanners {

// One entry of a listed folder.
struct TWalkEntry {
  std::u16string Name;
  bool IsFolder = false;
  // Left to the examiner.
  int Pattern = -1;
  bool SelfRegistering = false;
  std::vector<std::unique_ptr<core::TDataHit>> Found;
};

// One folder, as the walker gets it.
struct TWalkFolder {
  std::u16string Activity;  // the folder as reached: a root as given, else Path
  std::u16string Path;      // without trailing backslashes
  bool Skipped = false;     // a recycle bin or restore folder below a drive root
  std::vector<TWalkEntry> Entries;  // none when the folder could not be listed
};

// Examines the entries of a folder on the thread that listed it. Each
// thread of the walk has its own.
class TEntryExaminer {
 public:
  virtual ~TEntryExaminer() = default;
  // `folder` is the folder's path spelt as on disk (TWalkFolder's Path may
  // spell a root in another case).
  virtual void Examine(const std::u16string& folder, TWalkEntry& entry) = 0;
};
using TExaminerFactory = std::function<std::unique_ptr<TEntryExaminer>()>;

// "C:\RECYCLER", "C:\RECYCLED", "C:\System Volume Information" (case
// ignored; only directly below a drive root).
bool IsSkippedSystemFolder(std::u16string_view path);

class TOrderedFolderWalk {
 public:
  // Entries listed ahead of the walker, at most, before readers wait.
  static constexpr std::size_t kDefaultHeldEntries = std::size_t{1} << 18;

  // Starts `readers` reader threads (0: the walker lists every folder
  // itself) over the roots, walked in the given order. The token's stop
  // and pause reach the readers too.
  TOrderedFolderWalk(const std::vector<std::u16string>& roots, TExaminerFactory examiners,
                     std::shared_ptr<core::TWorkToken> token, int readers,
                     std::size_t heldEntries = kDefaultHeldEntries);
  // Stops the readers and waits for them.
  ~TOrderedFolderWalk();
  TOrderedFolderWalk(const TOrderedFolderWalk&) = delete;
  TOrderedFolderWalk& operator=(const TOrderedFolderWalk&) = delete;

  // The next folder in depth-first order; nothing at the end of the walk
  // or once a stop was asked. Called by one thread, the walker. A failure
  // of the thread that listed the folder is thrown here.
  std::optional<TWalkFolder> Next();

  // The number of reader threads for this machine: one per core.
  static int DefaultReaders();

 private:
  struct Node;
  // On one root: the file system a walk must stay on, when it must.
  struct Scope {
    bool Confined = false;
    std::uint64_t Volume = 0;
  };
  struct EarlierFirst {
    bool operator()(const std::shared_ptr<Node>& a, const std::shared_ptr<Node>& b) const;
  };

  void ReaderLoop();
  // Lists and examines a node taken by this thread (no lock held).
  void ListNode(Node& node, TEntryExaminer& examiner);
  // Under the lock: the node is listed; its subfolders may be read ahead.
  void Listed(const std::shared_ptr<Node>& node);
  void StopReaders();

  TExaminerFactory examiners_;
  std::shared_ptr<core::TWorkToken> token_;
  std::size_t heldLimit_;
  std::vector<Scope> scopes_;
  std::unique_ptr<TEntryExaminer> walkerExaminer_;

  std::mutex lock_;
  std::condition_variable changed_;
  // Folders not yet listed, the one the walker needs first on top.
  std::priority_queue<std::shared_ptr<Node>, std::vector<std::shared_ptr<Node>>, EarlierFirst>
      unlisted_;
  std::vector<std::shared_ptr<Node>> stack_;  // the walker's, next on top
  std::size_t held_ = 0;  // entries of folders listed and not yet handed out
  bool ended_ = false;
  std::vector<std::thread> readers_;
};

}  // namespace qm::scanners
