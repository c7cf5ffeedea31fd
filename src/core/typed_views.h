#pragma once

#include <cstddef>
#include <iterator>
#include <type_traits>
#include <utility>

// Small forward views over a container, written out by hand instead of with
// std::views so that every compiler the project builds with (the fuzz build's
// clang among them) accepts them.
namespace qm::core {

// The elements of `Range` that Accept says yes to, each given as Convert
// makes it, in the container's order.
template <typename Range, typename Accept, typename Convert>
class TFilteredView {
  using BaseIterator = decltype(std::begin(std::declval<const Range&>()));

 public:
  TFilteredView(const Range& range, Accept accept, Convert convert)
      : range_(&range), accept_(accept), convert_(convert) {}

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using difference_type = std::ptrdiff_t;
    using reference = decltype(std::declval<Convert>()(*std::declval<BaseIterator>()));
    using value_type = std::remove_cvref_t<reference>;

    iterator() = default;
    iterator(const TFilteredView* view, BaseIterator at) : view_(view), at_(at) { SkipRefused(); }

    reference operator*() const { return view_->convert_(*at_); }
    iterator& operator++() {
      ++at_;
      SkipRefused();
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const iterator& other) const { return at_ == other.at_; }

   private:
    void SkipRefused() {
      const auto end = std::end(*view_->range_);
      while (at_ != end && !view_->accept_(*at_)) ++at_;
    }

    const TFilteredView* view_ = nullptr;
    BaseIterator at_{};
  };

  iterator begin() const { return iterator(this, std::begin(*range_)); }
  iterator end() const { return iterator(this, std::end(*range_)); }
  bool empty() const { return begin() == end(); }

 private:
  const Range* range_;
  Accept accept_;
  Convert convert_;
};

template <typename Range, typename Accept, typename Convert>
TFilteredView<Range, Accept, Convert> FilteredView(const Range& range, Accept accept,
                                                   Convert convert) {
  return TFilteredView<Range, Accept, Convert>(range, accept, convert);
}

}  // namespace qm::core
