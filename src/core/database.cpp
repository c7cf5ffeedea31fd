#include "core/database.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <system_error>

#include "core/database_file.h"
#include "core/database_hooks.h"
#include "platform/base/ascii_case.h"
#include "platform/base/log_sink.h"

namespace qm::core {
namespace {

// The published state of the last construction.
struct PublishedState {
  std::mutex mutex;
  TDB* current = nullptr;
  std::string date;
  int recordCount = 0;
};

PublishedState& Published() {
  static PublishedState state;
  return state;
}

void Publish(TDB* database) {
  auto& state = Published();
  const std::lock_guard lock(state.mutex);
  state.current = database;
  state.date = database->Date();
  state.recordCount = database->Count();
}

}  // namespace

std::uint64_t RecordIdKey(std::string_view id) {
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    key = (key << 8) |
          (i < id.size() ? static_cast<unsigned char>(platform::AsciiUpCaseChar(id[i])) : 0);
  }
  return key;
}

int CompareRecordIds(std::string_view a, std::string_view b) {
  return platform::AsciiCompareText(a, b);
}

TDB::TDB(const std::filesystem::path& fileName) {
  LoadFromFile(fileName);
  AddExtensionRecords(records_);
  SortRecords();
  Publish(this);
  WriteLog("- Definition Database Date: " + date_ + " (" + std::to_string(DatabaseRecordCount()) +
           " entries)\r\n");
  const int countBeforeSignatures = Count();
  AddSignatureRecords(records_);
  if (Count() != countBeforeSignatures) SortRecords();
}

TDB::~TDB() {
  auto& state = Published();
  const std::lock_guard lock(state.mutex);
  if (state.current == this) state.current = nullptr;
}

bool TDB::LoadFromFile(const std::filesystem::path& fileName) {
  records_.clear();
  sortedKeys_.clear();
  lastLoadError_.clear();
  try {
    std::vector<std::uint8_t> file;
    if (!ReadDatabaseFile(fileName, file, lastLoadError_)) return false;
    std::vector<std::uint8_t> stream;
    if (!DecodeFile(file, stream)) {
      lastLoadError_ =
          "cannot decode " + fileName.string() + ": not an intact definitions database";
      return false;
    }
    return ReadDatabase(stream);
  } catch (const std::exception& error) {
    lastLoadError_ = error.what();
  } catch (...) {
    lastLoadError_ = "unknown error";
  }
  records_.clear();
  return false;
}

bool TDB::DecodeFile(std::span<const std::uint8_t> source, std::vector<std::uint8_t>& target) {
  try {
    std::vector<std::uint8_t> plaintext(source.begin(), source.end());
    ApplyBlockCipher(plaintext, DatabaseCipherKey());
    const auto storedLength = StoredLength(plaintext);
    if (!storedLength) return false;
    const std::span<const std::uint8_t> zlibStream(plaintext.data(), plaintext.size() - 4);
    // Deflate expands at most 1032-fold: a larger stored length cannot be
    // needed, so it need not be allocated either.
    const std::size_t reachable = zlibStream.size() * 1032 + 1024;
    const std::size_t limit = std::min<std::size_t>({*storedLength, reachable, kMaxDecodedSize});
    return InflateBounded(zlibStream, limit, target);
  } catch (...) {
    target.clear();
    return false;
  }
}

bool TDB::ReadDatabase(std::span<const std::uint8_t> stream) {
  threats_.Clear();
  TypedValueReader reader(stream);
  reader.Rewind();
  // Each item becomes its record as soon as it is read, instead of living in
  // its threat's list until the tree is complete: the result is the same,
  // without a second copy of every item. The records join the list only
  // after the whole tree was read, so a read error adds none.
  TDbRecordList flattened;
  const ItemSink flatten = [&](TSpywareItem& item) {
    auto record = std::make_unique<TDbRecord>();
    record->Index = static_cast<std::int32_t>(records_.size() + flattened.size());
    const TSpyware* owner = item.Owner;
    record->Id = owner ? std::to_string(owner->ThreatId) + "-" + std::to_string(item.ItemId)
                       : std::to_string(item.ItemId);
    if (owner) {
      record->Name = owner->Name;
      record->Category = owner->Category;
      record->Description = owner->Description;
      record->DefaultSelected = owner->DefaultSelected;
    }
    record->Kind = platform::AsciiUpCase(std::move(item.Kind));
    record->Pattern = std::move(item.Pattern);
    flattened.push_back(std::move(record));
  };
  threats_.LoadFromStream(reader, &flatten);
  version_ = threats_.Version;
  date_ = threats_.Date;
  records_.reserve(records_.size() + flattened.size());
  std::move(flattened.begin(), flattened.end(), std::back_inserter(records_));
  threats_.SortByThreatId();
  return true;
}

TDbRecord* TDB::Records(int index) const {
  return index >= 0 && index < Count() ? records_[static_cast<std::size_t>(index)].get() : nullptr;
}

TDbRecord* TDB::FindRecord(std::string_view id) const {
  const auto byId = [](const auto& record, std::string_view key) {
    return CompareRecordIds(record->Id, key) < 0;
  };
  auto first = records_.begin();
  auto last = records_.end();
  // Narrow the search to the records whose keys equal the wanted one; the
  // keys are compact, so this touches few records.
  if (sortedKeys_.size() == records_.size()) {
    const auto [low, high] =
        std::equal_range(sortedKeys_.begin(), sortedKeys_.end(), RecordIdKey(id));
    first = records_.begin() + (low - sortedKeys_.begin());
    last = records_.begin() + (high - sortedKeys_.begin());
  }
  const auto it = std::lower_bound(first, last, id, byId);
  return it != last && CompareRecordIds((*it)->Id, id) == 0 ? it->get() : nullptr;
}

void TDB::SortRecords() {
  // Sort compact (key, position) pairs, then move the records into place.
  std::vector<std::pair<std::uint64_t, std::size_t>> order(records_.size());
  for (std::size_t i = 0; i < records_.size(); ++i) order[i] = {RecordIdKey(records_[i]->Id), i};
  std::sort(order.begin(), order.end(), [this](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return CompareRecordIds(records_[a.second]->Id, records_[b.second]->Id) < 0;
  });
  TDbRecordList sorted;
  sorted.reserve(records_.size());
  sortedKeys_.resize(records_.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    sorted.push_back(std::move(records_[order[i].second]));
    sortedKeys_[i] = order[i].first;
  }
  records_ = std::move(sorted);
}

TDB* CurrentDatabase() {
  auto& state = Published();
  const std::lock_guard lock(state.mutex);
  return state.current;
}

std::string DatabaseDate() {
  auto& state = Published();
  const std::lock_guard lock(state.mutex);
  return state.date;
}

int DatabaseRecordCount() {
  auto& state = Published();
  const std::lock_guard lock(state.mutex);
  return state.recordCount;
}

void ResetPublishedDatabase() {
  auto& state = Published();
  const std::lock_guard lock(state.mutex);
  state.current = nullptr;
  state.date.clear();
  state.recordCount = 0;
}

}  // namespace qm::core
