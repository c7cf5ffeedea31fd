#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/data_hit.h"
#include "core/process_info.h"
#include "core/progress_throttle.h"
#include "core/work_token.h"

// The worker thread of a collection: it runs the search (DoSearch) or the
// backup and removal (DoRemoveAndBackup) and reports hits, progress, messages
// and its end to the user-interface thread, one synchronous notification at
// a time for the whole program.
//
// The framework owns the run: Execute does the prelude (the backup folder of
// the cleaning, an empty list of backed-up files), runs the scanner's search
// or removal, catches what escapes it and always ends with the finished
// notification. A scanner overrides DoSearch and DoRemoveAndBackup only, and
// OwnFailureText when its failures carry a message of its own.
namespace qm::core {

class TColEntries;

// What a collection's worker does; also the collection's Operation (None
// before its first start).
enum class TOperation : int { None = 0, Search = 1, Removal = 2 };

// Notification kinds.
inline constexpr int kHitNotification = 1;
inline constexpr int kFinishedNotification = 2;
inline constexpr int kProgressNotification = 3;
inline constexpr int kLogNotification = 4;

class TOperationThread {
 public:
  // The thread starts at Resume when created suspended, else at once (only
  // for classes that add nothing to construct after this constructor).
  TOperationThread(bool createSuspended, TColEntries* owner, TOperation mode);
  // Asks the thread to stop, lifts a pause and waits for its end.
  virtual ~TOperationThread();
  TOperationThread(const TOperationThread&) = delete;
  TOperationThread& operator=(const TOperationThread&) = delete;

  // Starts a thread created suspended, or lifts a pause.
  void Resume();
  // Pauses the worker and its helpers at their next check of Terminated or
  // notification.
  void Suspend();
  // Asks the worker and its helpers to stop; they stop at their next check.
  void Terminate();
  // Whether the worker was asked to stop. A paused worker waits here until
  // it is resumed (the pause is cooperative).
  bool Terminated() { return token_->Terminated(); }
  bool TerminateRequested() const { return token_->StopRequested(); }
  // The stop and pause of this operation, for the helper threads the
  // worker starts (work_token.h).
  const std::shared_ptr<TWorkToken>& Token() const { return token_; }
  // The thread function has returned.
  bool Finished() const { return finished_; }
  // Waits until the thread function has returned (not on the UI thread while
  // the worker may still notify).
  void WaitFor();
  // Asks the thread to stop, lifts a pause and waits for its end; on the
  // UI thread of a LoopDispatcher it runs the queued notifications while it
  // waits. Whoever deletes a worker that may still run calls it first, while
  // the subclass's parts still exist.
  void StopAndWait();

  // Hands one notification to the user-interface thread and waits until its
  // handler has run, under the program's single notification lock.
  // A percentage of -1 keeps the stored one. Only the worker's own thread
  // notifies (a helper thread gets std::logic_error).
  void Notify(int kind, int value, int percent, std::string_view text, std::string_view item,
              TDataHit* hit);
  // Progress with the activity and item texts.
  void NotifyProgress(int percent, std::string_view activity, std::string_view item = {});
  // A message for the log at the given level.
  void LogMessage(int level, std::string_view text);
  // Appends the hit to the owner's Hits and reports it; a file hit is then
  // checked against the running programs (a running-process hit is put in
  // front of Hits for each program that runs or has loaded the file). Only
  // the worker's own thread adds hits, so they keep its order.
  TDataHit& AddHit(std::unique_ptr<TDataHit> hit);
  // Puts a hit in front of the owner's Hits and reports it (the running
  // programs of the cross-check go there).
  TDataHit& AddHitInFront(std::unique_ptr<TDataHit> hit);
  // The snapshot of running programs, taken on first use and kept.
  const TProcessSnapshot& GetProcessSnapshot();

  TOperation Mode;
  // The pending notification.
  int EventKind = 0;
  int EventValue = 0;
  int EventPercent = 0;
  std::string EventText;
  std::string EventItem;
  TDataHit* EventHit = nullptr;

  TColEntries* Owner;
  bool LspBackupDone = false;  // the Winsock catalogue was exported in this removal
  std::unique_ptr<TProcessSnapshot> ProcessSnapshot;
  std::int32_t OwnProcessId;
  std::u16string OwnExePath;                  // long-name form
  std::vector<std::u16string> BackedUpFiles;  // upper-cased paths backed up in this removal
  std::u16string BackupFolder;                // of the current cleaning

 protected:
  // The scanner's search and its backup-and-removal. The framework has run
  // the prelude before and sends the finished notification after.
  virtual void DoSearch() = 0;
  virtual void DoRemoveAndBackup() = 0;
  // The message a scanner logs (level 1, through LogMessage) for an
  // exception that ended its search or removal; empty (the default) leaves
  // it to the framework's "Unhandled exception in operation thread" line.
  virtual std::string OwnFailureText(TOperation mode, std::string_view error) const;
  // Runs on the worker after the finished notification: the place for a
  // scanner's closing log line.
  virtual void AfterFinished() {}

 private:
  void Run();
  // Runs the prelude and DoSearch or DoRemoveAndBackup; an escaping
  // exception is reported, and the finished notification is always sent.
  void Execute();
  // The sending thread is this worker's own (or the worker has not started).
  void CheckWorkerThread(std::string_view what) const;

  std::shared_ptr<TWorkToken> token_ = std::make_shared<TWorkToken>();
  std::thread thread_;
  std::atomic<bool> started_{false};
  std::atomic<std::thread::id> workerId_{};  // set by the worker itself when it starts
  std::atomic<bool> finished_{false};
};

}  // namespace qm::core
