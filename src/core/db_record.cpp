/*
 * Builds record lists whose records, threats and texts never move: texts are copied into
 * append-only blocks, threats and records live in deques, and the order is a vector of pointers
 * into them. AddThreat then AddItem serve the database file, with items sharing their threat's
 * texts; Add gives a record a threat of its own; Append adopts another list's storage whole, so
 * its records keep their addresses.
 */
#include "core/db_record.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "platform/base/ascii_case.h"

namespace qm::core {

// Texts kept one after the other in large blocks that never move, so a text
// costs its bytes and nothing more.
class TDbRecordList::TextBlocks {
 public:
  // Room for `size` bytes that stays where it is.
  char* Take(std::size_t size) {
    // Above a quarter block (16384 bytes), say 20000 bytes, the text gets an exact-size block
    // placed before the last one, so the last block and left_ still describe the block being
    // filled; into an empty list it goes in alone with left_ still 0, so the next short text opens
    // a new block.
    if (size > kBlockSize / 4) {
      // A long text gets a block of its own, ahead of the block being filled.
      auto block = std::make_unique_for_overwrite<char[]>(size);
      char* at = block.get();
      blocks_.insert(blocks_.end() - (blocks_.empty() ? 0 : 1), std::move(block));
      return at;
    }
    if (blocks_.empty() || left_ < size) {
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockSize));
      left_ = kBlockSize;
    }
    // The used part of the last block is the block size minus left_.
    char* at = blocks_.back().get() + (kBlockSize - left_);
    left_ -= size;
    return at;
  }

 private:
  static constexpr std::size_t kBlockSize = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t left_ = 0;  // free bytes at the end of the last block
};

namespace {

std::uint32_t Length(std::size_t size) {
  // A text comes from a stream of at most a few hundred megabytes.
  if (size > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("text too long");
  return static_cast<std::uint32_t>(size);
}

}  // namespace

TDbRecordList::TDbRecordList() : texts_(std::make_unique<TextBlocks>()) {}
TDbRecordList::~TDbRecordList() = default;
TDbRecordList::TDbRecordList(TDbRecordList&&) noexcept = default;
TDbRecordList& TDbRecordList::operator=(TDbRecordList&&) noexcept = default;

std::string_view TDbRecordList::Keep(std::string_view text) {
  if (text.empty()) return {};
  char* at = texts_->Take(text.size());
  std::memcpy(at, text.data(), text.size());
  return {at, text.size()};
}

const TDbRecord& TDbRecordList::Emplace(std::int32_t index, std::string_view id,
                                        std::string_view kind, std::string_view pattern,
                                        bool upperCaseKind, const TDbThreat& threat) {
  // Id, Kind and Pattern go into one run of bytes, which TDbRecord reads back through its three
  // lengths.
  const std::size_t total = id.size() + kind.size() + pattern.size();
  char* texts = texts_->Take(total);
  char* at = texts;
  // An empty view may carry a null data pointer, so each copy is skipped when its text is empty.
  if (!id.empty()) std::memcpy(at, id.data(), id.size());
  at += id.size();
  for (const char c : kind) *at++ = upperCaseKind ? platform::AsciiUpCaseChar(c) : c;
  if (!pattern.empty()) std::memcpy(at, pattern.data(), pattern.size());
  TDbRecord& record = records_.emplace_back(index, texts, Length(id.size()), Length(kind.size()),
                                            Length(pattern.size()), &threat);
  order_.push_back(&record);
  return record;
}

const TDbRecord& TDbRecordList::Add(const TDbRecordFields& fields) {
  TDbThreat& threat = threats_.emplace_back();
  threat.Category = Keep(fields.Category);
  threat.Name = Keep(fields.Name);
  threat.Description = Keep(fields.Description);
  threat.DefaultSelected = fields.DefaultSelected;
  // Aux texts cost an entry only when either is set; otherwise AuxTexts stays null and the record
  // reports both as empty.
  if (!fields.AuxText1.empty() || !fields.AuxText2.empty()) {
    threat.AuxTexts = &auxTexts_.emplace_back(
        std::array<std::string_view, 2>{Keep(fields.AuxText1), Keep(fields.AuxText2)});
  }
  return Emplace(0, fields.Id, fields.Kind, fields.Pattern, false, threat);
}

const TDbThreat& TDbRecordList::AddThreat(std::int32_t threatId, std::string_view category,
                                          std::string_view name, std::string_view description,
                                          std::int32_t defaultSelected) {
  TDbThreat& threat = threats_.emplace_back();
  threat.ThreatId = threatId;
  threat.Category = Keep(category);
  threat.Name = Keep(name);
  threat.Description = Keep(description);
  threat.DefaultSelected = defaultSelected;
  return threat;
}

const TDbRecord& TDbRecordList::AddItem(std::int32_t index, const TDbThreat& threat,
                                        std::int32_t itemId, std::string_view kind,
                                        std::string_view pattern) {
  // "-2147483648-2147483648" at the most.
  char id[24];
  // Threat 1043 and item 7 give "1043-7"; the longest Id, two minimum int32 values, needs 22 of
  // the 24 bytes.
  char* end = std::to_chars(id, id + sizeof id, threat.ThreatId).ptr;
  *end++ = '-';
  end = std::to_chars(end, id + sizeof id, itemId).ptr;
  return Emplace(index, std::string_view(id, static_cast<std::size_t>(end - id)), kind, pattern,
                 true, threat);
}

void TDbRecordList::Append(TDbRecordList&& other) {
  // An empty list is left as it is; its storage is not adopted.
  if (other.order_.empty()) return;
  order_.insert(order_.end(), other.order_.begin(), other.order_.end());
  // Moving the list onto the heap moves its deques and blocks without moving their elements, so
  // the records' addresses stay.
  auto kept = std::make_unique<TDbRecordList>(std::move(other));
  kept->order_ = {};  // its records are listed here now
  adopted_.push_back(std::move(kept));
}

}  // namespace qm::core
