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
  return std::find(entries_.begin(), entries_.end(), key) != entries_.end();
}

bool TExcludeList::ContainsIdentityKey(std::string_view identityKey) const {
  // Entries come from the settings' code page text, so the 8-bit key
  // widened the same way is the entry it would have been stored as.
  return Contains(platform::AnsiToWide(identityKey));
}

void TExcludeList::Add(std::u16string_view key) {
  if (!Contains(key)) entries_.emplace_back(key);
}

void TExcludeList::ClearEntry(int index) {
  entries_.at(static_cast<std::size_t>(index)).clear();
}

TExcludeList& ExcludeList() {
  static TExcludeList list;
  return list;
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
  TExcludeList kept;
  for (int i = 0; i < list.Count(); ++i) {
    if (!list.Get(i).empty()) kept.Add(list.Get(i));
  }
  list = std::move(kept);
  platform::EraseIniSection(kSection);
  platform::WriteIniInteger(kSection, "Count", list.Count());
  for (int i = 0; i < list.Count(); ++i) {
    platform::WriteIniString(kSection, ItemKey(i + 1), platform::WideToAnsi(list.Get(i)));
  }
}

}  // namespace qm::app
