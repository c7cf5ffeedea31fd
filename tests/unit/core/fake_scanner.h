#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/backup_folder.h"
#include "core/data_hit.h"
#include "core/database.h"
#include "core/operation_thread.h"
#include "core/scan_collection.h"
#include "core/ui_dispatcher.h"
#include "platform/base/log_sink.h"
#include "platform/data_folder.h"
#include "platform/os/last_error.h"
#include "platform/settings_store.h"
#include "unit/platform/machine_root_fixture.h"

// A scanner made for the framework's tests: its worker runs whatever script
// the test gives it, and a recorder keeps every notification in order.
namespace qm::test {

class FakeThread;

// What a worker does in its search or removal.
using WorkerScript = std::function<void(FakeThread& thread)>;

class FakeCollection : public core::TColEntries {
 public:
  // The worker runs the scripts, so it must end before they are destroyed.
  ~FakeCollection() override { StopWorkers(); }

  int CheckSearchReady() override { return Ready; }
  // Takes "FN" records only.
  std::unique_ptr<core::TClsFindEntry> CreateEntry(const core::TDbRecord& record) override {
    if (CreateEntryFailure) throw std::runtime_error(CreateEntryFailure);
    if (record.Kind() != "FN") return nullptr;
    return std::make_unique<core::TClsFindEntry>(&record);
  }
  std::unique_ptr<core::TOperationThread> CreateThread(core::TOperation mode,
                                                       bool suspended) override;
  core::TCategory Category() const override { return core::TCategory::Files; }
  std::string ClassName() const override { return "TFakeCollection"; }

  int Ready = 0;
  const char* CreateEntryFailure = nullptr;
  // CreateThread throws this text after setting the last error, when set.
  const char* CreateThreadFailure = nullptr;
  // When set, the worker reports its own failures: this, "S:" or "R:", and
  // the error text.
  const char* OwnFailurePrefix = nullptr;
  WorkerScript Search;
  WorkerScript Removal;
};

class FakeThread : public core::TOperationThread {
 public:
  using TOperationThread::TOperationThread;

 protected:
  // The work alone: the framework runs the prelude and sends the end.
  void DoSearch() override {
    auto& owner = static_cast<FakeCollection&>(*Owner);
    if (owner.Search) owner.Search(*this);
  }
  void DoRemoveAndBackup() override {
    auto& owner = static_cast<FakeCollection&>(*Owner);
    if (owner.Removal) owner.Removal(*this);
  }
  std::string OwnFailureText(core::TOperation mode, std::string_view error) const override {
    auto& owner = static_cast<FakeCollection&>(*Owner);
    if (!owner.OwnFailurePrefix) return {};
    return std::string(owner.OwnFailurePrefix) + (mode == core::TOperation::Search ? "S:" : "R:") +
           std::string(error);
  }
};

// A hit of any kind, comparing by record and details.
class FakeHit : public core::TDataHit {
 public:
  FakeHit(const core::TDbRecord* record, std::int32_t kind, std::string details = {})
      : TDataHit(record, kind) {
    Details = std::move(details);
  }
  ~FakeHit() override {
    if (OnDelete) OnDelete(Details);
  }
  // The same record and details.
  std::string GetSameHitKey() const override {
    return std::to_string(reinterpret_cast<std::uintptr_t>(Record)) + "|" + Details;
  }
  std::string GetKindCaption() const override { return "Fake"; }
  std::string GetDescription() const override { return Details; }

  std::function<void(const std::string&)> OnDelete;
};

// Every notification a collection received, as text, and the threads the
// handlers ran on.
class EventRecorder {
 public:
  void Attach(core::TColEntries& collection) {
    collection.SetOnHit(
        [this](core::TColEntries&, core::TDataHit* hit) { Record("hit " + hit->GetRecordId()); });
    collection.SetOnDone([this](core::TColEntries&) { Record("done"); });
    collection.SetOnProgress([this](core::TColEntries&, int percent, const std::string& activity,
                                    const std::string& item) {
      Record("progress " + std::to_string(percent) + " " + activity + "|" + item);
    });
    collection.SetOnLog([this](core::TColEntries&, int level, const std::string& text) {
      Record("log " + std::to_string(level) + " " + text);
    });
  }
  void Record(std::string event) {
    const std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    threads_.push_back(std::this_thread::get_id());
  }
  std::vector<std::string> Events() const {
    const std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::thread::id> Threads() const {
    const std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<std::thread::id> threads_;
};

// A machine root with a data folder whose settings put the backup folders
// in C:\backups, a LoopDispatcher run by the test's thread, and the log
// captured.
class FrameworkTest : public MachineRootFixture {
 protected:
  void SetUp() override {
    MachineRootFixture::SetUp();
    MakeFolder("drive_c/data");
    MakeFolder("drive_c/backups");
    platform::SetDataFolder("C:\\data");
    platform::ResetSettingsFileName();
    platform::WriteIniString("Advanced Features", "BackupPath", "C:\\backups");
    core::ResetBackupFolder();
    core::SetUiDispatcher(&loop_);
    SetLogSink([this](std::string_view line) { Logged(line); });
  }
  void TearDown() override {
    SetLogSink(nullptr);
    core::SetUiDispatcher(nullptr);
    core::ResetBackupFolder();
    platform::ResetDataFolder();
    platform::ResetSettingsFileName();
    core::ResetFallbackDatabasesForTests();
    core::ResetPublishedDatabase();
    MachineRootFixture::TearDown();
  }

  // Runs the worker's notifications until it has ended.
  void RunToEnd(core::TColEntries& collection) {
    loop_.ProcessUntil([&collection] { return !collection.Running(); });
  }

  void Logged(std::string_view line) {
    const std::lock_guard lock(logMutex_);
    log_.emplace_back(line);
  }
  std::vector<std::string> Log() {
    const std::lock_guard lock(logMutex_);
    return log_;
  }

  core::LoopDispatcher loop_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

inline std::unique_ptr<core::TOperationThread> FakeCollection::CreateThread(
    core::TOperation mode, bool suspended) {
  if (CreateThreadFailure) {
    os::SetLastError(0x5AB);
    throw std::runtime_error(CreateThreadFailure);
  }
  return std::make_unique<FakeThread>(suspended, this, mode);
}

}  // namespace qm::test
