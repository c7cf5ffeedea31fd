#include "app/exclude_list.h"

#include <algorithm>
#include <map>
#include <string>

#include "platform/base/ascii_case.h"
#include "platform/base/code_page.h"
#include "platform/base/number_text.h"
#include "platform/settings_store.h"

namespace qm::app {
namespace {

constexpr std::string_view kSection = "Exclude List";

std::string ItemKey(int number) {
  return "Item" + std::to_string(number);
}

// The number of an "Item<n>" key as a reader of that one key would find it
// ("item7" too, "Item07" not); 0 for any other key.
int ItemNumber(std::string_view key) {
  constexpr std::string_view kPrefix = "item";
  if (key.size() <= kPrefix.size() ||
      !platform::AsciiSameText(key.substr(0, kPrefix.size()), kPrefix)) {
    return 0;
  }
  const std::string_view digits = key.substr(kPrefix.size());
  int number = 0;
  if (digits.front() < '1' || digits.front() > '9' || !platform::ParseWholeNumber(digits, number)) {
    return 0;
  }
  return number;
}

}  // namespace

bool TExcludeList::Contains(std::u16string_view key) const {
  const std::lock_guard lock(mutex_);
  return counts_.contains(std::u16string(key));
}

bool TExcludeList::ContainsIdentityKey(std::string_view identityKey) const {
  // Entries come from the settings' code page text, so the 8-bit key
  // widened the same way is the entry it would have been stored as.
  return Contains(platform::AnsiToWide(identityKey));
}

void TExcludeList::Add(std::u16string_view key) {
  const std::lock_guard lock(mutex_);
  AddLocked(key);
}

void TExcludeList::AddLocked(std::u16string_view key) {
  const auto [count, added] = counts_.try_emplace(std::u16string(key), 1);
  if (added) entries_.emplace_back(key);
}

void TExcludeList::ClearEntry(int index) {
  const std::lock_guard lock(mutex_);
  std::u16string& entry = entries_.at(static_cast<std::size_t>(index));
  if (entry.empty()) return;
  counts_.erase(entry);
  entry.clear();
  ++counts_[entry];
}

int TExcludeList::Count() const {
  const std::lock_guard lock(mutex_);
  return static_cast<int>(entries_.size());
}

std::u16string TExcludeList::Get(int index) const {
  const std::lock_guard lock(mutex_);
  return entries_.at(static_cast<std::size_t>(index));
}

std::vector<std::u16string> TExcludeList::Entries() const {
  const std::lock_guard lock(mutex_);
  return entries_;
}

void TExcludeList::Clear() {
  const std::lock_guard lock(mutex_);
  entries_.clear();
  counts_.clear();
}

void TExcludeList::DropEmptyEntries() {
  const std::lock_guard lock(mutex_);
  std::erase_if(entries_, [](const std::u16string& entry) { return entry.empty(); });
  counts_.erase(std::u16string());
}

TExcludeList& ExcludeList() {
  static TExcludeList list;
  return list;
}

void ResetExcludeList() {
  ExcludeList().Clear();
}

void LoadExcludeList(TExcludeList& list) {
  // "Item1" to "Item<Count>" in number order, taken from one reading of the
  // section: a list of thousands of entries, or a damaged "Count", must not
  // read the settings file once per number.
  const int count = platform::ReadIniInteger(kSection, "Count", 0);
  std::map<int, std::string> items;
  for (const os::ProfileEntry& entry : platform::ReadIniSection(kSection)) {
    const int number = ItemNumber(entry.Key);
    if (number >= 1 && number <= count) items.try_emplace(number, entry.Value);  // first wins
  }
  for (const auto& [number, value] : items) {
    if (!value.empty()) list.Add(platform::AnsiToWide(value));
  }
}

void SaveExcludeList(TExcludeList& list) {
  list.DropEmptyEntries();
  const std::vector<std::u16string> entries = list.Entries();
  platform::EraseIniSection(kSection);
  platform::WriteIniInteger(kSection, "Count", static_cast<int>(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    platform::WriteIniString(kSection, ItemKey(static_cast<int>(i) + 1),
                             platform::WideToAnsi(entries[i]));
  }
}

}  // namespace qm::app
