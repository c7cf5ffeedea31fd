#include "core/database.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "core/database_file.h"
#include "core/database_hooks.h"
#include "platform/log_sink.h"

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

char FoldAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperAscii(std::string text) {
  for (char& c : text) c = FoldAscii(c);
  return text;
}

}  // namespace

int CompareRecordIds(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(FoldAscii(a[i]));
    const auto y = static_cast<unsigned char>(FoldAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

TDB::TDB(const std::filesystem::path& fileName) {
  LoadFromFile(fileName);
  AddExtensionRecords(records_);
  SortRecords();
  Publish(this);
  WriteLog("- Definition Database Date: " + date_ + " (" + std::to_string(DatabaseRecordCount()) +
           " entries)\r\n");
  AddSignatureRecords(records_);
  SortRecords();
}

TDB::~TDB() {
  auto& state = Published();
  const std::lock_guard lock(state.mutex);
  if (state.current == this) state.current = nullptr;
}

bool TDB::LoadFromFile(const std::filesystem::path& fileName) {
  records_.clear();
  lastLoadError_.clear();
  try {
    std::vector<std::uint8_t> file;
    if (!ReadDatabaseFile(fileName, file, lastLoadError_)) return false;
    std::vector<std::uint8_t> stream;
    if (!DecodeFile(file, stream)) {
      lastLoadError_ = "cannot decode " + fileName.string() + ": not an intact definitions database";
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
  threats_.LoadFromStream(reader);
  version_ = threats_.Version;
  date_ = threats_.Date;
  for (const auto& threat : threats_.Threats) {
    for (const auto& item : threat->Items) {
      auto record = std::make_unique<TDbRecord>();
      record->Index = Count();
      const TSpyware* owner = item->Owner;
      record->Id = owner ? std::to_string(owner->ThreatId) + "-" + std::to_string(item->ItemId)
                         : std::to_string(item->ItemId);
      if (owner) {
        record->Name = owner->Name;
        record->Category = owner->Category;
        record->Description = owner->Description;
        record->DefaultSelected = owner->DefaultSelected;
      }
      record->Kind = UpperAscii(item->Kind);
      record->Pattern = item->Pattern;
      records_.push_back(std::move(record));
    }
    threat->Items.clear();
  }
  threats_.SortByThreatId();
  return true;
}

TDbRecord* TDB::Records(int index) const {
  return index >= 0 && index < Count() ? records_[static_cast<std::size_t>(index)].get() : nullptr;
}

TDbRecord* TDB::FindRecord(std::string_view id) const {
  const auto it = std::lower_bound(records_.begin(), records_.end(), id,
                                   [](const auto& record, std::string_view key) {
                                     return CompareRecordIds(record->Id, key) < 0;
                                   });
  return it != records_.end() && CompareRecordIds((*it)->Id, id) == 0 ? it->get() : nullptr;
}

void TDB::SortRecords() {
  std::sort(records_.begin(), records_.end(), [](const auto& a, const auto& b) {
    return CompareRecordIds(a->Id, b->Id) < 0;
  });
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
