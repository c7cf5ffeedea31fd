#include "app/exclude_list.h"

#include <algorithm>
#include <string>

#include "app/settings_store.h"
#include "platform/code_page.h"

namespace qm::app {
namespace {

constexpr std::string_view kSection = "Exclude List";
// Every item is a read of the whole settings file: a damaged "Count" must
// not keep the start-up busy for hours.
constexpr int kMaxEntries = 10000;

std::string ItemKey(int number) {
  return "Item" + std::to_string(number);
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
  const int count = std::min(ReadIniInteger(kSection, "Count", 0), kMaxEntries);
  for (int number = 1; number <= count; ++number) {
    list.Add(platform::AnsiToWide(ReadIniString(kSection, ItemKey(number), "")));
  }
}

void SaveExcludeList(TExcludeList& list) {
  TExcludeList kept;
  for (int i = 0; i < list.Count(); ++i) {
    if (!list.Get(i).empty()) kept.Add(list.Get(i));
  }
  list = std::move(kept);
  EraseIniSection(kSection);
  WriteIniInteger(kSection, "Count", list.Count());
  for (int i = 0; i < list.Count(); ++i) {
    WriteIniString(kSection, ItemKey(i + 1), platform::WideToAnsi(list.Get(i)));
  }
}

}  // namespace qm::app
