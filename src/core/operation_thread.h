#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/data_hit.h"
#include "core/process_info.h"

// The worker thread of a collection: it runs the search (DoSearch) or the
// backup and removal (DoRemoveAndBackup) and reports hits, progress, messages
// and its end to the user-interface thread, one synchronous notification at
// a time for the whole program.
namespace qm::core {

class TColEntries;

inline constexpr int kSearchMode = 1;
inline constexpr int kRemovalMode = 2;

// Notification kinds.
inline constexpr int kHitNotification = 1;
inline constexpr int kFinishedNotification = 2;
inline constexpr int kProgressNotification = 3;
inline constexpr int kLogNotification = 4;

// position * 100 / count to the nearest whole number (halves up), the
// percentage of progress notifications; 0 for no count.
int ProgressPercent(long long position, long long count);

class TOperationThread {
 public:
  // The thread starts at Resume when created suspended, else at once (only
  // for classes that add nothing to construct after this constructor).
  TOperationThread(bool createSuspended, TColEntries* owner, int mode);
  // Asks the thread to stop, lifts a pause and waits for its end.
  virtual ~TOperationThread();
  TOperationThread(const TOperationThread&) = delete;
  TOperationThread& operator=(const TOperationThread&) = delete;

  // Starts a thread created suspended, or lifts a pause.
  void Resume();
  // Pauses the worker at its next check of Terminated or notification.
  void Suspend();
  // Asks the worker to stop; it stops at its next check.
  void Terminate();
  // Whether the worker was asked to stop. A paused worker waits here until
  // it is resumed (the pause is cooperative).
  bool Terminated();
  bool TerminateRequested() const { return terminateRequested_; }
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
  // A percentage of -1 keeps the stored one.
  void Notify(int kind, int value, int percent, std::string_view text, std::string_view item,
              TDataHit* hit);
  // Progress with the activity and item texts.
  void NotifyProgress(int percent, std::string_view activity, std::string_view item = {});
  // The finished notification.
  void NotifyFinished();
  // A message for the log at the given level.
  void LogMessage(int level, std::string_view text);
  // Appends the hit to the owner's Hits and reports it; a file hit is then
  // checked against the running programs (a running-process hit is put in
  // front of Hits for each program that runs or has loaded the file).
  void AddHit(TDataHit* hit);
  // The snapshot of running programs, taken on first use and kept.
  const TProcessSnapshot& GetProcessSnapshot();

  int Mode;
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
  std::u16string OwnExePath;                // long-name form
  std::vector<std::u16string> BackedUpFiles;  // upper-cased paths backed up in this removal
  std::u16string BackupFolder;              // of the current cleaning

 protected:
  // Runs DoSearch or, with BackupFolder set, DoRemoveAndBackup; an escaping
  // exception sends the finished notification and is logged.
  virtual void Execute();
  // The base: empties BackedUpFiles and sets BackupFolder. Subclasses call
  // it first.
  virtual void DoSearch();
  virtual void DoRemoveAndBackup() = 0;

 private:
  void Run();
  void WaitWhilePaused();

  std::thread thread_;
  std::atomic<bool> started_{false};
  std::atomic<bool> terminateRequested_{false};
  std::atomic<bool> finished_{false};
  std::mutex pauseMutex_;
  std::condition_variable pauseChanged_;
  std::atomic<bool> paused_{false};  // changed under pauseMutex_; read without it
};

}  // namespace qm::core
