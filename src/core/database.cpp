/*
 * Loads the definitions database from its file, decodes it into records and threats, and keeps the
 * records sorted for lookup by Id. Records are sorted by a compact 64-bit key built from the first
 * eight characters of the Id, with a full Id comparison breaking ties. A parallel key array lets
 * FindRecord narrow its search before comparing Ids. The constructor publishes the new database
 * under a mutex, so other threads can read its pointer, date and count without holding the
 * database. The published values are a snapshot taken before the signature records join.
 */
#include "core/database.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <system_error>

#include "core/database_file.h"
#include "core/database_hooks.h"
#include "core/threat_tree.h"
#include "core/typed_value_reader.h"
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

// A function-local static, so it is built on first use rather than at static-initialization time.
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

// Packs the upper-cased first eight characters, highest byte first, padding short Ids with zero
// bytes. For example, "ab" gives 0x4142000000000000. Ids that share their first eight characters,
// ignoring case, get equal keys.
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
  // Extension records are added and sorted before publishing, so the published count includes
  // them.
  AddExtensionRecords(records_);
  SortRecords();
  Publish(this);
  // DatabaseRecordCount reads the value Publish just stored, so the logged count leaves out the
  // signature records added below.
  WriteLog("- Definition Database Date: " + date_ + " (" + std::to_string(DatabaseRecordCount()) +
           " entries)\r\n");
  const int countBeforeSignatures = Count();
  AddSignatureRecords(records_);
  // Sorting is repeated only if signature records were actually added.
  if (Count() != countBeforeSignatures) SortRecords();
}

TDB::~TDB() {
  auto& state = Published();
  const std::lock_guard lock(state.mutex);
  // The published pointer is cleared only if it still names this database, so destroying an older
  // database leaves a newer one published.
  if (state.current == this) state.current = nullptr;
}

bool TDB::LoadFromFile(const std::filesystem::path& fileName) {
  // Everything is cleared first, so a failed load leaves an empty database with lastLoadError_
  // holding the reason.
  records_ = TDbRecordList();
  sortedKeys_.clear();
  threats_.clear();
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
  // After an exception, records and threats read so far are dropped again. The error text comes
  // from the exception, or is "unknown error" when the exception is not a std::exception.
  records_ = TDbRecordList();
  threats_.clear();
  return false;
}

bool TDB::DecodeFile(std::span<const std::uint8_t> source, std::vector<std::uint8_t>& target) {
  try {
    std::vector<std::uint8_t> plaintext(source.begin(), source.end());
    ApplyBlockCipher(plaintext, DatabaseCipherKey());
    const auto storedLength = StoredLength(plaintext);
    if (!storedLength) return false;
    // The trailing four bytes are left out of the stream handed to zlib.
    const std::span<const std::uint8_t> zlibStream(plaintext.data(), plaintext.size() - 4);
    // Deflate expands at most 1032-fold: a larger stored length cannot be
    // needed, so it need not be allocated either.
    const std::size_t reachable = zlibStream.size() * 1032 + 1024;
    // The output limit is the smallest of the stored length, the most the stream could expand to,
    // and kMaxDecodedSize, so a large stored length cannot force a large buffer.
    const std::size_t limit = std::min<std::size_t>({*storedLength, reachable, kMaxDecodedSize});
    return InflateBounded(zlibStream, limit, target);
  } catch (...) {
    target.clear();
    return false;
  }
}

bool TDB::ReadDatabase(std::span<const std::uint8_t> stream) {
  threats_.clear();
  TypedValueReader reader(stream);
  reader.Rewind();
  // Each item becomes its record as soon as it is read, and each threat's
  // texts are kept once for all its records. The records join the list only
  // after the whole stream was read, so a read error adds none.
  class Flattener final : public TDefinitionsReceiver {
   public:
    // Item indexes continue after the records already held; after LoadFromFile's reset they start
    // at 0.
    Flattener(TDbRecordList& records, std::size_t firstIndex)
        : records_(records), nextIndex_(firstIndex) {}
    void OnHeader(std::string_view version, std::string_view date,
                  std::string_view /*headerText3*/) override {
      Version = version;
      Date = date;
    }
    void OnThreat(const TThreatFields& fields) override {
      threat_ = &records_.AddThreat(fields.ThreatId, fields.Category, fields.Name,
                                    fields.Description, fields.DefaultSelected);
      Threats.push_back(threat_);
    }
    void OnItem(const TItemFields& fields) override {
      records_.AddItem(static_cast<std::int32_t>(nextIndex_++), *threat_, fields.ItemId,
                       fields.Kind, fields.Pattern);
    }

    std::string Version;
    std::string Date;
    std::vector<const TDbThreat*> Threats;

   private:
    TDbRecordList& records_;
    std::size_t nextIndex_;
    const TDbThreat* threat_ = nullptr;
  };
  TDbRecordList flattened;
  Flattener flattener(flattened, records_.size());
  ReadDefinitionsStream(reader, flattener);
  version_ = std::move(flattener.Version);
  date_ = std::move(flattener.Date);
  records_.Reserve(flattened.size());
  records_.Append(std::move(flattened));
  threats_ = std::move(flattener.Threats);
  // A stable sort by ThreatId lets FindThreat use binary search. Duplicate ids keep their stream
  // order, and FindThreat returns the first of them.
  std::stable_sort(threats_.begin(), threats_.end(), [](const TDbThreat* a, const TDbThreat* b) {
    return a->ThreatId < b->ThreatId;
  });
  threats_.shrink_to_fit();
  return true;
}

const TDbRecord* TDB::Records(int index) const {
  // Gives nullptr for any index outside 0 to Count() - 1.
  return index >= 0 && index < Count() ? records_[static_cast<std::size_t>(index)] : nullptr;
}

const TDbRecord* TDB::FindRecord(std::string_view id) const {
  const auto byId = [](const TDbRecord* record, std::string_view key) {
    return CompareRecordIds(record->Id(), key) < 0;
  };
  const auto& order = records_.order_;
  auto first = order.begin();
  auto last = order.end();
  // Narrow the search to the records whose keys equal the wanted one; the
  // keys are compact, so this touches few records.
  if (sortedKeys_.size() == order.size()) {
    const auto [low, high] =
        std::equal_range(sortedKeys_.begin(), sortedKeys_.end(), RecordIdKey(id));
    first = order.begin() + (low - sortedKeys_.begin());
    last = order.begin() + (high - sortedKeys_.begin());
  }
  // Within a key range the records are ordered by CompareRecordIds, as SortRecords leaves them, so
  // lower_bound finds the Id if it is there.
  const auto it = std::lower_bound(first, last, id, byId);
  return it != last && CompareRecordIds((*it)->Id(), id) == 0 ? *it : nullptr;
}

const TDbThreat* TDB::FindThreat(std::int32_t threatId) const {
  const auto it = std::lower_bound(
      threats_.begin(), threats_.end(), threatId,
      [](const TDbThreat* threat, std::int32_t id) { return threat->ThreatId < id; });
  return it != threats_.end() && (*it)->ThreatId == threatId ? *it : nullptr;
}

// Keeps records_.order_ and sortedKeys_ parallel: entry i of sortedKeys_ is the key of the record
// at position i.
void TDB::SortRecords() {
  // Sort compact (key, record) pairs, then put the records in that order.
  std::vector<TDbRecord*>& order = records_.order_;
  std::vector<std::pair<std::uint64_t, TDbRecord*>> keyed(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) keyed[i] = {RecordIdKey(order[i]->Id()), order[i]};
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return CompareRecordIds(a.second->Id(), b.second->Id()) < 0;
  });
  order.shrink_to_fit();
  sortedKeys_.resize(order.size());
  sortedKeys_.shrink_to_fit();
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    order[i] = keyed[i].second;
    sortedKeys_[i] = keyed[i].first;
  }
}

// Gives nullptr before any construction, after the published database is destroyed, or after
// ResetPublishedDatabase.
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

// Clears only the published snapshot; no database is destroyed.
void ResetPublishedDatabase() {
  auto& state = Published();
  const std::lock_guard lock(state.mutex);
  state.current = nullptr;
  state.date.clear();
  state.recordCount = 0;
}

}  // namespace qm::core
