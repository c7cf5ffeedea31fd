#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

// The flat records of the definitions database and the list that owns them.
// A database holds about a hundred thousand records for the whole run, so
// they are kept small: the texts live in blocks the list owns, and the
// threat's texts (name, category, description) are kept once per threat and
// shared by its records instead of copied into each.
namespace qm::core {

// The texts a record shares with the other records of its threat. A record
// of a definition extension or of the signature file has one of its own.
struct TDbThreat {
  std::int32_t ThreatId = 0;  // 0 for a record's own
  std::int32_t DefaultSelected = 0;
  std::string_view Category;
  std::string_view Name;
  std::string_view Description;
  // AuxText1 and AuxText2, which only definition extensions fill.
  const std::array<std::string_view, 2>* AuxTexts = nullptr;
};

// A record's texts, for adding one that the database file did not give
// (extensions, the signature file, tests).
struct TDbRecordFields {
  std::string_view Id;
  std::string_view Name;
  std::string_view AuxText1;
  std::string_view Kind;
  std::string_view Category;
  std::string_view Pattern;
  std::string_view AuxText2;
  std::string_view Description;
  std::int32_t DefaultSelected = 0;
};

// One record: one item of a threat, with the threat's texts. Made and owned
// by a TDbRecordList; its texts stay valid as long as the list.
class TDbRecord {
 public:
  // Position in file order; 0 for records of extensions and signatures.
  std::int32_t Index() const { return index_; }
  // Threat number, "-", item number ("1043-7").
  std::string_view Id() const { return {texts_, idLength_}; }
  std::string_view Name() const { return threat_->Name; }
  std::string_view AuxText1() const { return threat_->AuxTexts ? (*threat_->AuxTexts)[0] : ""; }
  std::string_view Kind() const { return {texts_ + idLength_, kindLength_}; }  // upper case
  std::string_view Category() const { return threat_->Category; }
  std::string_view Pattern() const { return {texts_ + idLength_ + kindLength_, patternLength_}; }
  std::string_view AuxText2() const { return threat_->AuxTexts ? (*threat_->AuxTexts)[1] : ""; }
  std::string_view Description() const { return threat_->Description; }
  std::int32_t DefaultSelected() const { return threat_->DefaultSelected; }
  const TDbThreat& Threat() const { return *threat_; }

  // For TDbRecordList: `texts` holds the Id, the Kind and the Pattern one
  // after the other.
  TDbRecord(std::int32_t index, const char* texts, std::uint32_t idLength, std::uint32_t kindLength,
            std::uint32_t patternLength, const TDbThreat* threat)
      : texts_(texts),
        threat_(threat),
        idLength_(idLength),
        kindLength_(kindLength),
        patternLength_(patternLength),
        index_(index) {}

 private:
  const char* texts_;
  const TDbThreat* threat_;
  std::uint32_t idLength_;
  std::uint32_t kindLength_;
  std::uint32_t patternLength_;
  std::int32_t index_;
};

// Records in an order (file order, or sorted by Id), and the storage of their
// texts. A record never moves: pointers to it stay valid as long as the list
// (or the list that adopted it) lives.
class TDbRecordList {
 public:
  TDbRecordList();
  ~TDbRecordList();
  TDbRecordList(TDbRecordList&&) noexcept;
  TDbRecordList& operator=(TDbRecordList&&) noexcept;
  TDbRecordList(const TDbRecordList&) = delete;
  TDbRecordList& operator=(const TDbRecordList&) = delete;

  std::size_t size() const { return order_.size(); }
  bool empty() const { return order_.empty(); }
  const TDbRecord* operator[](std::size_t i) const { return order_[i]; }
  auto begin() const { return order_.cbegin(); }
  auto end() const { return order_.cend(); }

  // Adds a record with texts of its own, copied into the list; its Index is 0.
  const TDbRecord& Add(const TDbRecordFields& fields);

  // The database file's records: a threat, then records that share it. The
  // Id is made of the threat's and the item's numbers, the Kind upper-cased.
  const TDbThreat& AddThreat(std::int32_t threatId, std::string_view category,
                             std::string_view name, std::string_view description,
                             std::int32_t defaultSelected);
  const TDbRecord& AddItem(std::int32_t index, const TDbThreat& threat, std::int32_t itemId,
                           std::string_view kind, std::string_view pattern);

  // Takes every record of `other` to the end of this list; they keep their
  // place in memory, so pointers to them stay valid.
  void Append(TDbRecordList&& other);

  // Room for `count` more records in the order.
  void Reserve(std::size_t count) { order_.reserve(order_.size() + count); }

 private:
  friend class TDB;  // sorts the order

  class TextBlocks;
  std::string_view Keep(std::string_view text);
  const TDbRecord& Emplace(std::int32_t index, std::string_view id, std::string_view kind,
                           std::string_view pattern, bool upperCaseKind, const TDbThreat& threat);

  std::unique_ptr<TextBlocks> texts_;
  std::deque<TDbThreat> threats_;
  std::deque<std::array<std::string_view, 2>> auxTexts_;
  std::deque<TDbRecord> records_;
  std::vector<TDbRecord*> order_;
  std::vector<std::unique_ptr<TDbRecordList>> adopted_;  // storage of appended lists
};

}  // namespace qm::core
