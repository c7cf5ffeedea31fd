#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/database.h"
#include "core/entry_list.h"
#include "core/find_entry.h"
#include "core/hit_kinds.h"
#include "core/operation_thread.h"

// A pattern collection: the database records of its kinds turned into
// patterns, the hits of the last search, and one worker thread at a time
// for a search or a removal. Each scanner derives its own collection, most
// through TPatternCollection or TIndexedCollection (pattern_collection.h),
// which give typed access to its patterns and a compiled form of them.
namespace qm::core {

class TColEntries;

// The four notifications, all called on the user-interface thread.
using THitEvent = std::function<void(TColEntries& sender, TDataHit* hit)>;
using TDoneEvent = std::function<void(TColEntries& sender)>;
using TProgressEvent = std::function<void(TColEntries& sender, int percent,
                                          const std::string& activity, const std::string& item)>;
using TLogEvent = std::function<void(TColEntries& sender, int level, const std::string& text)>;

class TColEntries {
 public:
  TColEntries();
  // Stops the workers, waits for them and deletes the hits. A collection
  // whose worker reads the collection's own fields calls StopWorkers in its
  // own destructor first.
  virtual ~TColEntries();
  TColEntries(const TColEntries&) = delete;
  TColEntries& operator=(const TColEntries&) = delete;

  // 0 when a search may start, else a reason code.
  virtual int CheckSearchReady() = 0;
  // Empties the pattern list and the two hit lists; the hits, owned by
  // Hits, are deleted.
  virtual void FreeLists();
  // Deletes the hits of the last search (the failed list, which refers to
  // them, is emptied first).
  void FreeHits();
  // The pattern for a record of the collection's kinds, or nothing.
  virtual std::unique_ptr<TClsFindEntry> CreateEntry(const TDbRecord& record) = 0;
  // A worker of the collection's own class for the mode, with this owner.
  virtual std::unique_ptr<TOperationThread> CreateThread(TOperation mode, bool suspended) = 0;
  // Registry, Files, Cookies, Processes, Hosts, or Other (bundles).
  virtual TCategory Category() const = 0;
  // The class name the wizard puts before the collection's log messages.
  virtual std::string ClassName() const = 0;
  // Start a worker and return at once; false when it could not start.
  virtual bool StartSearch();
  virtual bool RemoveAndBackup();

  // Builds Patterns from the database's records (a database of its own from
  // DatabaseFileName when none, or an empty one, is given), then runs
  // PatternsLoaded. A failed load leaves no patterns.
  bool LoadSearchFile(TDB* database);
  // Asks a running search to stop; a removal is never stopped.
  void StopSearch();
  void PauseSearch();
  void ResumeSearch();
  void SetBackupEnabled(bool enabled) { BackupEnabled = enabled; }
  // Calls OnLog when set.
  void DoLog(int level, std::string_view text);
  void SetOnHit(THitEvent handler) { OnHit = std::move(handler); }
  void SetOnDone(TDoneEvent handler) { OnDone = std::move(handler); }
  void SetOnProgress(TProgressEvent handler) { OnProgress = std::move(handler); }
  void SetOnLog(TLogEvent handler) { OnLog = std::move(handler); }
  // A worker exists and has not finished.
  bool Running() const;
  // Asks every worker of the collection to stop (a removal too), lifts a
  // pause and waits for their end.
  void StopWorkers();

  std::vector<std::unique_ptr<TClsFindEntry>> Patterns;
  THitList Hits;                 // the hits of the last search, owned here
  std::string DatabaseFileName;  // Windows path; used only by LoadSearchFile's fallback
  THitEvent OnHit;
  TDoneEvent OnDone;
  TProgressEvent OnProgress;
  TLogEvent OnLog;
  TEntryList FailedHits;  // hits whose removal failed (they stay in Hits)
  TOperation Operation = TOperation::None;
  bool BackupEnabled = false;
  bool Loaded = false;
  std::unique_ptr<TOperationThread> Thread;

 protected:
  // Runs at the end of every LoadSearchFile, over the patterns it left
  // (none when the load failed): the place where a collection compiles its
  // patterns into the read-only form its workers share. An exception here
  // fails the load.
  virtual void PatternsLoaded() {}

 private:
  // Sets Operation and starts a worker of the mode. The previous worker is
  // released when it has finished, otherwise kept until it has (it may be
  // sending its last notification, whose handler starts this operation).
  void StartWorker(TOperation operation);

  std::vector<std::unique_ptr<TOperationThread>> retired_;
};

// Forgets the databases LoadSearchFile made of its own (tests).
void ResetFallbackDatabasesForTests();

}  // namespace qm::core
