#pragma once

#include <functional>

#include "core/database.h"

// Contributors of records beyond the database file: the definition extensions
// (added before the first sort) and the content signatures (added after the
// log line). Each is installed by its subsystem at start-up; without one,
// its step adds nothing.
namespace qm::core {

using RecordContributor = std::function<void(TDbRecordList& records)>;

void SetExtensionRecordContributor(RecordContributor contributor);
void SetSignatureRecordContributor(RecordContributor contributor);

void AddExtensionRecords(TDbRecordList& records);
void AddSignatureRecords(TDbRecordList& records);

}  // namespace qm::core
