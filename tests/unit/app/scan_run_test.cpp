// The scan run every front end drives: which collections run and in which
// order, what a failed load skips, counting and the exclude list, the hits
// the list shows, the cleaning with its order, removals that never start,
// the report's numbers, the archive, ending a run early, and the repair of
// Internet Explorer's pages that begins every scan.
#include "app/scan_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/exclude_list.h"
#include "app/language.h"
#include "core/database_file.h"
#include "platform/os/files.h"
#include "platform/os/registry_key.h"
#include "platform/os/registry.h"
#include "platform/os/win32_errors.h"
#include "shields/shield_list.h"
#include "support/database_builder.h"
#include "unit/core/fake_scanner.h"

namespace qm::app {
namespace {

using core::TCategory;
using core::TColEntries;
using core::TDataHit;
using test::FakeHit;
using test::FakeThread;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Maps a category to the short label used in the recorded steps, the state strings and the traces.
// at() throws std::out_of_range for a category not in the table, such as TCategory::All, so
// callers map All to another label first (see the expected-table loop).
std::string Name(TCategory category) {
  static const std::map<TCategory, std::string> names{
      {TCategory::Registry, "registry"}, {TCategory::Files, "files"},
      {TCategory::Cookies, "cookies"},   {TCategory::Processes, "processes"},
      {TCategory::Hosts, "hosts"},       {TCategory::Other, "bundles"}};
  return names.at(category);
}

// The fake scanner in the place of one category's collection.
class KindFake : public test::FakeCollection {
 public:
  explicit KindFake(TCategory category) : category_(category) {}
  // Reports the category it was built for, so one fake class can stand in for every collection.
  // The class name shows up in the log lines the tests match, such as "(TKindFake) RemoveAndBackup
  // Exception (no thread)".
  TCategory Category() const override { return category_; }
  std::string ClassName() const override { return "TKindFake"; }

 private:
  TCategory category_;
};

// A hit a fake search finds: record number (0: threat Alpha, selected by
// default; 1: Beta, not), kind, details, hidden.
struct HitSpec {
  int record;
  std::int32_t kind;
  std::string details;
  // A hidden hit is still added to the collection. The first scan test shows it is not counted,
  // and the exclude-list test shows it is left out of the shown list but kept in GatherHits.
  bool hidden = false;
};

// Indexed by core::CategoryIndex, in the report's order: All, registry, files, cookies, processes,
// hosts, bundles. The leading 0 fills the All slot, which has no hit kind of its own.
constexpr std::int32_t kKindOf[] = {0, core::kRegistryKeyHitKind, core::kFolderHitKind,
                                    core::kCookieHitKind, core::kProcessHitKind,
                                    core::kHostsHitKind, core::kBundleHitKind};

std::int32_t KindOf(TCategory category) {
  return kKindOf[core::CategoryIndex(category)];
}

class ScanRunTest : public test::FrameworkTest {
 protected:
  // The exclude list is reset before every test, and again in TearDown, because it is reached
  // through ExcludeList() rather than through a fixture member. The database holds two records,
  // Alpha with 1 and Beta with 0 in the field the HitSpec note ties to default selection.
  void SetUp() override {
    FrameworkTest::SetUp();
    ResetExcludeList();
    database_ = std::make_unique<core::TDB>(temp_.WriteFile(
        "qrm2.dat", test::AsString(core::WriteDatabaseFile(test::MakeTree(
                        {{1, "Adware", "Alpha", "", 1, {{1, "FN", "a.exe"}}},
                         {2, "Spyware", "Beta", "", 0, {{1, "FN", "b.exe"}}}})))));
  }
  void TearDown() override {
    // The run goes first, while the message texts, the exclude list and the base fixture it used
    // are still in place.
    run_.reset();
    ClearMessageTexts();
    ResetExcludeList();
    FrameworkTest::TearDown();
  }

  // A run with a fake for every category but the missing ones.
  void MakeRun(const std::set<TCategory>& missing = {}) {
    // The factory runs once per kind the run loads. Returning nullptr makes that kind Unavailable,
    // as the test for kinds without a scanner checks. The run owns each fake, and fakes_ keeps
    // only a raw pointer so tests can set failures on it before starting.
    run_ = std::make_unique<TScanRun>(
        *database_, [this, missing](const TScanKind& kind) -> std::unique_ptr<TColEntries> {
          if (missing.contains(kind.Category)) return nullptr;
          auto fake = std::make_unique<KindFake>(kind.Category);
          fakes_[kind.Category] = fake.get();
          const TCategory category = kind.Category;
          // The search reads hits_ only when it runs, so a test may fill hits_ after MakeRun. The
          // optional searchStep_ hook runs before any hit is added.
          fake->Search = [this, category](FakeThread& thread) {
            Did("search " + Name(category));
            if (searchStep_) searchStep_(category, thread);
            for (const HitSpec& spec : hits_[category]) {
              auto hit = std::make_unique<FakeHit>(database_->Records(spec.record), spec.kind,
                                                   spec.details);
              hit->Hidden = spec.hidden;
              thread.AddHit(std::move(hit));
            }
          };
          fake->Removal = [this, category](FakeThread& thread) {
            // The " with backup" suffix comes from the owner's BackupEnabled flag. This lets the
            // cleaning test tell which kinds were backed up from the recorded steps alone.
            Did("remove " + Name(category) + (thread.Owner->BackupEnabled ? " with backup" : ""));
            if (removalStep_) removalStep_(category, thread);
          };
          return fake;
        });
    TScanRunEvents events;
    events.StateChanged = [this](TCategory category, TCollectionState state) {
      // Indexed by the enum's value, so these names must stay in the order pending, scanning,
      // finished.
      const char* names[] = {"pending", "scanning", "finished"};
      states_.push_back(Name(category) + " " + names[static_cast<int>(state)]);
    };
    events.HitCounted = [this](TDataHit& hit) { counted_.push_back(hit.Details); };
    events.Finished = [this] { ++finished_; };
    run_->SetEvents(std::move(events));
  }

  static std::vector<const TScanKind*> Kinds(const std::vector<TCategory>& categories) {
    std::vector<const TScanKind*> kinds;
    for (const TCategory category : categories) kinds.push_back(KindOfCategory(category));
    return kinds;
  }
  void RunToEnd() {
    // Pumps the event loop until the run is no longer busy, so every queued state, hit and end
    // event reaches the fixture before the test checks anything.
    loop_.ProcessUntil([this] { return !run_->Busy(); });
  }
  void Scan(const std::vector<TCategory>& chosen) {
    done_.clear();
    // The loop is pumped only when StartScan reports a start. A refused start leaves nothing
    // running and nothing to wait for.
    if (run_->StartScan(Kinds(chosen))) RunToEnd();
  }
  void Did(std::string what) {
    // The mutex guards done_, because the fake search and removal callbacks call Did from inside
    // their FakeThread while the test reads Done().
    const std::lock_guard lock(doneMutex_);
    done_.push_back(std::move(what));
  }
  std::vector<std::string> Done() {
    const std::lock_guard lock(doneMutex_);
    return done_;
  }
  static std::vector<std::string> DetailsOf(const std::vector<TDataHit*>& hits) {
    std::vector<std::string> details;
    for (const TDataHit* hit : hits) details.push_back(hit->Details);
    return details;
  }
  // One hit of its category in each collection but the bundles: "<name>1",
  // of Alpha (selected by default), and "<name>2", of Beta.
  void OneHitOfEachThreatInEachCategory() {
    // The bundles are skipped, so five categories with two hits each give 10 hits. Of these, 5
    // belong to Alpha and start selected.
    for (const TCategory category : core::kCategories) {
      if (category == TCategory::Other) continue;
      hits_[category] = {{0, KindOf(category), Name(category) + "1"},
                         {1, KindOf(category), Name(category) + "2"}};
    }
  }

  std::unique_ptr<core::TDB> database_;
  std::unique_ptr<TScanRun> run_;
  std::map<TCategory, KindFake*> fakes_;
  std::map<TCategory, std::vector<HitSpec>> hits_;
  // Empty by default. Tests set them to add progress, failures or backup files inside one
  // category's search or removal.
  std::function<void(TCategory, FakeThread&)> searchStep_;
  std::function<void(TCategory, FakeThread&)> removalStep_;
  std::mutex doneMutex_;
  std::vector<std::string> done_;
  std::vector<std::string> states_;
  std::vector<std::string> counted_;
  int finished_ = 0;
};

// The bundles are not in this list. The tests show they run first in every scan whether chosen or
// not.
const std::vector<TCategory> kAllChoosable{TCategory::Registry, TCategory::Files,
                                           TCategory::Cookies, TCategory::Processes,
                                           TCategory::Hosts};

// ---- The scan ------------------------------------------------------------------

TEST_F(ScanRunTest, RunsTheBundlesThenTheChosenKindsInLoadingOrderAndCountsTheirHits) {
  MakeRun();
  hits_[TCategory::Registry] = {{0, core::kRegistryKeyHitKind, "HKLM\\bad"}};
  hits_[TCategory::Files] = {{0, core::kFolderHitKind, "C:\\bad"},
                             {0, core::kFolderHitKind, "C:\\container", true}};
  hits_[TCategory::Hosts] = {{1, core::kHostsHitKind, "1.2.3.4 bad"}};

  for (int scan = 1; scan <= 2; ++scan) {
    SCOPED_TRACE(scan);
    states_.clear();
    counted_.clear();
    // The kinds are chosen out of order, yet the searches below run bundles first and then
    // registry, files and hosts, the loading order.
    Scan({TCategory::Hosts, TCategory::Registry, TCategory::Files});

    EXPECT_THAT(Done(),
                ElementsAre("search bundles", "search registry", "search files", "search hosts"));
    EXPECT_THAT(states_, ElementsAre("bundles pending", "registry pending", "files pending",
                                     "hosts pending", "bundles scanning", "bundles finished",
                                     "registry scanning", "registry finished", "files scanning",
                                     "files finished", "hosts scanning", "hosts finished"));
    // The hidden "C:\container" hit is missing, and Beta's hosts hit is counted even though it is
    // not selected.
    EXPECT_THAT(counted_, ElementsAre("HKLM\\bad", "C:\\bad", "1.2.3.4 bad"));
    EXPECT_EQ(finished_, scan);
    EXPECT_FALSE(run_->Busy());
    // A new scan lets go of the last one's hits.
    EXPECT_EQ(run_->CountSelected(TCategory::All), 4);
  }
  // The state column holds -1 for categories that were not chosen. For the others it matches the
  // found count, and 0 for the bundles, which had no hits.
  const struct {
    TCategory category;
    TCategoryRun run;
    int found;
    int state;
  } expected[] = {
      {TCategory::All, TCategoryRun::Skipped, 3, 3},
      {TCategory::Registry, TCategoryRun::Ran, 1, 1},
      {TCategory::Files, TCategoryRun::Ran, 1, 1},
      {TCategory::Cookies, TCategoryRun::Skipped, 0, -1},
      {TCategory::Processes, TCategoryRun::Skipped, 0, -1},
      {TCategory::Hosts, TCategoryRun::Ran, 1, 1},
      {TCategory::Other, TCategoryRun::Ran, 0, 0},
  };
  for (const auto& e : expected) {
    // Name has no entry for TCategory::All, so that row is traced under the bundles' label.
    // CategoryRun is checked only for real categories.
    SCOPED_TRACE(Name(e.category == TCategory::All ? TCategory::Other : e.category));
    if (e.category != TCategory::All) EXPECT_EQ(run_->CategoryRun(e.category), e.run);
    EXPECT_EQ(run_->FoundDuringScan(e.category), e.found);
    EXPECT_EQ(run_->CategoryState(e.category), e.state);
  }
  // The kinds appear in loading order, joined by commas, not in the order they were chosen.
  EXPECT_THAT(Log(), ::testing::Contains(HasSubstr("Start Scaning:\r\n\tRegistry,Files,Hosts")));
}

TEST_F(ScanRunTest, AFailedLoadSkipsEveryLaterKindButTheRegistry) {
  struct Case {
    const char* name;
    TCategory failing;
    std::vector<TCategory> chosen;
    std::vector<std::string> searches;
    std::vector<TCategory> failed;
    const char* scanned;
  };
  // Traced rule: a failed load marks its own kind and every later chosen kind Failed. After a
  // failed bundles load the registry still runs, and so does every kind after it. In "files",
  // bundles and registry run and the four kinds after them fail. In "bundles, registry not
  // chosen", nothing runs at all.
  const Case cases[] = {
      {"bundles, registry chosen", TCategory::Other,
       {TCategory::Registry, TCategory::Files}, {"search registry", "search files"},
       {TCategory::Other}, "Registry,Files"},
      {"bundles, registry not chosen", TCategory::Other,
       {TCategory::Files, TCategory::Hosts}, {},
       {TCategory::Other, TCategory::Files, TCategory::Hosts}, ""},
      {"files", TCategory::Files, kAllChoosable, {"search bundles", "search registry"},
       {TCategory::Files, TCategory::Cookies, TCategory::Processes, TCategory::Hosts}, "Registry"},
      {"registry", TCategory::Registry, {TCategory::Registry, TCategory::Hosts},
       {"search bundles"}, {TCategory::Registry, TCategory::Hosts}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeRun();
    finished_ = 0;
    // Cleared per case so the log checks below see only this case's lines.
    log_.clear();
    // Set before StartScan because the failure is raised while the run loads its search files.
    fakes_[c.failing]->CreateEntryFailure = "bad record";

    const bool started = run_->StartScan(Kinds(c.chosen));
    if (started) RunToEnd();

    EXPECT_EQ(started, !c.searches.empty());
    // A scan that never starts reports no end.
    EXPECT_EQ(finished_, started ? 1 : 0) << "nothing started: no end to report";
    EXPECT_EQ(Done(), c.searches);
    for (const TCategory category : core::kCategories) {
      const bool failed = std::find(c.failed.begin(), c.failed.end(), category) != c.failed.end();
      EXPECT_EQ(run_->CategoryRun(category) == TCategoryRun::Failed, failed) << Name(category);
    }
    EXPECT_THAT(Log(), ::testing::Contains(
                           "(TKindFake) function TColEntries.LoadSearchFile - Exception:bad record"));
    EXPECT_THAT(Log(), ::testing::Contains(HasSubstr(std::string("Start Scaning:\r\n\t") +
                                                     c.scanned)));
    // Cleared by hand because this test calls StartScan directly instead of going through Scan.
    done_.clear();
  }
}

TEST_F(ScanRunTest, KindsWithoutAScannerAreReportedAndBreakNoChain) {
  MakeRun({TCategory::Other, TCategory::Files});
  hits_[TCategory::Hosts] = {{0, core::kHostsHitKind, "1.2.3.4 bad"}};
  Scan({TCategory::Files, TCategory::Hosts});
  EXPECT_THAT(Done(), ElementsAre("search hosts"));
  std::vector<std::string> unavailable;
  for (const TScanKind* kind : run_->KindsWith(TCategoryRun::Unavailable)) {
    unavailable.emplace_back(kind->Name);
  }
  EXPECT_THAT(unavailable, ElementsAre("bundles", "files"));
  EXPECT_EQ(run_->CategoryRun(TCategory::Hosts), TCategoryRun::Ran);
  EXPECT_EQ(run_->Collection(TCategory::Files), nullptr);
  // The leading comma shows the unavailable files kind still takes an empty place in the list of
  // scanned kinds.
  EXPECT_THAT(Log(), ::testing::Contains(HasSubstr("Start Scaning:\r\n\t,Hosts")));

  // Nothing that can run: nothing starts and no end is reported.
  MakeRun({TCategory::Other, TCategory::Files});
  finished_ = 0;
  EXPECT_FALSE(run_->StartScan(Kinds({TCategory::Files})));
  EXPECT_FALSE(run_->Busy());
  EXPECT_EQ(finished_, 0);
}

TEST_F(ScanRunTest, TheExcludeListKeepsHitsOutOfTheCountsAndTheList) {
  MakeRun();
  for (const TCategory category : core::kCategories) {
    hits_[category] = {{0, KindOf(category), Name(category)}};
  }
  hits_[TCategory::Registry].push_back({1, core::kRegistryKeyHitKind, "HKLM\\excluded"});
  hits_[TCategory::Files].push_back({0, core::kFolderHitKind, "C:\\container", true});
  // This entry names Beta's registry hit by its details, so only that hit is excluded. The entry
  // below carries a record but no details and excludes none.
  ExcludeList().Add(u"2-1|HKLM\\excluded");
  ExcludeList().Add(u"1-1|");  // the record alone excludes nothing of these

  Scan(kAllChoosable);
  EXPECT_THAT(counted_,
              ElementsAre("bundles", "registry", "files", "cookies", "processes", "hosts"));
  EXPECT_EQ(run_->FoundDuringScan(TCategory::Registry), 1);
  // 6: one counted hit from each of the six collections, with the excluded and hidden hits left
  // out.
  EXPECT_EQ(run_->CategoryState(TCategory::All), 6);
  TDataHit* excluded = run_->Collection(TCategory::Registry)->Hits.Get(1);
  EXPECT_TRUE(excluded->Excluded);

  // The list's gather order, the excluded and the hidden hits left out.
  TShownHits shown = run_->GatherShownHits();
  EXPECT_THAT(DetailsOf(shown.Hits),
              ElementsAre("bundles", "registry", "files", "cookies", "processes", "hosts"));
  // Only the excluded hit is counted here, not the hidden one.
  EXPECT_EQ(shown.ExcludedCount, 1);
  // 8 = 6 shown hits + 1 excluded + 1 hidden.
  EXPECT_EQ(run_->GatherHits().size(), 8u) << "the report gets every hit";

  // Taken off the exclude list, the hit is shown again.
  ExcludeList().ClearEntry(0);
  shown = run_->GatherShownHits();
  EXPECT_FALSE(excluded->Excluded);
  EXPECT_EQ(shown.ExcludedCount, 0);
  EXPECT_THAT(DetailsOf(shown.Hits), ElementsAre("bundles", "registry", "HKLM\\excluded", "files",
                                                 "cookies", "processes", "hosts"));
}

// ---- The cleaning ------------------------------------------------------------

TEST_F(ScanRunTest, CleaningRemovesInCleaningOrderAndReportsWhatFailed) {
  MakeRun();
  OneHitOfEachThreatInEachCategory();
  Scan(kAllChoosable);
  // Returns how many hits end up selected: 5 for Alpha's default selection, and 10 once every
  // shown hit is selected.
  EXPECT_EQ(run_->SelectShownHits(false), 5) << "Alpha's hits, selected by default";
  EXPECT_EQ(run_->CountSelected(TCategory::Files), 1);
  EXPECT_EQ(run_->SelectShownHits(true), 10);

  // The files removal fails one hit and backs one up; the cookies removal
  // cannot start.
  LoadMessageTexts({{"ScanFormRemovingFinished", "Removal finished"}});
  // In the files removal this marks files2 (Hits.Get(1)) as failed and writes a file into the
  // backup folder. That file is what lets the archive check at the end find a written archive.
  removalStep_ = [](TCategory category, FakeThread& thread) {
    if (category != TCategory::Files) return;
    thread.Owner->FailedHits.Add(thread.Owner->Hits.Get(1));
    const auto folder = os::NativeFilePath(thread.BackupFolder);
    ASSERT_TRUE(folder);
    std::ofstream(*folder / "saved.txt") << "saved";
  };
  // The cookies thread cannot be created, so neither cookies hit is removed. Both get the "could
  // not be started" failure text.
  fakes_[TCategory::Cookies]->CreateThreadFailure = "no thread";
  finished_ = 0;
  done_.clear();
  ASSERT_TRUE(run_->StartCleaning(true));
  EXPECT_TRUE(run_->Busy());
  RunToEnd();

  // Running programs are ended, never backed up.
  EXPECT_THAT(Done(), ElementsAre("remove bundles with backup", "remove processes",
                                  "remove registry with backup", "remove files with backup",
                                  "remove hosts with backup"));
  EXPECT_EQ(finished_, 1);
  EXPECT_THAT(Log(), ::testing::Contains(HasSubstr("Start removing/backuping")));
  EXPECT_THAT(Log(), ::testing::Contains("(TKindFake) RemoveAndBackup Exception (no thread)"));
  const std::vector<std::string> log = Log();
  // The message text loaded above, a colon and the removed count: 10 found minus 3 failed gives 7.
  EXPECT_EQ(std::count(log.begin(), log.end(), "Removal finished:7"), 1)
      << "the removed count, once";

  const TRemovalReport report = run_->RemovalReport();
  // All, registry, files, cookies, processes, hosts, bundles.
  EXPECT_THAT(report.Found, ElementsAre(10, 2, 2, 2, 2, 2, 0));
  // 3 = files' one failed hit + cookies' two. Deleted is found minus failed per column, for
  // example files 2 - 1 = 1.
  EXPECT_THAT(report.Failed, ElementsAre(3, 0, 1, 2, 0, 0, 0));
  EXPECT_THAT(report.Deleted, ElementsAre(7, 2, 1, 0, 2, 2, 0));
  EXPECT_THAT(DetailsOf(report.FailedItems), ElementsAre("files2", "cookies1", "cookies2"));
  for (const TDataHit* hit : run_->Collection(TCategory::Cookies)->FailedHits) {
    EXPECT_EQ(hit->FailureText, "The removal could not be started.");
  }

  const removal::TArchiveResult& archive = run_->LastArchive();
  ASSERT_TRUE(archive.Written) << archive.Error;
  const auto archiveFile = os::NativeFilePath(archive.ArchivePath);
  ASSERT_TRUE(archiveFile);
  EXPECT_TRUE(std::filesystem::exists(*archiveFile));
}

TEST_F(ScanRunTest, ACleaningWithNothingToRemoveEndsAtOnce) {
  MakeRun({TCategory::Other});
  // No kinds are chosen and the bundles are missing, so the scan finds nothing.
  Scan({});
  finished_ = 0;
  EXPECT_FALSE(run_->StartCleaning(false));
  EXPECT_FALSE(run_->Busy());
  EXPECT_EQ(finished_, 1) << "the cleaning's end is reported";
  EXPECT_FALSE(run_->LastArchive().Written) << "an empty backup folder makes no archive";
  // Categories that did not run and found nothing are skipped in the report.
  EXPECT_THAT(run_->RemovalReport().Found, ElementsAre(0, -1, -1, -1, -1, -1, -1));
}

// ---- Ending a run early ---------------------------------------------------------

TEST_F(ScanRunTest, TerminateEndsTheSearchAndRunsNoFurtherCollection) {
  MakeRun();
  // The registry search loops until Terminated() turns true, reporting progress step / 10. The
  // loop would run up to 1000 steps if Terminate never took effect.
  searchStep_ = [](TCategory category, FakeThread& thread) {
    if (category != TCategory::Registry) return;
    for (int step = 0; step < 1000 && !thread.Terminated(); ++step) {
      thread.NotifyProgress(step / 10, "key");
    }
  };
  int progress = 0;
  TScanRunEvents events;
  events.Progress = [&](TCategory category, int, const std::string&, const std::string&) {
    EXPECT_EQ(category, TCategory::Registry);
    // Ends the run on the third progress report. The progress count staying at 3 shows the search
    // stopped reporting once Terminate was called.
    if (++progress == 3) run_->Terminate();
  };
  // Replaces the events MakeRun installed, so states_, counted_ and finished_ are not updated in
  // this test.
  run_->SetEvents(events);

  Scan({TCategory::Registry, TCategory::Hosts});
  EXPECT_THAT(Done(), ElementsAre("search bundles", "search registry"));
  EXPECT_EQ(progress, 3);
  EXPECT_EQ(run_->CategoryRun(TCategory::Registry), TCategoryRun::Ran);
  // Hosts never ran: the bundles and registry searches are the only ones recorded.
  EXPECT_NE(run_->CategoryRun(TCategory::Hosts), TCategoryRun::Ran);
  EXPECT_THAT(Log(), ::testing::Contains(HasSubstr("User terminated the scaning.")));
}

TEST_F(ScanRunTest, TerminateLetsARemovalEndAndFailsTheRemovalsThatWillNotRun) {
  MakeRun();
  OneHitOfEachThreatInEachCategory();
  Scan({TCategory::Registry, TCategory::Hosts});
  // 4: two hits each in registry and hosts, the only categories scanned.
  ASSERT_EQ(run_->SelectShownHits(true), 4);
  removalStep_ = [](TCategory category, FakeThread& thread) {
    if (category != TCategory::Registry) return;
    thread.NotifyProgress(50, "key");  // the front end ends the run here
    thread.NotifyProgress(100, "key");
  };
  std::vector<int> seen;
  TScanRunEvents events;
  events.Progress = [&](TCategory, int percent, const std::string&, const std::string&) {
    seen.push_back(percent);
    // Terminate is called during the registry removal. The removal still reports 100, and only the
    // hosts removal, which has not started yet, is dropped.
    if (percent == 50) run_->Terminate();
  };
  run_->SetEvents(events);
  done_.clear();
  ASSERT_TRUE(run_->StartCleaning(false));
  RunToEnd();

  // The bundles removal runs first even with no bundle hits. Hosts never begins.
  EXPECT_THAT(Done(), ElementsAre("remove bundles", "remove registry"));
  EXPECT_THAT(seen, ElementsAre(50, 100)) << "a removal runs to its end";
  const TRemovalReport report = run_->RemovalReport();
  EXPECT_EQ(report.Deleted[core::CategoryIndex(TCategory::Registry)], 2);
  EXPECT_EQ(report.Deleted[core::CategoryIndex(TCategory::Hosts)], 0);
  EXPECT_EQ(report.Failed[core::CategoryIndex(TCategory::Hosts)], 2);
  for (const TDataHit* hit : run_->Collection(TCategory::Hosts)->FailedHits) {
    EXPECT_EQ(hit->FailureText, "The removal was cancelled before it started.");
  }
}

// ---- Before the scan -------------------------------------------------------------

TEST_F(ScanRunTest, EveryScanBeginsByRepairingInternetExplorersPagesAndTellsTheirShields) {
  constexpr std::string_view kMain = "SOFTWARE\\Microsoft\\Internet Explorer\\Main";
  // Reads the "Start Page" value under HKCU. "no key" and "missing" tell an absent key from an
  // absent value. The size leaves one byte of the zeroed buffer free, so a full read still ends in
  // a terminator.
  const auto startPage = [&]() -> std::string {
    os::HKEY key = 0;
    if (os::RegOpenKeyExA(os::HKEY_CURRENT_USER, kMain, os::KEY_READ, &key) != os::ERROR_SUCCESS)
      return "no key";
    const os::RegKeyCloser closer(key);
    char data[64] = {};
    std::uint32_t size = sizeof data - 1;
    if (os::RegQueryValueExA(key, "Start Page", nullptr, reinterpret_cast<std::uint8_t*>(data),
                             &size) != os::ERROR_SUCCESS)
      return "missing";
    return data;
  };
  // The key is created but the value is not, so each pass starts with a missing start page for the
  // scan to repair.
  os::HKEY created = 0;
  ASSERT_EQ(os::RegCreateKeyExA(os::HKEY_CURRENT_USER, kMain, os::KEY_ALL_ACCESS, &created),
            os::ERROR_SUCCESS);
  os::RegCloseKey(created);
  MakeRun();
  std::string seenBySearch;
  searchStep_ = [&](TCategory category, FakeThread&) {
    // Captured during the bundles search, the first search of every scan, to show the repair
    // happens before any collection runs.
    if (category == TCategory::Other) seenBySearch = startPage();
  };

  for (const bool withShields : {true, false}) {
    SCOPED_TRACE(withShields ? "with the program's shields" : "without shields");
    shields::TShieldList shields;
    ASSERT_TRUE(shields.ParseLine(
        "0|0|HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Internet Explorer\\Main|Start Page|N/A|N/A|d"));
    // A null list means no shields are told about the repair.
    run_->SetShields(withShields ? &shields : nullptr);
    ASSERT_EQ(startPage(), "missing");

    Scan({TCategory::Registry});

    EXPECT_EQ(seenBySearch, "about:blank");
    // The watched item expects the change only when the run was given the shield list.
    EXPECT_EQ(shields.Items(0)->ExpectChange, withShields);
    os::HKEY key = 0;
    ASSERT_EQ(os::RegOpenKeyExA(os::HKEY_CURRENT_USER, kMain, os::KEY_ALL_ACCESS, &key),
              os::ERROR_SUCCESS);
    // Deleting the repaired value lets the next pass start again from "missing".
    os::RegDeleteValueA(key, "Start Page");
    os::RegCloseKey(key);
  }
}

}  // namespace
}  // namespace qm::app
