/*
 * Tests the cross-check that runs when a file hit is added through a worker: it looks the file up
 * among running programs and puts a process hit in front of the file hit for each program whose
 * image or loaded modules match. FileHitPathMatches is tested alone on folder and name masks.
 * CrossCheckTest runs AddHit on a FakeThread whose snapshot the test builds. RunningProgramTest
 * starts the map_probe program and lets the real snapshot be taken. Each fixture holds an
 * InstalledCrossCheck, so the check is in place for every AddHit of the test and removed when the
 * fixture is destroyed.
 */
#include <fmt/printf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/hit_kinds.h"
#include "core/operation_thread.h"
#include "core/path_match.h"
#include "core/process_snapshot.h"
#include "core/scan_hooks.h"
#include "platform/base/code_page.h"
#include "platform/base/wide_paths.h"
#include "platform/os/files.h"
#include "platform/os/system_version.h"
#include "platform/system_descriptions.h"
#include "scanners/files/file_hit.h"
#include "scanners/processes/process_cross_check.h"
#include "scanners/processes/process_hit.h"
#include "support/child_process.h"
#include "support/database_builder.h"
#include "support/run_program.h"
#include "unit/core/fake_scanner.h"

namespace qm::core {
namespace {

namespace fs = std::filesystem;
using scanners::TFileHit;
using scanners::TProcessHit;
using test::FakeCollection;
using test::FakeThread;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The hit path may hold masks, and the other path is a real one from a snapshot. Case is ignored,
// a "*" in the folder may span several folders (C:\*\a.dll matches C:\x\y\a.dll), and a "*" in the
// name works as a wildcard.
TEST(FileHitPathMatchesTest, ComparesFolderAndNameWithMasks) {
  struct Case {
    std::u16string hit;
    std::u16string other;
    bool matches;
  };
  const Case cases[] = {
      {u"C:\\x\\a.dll", u"C:\\x\\a.dll", true},
      {u"C:\\X\\A.DLL", u"c:\\x\\a.dll", true},
      {u"C:\\x\\a.dll", u"C:\\y\\a.dll", false},
      {u"C:\\x\\a.dll", u"C:\\x\\b.dll", false},
      {u"a.dll", u"C:\\any\\A.dll", true},  // no folder: any folder will do
      {u"C:\\*\\a.dll", u"C:\\x\\y\\a.dll", true},
      {u"C:\\p*\\a.dll", u"C:\\Program Files\\a.dll", true},
      {u"C:\\p*\\a.dll", u"C:\\x\\a.dll", false},
      {u"C:\\x\\*.dll", u"C:\\x\\hook.DLL", true},
      {u"C:\\x\\*.dll", u"C:\\x\\hook.exe", false},
      {u"C:\\x\\a?.dll", u"C:\\x\\ab.dll", false},  // "?" is no wildcard without "*"
      {u"C:\\x\\a?.dll", u"C:\\x\\A?.DLL", true},
      {u"C:\\x\\a.dll", u"a.dll", false},  // the other path has no folder
  };
  for (const Case& c : cases) {
    // Each failing case names both paths, turned into UTF-8 for the message.
    EXPECT_EQ(FileHitPathMatches(c.hit, c.other), c.matches)
        << platform::WideToUtf8(c.hit) << " against " << platform::WideToUtf8(c.other);
  }
}

// The cross-check is the process scanner's, installed into the framework for
// the lifetime of a test.
class InstalledCrossCheck {
 public:
  // Installing goes through the process scanner's own function, while removal sets the framework's
  // file-hit check to null, so tests run later in the same program see no check.
  InstalledCrossCheck() { scanners::InstallProcessCrossCheck(); }
  ~InstalledCrossCheck() { SetFileHitCheck(nullptr); }
  // Copying is deleted so that a single object installs the check and removes it.
  InstalledCrossCheck(const InstalledCrossCheck&) = delete;
  InstalledCrossCheck& operator=(const InstalledCrossCheck&) = delete;
};

// ---- The cross-check over a snapshot the test gives --------------------------------

struct ProcessFixture {
  // A snapshot entry in the form TProcessInfo takes: id, image path and module paths, all narrow.
  // Names beyond the code page carry the "=?utf8?" prefix, as the fixtures below show.
  std::int32_t id;
  std::string image;
  std::vector<std::string> modules;
};

// The id MakeThread gives this program; a process with this id is left out of every result,
// whatever it loads.
constexpr std::int32_t kOwnId = 12;

class CrossCheckTest : public test::FrameworkTest {
 protected:
  CrossCheckTest() = default;

  InstalledCrossCheck crossCheck_;

  // A worker that is never started; its snapshot is the given one, and it
  // takes process 12, C:\Quellmark\qm.exe, for this program.
  std::unique_ptr<FakeThread> MakeThread(const std::vector<ProcessFixture>& processes) {
    // AddHit is called directly on this thread, so the check runs in the test's own thread.
    // Filling ProcessSnapshot up front makes the check use these entries instead of taking a
    // snapshot of the machine.
    auto thread = std::make_unique<FakeThread>(true, &collection_, TOperation::Search);
    thread->OwnProcessId = kOwnId;
    thread->OwnExePath = u"C:\\Quellmark\\qm.exe";
    thread->ProcessSnapshot = std::make_unique<TProcessSnapshot>();
    for (const ProcessFixture& process : processes) {
      thread->ProcessSnapshot->push_back(
          std::make_unique<TProcessInfo>(TProcessInfo{process.id, process.image, process.modules}));
    }
    return thread;
  }
  std::unique_ptr<TFileHit> FileHit(std::u16string folder, std::u16string name,
                                    bool isFolder = false) {
    // Every file hit points at record_, and ProcessHits later checks that each process hit carries
    // the same record.
    return std::make_unique<TFileHit>(&record_, std::move(folder), std::move(name), isFolder,
                                      false);
  }

  // The running-process hits in list order: id, "image" when the program
  // itself matched, and the infected modules.
  std::vector<std::string> ProcessHits() const {
    // Hits of other kinds, the file hits among them, are skipped. For process 11 with two matching
    // modules and no image match, the text is "11 C:\x\bad.dll C:\x\BAD.DLL".
    std::vector<std::string> found;
    for (const TDataHit* hit : collection_.Hits) {
      const auto* process = dynamic_cast<const TProcessHit*>(hit);
      if (process == nullptr) continue;
      EXPECT_EQ(process->Record, &record_);
      std::string text = std::to_string(process->ProcessId);
      if (process->ImageMatched) text += " image";
      for (const std::string& module : process->InfectedModules) text += " " + module;
      found.push_back(text);
    }
    return found;
  }

  // Its id "7-1" appears in every expected log line.
  const TDbRecord record_ = test::MakeRecord({.Id = "7-1"});
  // Declared after the fixture's dispatcher, so destroyed before it.
  FakeCollection collection_;
};

TEST_F(CrossCheckTest, AFileHitFindsTheProgramsThatRunOrLoadIt) {
  // Process 12 has this program's id and process 13 this program's path in another case, so
  // neither is ever reported, though both load C:\x\bad.dll. Process 11 loads bad.dll from two
  // folders, once in upper case, and process 14 has names beyond the code page.
  const std::vector<ProcessFixture> snapshot = {
      {10, "C:\\app\\bad.exe", {}},
      {11, "C:\\app\\host.exe", {"C:\\x\\bad.dll", "C:\\y\\bad.dll", "C:\\x\\BAD.DLL"}},
      {kOwnId, "C:\\other\\x.exe", {"C:\\x\\bad.dll"}},
      {13, "c:\\QUELLMARK\\QM.EXE", {"C:\\x\\bad.dll"}},  // this program's file
      {14,
       "=?utf8?C:\\\xc3\xbc\\t.exe",
       {"=?utf8?C:\\\xc3\xbc\\b\xc3\xa4"
        "d.dll"}},
  };
  struct Case {
    const char* name;
    std::u16string folder;
    std::u16string fileName;
    bool isFolder;
    std::vector<std::string> processHits;  // list order: the last program found first
    std::vector<std::string> log;
  };
  // For "module", C:\x\bad.dll matches the first and third modules of process 11 but not
  // C:\y\bad.dll, giving one hit with two modules; the folder mask takes all three. For "*.exe" in
  // C:\app, process 10 is found first and put in front, then 11 in front of it, so the list reads
  // 11, 10 while the log keeps snapshot order. A folder hit starts no lookup at all.
  const Case cases[] = {
      {"module",
       u"C:\\x",
       u"bad.dll",
       false,
       {"11 C:\\x\\bad.dll C:\\x\\BAD.DLL"},
       {"!! Process match (7-1): 11: C:\\app\\host.exe"}},
      {"module in another case",
       u"c:\\X",
       u"BAD.dll",
       false,
       {"11 C:\\x\\bad.dll C:\\x\\BAD.DLL"},
       {"!! Process match (7-1): 11: C:\\app\\host.exe"}},
      {"folder mask",
       u"C:\\*",
       u"bad.dll",
       false,
       {"11 C:\\x\\bad.dll C:\\y\\bad.dll C:\\x\\BAD.DLL"},
       {"!! Process match (7-1): 11: C:\\app\\host.exe"}},
      {"name mask over the programs",
       u"C:\\app",
       u"*.exe",
       false,
       {"11 image", "10 image"},
       {"!! Process match (7-1): 10: C:\\app\\bad.exe",
        "!! Process match (7-1): 11: C:\\app\\host.exe"}},
      {"beyond the code page",
       u"C:\\\u00fc",
       u"b\u00e4d.dll",
       false,
       {"14 =?utf8?C:\\\xc3\xbc\\b\xc3\xa4"
        "d.dll"},
       {"!! Process match (7-1): 14: =?utf8?C:\\\xc3\xbc\\t.exe"}},
      {"no program", u"C:\\none", u"bad.dll", false, {}, {}},
      {"a folder hit", u"C:\\app", u"bad.exe", true, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty list and log and a fresh thread with its own snapshot, so
    // hits of an earlier case cannot leak into the next.
    collection_.Hits.FreeAll();
    log_.clear();
    std::vector<TDataHit*> reported;
    // The callback records the order in which hits are reported, which differs from their order in
    // the list.
    collection_.SetOnHit([&reported](TColEntries&, TDataHit* hit) { reported.push_back(hit); });
    const auto thread = MakeThread(snapshot);
    // The check runs inside AddHit, so every process hit exists once it returns.
    TDataHit* fileHit = &thread->AddHit(FileHit(c.folder, c.fileName, c.isFolder));

    EXPECT_EQ(ProcessHits(), c.processHits);
    EXPECT_EQ(Log(), c.log);
    // The file hit stays last; each program's hit went in front and was
    // reported after it, in snapshot order.
    const int found = static_cast<int>(c.processHits.size());
    // With n process hits the file hit sits at index n; the reports begin with the file hit, then
    // walk the list from n-1 down to 0. For "*.exe" the list is 11, 10, file, and the reports are
    // file, 10, 11.
    ASSERT_EQ(collection_.Hits.Count(), found + 1);
    EXPECT_EQ(collection_.Hits.Get(found), fileHit);
    std::vector<TDataHit*> expected{fileHit};
    for (int i = found - 1; i >= 0; --i) expected.push_back(collection_.Hits.Get(i));
    EXPECT_EQ(reported, expected);
  }
}

// Once a program's image has matched, every hit of that program is flagged as an image match,
// earlier and later ones alike.
TEST_F(CrossCheckTest, AProgramThatIsItselfTheThreatStaysSoForEveryHitOfIt) {
  const std::vector<ProcessFixture> snapshot = {
      {20, "C:\\app\\host.exe", {"C:\\x\\bad.dll", "C:\\x\\worse.dll"}},
      {21, "C:\\app\\other.exe", {"C:\\x\\bad.dll"}},
  };
  struct Case {
    const char* name;
    std::vector<std::u16string> fileNames;  // host.exe in C:\app, the others in C:\x
    std::vector<std::string> processHits;
  };
  // Trace "image last": bad.dll puts 21 in front of 20, then host.exe adds "20 image" in front and
  // also sets the flag on the earlier hit of 20, while 21's hit stays plain. In "image first" the
  // flag carries over to the new module hit of 20. "image after two modules" turns both earlier
  // hits of 20 into image hits.
  const Case cases[] = {
      {"image first",
       {u"host.exe", u"bad.dll"},
       {"21 C:\\x\\bad.dll", "20 image C:\\x\\bad.dll", "20 image"}},
      {"image last",
       {u"bad.dll", u"host.exe"},
       {"20 image", "21 C:\\x\\bad.dll", "20 image C:\\x\\bad.dll"}},
      {"modules only",
       {u"bad.dll", u"worse.dll"},
       {"20 C:\\x\\worse.dll", "21 C:\\x\\bad.dll", "20 C:\\x\\bad.dll"}},
      {"image after two modules",
       {u"bad.dll", u"worse.dll", u"host.exe"},
       {"20 image", "20 image C:\\x\\worse.dll", "21 C:\\x\\bad.dll", "20 image C:\\x\\bad.dll"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    collection_.Hits.FreeAll();
    const auto thread = MakeThread(snapshot);
    for (const std::u16string& name : c.fileNames) {
      thread->AddHit(FileHit(name == u"host.exe" ? u"C:\\app" : u"C:\\x", name));
    }
    EXPECT_EQ(ProcessHits(), c.processHits);
  }
}

// After Terminate the modules are no longer examined, so bad.dll finds nothing, but a match on a
// program's image is still reported.
TEST_F(CrossCheckTest, AStopRequestEndsTheLookAtModules) {
  const auto thread = MakeThread({{20, "C:\\app\\host.exe", {"C:\\x\\bad.dll"}}});
  thread->Terminate();
  thread->AddHit(FileHit(u"C:\\x", u"bad.dll"));
  EXPECT_THAT(ProcessHits(), IsEmpty());
  thread->AddHit(FileHit(u"C:\\app", u"host.exe"));
  EXPECT_THAT(ProcessHits(), ElementsAre("20 image"));
}

// A registry key hit whose text looks like a program's path passes through untouched: no snapshot
// is taken, and the only event is that hit's own report.
TEST_F(CrossCheckTest, OtherHitsAreNotCheckedAndTakeNoSnapshot) {
  auto thread = std::make_unique<FakeThread>(true, &collection_, TOperation::Search);
  test::EventRecorder events;
  events.Attach(collection_);
  thread->AddHit(std::make_unique<test::FakeHit>(&record_, kRegistryKeyHitKind, "C:\\app\\bad.exe"));
  EXPECT_EQ(thread->ProcessSnapshot, nullptr);
  EXPECT_THAT(events.Events(), ElementsAre("hit 7-1"));
}

// ---- Real running programs ---------------------------------------------------------

// A machine whose C: drive holds a copy of map_probe that maps two files, and
// whose Z: drive is the host's root (so this test program has a Windows path).
class RunningProgramTest : public test::FrameworkTest {
 protected:
  RunningProgramTest() { AddDrive('z', "/"); }

  InstalledCrossCheck crossCheck_;
  // Copying the probe under drive_c/tools gives it the Windows path C:\tools\probe.exe. The two
  // module files sit in C:\x, one with a name beyond the code page. NT is the family unless a test
  // calls UseVersion again.
  void SetUp() override {
    test::FrameworkTest::SetUp();
    UseVersion(os::VER_PLATFORM_WIN32_NT);
    probe_ = root_ / "drive_c/tools/probe.exe";
    fs::create_directories(probe_.parent_path());
    fs::copy_file(test::BuiltProgram("map_probe"), probe_);
    hook_ = temp_.WriteFile("root/drive_c/x/badhook.dll", "MZ module bytes");
    wideHook_ = temp_.WriteFile(
        "root/drive_c/x/b\xc3\xa4"
        "dhook.dll",
        "MZ module bytes");
  }
  // Clears the version query set by UseVersion, so the override does not outlast the test.
  void TearDown() override {
    platform::ResetSystemDescriptionsForTests();
    test::FrameworkTest::TearDown();
  }
  // Resets the system descriptions, then installs a version query that reports 5.1 for the NT
  // family and 4.10 for any other platform id.
  static void UseVersion(std::uint32_t platformId) {
    platform::ResetSystemDescriptionsForTests();
    platform::SetVersionQueryForTests([platformId] {
      os::OsVersionInfo info;
      info.MajorVersion = platformId == os::VER_PLATFORM_WIN32_NT ? 5 : 4;
      info.MinorVersion = platformId == os::VER_PLATFORM_WIN32_NT ? 1 : 10;
      info.PlatformId = platformId;
      return std::optional(info);
    });
  }
  // Snapshot ids are signed, so the child's id is cast before comparing; returns nullptr when the
  // id is not in the snapshot.
  const TProcessInfo* Find(const TProcessSnapshot& snapshot, std::uint32_t id) const {
    for (const auto& info : snapshot) {
      if (info->ProcessId == static_cast<std::int32_t>(id)) return info.get();
    }
    return nullptr;
  }

  const TDbRecord record_ = test::MakeRecord({.Id = "7-1"});
  fs::path probe_;
  fs::path hook_;
  fs::path wideHook_;
};

// How the snapshot names the module whose name is beyond the code page: its C: path behind the
// "=?utf8?" prefix.
constexpr char kWideHook[] =
    "=?utf8?C:\\x\\b\xc3\xa4"
    "dhook.dll";

// The thread here comes from the collection without a snapshot, so the first file hit takes one of
// the machine, which includes the child that maps both files.
TEST_F(RunningProgramTest, ARunningProgramThatLoadedTheFileIsPutInFront) {
  test::ChildProcess child(probe_, {"--map", hook_.string(), "--map", wideHook_.string()});
  ASSERT_TRUE(child.WaitReady());
  test::EventRecorder events;
  FakeCollection collection;
  events.Attach(collection);
  auto thread = collection.CreateThread(TOperation::Search, true);

  TDataHit* fileHit =
      &thread->AddHit(std::make_unique<TFileHit>(&record_, u"C:\\x", u"badhook.dll", false, false));

  ASSERT_EQ(collection.Hits.Count(), 2);
  EXPECT_EQ(collection.Hits.Get(1), fileHit);
  const auto* process = dynamic_cast<const TProcessHit*>(collection.Hits.Get(0));
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(process->ProcessId, child.Pid());
  EXPECT_EQ(process->ProcessPath, "C:\\tools\\probe.exe");
  EXPECT_THAT(process->InfectedModules, ElementsAre("C:\\x\\badhook.dll"));
  EXPECT_FALSE(process->ImageMatched);
  EXPECT_THAT(Log(), ElementsAre(fmt::sprintf("!! Process match (7-1): %d: C:\\tools\\probe.exe",
                                              child.Pid())));

  // A name beyond the code page; the snapshot is not taken again.
  const TProcessSnapshot* snapshot = thread->ProcessSnapshot.get();
  thread->AddHit(std::make_unique<TFileHit>(&record_, u"C:\\x", u"b\u00e4dhook.dll", false, false));
  // The unchanged pointer shows that the snapshot taken for the first hit stays on the thread and
  // is reused.
  EXPECT_EQ(thread->ProcessSnapshot.get(), snapshot);
  ASSERT_EQ(collection.Hits.Count(), 4);
  const auto* second = dynamic_cast<const TProcessHit*>(collection.Hits.Get(0));
  ASSERT_NE(second, nullptr);
  EXPECT_THAT(second->InfectedModules, ElementsAre(kWideHook));

  std::vector<std::string> hits;
  std::vector<std::string> progress;
  // Events are either "hit ..." reports or progress lines, and the snapshot's progress must come
  // first among the progress lines, starting at 0 percent.
  for (const std::string& event : events.Events()) {
    (event.starts_with("hit ") ? hits : progress).push_back(event);
  }
  EXPECT_THAT(hits, ElementsAre("hit 7-1", "hit 7-1", "hit 7-1", "hit 7-1"));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), "progress 0 Creating list of running programs...|");
}

// CreateThread fills OwnExePath and OwnProcessId from the running test program. A file hit on that
// very file must give no process hit and no log line, even though this program runs it.
TEST_F(RunningProgramTest, ThisProgramIsNeverAHit) {
  FakeCollection collection;
  auto thread = collection.CreateThread(TOperation::Search, true);
  const std::u16string self = os::GetModuleFileNameW();
  ASSERT_FALSE(self.empty());
  EXPECT_EQ(thread->OwnExePath, self);
  EXPECT_EQ(thread->OwnProcessId, static_cast<std::int32_t>(getpid()));

  // The path is split as TFileHit takes it: the folder without its trailing backslash, then the
  // name.
  thread->AddHit(std::make_unique<TFileHit>(
      &record_, platform::WideExcludeTrailingBackslash(platform::WideExtractFilePath(self)),
      platform::WideExtractFileName(self), false, false));

  EXPECT_EQ(collection.Hits.Count(), 1);
  EXPECT_THAT(Log(), IsEmpty());
}

TEST_F(RunningProgramTest, TheSnapshotListsImagesAndModulesOnBothFamilies) {
  // C:\long\a...a\b...b\c...c.dll: 294 characters, of which 260 are kept.
  const std::string longName = "long/" + std::string(100, 'a') + "/" + std::string(100, 'b') + "/" +
                               std::string(80, 'c') + ".dll";
  const fs::path longModule = temp_.WriteFile("root/drive_c/" + longName, "MZ module bytes");
  std::string longWindowsPath = "C:\\" + longName;
  std::replace(longWindowsPath.begin(), longWindowsPath.end(), '/', '\\');
  ASSERT_EQ(longWindowsPath.size(), 294u);
  test::ChildProcess child(
      probe_, {"--map", hook_.string(), "--map", wideHook_.string(), "--map", longModule.string()});
  ASSERT_TRUE(child.WaitReady());
  struct Case {
    const char* name;
    std::uint32_t platformId;
    bool progress;
  };
  // On NT the snapshot reports progress and keeps the long module cut to its first 260 characters.
  // On the other family no progress is reported, and the long module is not checked.
  const Case cases[] = {{"NT", os::VER_PLATFORM_WIN32_NT, true},
                        {"95/98/ME", os::VER_PLATFORM_WIN32_WINDOWS, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseVersion(c.platformId);
    std::vector<std::pair<int, std::string>> steps;
    // Each step gives a percent, an activity that must always be the same text, and the item being
    // read.
    const TProcessSnapshot snapshot = BuildProcessSnapshot(
        [&steps](int percent, std::string_view activity, std::string_view item) {
          EXPECT_EQ(activity, "Creating list of running programs...");
          steps.emplace_back(percent, item);
        });

    const TProcessInfo* info = Find(snapshot, child.Id());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->ImagePath, "C:\\tools\\probe.exe");
    EXPECT_THAT(info->Modules, Contains("C:\\x\\badhook.dll"));
    EXPECT_THAT(info->Modules, Contains(kWideHook));
    // The image itself is not listed among the modules.
    EXPECT_THAT(info->Modules, ::testing::Not(Contains("C:\\tools\\probe.exe")));
    if (!c.progress) {
      EXPECT_THAT(steps, IsEmpty());
      continue;
    }
    EXPECT_THAT(info->Modules, Contains(longWindowsPath.substr(0, 260)));
    ASSERT_FALSE(steps.empty());
    // Steps begin at 0 percent with an empty item, never go back, and stay at or below 100; some
    // later step names the probe's image.
    EXPECT_EQ(steps.front(), std::make_pair(0, std::string()));
    EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end(),
                               [](const auto& a, const auto& b) { return a.first < b.first; }));
    EXPECT_LE(steps.back().first, 100);
    EXPECT_THAT(steps, Contains(::testing::Pair(::testing::Gt(0), "C:\\tools\\probe.exe")));
  }
}

}  // namespace
}  // namespace qm::core
