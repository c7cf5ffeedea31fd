/*
 * Wraps a vector of 16-bit strings with index checks: Get answers an out-of-range index with a
 * shared empty string, while Put and Delete throw EWideStringListError.
 */
#include "platform/wide_string_list.h"

#include <algorithm>

namespace qm::platform {

void TWideStringList::Add(std::u16string text) {
  items_.push_back(std::move(text));
}

const std::u16string& TWideStringList::Get(int index) const {
  static const std::u16string kEmpty;
  if (index < 0 || index >= Count()) return kEmpty;
  return items_[static_cast<std::size_t>(index)];
}

void TWideStringList::Put(int index, std::u16string text) {
  // Count() itself is accepted, so Put(0, text) on an empty list appends.
  if (index < 0 || index > Count()) throw EWideStringListError();
  if (index == Count()) {
    items_.push_back(std::move(text));
  } else {
    items_[static_cast<std::size_t>(index)] = std::move(text);
  }
}

int TWideStringList::IndexOf(std::u16string_view text) const {
  const auto found = std::find(items_.begin(), items_.end(), text);
  return found == items_.end() ? -1 : static_cast<int>(found - items_.begin());
}

void TWideStringList::Delete(int index) {
  if (index < 0 || index >= Count()) throw EWideStringListError();
  items_.erase(items_.begin() + index);
}

void TWideStringList::AddAll(const TWideStringList& other) {
  // Index by position: other may be this list, whose storage grows meanwhile.
  const std::size_t count = other.items_.size();
  // Reserving first means push_back never reallocates, which keeps other.items_[i] valid when
  // other is this same list.
  items_.reserve(items_.size() + count);
  for (std::size_t i = 0; i < count; ++i) items_.push_back(other.items_[i]);
}

}  // namespace qm::platform
