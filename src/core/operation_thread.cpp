#include "core/operation_thread.h"

#include <fmt/printf.h>

#include <exception>
#include <mutex>
#include <stdexcept>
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

int ModeNumber(TOperation mode) {
  return static_cast<int>(mode);
}

}  // namespace

TOperationThread::TOperationThread(bool createSuspended, TColEntries* owner, TOperation mode)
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
  UiDispatcher& dispatcher = CurrentUiDispatcher();
  if (dispatcher.IsUiThread()) dispatcher.ProcessUntil([this] { return Finished(); });
  thread_.join();
}

void TOperationThread::Resume() {
  token_->Resume();
  if (!started_.exchange(true)) thread_ = std::thread(&TOperationThread::Run, this);
}

void TOperationThread::Suspend() {
  token_->Pause();
}

void TOperationThread::Terminate() {
  token_->RequestStop();
}

void TOperationThread::WaitFor() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TOperationThread::Run() {
  workerId_ = std::this_thread::get_id();
  Execute();
  finished_ = true;
  CurrentUiDispatcher().Wake();
}

void TOperationThread::CheckWorkerThread(std::string_view what) const {
  if (started_ && workerId_.load() != std::this_thread::get_id()) {
    throw std::logic_error(std::string(what) + " is only for the collection's worker thread");
  }
}

void TOperationThread::Notify(int kind, int value, int percent, std::string_view text,
                              std::string_view item, TDataHit* hit) {
  CheckWorkerThread("Notify");
  token_->WaitWhilePaused();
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

void TOperationThread::LogMessage(int level, std::string_view text) {
  Notify(kLogNotification, level, 0, text, {}, nullptr);
}

std::string TOperationThread::OwnFailureText(TOperation, std::string_view) const {
  return {};
}

void TOperationThread::Execute() {
  std::string unhandled;
  try {
    if (Mode == TOperation::Search) BackedUpFiles.clear();
    BackupFolder = core::GetBackupFolder();
    try {
      if (Mode == TOperation::Search) {
        DoSearch();
      } else if (Mode == TOperation::Removal) {
        DoRemoveAndBackup();
      }
    } catch (const std::exception& error) {
      const std::string own = OwnFailureText(Mode, error.what());
      if (own.empty()) throw;
      LogMessage(1, own);
    }
  } catch (const std::exception& error) {
    unhandled = fmt::sprintf("Unhandled exception in operation thread (%d):\r\n%s",
                             ModeNumber(Mode), error.what());
  } catch (...) {
    unhandled = fmt::sprintf("Unhandled exception in operation thread (%d)", ModeNumber(Mode));
  }
  // The window learns first that the operation ended. A handler that fails
  // here must not take the program down with the thread.
  try {
    Notify(kFinishedNotification, 0, 0, {}, {}, nullptr);
  } catch (...) {
  }
  if (!unhandled.empty()) WriteLog(unhandled);
  try {
    AfterFinished();
  } catch (...) {
  }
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

TDataHit& TOperationThread::AddHit(std::unique_ptr<TDataHit> hit) {
  CheckWorkerThread("AddHit");
  TDataHit& added = Owner->Hits.Add(std::move(hit));
  Notify(kHitNotification, 0, 0, added.GetRecordId(), {}, &added);
  if (added.HitKind == kFileHitKind) RunFileHitCheck(*this, added);
  return added;
}

TDataHit& TOperationThread::AddHitInFront(std::unique_ptr<TDataHit> hit) {
  CheckWorkerThread("AddHitInFront");
  TDataHit& added = Owner->Hits.Insert(0, std::move(hit));
  Notify(kHitNotification, 0, 0, added.GetRecordId(), {}, &added);
  return added;
}

}  // namespace qm::core
