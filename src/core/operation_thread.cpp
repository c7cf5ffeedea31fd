#include "core/operation_thread.h"

#include <fmt/printf.h>

#include <exception>
#include <utility>

#include "core/backup_folder.h"
#include "core/hit_kinds.h"
#include "core/process_snapshot.h"
#include "core/scan_collection.h"
#include "core/scan_hooks.h"
#include "core/ui_dispatcher.h"
#include "platform/base/log_sink.h"
#include "platform/os/files.h"
#include "platform/os/processes.h"
#include "platform/path_forms.h"
#include "platform/transport_form.h"

namespace qm::core {
namespace {

// Every worker of the program hands its notifications over one at a time.
std::mutex& NotificationLock() {
  static std::mutex lock;
  return lock;
}

// Runs on the user-interface thread: the owner's handler for the pending
// notification, if it has one.
void Dispatch(const TOperationThread& thread) {
  TColEntries* owner = thread.Owner;
  if (owner == nullptr) return;
  switch (thread.EventKind) {
    case kHitNotification:
      if (owner->OnHit) owner->OnHit(*owner, thread.EventHit);
      break;
    case kFinishedNotification:
      if (owner->OnDone) owner->OnDone(*owner);
      break;
    case kProgressNotification:
      if (owner->OnProgress) {
        owner->OnProgress(*owner, thread.EventPercent, thread.EventText, thread.EventItem);
      }
      break;
    case kLogNotification:
      if (owner->OnLog) owner->OnLog(*owner, thread.EventValue, thread.EventText);
      break;
    default:
      break;
  }
}

// The long-name form of a wide path, the way the snapshot writes its paths.
std::u16string LongForm(std::u16string_view path) {
  return platform::FromTransport(platform::GetLongName(platform::ToTransport(path)));
}

}  // namespace

int ProgressPercent(long long position, long long count) {
  if (count <= 0) return 0;
  return static_cast<int>((position * 200 + count) / (count * 2));
}

TOperationThread::TOperationThread(bool createSuspended, TColEntries* owner, int mode)
    : Mode(mode),
      Owner(owner),
      OwnProcessId(static_cast<std::int32_t>(os::GetCurrentProcessId())),
      OwnExePath(LongForm(os::GetModuleFileNameW())) {
  // The thread that creates workers is the user-interface thread of the
  // process-wide loop when nobody asked for it before.
  CurrentUiDispatcher();
  if (!createSuspended) Resume();
}

TOperationThread::~TOperationThread() {
  StopAndWait();
}

void TOperationThread::StopAndWait() {
  Terminate();
  if (!started_) return;
  Resume();  // lifts a pause
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    // Deleted by its own thread function: nothing left to wait for.
    thread_.detach();
    return;
  }
  // The worker may be waiting for the user-interface thread in a
  // notification: on that thread, keep running its work until the end.
  auto* loop = dynamic_cast<LoopDispatcher*>(&CurrentUiDispatcher());
  if (loop != nullptr && loop->IsUiThread()) loop->ProcessUntil([this] { return Finished(); });
  thread_.join();
}

void TOperationThread::Resume() {
  {
    const std::lock_guard lock(pauseMutex_);
    paused_ = false;
  }
  pauseChanged_.notify_all();
  if (!started_.exchange(true)) thread_ = std::thread(&TOperationThread::Run, this);
}

void TOperationThread::Suspend() {
  const std::lock_guard lock(pauseMutex_);
  paused_ = true;
}

void TOperationThread::Terminate() {
  terminateRequested_ = true;
}

bool TOperationThread::Terminated() {
  WaitWhilePaused();
  return terminateRequested_;
}

void TOperationThread::WaitFor() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TOperationThread::WaitWhilePaused() {
  // Asked before every line or entry a scanner looks at: no lock unless paused.
  if (!paused_.load()) return;
  std::unique_lock lock(pauseMutex_);
  pauseChanged_.wait(lock, [this] { return !paused_; });
}

void TOperationThread::Run() {
  Execute();
  finished_ = true;
  CurrentUiDispatcher().Wake();
}

void TOperationThread::Notify(int kind, int value, int percent, std::string_view text,
                              std::string_view item, TDataHit* hit) {
  WaitWhilePaused();
  const std::lock_guard lock(NotificationLock());
  EventKind = kind;
  EventValue = value;
  EventHit = hit;
  if (percent != -1) EventPercent = percent;
  EventText = text;
  EventItem = item;
  CurrentUiDispatcher().RunAndWait([this] { Dispatch(*this); });
}

void TOperationThread::NotifyProgress(int percent, std::string_view activity,
                                      std::string_view item) {
  Notify(kProgressNotification, 0, percent, activity, item, nullptr);
}

void TOperationThread::NotifyFinished() {
  Notify(kFinishedNotification, 0, 0, {}, {}, nullptr);
}

void TOperationThread::LogMessage(int level, std::string_view text) {
  Notify(kLogNotification, level, 0, text, {}, nullptr);
}

void TOperationThread::Execute() {
  std::string failure;
  try {
    if (Mode == kSearchMode) {
      DoSearch();
    } else if (Mode == kRemovalMode) {
      BackupFolder = core::GetBackupFolder();
      DoRemoveAndBackup();
    }
    return;
  } catch (const std::exception& error) {
    failure =
        fmt::sprintf("Unhandled exception in operation thread (%d):\r\n%s", Mode, error.what());
  } catch (...) {
    failure = fmt::sprintf("Unhandled exception in operation thread (%d)", Mode);
  }
  // The window learns first that the operation ended. A handler that fails
  // here too must not take the program down with the thread.
  try {
    NotifyFinished();
  } catch (...) {
  }
  WriteLog(failure);
}

void TOperationThread::DoSearch() {
  BackedUpFiles.clear();
  BackupFolder = core::GetBackupFolder();
}

const TProcessSnapshot& TOperationThread::GetProcessSnapshot() {
  if (!ProcessSnapshot) {
    ProcessSnapshot = std::make_unique<TProcessSnapshot>(
        BuildProcessSnapshot([this](int percent, std::string_view activity, std::string_view item) {
          NotifyProgress(percent, activity, item);
        }));
  }
  return *ProcessSnapshot;
}

void TOperationThread::AddHit(TDataHit* hit) {
  Owner->Hits.Add(hit);
  Notify(kHitNotification, 0, 0, hit->GetRecordId(), {}, hit);
  if (hit->HitKind == kFileHitKind) RunFileHitCheck(*this, *hit);
}

}  // namespace qm::core
