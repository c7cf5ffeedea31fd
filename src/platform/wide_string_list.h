#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qm::platform {

// Raised by TWideStringList for an index outside the list.
class EWideStringListError : public std::runtime_error {
 public:
  EWideStringListError() : std::runtime_error("WideString Index outof bounds") {}
};

// An ordered list of 16-bit strings, owned by the list.
class TWideStringList {
 public:
  using const_iterator = std::vector<std::u16string>::const_iterator;

  void Add(std::u16string text);
  // The string at index, or an empty one when the index is outside the list.
  const std::u16string& Get(int index) const;
  // Replaces the string at index; index == Count() appends. Throws
  // EWideStringListError for any other index.
  void Put(int index, std::u16string text);
  // The first index holding exactly this text (case counts), or -1.
  int IndexOf(std::u16string_view text) const;
  int Count() const { return static_cast<int>(items_.size()); }
  // Throws EWideStringListError when the index is outside the list.
  void Delete(int index);
  void Clear() { items_.clear(); }
  void AddAll(const TWideStringList& other);

  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }

 private:
  std::vector<std::u16string> items_;
};

}  // namespace qm::platform
