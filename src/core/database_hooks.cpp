/*
 * Holds the two record contributors behind one mutex; each Add call runs the installed
 * contributor, if any, over the caller's list.
 */
#include "core/database_hooks.h"

#include <mutex>

namespace qm::core {
namespace {

std::mutex contributorMutex;
RecordContributor extensionContributor;
RecordContributor signatureContributor;

void Run(const RecordContributor& contributor, TDbRecordList& records) {
  // Copied under the lock and called outside it, so a running contributor never holds the mutex
  // and a replacement installed meanwhile applies from the next run.
  RecordContributor copy;
  {
    const std::lock_guard lock(contributorMutex);
    copy = contributor;
  }
  if (copy) copy(records);
}

}  // namespace

void SetExtensionRecordContributor(RecordContributor contributor) {
  const std::lock_guard lock(contributorMutex);
  extensionContributor = std::move(contributor);
}

void SetSignatureRecordContributor(RecordContributor contributor) {
  const std::lock_guard lock(contributorMutex);
  signatureContributor = std::move(contributor);
}

void AddExtensionRecords(TDbRecordList& records) {
  Run(extensionContributor, records);
}
void AddSignatureRecords(TDbRecordList& records) {
  Run(signatureContributor, records);
}

}  // namespace qm::core
