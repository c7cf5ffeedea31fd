#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/db_record.h"

// The definitions database: the file "qrm2.dat" read into one flat list of
// records, one per item, sorted by Id. Built once at start-up; read-only
// afterwards, so worker threads read it without a lock.
namespace qm::core {

// The order of record Ids: bytes compared one by one with a to z folded to
// upper case; a prefix sorts first. Textual, so "10-1" sorts before "2-1".
int CompareRecordIds(std::string_view a, std::string_view b);

// The first eight bytes of a folded Id as one big-endian number (zero-padded):
// keys in that order agree with CompareRecordIds wherever they differ, so
// sorting and searching compare small integers and touch few records.
std::uint64_t RecordIdKey(std::string_view id);

inline constexpr char kDatabaseFileName[] = "qrm2.dat";

class TDB {
 public:
  // Loads the file, adds the records of definition extensions and of the
  // signature file, publishes itself as the current database and logs one
  // line. Never throws for a bad or missing file.
  explicit TDB(const std::filesystem::path& fileName);
  ~TDB();
  TDB(const TDB&) = delete;
  TDB& operator=(const TDB&) = delete;

  // Clears the records and loads them from the file. False on any failure.
  bool LoadFromFile(const std::filesystem::path& fileName);
  // Deciphers and inflates a database file's bytes.
  static bool DecodeFile(std::span<const std::uint8_t> source, std::vector<std::uint8_t>& target);
  // Reads the tree from the decoded stream and flattens it into Records.
  // Throws EReadError; a failed read adds no records.
  bool ReadDatabase(std::span<const std::uint8_t> stream);

  int Count() const { return static_cast<int>(records_.size()); }
  // The i-th record, or nothing outside 0..Count-1.
  const TDbRecord* Records(int index) const;
  // Binary search by Id without regard to case.
  const TDbRecord* FindRecord(std::string_view id) const;
  // The threat of the database file with that number (its texts, which its
  // records share), or nothing.
  const TDbThreat* FindThreat(std::int32_t threatId) const;

  TDbRecordList& RecordList() { return records_; }
  const std::string& Version() const { return version_; }
  const std::string& Date() const { return date_; }
  // Why the last LoadFromFile failed; empty after a success.
  const std::string& LastLoadError() const { return lastLoadError_; }

  // Sorts Records by Id. Whoever changes the list through RecordList sorts
  // it again before the next lookup.
  void SortRecords();

 private:
  TDbRecordList records_;
  std::vector<std::uint64_t> sortedKeys_;  // RecordIdKey of records_[i] after SortRecords
  std::vector<const TDbThreat*> threats_;  // the file's threats, by ThreatId
  std::string version_;
  std::string date_;
  std::string lastLoadError_;
};

// What the last construction published; read by the log header, the status
// page and the wizard. A destroyed database is no longer current.
TDB* CurrentDatabase();
std::string DatabaseDate();
int DatabaseRecordCount();
void ResetPublishedDatabase();

}  // namespace qm::core
