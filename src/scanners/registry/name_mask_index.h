#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Which of many masks match a name, a value name or a value's data. The
// registry search asks this for every subkey of a large key (thousands of
// CLSIDs) and every value it reads; trying each mask on each text would cost
// masks × texts matcher calls. The index answers plain masks with one hash
// lookup, and tries a wildcard mask only on texts that begin (or end) with
// the literal text the mask begins (or ends) with. The answer is exactly
// what trying every mask gives.
namespace qm::scanners {

enum class TMaskKind : std::uint8_t {
  Wildcard,  // platform::WildcardMatch: "*", "?" and the "\" escape
  Simple,    // platform::SimpleMatch: "*" and "\\" for any one character
  Folded,    // the whole text, letters a-z without regard to case
};

struct TNameMask {
  TMaskKind Kind = TMaskKind::Folded;
  std::string Text;
};

// Whether the mask matches the text, by its kind's matcher.
bool MaskMatches(const TNameMask& mask, std::string_view text);

class TNameMaskIndex {
 public:
  TNameMaskIndex() = default;
  explicit TNameMaskIndex(const std::vector<TNameMask>& masks);

  // Appends the positions (in the constructor's list) of every mask that
  // matches `text`, in ascending order. `folded` is scratch space.
  void Find(std::string_view text, std::vector<std::uint32_t>& matches, std::string& folded) const;
  bool Empty() const { return masks_.empty(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  using TextMap = std::unordered_map<std::string, std::vector<std::uint32_t>, Hash, std::equal_to<>>;
  // Distinct masks by the folded literal text of a given length at one end.
  struct Anchored {
    std::size_t Length;
    TextMap Masks;
  };

  void AddCandidates(const std::vector<std::uint32_t>& distinct, std::string_view text,
                     std::vector<std::uint32_t>& found) const;

  std::vector<TNameMask> masks_;                      // distinct masks
  std::vector<std::vector<std::uint32_t>> positions_;  // per distinct mask
  TextMap exact_;               // masks that match one folded text only
  std::vector<Anchored> heads_;  // by the text every match begins with
  std::vector<Anchored> tails_;  // by the text every match ends with
  std::vector<std::uint32_t> others_;  // tried on every text
};

}  // namespace qm::scanners
