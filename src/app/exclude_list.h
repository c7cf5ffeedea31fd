#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The detections the user never wants to see again: identity keys of hits
// (record Id, "|", details), in the order they were added. Look-up compares
// whole entries exactly. An emptied entry keeps its place until saved.
// A list guards itself with its own lock, so the windows and a scan run may
// use the program's list from any thread.
namespace qm::app {

class TExcludeList {
 public:
  TExcludeList() = default;
  TExcludeList(const TExcludeList&) = delete;
  TExcludeList& operator=(const TExcludeList&) = delete;

  bool Contains(std::u16string_view key) const;
  // A hit's 8-bit identity key (code page text, or the transport form for
  // paths beyond it) looked up as the entry it is stored as.
  bool ContainsIdentityKey(std::string_view identityKey) const;
  // Adds the key unless it is already listed.
  void Add(std::u16string_view key);
  // Empties the entry at index (the other indices stay valid).
  void ClearEntry(int index);
  int Count() const;
  std::u16string Get(int index) const;
  // Every entry, in order.
  std::vector<std::u16string> Entries() const;
  void Clear();
  // Drops the emptied entries (the indices close up).
  void DropEmptyEntries();

 private:
  void AddLocked(std::u16string_view key);

  mutable std::mutex mutex_;
  std::vector<std::u16string> entries_;
  // How many entries hold each text, so that a scan of many hits looks each
  // up at once.
  std::unordered_map<std::u16string, int> counts_;
};

// The program's one list (shown by the exclude-list window in the program).
TExcludeList& ExcludeList();
// Empties the program's list (tests, and before the settings are read
// again).
void ResetExcludeList();

// Reads section "Exclude List" of the settings ("Count", "Item1".."Itemn",
// converted from the code page) and appends the entries.
void LoadExcludeList(TExcludeList& list);
// Drops empty entries, erases the section and writes "Count" and the items.
void SaveExcludeList(TExcludeList& list);

}  // namespace qm::app
