/*
 * Implements the ordered walk. Each folder is a Node whose Order (the root's index, then the
 * positions of the subfolders taken) ranks it in depth-first order. Reader threads take the
 * lowest-ranked unlisted node from a priority queue, list it and queue its subfolders. The walker
 * pops nodes from its own stack and either lists a node itself or waits until a reader has listed
 * it. Node states, the queue, the stack and held_ are shared under one mutex and one condition
 * variable. A listing failure is stored on the node and rethrown by Next.
 */
#include "scanners/files/ordered_folder_walk.h"

#include <algorithm>
#include <array>
#include <exception>
#include <string_view>
#include <utility>

#include "platform/base/wide_paths.h"
#include "platform/os/files.h"
#include "platform/os/folder_listing.h"
#include "platform/os/volumes.h"
#include "platform/os/win32_errors.h"

namespace qm::scanners {
namespace {

// Compared, with WideCompareText, against the text after "X:\".
constexpr std::array<std::u16string_view, 3> kSkippedFolders{u"RECYCLER", u"RECYCLED",
                                                             u"System Volume Information"};

// Removes every trailing backslash, so "C:\" becomes "C:".
std::u16string WithoutTrailingBackslashes(std::u16string_view path) {
  while (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  return std::u16string(path);
}

// A drive root is listed as "C:\"; "C:" alone would name the drive's
// current folder on Windows.
std::u16string ListingPath(const std::u16string& path) {
  if (path.size() == 2 && path[1] == u':') return path + u'\\';
  return path;
}

}  // namespace

bool IsSkippedSystemFolder(std::u16string_view path) {
  // Example: "C:\RECYCLER" leaves rest "RECYCLER" and is skipped; "C:\RECYCLER\x" leaves
  // "RECYCLER\x" and is not, so only folders directly below a root match.
  if (path.size() <= 3 || path[1] != u':') return false;
  const std::u16string_view rest = path.substr(3);
  return std::any_of(kSkippedFolders.begin(), kSkippedFolders.end(), [rest](auto name) {
    return platform::WideCompareText(rest, name) == 0;
  });
}

struct TOrderedFolderWalk::Node {
  enum class State { Unlisted, Listing, Listed };

  std::u16string Activity;
  std::u16string Path;
  // Path spelt as on disk: a root the user typed in another case would make
  // every listing below it look each name up again.
  std::u16string ListPath;
  // Compared lexicographically: {0,2} comes before {0,2,0}, which comes before {0,3}, which comes
  // before {1}.
  std::vector<std::uint32_t> Order;  // the position in the depth-first walk
  // Index into scopes_, the same for every node under one root.
  std::size_t ScopeIndex = 0;
  bool Skipped = false;
  State Now = State::Unlisted;
  std::vector<TWalkEntry> Entries;
  std::vector<std::shared_ptr<Node>> Children;  // the subfolders to walk, in listing order
  std::exception_ptr Error;
};

bool TOrderedFolderWalk::EarlierFirst::operator()(const std::shared_ptr<Node>& a,
                                                  const std::shared_ptr<Node>& b) const {
  // priority_queue keeps its largest element on top, so the reversed test puts the smallest Order,
  // the folder the walker needs first, on top.
  return a->Order > b->Order;
}

int TOrderedFolderWalk::DefaultReaders() {
  // hardware_concurrency may report 0; max makes that 1.
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

TOrderedFolderWalk::TOrderedFolderWalk(const std::vector<std::u16string>& roots,
                                       TExaminerFactory examiners,
                                       std::shared_ptr<core::TWorkToken> token, int readers,
                                       std::size_t heldEntries)
    : examiners_(std::move(examiners)), token_(std::move(token)), heldLimit_(heldEntries) {
  // Roots are taken from last to first, so stack_ ends with root 0 on top. scopes_ is filled in
  // the same reverse order and reversed after the loop, so scopes_[i] belongs to roots[i].
  for (std::size_t i = roots.size(); i-- > 0;) {
    auto node = std::make_shared<Node>();
    node->Activity = roots[i];
    node->Path = WithoutTrailingBackslashes(roots[i]);
    node->ListPath = WithoutTrailingBackslashes(os::SpeltAsOnDisk(node->Path));
    node->Order = {static_cast<std::uint32_t>(i)};
    node->Skipped = IsSkippedSystemFolder(node->Path);
    Scope scope;
    if (os::IsDriveOutsideMachine(node->Path)) {
      scope.Confined = true;
      const auto volume = os::GetFolderVolume(ListingPath(node->ListPath));
      // A view of the system is never entered, and a root that cannot be
      // examined is not listed.
      if (!volume || os::IsSystemViewFolder(ListingPath(node->ListPath))) node->Skipped = true;
      scope.Volume = volume.value_or(0);
    }
    node->ScopeIndex = i;
    scopes_.push_back(scope);
    if (node->Skipped) {
      // A skipped root is marked Listed and never queued, so neither a reader nor the walker lists
      // it.
      node->Now = Node::State::Listed;
    } else {
      unlisted_.push(node);
    }
    stack_.push_back(std::move(node));
  }
  std::reverse(scopes_.begin(), scopes_.end());
  // Readers start last, once every member is set; they use this, so the destructor joins them.
  for (int i = 0; i < readers; ++i) readers_.emplace_back([this] { ReaderLoop(); });
}

TOrderedFolderWalk::~TOrderedFolderWalk() {
  StopReaders();
}

void TOrderedFolderWalk::StopReaders() {
  {
    std::lock_guard guard(lock_);
    // Set under the lock, so that a reader checking its wait predicate cannot miss it.
    ended_ = true;
  }
  changed_.notify_all();
  for (std::thread& reader : readers_) reader.join();
  readers_.clear();
}

void TOrderedFolderWalk::ListNode(Node& node, TEntryExaminer& examiner) {
  try {
    std::vector<os::FolderEntry> listed;
    // A folder that cannot be listed leaves no entries and no subfolders, and no error.
    if (os::ListFolder(ListingPath(node.ListPath), os::FindExInfoKindsOnly, listed) !=
        os::ERROR_SUCCESS) {
      return;
    }
    const Scope& scope = scopes_[node.ScopeIndex];
    node.Entries.resize(listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
      TWalkEntry& entry = node.Entries[i];
      entry.Name = std::move(listed[i].Name);
      entry.IsFolder = (listed[i].Attributes & os::FILE_ATTRIBUTE_DIRECTORY) != 0;
      examiner.Examine(node.ListPath, entry);
      // A link to a folder is an entry like any other but never walked into.
      if (!entry.IsFolder || (listed[i].Attributes & os::FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        continue;
      }
      auto child = std::make_shared<Node>();
      child->Path = node.Path + u'\\' + entry.Name;
      child->ListPath = node.ListPath + u'\\' + entry.Name;
      // On a confined root, a subfolder on another volume or in a system view stays an entry but
      // is not walked.
      if (scope.Confined && (os::GetFolderVolume(child->ListPath) != scope.Volume ||
                             os::IsSystemViewFolder(child->ListPath))) {
        continue;
      }
      child->Activity = child->Path;
      child->Order = node.Order;
      // Only kept subfolders are counted: the third kept subfolder of {0,1} gets {0,1,2}.
      child->Order.push_back(static_cast<std::uint32_t>(node.Children.size()));
      child->ScopeIndex = node.ScopeIndex;
      child->Skipped = IsSkippedSystemFolder(child->Path);
      node.Children.push_back(std::move(child));
    }
  } catch (...) {
    // Entries and subfolders already made are dropped, so the walker gets only the error.
    node.Error = std::current_exception();
    node.Entries.clear();
    node.Children.clear();
  }
}

void TOrderedFolderWalk::Listed(const std::shared_ptr<Node>& node) {
  node->Now = Node::State::Listed;
  // The count stays in held_ until Next hands the folder out.
  held_ += node->Entries.size();
  for (const std::shared_ptr<Node>& child : node->Children) {
    // A skipped subfolder stays in Children, so the walker still receives it, with no entries.
    if (child->Skipped) {
      child->Now = Node::State::Listed;
    } else {
      unlisted_.push(child);
    }
  }
  changed_.notify_all();
}

void TOrderedFolderWalk::ReaderLoop() {
  std::unique_ptr<TEntryExaminer> examiner;
  for (;;) {
    if (token_->Terminated()) return;  // holds here while the operation is paused
    std::shared_ptr<Node> node;
    {
      std::unique_lock guard(lock_);
      // A reader wakes to end, to pause, or to take work while held_ is below heldLimit_. One
      // large folder can still push held_ past the limit.
      changed_.wait(guard, [this] {
        return ended_ || token_->Paused() || (!unlisted_.empty() && held_ < heldLimit_);
      });
      if (ended_) return;
      // While paused, the reader goes back to the token check above.
      if (token_->Paused()) continue;
      node = unlisted_.top();
      unlisted_.pop();
      // Next claims nodes from its stack without removing them from unlisted_, so a node found
      // here may already be taken and is skipped.
      if (node->Now != Node::State::Unlisted) continue;
      node->Now = Node::State::Listing;
    }
    try {
      // Each reader makes its examiner on its first folder; a failure of the factory is stored
      // like a listing failure.
      if (!examiner) examiner = examiners_();
      ListNode(*node, *examiner);
    } catch (...) {
      node->Error = std::current_exception();
    }
    std::lock_guard guard(lock_);
    Listed(node);
  }
}

std::optional<TWalkFolder> TOrderedFolderWalk::Next() {
  std::unique_lock guard(lock_);
  if (token_->StopRequested() || stack_.empty()) {
    ended_ = true;
    changed_.notify_all();
    return std::nullopt;
  }
  std::shared_ptr<Node> node = std::move(stack_.back());
  stack_.pop_back();
  // No reader has taken the node, so the walker lists it without the lock. Its queue entry is
  // later skipped by the readers.
  if (node->Now == Node::State::Unlisted) {
    node->Now = Node::State::Listing;
    guard.unlock();
    try {
      if (!walkerExaminer_) walkerExaminer_ = examiners_();
      ListNode(*node, *walkerExaminer_);
    } catch (...) {
      node->Error = std::current_exception();
    }
    guard.lock();
    Listed(node);
  } else {
    // The node is being listed, or already is, by a reader; the walker waits until it is Listed.
    changed_.wait(guard, [&node] { return node->Now == Node::State::Listed; });
  }
  // Freeing these entries may let a waiting reader take more, hence the notify below.
  held_ -= node->Entries.size();
  // Pushed in reverse, so the first subfolder ends on top and subfolders come out in listing
  // order.
  for (auto child = node->Children.rbegin(); child != node->Children.rend(); ++child) {
    stack_.push_back(std::move(*child));
  }
  node->Children.clear();
  changed_.notify_all();
  guard.unlock();
  // Rethrown only after the subfolders are pushed and the lock is released, so a later Next goes
  // on with the walk.
  if (node->Error) std::rethrow_exception(node->Error);
  return TWalkFolder{std::move(node->Activity), std::move(node->Path), node->Skipped,
                     std::move(node->Entries)};
}

}  // namespace qm::scanners
