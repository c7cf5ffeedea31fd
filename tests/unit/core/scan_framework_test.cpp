/*
 * Tests the scanning framework end to end. A collection's worker thread sends hits, progress, log
 * lines and its end to the UI thread through a dispatcher. Stop, pause and destruction reach that
 * worker and its helper threads, and failures to start or to load patterns get reported. The file
 * also covers the hit lists, the loop dispatcher, hit-kind categories and progress rounding. Most
 * tests give a FakeCollection a Search or Removal script that runs on the worker, record what the
 * handlers see with an EventRecorder, and pump the loop until the worker ends. Tests that need
 * handlers on the worker's own thread install DirectDispatcher and put loop_ back afterwards.
 */
#include "core/scan_collection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/database_file.h"
#include "core/entry_list.h"
#include "core/hit_kinds.h"
#include "core/pattern_collection.h"
#include "core/progress_throttle.h"
#include "core/ui_dispatcher.h"
#include "platform/base/code_page.h"
#include "support/database_builder.h"
#include "unit/core/fake_scanner.h"

namespace qm::core {
namespace {

using namespace std::chrono_literals;
using test::EventRecorder;
using test::FakeCollection;
using test::FakeHit;
using test::FakeThread;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// Builds a test record with the given id; the "FN" default is the kind FakeCollection takes as a
// pattern in the LoadSearchFileTest cases.
TDbRecord MakeRecord(std::string_view id, std::string_view kind = "FN") {
  return test::MakeRecord({.Id = id, .Kind = kind});
}

// Hands every notification to the handler on the worker's own thread, so
// that nothing but the notification lock keeps two workers' handlers apart.
class DirectDispatcher : public LoopDispatcher {
 public:
  // Only RunAndWait is replaced, so ProcessUntil is still the inherited loop, which the tests use
  // to wait for workers to end.
  void RunAndWait(const std::function<void()>& fn) override { fn(); }
};

// A flag one thread raises and another waits for, with a generous limit so
// that a broken worker fails the test instead of hanging it.
class Signal {
 public:
  // The flag is set under the mutex before notifying, so a waiter that is between checking the
  // predicate and sleeping cannot miss it.
  void Raise() {
    const std::lock_guard lock(mutex_);
    raised_ = true;
    changed_.notify_all();
  }
  bool WaitRaised() {
    std::unique_lock lock(mutex_);
    // Returns false only when the limit passes without a Raise; callers wrap it in ASSERT_TRUE.
    return changed_.wait_for(lock, 20s, [this] { return raised_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool raised_ = false;
};

using ScanFrameworkTest = test::FrameworkTest;

// ---- The notification protocol ------------------------------------------------

TEST_F(ScanFrameworkTest, DeliversNotificationsInOrderOnTheUiThread) {
  const TDbRecord first = MakeRecord("7-1");
  const TDbRecord second = MakeRecord("7-2");
  EventRecorder events;
  FakeCollection collection;
  events.Attach(collection);
  std::vector<TDataHit*> reported;
  collection.SetOnHit([&](TColEntries& sender, TDataHit* hit) {
    EXPECT_EQ(&sender, &collection);
    reported.push_back(hit);
    events.Record("hit " + hit->GetRecordId());
  });
  // Runs on the worker; each notification is handed to the UI loop and waited for, so the handlers
  // see these calls in exactly this order.
  collection.Search = [&](FakeThread& thread) {
    thread.AddHit(std::make_unique<FakeHit>(&first, kHostsHitKind, "a"));
    thread.NotifyProgress(40, "reading", "hosts");
    thread.NotifyProgress(-1, "still reading");  // keeps 40
    thread.AddHit(std::make_unique<FakeHit>(&second, kHostsHitKind, "b"));
    thread.NotifyProgress(-1, "after a hit");  // the hit stored 0
    thread.LogMessage(2, "a message");
    thread.Notify(9, 0, 55, "no such kind", {}, nullptr);  // no handler, but stores 55
    thread.NotifyProgress(-1, "after an unknown kind");
  };

  // The handlers run only while RunToEnd pumps the fixture's loop on this thread.
  ASSERT_TRUE(collection.StartSearch());
  RunToEnd(collection);

  // Reads as "progress <percent> <activity>|<item>". A percent of -1 repeats the stored one, and a
  // hit stores 0. Kind 9 has no handler but its 55 becomes the stored percent. The framework
  // appends "done" last.
  EXPECT_THAT(events.Events(),
              ElementsAre("hit 7-1", "progress 40 reading|hosts", "progress 40 still reading|",
                          "hit 7-2", "progress 0 after a hit|", "log 2 a message",
                          "progress 55 after an unknown kind|", "done"));
  // Every handler, hit, progress, log and done alike, ran on the thread that pumped the loop.
  for (const std::thread::id id : events.Threads()) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(collection.Operation, TOperation::Search);
  ASSERT_EQ(collection.Hits.Count(), 2);
  // OnHit receives the very objects kept in Hits, in the order they were added.
  EXPECT_THAT(reported, ElementsAre(collection.Hits.Get(0), collection.Hits.Get(1)));
  EXPECT_EQ(collection.Hits.Get(0)->GetRecordId(), "7-1");
  // Nothing was written to the log during the run.
  EXPECT_THAT(Log(), IsEmpty());
}

// With no handler set, each notification is skipped without error, yet the hit is still stored in
// Hits.
TEST_F(ScanFrameworkTest, NotificationsWithoutHandlersAreDropped) {
  const TDbRecord record = MakeRecord("7-1");
  FakeCollection collection;
  bool searched = false;
  collection.Search = [&](FakeThread& thread) {
    thread.AddHit(std::make_unique<FakeHit>(&record, kHostsHitKind, "a"));
    thread.NotifyProgress(10, "step");
    thread.LogMessage(1, "text");
    searched = true;
  };
  ASSERT_TRUE(collection.StartSearch());
  RunToEnd(collection);
  EXPECT_TRUE(searched);
  EXPECT_EQ(collection.Hits.Count(), 1);
  EXPECT_THAT(Log(), IsEmpty());  // no unhandled exception
}

TEST_F(ScanFrameworkTest, OneLockKeepsTheHandlersOfTwoWorkersApart) {
  DirectDispatcher direct;
  // With DirectDispatcher both workers call their handlers on their own threads at the same time,
  // so only the framework's notification lock can keep them apart.
  SetUiDispatcher(&direct);
  constexpr int kSteps = 25;
  FakeCollection a;
  FakeCollection b;
  std::atomic<int> inFlight{0};
  std::atomic<int> mostInFlight{0};
  std::mutex seenMutex;
  std::vector<int> seenA;
  std::vector<int> seenB;
  const auto onProgress = [&](TColEntries& sender, int percent, const std::string& activity,
                              const std::string& item) {
    // inFlight counts handlers running right now; the loop below lifts mostInFlight to the highest
    // count seen.
    const int now = ++inFlight;
    int most = mostInFlight.load();
    // compare_exchange_weak reloads most when it fails, so the loop ends once the store succeeds
    // or another thread has already recorded at least now.
    while (now > most && !mostInFlight.compare_exchange_weak(most, now)) {
    }
    std::this_thread::sleep_for(1ms);  // long enough for the other worker to step in
    const bool isA = &sender == &a;
    EXPECT_EQ(activity, isA ? "A" : "B");
    EXPECT_EQ(item, std::to_string(percent));
    {
      const std::lock_guard lock(seenMutex);
      (isA ? seenA : seenB).push_back(percent);
    }
    --inFlight;
  };
  // Both collections share one handler; each worker reports its name as the activity and its step
  // as both percent and item, so the handler can check that the sender matches the data.
  for (FakeCollection* collection : {&a, &b}) {
    collection->SetOnProgress(onProgress);
    const std::string name = collection == &a ? "A" : "B";
    collection->Search = [name](FakeThread& thread) {
      for (int step = 0; step < kSteps; ++step) {
        thread.NotifyProgress(step, name, std::to_string(step));
      }
    };
  }

  ASSERT_TRUE(a.StartSearch());
  ASSERT_TRUE(b.StartSearch());
  direct.ProcessUntil([&] { return !a.Running() && !b.Running(); });

  // A value of 1 means no two handlers ever overlapped, despite the sleep inside each.
  EXPECT_EQ(mostInFlight.load(), 1);
  std::vector<int> expected(kSteps);
  for (int step = 0; step < kSteps; ++step) expected[step] = step;
  // Each collection's progress arrives complete and in its own order 0..24.
  EXPECT_EQ(seenA, expected);
  EXPECT_EQ(seenB, expected);
}

// ---- Stop, pause and the end of a worker ---------------------------------------

TEST_F(ScanFrameworkTest, StopSearchEndsASearchButNeverARemoval) {
  // progressSeen is how many progress handlers run before the script's loop ends.
  struct Case {
    const char* name;
    bool removal;
    int progressSeen;
  };
  const Case cases[] = {{"search", false, 1}, {"removal", true, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCollection collection;
    int progressSeen = 0;
    // The handler asks to stop on the first progress; a search's Terminated() then turns true and
    // its loop ends after one step, while a removal ignores the request and runs all five.
    collection.SetOnProgress([&](TColEntries& sender, int, const std::string&, const std::string&) {
      ++progressSeen;
      sender.StopSearch();
    });
    const test::WorkerScript script = [](FakeThread& thread) {
      for (int step = 0; step < 5 && !thread.Terminated(); ++step) {
        thread.NotifyProgress(step * 20, "step");
      }
    };
    (c.removal ? collection.Removal : collection.Search) = script;

    ASSERT_TRUE(c.removal ? collection.RemoveAndBackup() : collection.StartSearch());
    RunToEnd(collection);

    EXPECT_EQ(progressSeen, c.progressSeen);
    // TerminateRequested shows whether the stop reached the worker at all: yes for the search, no
    // for the removal.
    EXPECT_EQ(collection.Thread->TerminateRequested(), !c.removal);
  }
}

TEST_F(ScanFrameworkTest, StopSearchLeavesAFinishedSearchAlone) {
  FakeCollection collection;
  // Pause and resume are likewise no-ops while there is no thread.
  collection.StopSearch();  // no thread yet: nothing happens
  collection.PauseSearch();
  collection.ResumeSearch();
  ASSERT_TRUE(collection.StartSearch());
  RunToEnd(collection);
  // The worker has already ended, so this stop must not mark it as asked to terminate.
  collection.StopSearch();
  EXPECT_FALSE(collection.Thread->TerminateRequested());
}

TEST_F(ScanFrameworkTest, APausedWorkerWaitsAtItsNextCheckUntilResumed) {
  struct Case {
    const char* name;
    bool checkThroughNotify;
  };
  // The paused worker must wait both at an explicit Terminated() check and inside its next
  // notification.
  const Case cases[] = {{"Terminated", false}, {"Notify", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DirectDispatcher direct;
    SetUiDispatcher(&direct);
    Signal paused;
    std::atomic<bool> resumed{false};
    std::atomic<bool> passed{false};
    std::atomic<bool> passedAfterResume{false};
    FakeCollection collection;
    collection.SetOnProgress(
        [&](TColEntries& sender, int percent, const std::string&, const std::string&) {
          // Only the first progress pauses, so the second notification in the Notify case does not
          // pause again.
          if (percent != 1) return;
          // Under DirectDispatcher this runs on the worker itself, before the script reaches its
          // next check.
          sender.PauseSearch();
          paused.Raise();
        });
    collection.Search = [&](FakeThread& thread) {
      thread.NotifyProgress(1, "first");
      if (c.checkThroughNotify) {
        thread.NotifyProgress(2, "second");
      } else {
        thread.Terminated();
      }
      // Captures whether the resume had already happened when the worker got past its check; it
      // must be true.
      passedAfterResume = resumed.load();
      passed = true;
    };

    ASSERT_TRUE(collection.StartSearch());
    ASSERT_TRUE(paused.WaitRaised());
    // Gives a worker that ignored the pause time to set passed.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(passed.load());
    // Set before ResumeSearch, so a worker that ResumeSearch releases always reads true.
    resumed = true;
    collection.ResumeSearch();
    direct.ProcessUntil([&] { return !collection.Running(); });
    EXPECT_TRUE(passed.load());
    EXPECT_TRUE(passedAfterResume.load());
    // direct is destroyed at the end of this iteration, so the fixture's loop must be installed
    // again first.
    SetUiDispatcher(&loop_);
  }
}

TEST_F(ScanFrameworkTest, DestroyingACollectionEndsAWaitingOrPausedWorker) {
  struct Case {
    const char* name;
    bool paused;  // else waiting for the UI thread inside a notification
  };
  const Case cases[] = {{"waiting in a notification", false}, {"paused", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DirectDispatcher direct;
    // In the paused case the handler runs on the worker and pauses it. Otherwise the fixture's
    // loop stays installed and nothing pumps it, so the worker blocks in its first notification.
    if (c.paused) SetUiDispatcher(&direct);
    // Shared and captured by value, so the script holds its own reference to the flag whatever
    // happens to this scope.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    EventRecorder events;
    Signal started;
    {
      FakeCollection collection;
      events.Attach(collection);
      collection.SetOnProgress(
          [&](TColEntries& sender, int, const std::string&, const std::string&) {
            if (c.paused) sender.PauseSearch();
            started.Raise();
          });
      collection.Search = [ended](FakeThread& thread) {
        while (!thread.Terminated()) thread.NotifyProgress(0, "loop");
        *ended = true;
      };
      ASSERT_TRUE(collection.StartSearch());
      if (c.paused) {
        ASSERT_TRUE(started.WaitRaised());
      } else {
        std::this_thread::sleep_for(50ms);  // the worker is blocked in its first notification
      }
    }
    // The script left its loop, so Terminated() turned true during destruction, both while paused
    // and while waiting for the UI thread.
    EXPECT_TRUE(ended->load());
    // In both cases the done notification still reaches the recorder as the last event.
    EXPECT_EQ(events.Events().back(), "done");
    SetUiDispatcher(&loop_);
  }
}

// ---- Helper threads of a worker ------------------------------------------------

TEST_F(ScanFrameworkTest, HelperThreadsShareTheWorkersStopAndPauseAndOnlyTheWorkerAddsHits) {
  constexpr int kItems = 12;
  constexpr int kHelpers = 3;
  struct Case {
    const char* name;
    bool stop;  // else resumed
    int processed;
  };
  // A stop during the pause lets the helpers through their wait with the stop already set, so none
  // processes an item.
  const Case cases[] = {{"resumed", false, kItems}, {"stopped while paused", true, 0}};
  std::vector<TDbRecord> records;
  for (int item = 0; item < kItems; ++item) records.push_back(MakeRecord("9-" + std::to_string(item)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DirectDispatcher direct;
    SetUiDispatcher(&direct);
    Signal paused;
    std::atomic<int> processed{0};
    std::atomic<int> refused{0};
    std::vector<std::string> hitIds;
    FakeCollection collection;
    collection.SetOnProgress([&](TColEntries& sender, int, const std::string&, const std::string&) {
      sender.PauseSearch();  // before any helper has started
      paused.Raise();
    });
    collection.SetOnHit(
        [&](TColEntries&, TDataHit* hit) { hitIds.push_back(hit->GetRecordId()); });
    collection.Search = [&](FakeThread& thread) {
      thread.NotifyProgress(1, "start");
      std::vector<char> found(kItems, 0);
      std::atomic<int> next{0};
      std::vector<std::thread> helpers;
      for (int h = 0; h < kHelpers; ++h) {
        // Each helper copies the worker's token and checks it directly; the token carries the
        // worker's stop and pause, so the pause holds the helpers here.
        helpers.emplace_back([&, token = thread.Token()] {
          try {
            // AddHit from a helper thread throws std::logic_error; each of the three helpers
            // counts one refusal.
            thread.AddHit(std::make_unique<FakeHit>(&records[0], kHostsHitKind, "helper"));
          } catch (const std::logic_error&) {
            ++refused;
          }
          while (!token->Terminated()) {
            // The atomic counter hands each item to exactly one helper; a number at or past kItems
            // ends that helper.
            const int item = next++;
            if (item >= kItems) break;
            // Each helper writes distinct slots, and the worker reads them only after every join.
            found[static_cast<std::size_t>(item)] = 1;
            ++processed;
          }
        });
      }
      for (std::thread& helper : helpers) helper.join();
      // The worker alone adds what the helpers found, in its own order.
      for (int item = kItems - 1; item >= 0; --item) {
        if (found[static_cast<std::size_t>(item)]) {
          thread.AddHit(std::make_unique<FakeHit>(&records[static_cast<std::size_t>(item)],
                                                  kHostsHitKind, ""));
        }
      }
    };

    ASSERT_TRUE(collection.StartSearch());
    ASSERT_TRUE(paused.WaitRaised());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(processed.load(), 0) << "the pause holds every helper";
    if (c.stop) {
      collection.StopSearch();  // a stop request ends the pause's wait too
    } else {
      collection.ResumeSearch();
    }
    direct.ProcessUntil([&] { return !collection.Running(); });

    // Resumed: 12 items and hits "9-11" down to "9-0". Stopped: 0 items and no hits, because the
    // loop below runs from 11 down to 12.
    EXPECT_EQ(processed.load(), c.processed);
    EXPECT_EQ(refused.load(), kHelpers);
    std::vector<std::string> expected;
    for (int item = kItems - 1; item >= kItems - c.processed; --item) {
      expected.push_back("9-" + std::to_string(item));
    }
    EXPECT_EQ(hitIds, expected);
    SetUiDispatcher(&loop_);
  }
}

TEST_F(ScanFrameworkTest, AnExceptionEndsTheWorkerWithDoneAndThenALogLine) {
  struct Case {
    const char* name;
    bool removal;
    const char* ownFailurePrefix;
    std::function<void()> fail;
    std::vector<std::string> events;
  };
  // Without an own prefix, "done" comes first and then a log-file line that names the operation (1
  // for search, 2 for removal). A CRLF and the message follow when a std::exception was thrown.
  // With a prefix and a std::exception, a level-1 log event of prefix, S or R, colon and message
  // comes before "done". A thrown int falls back to the log-file line.
  const Case cases[] = {
      {"search", false, nullptr, [] { throw std::runtime_error("boom"); },
       {"progress 10 working|", "done", "logfile Unhandled exception in operation thread (1):\r\nboom"}},
      {"not an exception object", false, nullptr, [] { throw 42; },
       {"progress 10 working|", "done", "logfile Unhandled exception in operation thread (1)"}},
      {"removal", true, nullptr, [] { throw std::logic_error("bad removal"); },
       {"progress 10 working|", "done",
        "logfile Unhandled exception in operation thread (2):\r\nbad removal"}},
      // A scanner that names its failures: its message, then the end.
      {"search with its own text", false, "Own ", [] { throw std::runtime_error("boom"); },
       {"progress 10 working|", "log 1 Own S:boom", "done"}},
      {"removal with its own text", true, "Own ", [] { throw std::runtime_error("gone"); },
       {"progress 10 working|", "log 1 Own R:gone", "done"}},
      {"own text, not an exception object", false, "Own ", [] { throw 42; },
       {"progress 10 working|", "done", "logfile Unhandled exception in operation thread (1)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventRecorder events;
    // Log-file lines go into the same recorder, so their order relative to "done" is checked too.
    SetLogSink([&events](std::string_view line) { events.Record("logfile " + std::string(line)); });
    FakeCollection collection;
    events.Attach(collection);
    collection.OwnFailurePrefix = c.ownFailurePrefix;
    const test::WorkerScript script = [&c](FakeThread& thread) {
      thread.NotifyProgress(10, "working");
      c.fail();
    };
    (c.removal ? collection.Removal : collection.Search) = script;

    ASSERT_TRUE(c.removal ? collection.RemoveAndBackup() : collection.StartSearch());
    RunToEnd(collection);

    EXPECT_EQ(events.Events(), c.events);
    // The sink captures events, which dies with this iteration, so it is removed first.
    SetLogSink(nullptr);
  }
}

TEST_F(ScanFrameworkTest, TheFrameworkEndsEveryOperationWithOneFinishedNotification) {
  // A scanner's search or removal does its work only; the end is sent once,
  // after the work, whether the work reported anything or not.
  const TDbRecord record = MakeRecord("2-1");
  for (const bool removal : {false, true}) {
    SCOPED_TRACE(removal ? "removal" : "search");
    EventRecorder events;
    FakeCollection collection;
    events.Attach(collection);
    collection.Search = [&](FakeThread& thread) {
      thread.AddHit(std::make_unique<FakeHit>(&record, kHostsHitKind, "a"));
    };
    // An empty removal still yields exactly one "done"; the search adds its hit before its "done".
    collection.Removal = [](FakeThread&) {};
    ASSERT_TRUE(removal ? collection.RemoveAndBackup() : collection.StartSearch());
    RunToEnd(collection);
    const std::vector<std::string> expected =
        removal ? std::vector<std::string>{"done"} : std::vector<std::string>{"hit 2-1", "done"};
    EXPECT_EQ(events.Events(), expected);
  }
}

TEST_F(ScanFrameworkTest, AWorkerKnowsTheBackupFolderOfTheCleaning) {
  struct Case {
    const char* name;
    bool removal;
  };
  const Case cases[] = {{"search", false}, {"removal", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCollection collection;
    std::u16string seen;
    const test::WorkerScript script = [&seen](FakeThread& thread) { seen = thread.BackupFolder; };
    (c.removal ? collection.Removal : collection.Search) = script;
    ASSERT_TRUE(c.removal ? collection.RemoveAndBackup() : collection.StartSearch());
    RunToEnd(collection);
    EXPECT_THAT(platform::WideToUtf8(seen), MatchesRegex(R"(C:\\backups\\[0-9]{12})"));
    EXPECT_EQ(collection.Operation, c.removal ? TOperation::Removal : TOperation::Search);
  }
}

// ---- Starting workers ------------------------------------------------------------

TEST_F(ScanFrameworkTest, StartingFailsWithoutAWorkerAndSaysWhy) {
  struct Case {
    const char* name;
    int ready;
    const char* threadFailure;
    bool removal;
    std::vector<std::string> events;
    int hitsLeft;  // a search empties the list, deleting its hits, once it is ready
  };
  // With Ready at 3 the start fails silently and keeps the list. A search whose thread cannot be
  // created logs the failure with LastError and has already emptied the list. A failed removal
  // logs without LastError and keeps the hit.
  const Case cases[] = {
      {"not ready", 3, nullptr, false, {}, 1},
      {"search thread",
       0,
       "no thread",
       false,
       {"log 1 Start search Exception (no thread) LastError=5AB"},
       0},
      {"removal thread", 0, "no thread", true, {"log 1 RemoveAndBackup Exception (no thread)"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TDbRecord record = MakeRecord("1-1");
    int deleted = 0;
    EventRecorder events;
    FakeCollection collection;
    events.Attach(collection);
    collection.Ready = c.ready;
    collection.CreateThreadFailure = c.threadFailure;
    auto kept = std::make_unique<FakeHit>(&record, kFileHitKind, "kept");
    kept->OnDelete = [&deleted](const std::string&) { ++deleted; };
    TDataHit& hit = collection.Hits.Add(std::move(kept));
    // The hit sits in both Hits and FailedHits, so emptying Hits must first drop it from
    // FailedHits.
    collection.FailedHits.Add(&hit);

    EXPECT_FALSE(c.removal ? collection.RemoveAndBackup() : collection.StartSearch());

    EXPECT_EQ(events.Events(), c.events);
    // A failed start leaves no thread behind and the collection not running.
    EXPECT_EQ(collection.Thread, nullptr);
    EXPECT_FALSE(collection.Running());
    EXPECT_EQ(collection.Hits.Count(), c.hitsLeft);
    // Hits that leave the list are deleted, and the failed list lets go of them first.
    EXPECT_EQ(deleted, 1 - c.hitsLeft);
    EXPECT_EQ(collection.FailedHits.Count(), c.hitsLeft);
  }
}

TEST_F(ScanFrameworkTest, TheNextOperationMayStartWhileTheLastWorkerEnds) {
  const TDbRecord record = MakeRecord("3-1");
  EventRecorder events;
  FakeCollection collection;
  events.Attach(collection);
  collection.Search = [&](FakeThread& thread) {
    thread.AddHit(std::make_unique<FakeHit>(&record, kHostsHitKind, "x"));
  };
  // A new search from the handler of the first one's end, while that worker
  // still waits for the handler to return.
  int searches = 0;
  bool removalDone = false;
  // Runs while the first worker is still inside its done notification; the second StartSearch must
  // succeed anyway, and the hit is freed first so the list holds only the new search's hit.
  collection.SetOnDone([&](TColEntries& sender) {
    events.Record("done");
    if (sender.Operation == TOperation::Removal) {
      removalDone = true;
    } else if (++searches == 1) {
      sender.Hits.FreeAll();  // as the wizard does before a new scan
      EXPECT_TRUE(sender.StartSearch());
    }
  });

  ASSERT_TRUE(collection.StartSearch());
  // Returns after the second search reports its end, or earlier if the collection stops running.
  loop_.ProcessUntil([&] { return searches == 2 || !collection.Running(); });
  // The removal starts as soon as the end was reported, whether or not the
  // search's worker has returned yet.
  ASSERT_TRUE(collection.RemoveAndBackup());
  loop_.ProcessUntil([&] { return removalDone || !collection.Running(); });
  RunToEnd(collection);

  // Two searches each report their hit and end, then the removal, which adds nothing, ends; only
  // the second search's hit remains.
  EXPECT_THAT(events.Events(), ElementsAre("hit 3-1", "done", "hit 3-1", "done", "done"));
  EXPECT_EQ(collection.Hits.Count(), 1);
}

// ---- Loading patterns --------------------------------------------------------------

class LoadSearchFileTest : public test::FrameworkTest {
 protected:
  // Writes a database file to C:\data\qrm2.dat and answers its host path.
  std::filesystem::path WriteDatabase(const std::vector<test::ItemFixture>& items) {
    return temp_.WriteFile(
        "root/drive_c/data/qrm2.dat",
        test::AsString(WriteDatabaseFile(test::MakeTree({{7, "Adware", "Seven", "", 1, items}}))));
  }
  // Lists the record ids of the loaded patterns in their order.
  static std::vector<std::string> PatternIds(const TColEntries& collection) {
    std::vector<std::string> ids;
    for (const auto& pattern : collection.Patterns) ids.push_back(pattern->GetRecordId());
    return ids;
  }
};

TEST_F(LoadSearchFileTest, TakesTheRecordsOfItsKindsInDatabaseOrder) {
  TDB db(WriteDatabase({{1, "FN", "a.exe"}, {2, "RK", "HKLM\\X"}, {3, "FN", "b.dll"}}));
  FakeCollection collection;
  // "FN" items become patterns in database order; the "RK" item is skipped.
  EXPECT_TRUE(collection.LoadSearchFile(&db));
  EXPECT_THAT(PatternIds(collection), ElementsAre("7-1", "7-3"));
  EXPECT_TRUE(collection.Loaded);

  // A database without any record of the collection's kinds: no patterns,
  // and still a success.
  TDB other(WriteDatabase({{1, "RK", "HKLM\\X"}, {2, "H", "127.0.0.1 bad.example"}}));
  // A second load replaces the two earlier patterns rather than adding to them.
  EXPECT_TRUE(collection.LoadSearchFile(&other));
  EXPECT_THAT(collection.Patterns, IsEmpty());
}

TEST_F(LoadSearchFileTest, WithoutRecordsItFallsBackToTheDatabaseFile) {
  struct Case {
    const char* name;
    std::string databaseFileName;
    bool writeFile;
    bool result;
    std::vector<std::string> patterns;
  };
  // The file name is matched regardless of case. Only drive C maps to root_/drive_c, so a Q: path
  // finds nothing. With no file name there is nothing to fall back to.
  const Case cases[] = {
      {"no file name", "", true, false, {}},
      {"the file", "C:\\data\\qrm2.dat", true, true, {"7-1"}},
      {"the file in another case", "c:\\DATA\\QRM2.DAT", true, true, {"7-1"}},
      {"a missing file", "C:\\data\\qrm2.dat", false, false, {}},
      {"a path on no drive", "Q:\\qrm2.dat", true, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the file, and writes it only when writeFile is set.
    std::filesystem::remove(root_ / "drive_c/data/qrm2.dat");
    if (c.writeFile) WriteDatabase({{1, "FN", "a.exe"}, {2, "RK", "HKLM\\X"}});
    TDB empty(temp_ / "absent.dat");
    // A null database and one without records both fall back to DatabaseFileName, with the same
    // result.
    for (TDB* given : {static_cast<TDB*>(nullptr), &empty}) {
      EventRecorder events;
      FakeCollection collection;
      events.Attach(collection);
      collection.DatabaseFileName = c.databaseFileName;
      EXPECT_EQ(collection.LoadSearchFile(given), c.result);
      EXPECT_EQ(PatternIds(collection), c.patterns);
      EXPECT_EQ(collection.Loaded, c.result);
      // Neither success nor failure of the fallback sends any notification.
      EXPECT_THAT(events.Events(), IsEmpty());
    }
  }
}

TEST_F(LoadSearchFileTest, FallbackDatabasesOutliveTheLoad) {
  WriteDatabase({{1, "FN", "a.exe"}});
  FakeCollection first;
  first.DatabaseFileName = "C:\\data\\qrm2.dat";
  ASSERT_TRUE(first.LoadSearchFile(nullptr));
  FakeCollection second;
  second.DatabaseFileName = "C:\\data\\qrm2.dat";
  ASSERT_TRUE(second.LoadSearchFile(nullptr));
  // The first collection's patterns still point at live records.
  ASSERT_EQ(first.Patterns.size(), 1u);
  // The second load has not freed the database the first collection's patterns point into.
  EXPECT_EQ(first.Patterns[0]->Record->Pattern(), "a.exe");
  ASSERT_NE(CurrentDatabase(), nullptr);
  // CurrentDatabase is set by the fallback load and holds the single record.
  EXPECT_EQ(CurrentDatabase()->Count(), 1);
}

TEST_F(LoadSearchFileTest, AFailingPatternIsReportedAndTheLoadFails) {
  TDB db(WriteDatabase({{1, "FN", "a.exe"}}));
  EventRecorder events;
  FakeCollection collection;
  events.Attach(collection);
  // Makes creating each pattern throw; the load logs the text at level 1 and reports failure.
  collection.CreateEntryFailure = "bad record";
  EXPECT_FALSE(collection.LoadSearchFile(&db));
  EXPECT_FALSE(collection.Loaded);
  EXPECT_THAT(events.Events(),
              ElementsAre("log 1 function TColEntries.LoadSearchFile - Exception:bad record"));
}

// ---- The hit list ------------------------------------------------------------------

TEST(EntryListTest, CountsByCategoryAndState) {
  const TDbRecord record = MakeRecord("1-1");
  struct HitState {
    std::int32_t kind;
    bool selected;
    bool hidden;
    bool excluded;
  };
  const HitState states[] = {
      {kFileHitKind, true, false, false},    {kFolderHitKind, true, true, false},
      {kFolderHitKind, false, false, false}, {kRegistryKeyHitKind, true, false, true},
      {kProcessHitKind, true, false, false}, {kBundleHitKind, true, true, false},
      {kFileHitKind, true, false, true},     {9, false, false, false},
  };
  std::vector<std::unique_ptr<FakeHit>> owned;
  TEntryList list;
  for (const HitState& state : states) {
    owned.push_back(std::make_unique<FakeHit>(&record, state.kind));
    owned.back()->Selected = state.selected;
    owned.back()->Hidden = state.hidden;
    owned.back()->Excluded = state.excluded;
    list.Add(owned.back().get());
  }
  struct Case {
    TCategory category;
    int remaining;
    int selected;
  };
  // Remaining counts hits that are neither hidden nor excluded, whether selected or not: four in
  // All. In a category, selected counts selected hits that are not hidden, excluded ones included.
  // The selected but excluded registry key gives Registry its 1, and the hidden selected folder is
  // left out of Files' 2.
  const Case cases[] = {
      {TCategory::All, 4, 8},  // selected: every hit of the list, whatever its state
      {TCategory::Registry, 1, 1},
      {TCategory::Files, 2, 2},
      {TCategory::Cookies, 0, 0},
      {TCategory::Processes, 1, 1},
      {TCategory::Hosts, 0, 0},
      {TCategory::Other, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(CategoryNumber(c.category));
    EXPECT_EQ(list.CountRemaining(c.category), c.remaining);
    EXPECT_EQ(list.CountSelected(c.category), c.selected);
  }
}

TEST(EntryListTest, AddsFindsAndFreesHits) {
  const TDbRecord record = MakeRecord("1-1");
  std::vector<std::string> deleted;
  const auto make = [&](std::string details) {
    auto hit = std::make_unique<FakeHit>(&record, kFileHitKind, std::move(details));
    hit->OnDelete = [&deleted](const std::string& name) { deleted.push_back(name); };
    return hit;
  };
  THitList list;
  list.Add(make("a"));
  list.Add(make("b"));
  {
    TEntryList other;
    // A null source adds nothing; adding the list to itself doubles it from 2 to 4.
    other.AddFrom(nullptr);
    other.AddFrom(&list);
    other.AddFrom(&other);  // itself: doubled
    EXPECT_EQ(other.Count(), 4);
    // Positions 2 and 3 repeat the first two entries, so Get(2) is the list's first hit.
    EXPECT_EQ(other.Get(2), list.Get(0));
    other.Clear();
  }
  EXPECT_THAT(deleted, IsEmpty()) << "a list that refers deletes nothing";

  // The list now reads c, a, b.
  list.Insert(0, make("c"));
  const FakeHit probe(&record, kFileHitKind, "b");
  // Sameness compares the hit's key, not its address: a new hit with details "b" matches the
  // stored "b" at 2.
  EXPECT_EQ(list.IndexOfSame(probe), 2);
  EXPECT_EQ(list.IndexOfSame(FakeHit(&record, kFileHitKind, "z")), -1);
  EXPECT_TRUE(list.Contains(list.Get(1)));
  // Contains goes by identity, so the equal but separate probe is not contained.
  EXPECT_FALSE(list.Contains(&probe));

  list.FreeAll();
  EXPECT_THAT(deleted, ElementsAre("b", "a", "c"));  // last to first
  EXPECT_EQ(list.Count(), 0);

  // The list's end deletes what it still holds.
  deleted.clear();
  {
    THitList last;
    last.Add(make("d"));
  }
  EXPECT_THAT(deleted, ElementsAre("d"));
}

// Another class of hit with the same key is never the same hit.
class OtherFakeHit : public FakeHit {
 public:
  using FakeHit::FakeHit;
};

// IndexOfSame and Contains must give what a plain walk of the list gives,
// however hits came in: at the end, in front, in the middle, after a Clear,
// with the index built early or late.
TEST(EntryListTest, TheSameHitIndexAgreesWithAPlainWalkOfTheList) {
  // The fixed seed makes every run take the same steps, so a failing step number can be
  // reproduced.
  std::mt19937 random(2005);
  std::vector<TDbRecord> records;
  for (int r = 0; r < 3; ++r) records.push_back(MakeRecord("1-" + std::to_string(r)));
  std::vector<std::unique_ptr<FakeHit>> hits;  // owned here; the lists refer
  const auto newHit = [&]() -> FakeHit* {
    const TDbRecord* record = &records[random() % records.size()];
    // Three records times six detail letters give 18 keys; about a quarter of the hits are
    // OtherFakeHit, which never match a FakeHit with the same key.
    const std::string details(1, static_cast<char>('a' + random() % 6));
    if (random() % 4 == 0) {
      hits.push_back(std::make_unique<OtherFakeHit>(record, kFileHitKind, details));
    } else {
      hits.push_back(std::make_unique<FakeHit>(record, kFileHitKind, details));
    }
    return hits.back().get();
  };
  const auto plainIndexOfSame = [](const TEntryList& list, const TDataHit& hit) {
    for (int i = 0; i < list.Count(); ++i) {
      if (list.Get(i)->IsSameHit(hit)) return i;
    }
    return -1;
  };

  TEntryList list;
  int asked = 0;
  int found = 0;
  for (int step = 0; step < 4000; ++step) {
    // About 45% append, 30% insert in front, 5% insert anywhere, 1% clear, and the other 19%
    // probe.
    const unsigned operation = random() % 100;
    if (operation < 45) {
      list.Add(newHit());
    } else if (operation < 75) {
      list.Insert(0, newHit());
    } else if (operation < 80) {
      // The position ranges over 0..Count, the end included.
      list.Insert(random() % (list.Count() + 1), newHit());
    } else if (operation < 81) {
      list.Clear();
    } else {
      // The probe is a new hit that is never added, so Contains must reject it even when
      // IndexOfSame finds an equal one.
      FakeHit& probe = *newHit();
      ++asked;
      const int expected = plainIndexOfSame(list, probe);
      ASSERT_EQ(list.IndexOfSame(probe), expected) << "step " << step;
      if (expected >= 0) ++found;
      if (list.Count() > 0) {
        const TDataHit* member = list.Get(static_cast<int>(random() % list.Count()));
        ASSERT_TRUE(list.Contains(member)) << "step " << step;
      }
      ASSERT_FALSE(list.Contains(&probe)) << "step " << step;
    }
  }
  // Both bounds keep the random walk meaningful: many probes find a same hit and some find none.
  EXPECT_GT(found, asked / 2) << "the fixture should find many same hits";
  EXPECT_LT(found, asked) << "the fixture should miss some";
}

// ---- The dispatcher ----------------------------------------------------------------

TEST(LoopDispatcherTest, RunsWorkOnItsThreadAndCarriesExceptionsBack) {
  LoopDispatcher loop;
  std::thread::id ranOn;
  std::string caught;
  std::atomic<bool> workerDone{false};
  std::thread worker([&] {
    loop.RunAndWait([&] { ranOn = std::this_thread::get_id(); });
    try {
      // An exception thrown by the work on the loop thread is thrown again in the waiting caller.
      loop.RunAndWait([] { throw std::runtime_error("handler failed"); });
    } catch (const std::runtime_error& error) {
      caught = error.what();
    }
    workerDone = true;
    // Without the wake, ProcessUntil would not check the predicate again after workerDone is set.
    loop.Wake();
  });
  loop.ProcessUntil([&] { return workerDone.load(); });
  worker.join();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(caught, "handler failed");

  // On its own thread the work runs at once.
  bool ran = false;
  // Called from the loop's own thread, RunAndWait runs the work at once instead of queuing it.
  loop.RunAndWait([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(loop.IsUiThread());
}

TEST(LoopDispatcherTest, ProcessUntilAsksAgainAfterAWake) {
  LoopDispatcher loop;
  std::atomic<bool> done{false};
  int asked = 0;
  std::thread waker([&] {
    std::this_thread::sleep_for(20ms);
    done = true;
    loop.Wake();
  });
  loop.ProcessUntil([&] {
    ++asked;
    return done.load();
  });
  waker.join();
  // The predicate is asked at least once before the wake and once after it.
  EXPECT_GE(asked, 2);
}

TEST(LoopDispatcherTest, TheInstalledDispatcherIsTheCurrentOne) {
  LoopDispatcher loop;
  UiDispatcher& processWide = CurrentUiDispatcher();
  SetUiDispatcher(&loop);
  EXPECT_EQ(&CurrentUiDispatcher(), &loop);
  // Installing null brings back the process-wide dispatcher that was current before.
  SetUiDispatcher(nullptr);
  EXPECT_EQ(&CurrentUiDispatcher(), &processWide);
}

TEST(HitKindsTest, EachKindBelongsToItsCategory) {
  // Values outside the known kinds, such as 10 and -1, fall into Other.
  const std::pair<std::int32_t, TCategory> cases[] = {
      {0, TCategory::Other},    {1, TCategory::Files},      {2, TCategory::Registry},
      {3, TCategory::Registry}, {4, TCategory::Files},      {5, TCategory::Cookies},
      {6, TCategory::Hosts},    {7, TCategory::Processes},  {8, TCategory::Processes},
      {9, TCategory::Registry}, {10, TCategory::Other},     {-1, TCategory::Other},
  };
  for (const auto& [kind, category] : cases) {
    EXPECT_EQ(CategoryOfHitKind(kind), category) << kind;
  }
}

TEST(ProgressPercentTest, RoundsToTheNearestWholeNumber) {
  const struct {
    long long position;
    long long count;
    int percent;
  } cases[] = {{0, 3, 0}, {1, 3, 33}, {2, 3, 67}, {3, 3, 100}, {1, 8, 13}, {1, 0, 0}, {1, 1000, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(ProgressPercent(c.position, c.count), c.percent) << c.position << "/" << c.count;
  }
}

}  // namespace
}  // namespace qm::core
