#pragma once

#include <string>
#include <string_view>
#include <vector>

// The detections the user never wants to see again: identity keys of hits
// (record Id, "|", details), in the order they were added. Look-up compares
// whole entries exactly. An emptied entry keeps its place until saved.
namespace qm::app {

class TExcludeList {
 public:
  bool Contains(std::u16string_view key) const;
  // A hit's 8-bit identity key (code page text, or the transport form for
  // paths beyond it) looked up as the entry it is stored as.
  bool ContainsIdentityKey(std::string_view identityKey) const;
  // Adds the key unless it is already listed.
  void Add(std::u16string_view key);
  // Empties the entry at index (the other indices stay valid).
  void ClearEntry(int index);
  int Count() const { return static_cast<int>(entries_.size()); }
  const std::u16string& Get(int index) const { return entries_.at(static_cast<std::size_t>(index)); }
  void Clear() { entries_.clear(); }

 private:
  std::vector<std::u16string> entries_;
};

// The program's one list (owned by the exclude-list window in the program).
TExcludeList& ExcludeList();

// Reads section "Exclude List" of the settings ("Count", "Item1".."Itemn",
// converted from the code page) and appends the entries.
void LoadExcludeList(TExcludeList& list);
// Drops empty entries, erases the section and writes "Count" and the items.
void SaveExcludeList(TExcludeList& list);

}  // namespace qm::app
