// Typed collections: their patterns and hits as the scanner's own classes,
// and the compiled index built once per load that every worker of a search
// keeps as it was when the worker was made.
#include "core/pattern_collection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/database_file.h"
#include "support/database_builder.h"
#include "unit/core/fake_scanner.h"

namespace qm::core {
namespace {

using test::FakeHit;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A pattern of the fake scanner: the record's pattern text upper-cased.
class TUpperPattern : public TClsFindEntry {
 public:
  // Upper-cases the record's pattern one character at a time, e.g. "a.exe" becomes "A.EXE".
  explicit TUpperPattern(const TDbRecord* record) : TClsFindEntry(record) {
    for (const char c : record->Pattern()) Text += static_cast<char>(std::toupper(c));
  }
  std::string Text;
};

// What the fake scanner compiles: the patterns' texts and records, in order.
struct TTextIndex {
  // Texts[i] and Records[i] come from the same pattern, in the order OwnPatterns gives.
  std::vector<std::string> Texts;
  std::vector<const TDbRecord*> Records;
};

class TIndexedFake;

class TIndexedFakeThread : public TScanThread<TIndexedFake> {
 public:
  TIndexedFakeThread(bool suspended, TIndexedFake* owner, TOperation mode);
  // Copying the shared pointer in the constructor keeps this index alive and unchanged for the
  // worker, even after a later load replaces the collection's index.
  std::shared_ptr<const TTextIndex> Taken;  // the index when the worker was made

 protected:
  void DoSearch() override;
  void DoRemoveAndBackup() override {}
};

// The template arguments give the pattern, hit and compiled index types, which is what lets
// OwnPatterns, OwnHits and Index return these types directly.
class TIndexedFake : public TIndexedCollection<TUpperPattern, FakeHit, TTextIndex> {
 public:
  ~TIndexedFake() override { StopWorkers(); }
  int CheckSearchReady() override { return 0; }
  std::unique_ptr<TOperationThread> CreateThread(TOperation mode, bool suspended) override {
    return std::make_unique<TIndexedFakeThread>(suspended, this, mode);
  }
  TCategory Category() const override { return TCategory::Files; }
  std::string ClassName() const override { return "TIndexedFake"; }

  // Mutable because BuildIndex is const; the tests use it to count how often an index is compiled.
  mutable int Builds = 0;
  std::string FailOnPattern;  // CreatePattern throws for this text

 protected:
  // A null result skips the record, so of items FN, RK and FN only the two FN ones become
  // patterns.
  std::unique_ptr<TUpperPattern> CreatePattern(const TDbRecord& record) override {
    if (record.Kind() != "FN") return nullptr;
    if (!FailOnPattern.empty() && record.Pattern() == FailOnPattern) {
      throw std::runtime_error("bad pattern");
    }
    return std::make_unique<TUpperPattern>(&record);
  }
  // Walks the patterns in order and copies each one's text and record into a fresh index.
  std::shared_ptr<const TTextIndex> BuildIndex() const override {
    ++Builds;
    auto index = std::make_shared<TTextIndex>();
    for (const TUpperPattern& pattern : OwnPatterns()) {
      index->Texts.push_back(pattern.Text);
      index->Records.push_back(pattern.Record);
    }
    return index;
  }
};

TIndexedFakeThread::TIndexedFakeThread(bool suspended, TIndexedFake* owner, TOperation mode)
    : TScanThread(suspended, owner, mode), Taken(owner->Index()) {}

// A hit for every compiled pattern, from the index the worker took.
void TIndexedFakeThread::DoSearch() {
  // One hit per compiled text, its details the upper-cased text, so a hit shows which index the
  // worker searched.
  for (std::size_t i = 0; i < Taken->Texts.size(); ++i) {
    AddHit(std::make_unique<FakeHit>(Taken->Records[i], kFileHitKind, Taken->Texts[i]));
  }
}

class PatternCollectionTest : public test::FrameworkTest {
 protected:
  // Each call writes a file with a new name (db1.dat, db2.dat, and so on) holding one threat with
  // the given items, then opens it as a database.
  std::unique_ptr<TDB> Database(const std::vector<test::ItemFixture>& items) {
    const auto file = temp_.WriteFile(
        "db" + std::to_string(++databases_) + ".dat",
        test::AsString(WriteDatabaseFile(test::MakeTree({{7, "Adware", "Seven", "", 1, items}}))));
    return std::make_unique<TDB>(file);
  }
  int databases_ = 0;
};

TEST_F(PatternCollectionTest, EachLoadCompilesItsPatternsOnce) {
  TIndexedFake collection;
  EXPECT_EQ(collection.Index(), nullptr) << "nothing before the first load";

  const auto first = Database({{1, "FN", "a.exe"}, {2, "RK", "HKLM\\X"}, {3, "FN", "b.dll"}});
  ASSERT_TRUE(collection.LoadSearchFile(first.get()));
  EXPECT_EQ(collection.Builds, 1);
  ASSERT_NE(collection.Index(), nullptr);
  EXPECT_THAT(collection.Index()->Texts, ElementsAre("A.EXE", "B.DLL"));
  std::vector<std::string> typed;
  for (const TUpperPattern& pattern : collection.OwnPatterns()) typed.push_back(pattern.Text);
  EXPECT_THAT(typed, ElementsAre("A.EXE", "B.DLL"));

  // Searching does not compile again.
  const std::shared_ptr<const TTextIndex> compiled = collection.Index();
  // Two full searches in a row must reuse the index compiled by the load.
  for (int search = 0; search < 2; ++search) {
    ASSERT_TRUE(collection.StartSearch());
    RunToEnd(collection);
  }
  EXPECT_EQ(collection.Builds, 1);
  EXPECT_EQ(collection.Index(), compiled);
  EXPECT_EQ(collection.Hits.Count(), 2);

  // A failed load leaves no patterns and nothing compiled from the old ones.
  collection.FailOnPattern = "b.dll";
  // The same file now throws while its second FN pattern is made; the load fails, yet Builds
  // reaches 2 because an empty index is still compiled.
  EXPECT_FALSE(collection.LoadSearchFile(first.get()));
  EXPECT_EQ(collection.Builds, 2);
  EXPECT_THAT(collection.Patterns, IsEmpty());
  ASSERT_NE(collection.Index(), nullptr);
  EXPECT_THAT(collection.Index()->Texts, IsEmpty());
}

TEST_F(PatternCollectionTest, AWorkerKeepsTheIndexItWasMadeWith) {
  TIndexedFake collection;
  const auto first = Database({{1, "FN", "old.exe"}});
  const auto second = Database({{1, "FN", "new.exe"}, {2, "FN", "newer.exe"}});
  ASSERT_TRUE(collection.LoadSearchFile(first.get()));
  // Made suspended, so it has taken the first index but not yet run.
  auto worker = collection.CreateThread(TOperation::Search, true);

  // A load while the worker waits to run gives later workers the new index.
  ASSERT_TRUE(collection.LoadSearchFile(second.get()));
  auto& waiting = static_cast<TIndexedFakeThread&>(*worker);
  EXPECT_THAT(waiting.Taken->Texts, ElementsAre("OLD.EXE"));
  EXPECT_THAT(collection.Index()->Texts, ElementsAre("NEW.EXE", "NEWER.EXE"));
  worker->Resume();
  // Runs the dispatcher loop until the worker ends, so its hits reach the collection.
  loop_.ProcessUntil([&worker] { return worker->Finished(); });
  ASSERT_EQ(collection.Hits.Count(), 1);
  EXPECT_EQ(collection.Hits.Get(0)->Details, "OLD.EXE");
  // The first database is still alive here, so the record behind the old pattern can still be
  // read.
  EXPECT_EQ(collection.Hits.Get(0)->Record->Pattern(), "old.exe") << "records outlive the patterns";
  // The test's own worker is released before a regular search starts.
  worker.reset();

  ASSERT_TRUE(collection.StartSearch());
  RunToEnd(collection);
  std::vector<std::string> found;
  for (const FakeHit& hit : collection.OwnHits()) found.push_back(hit.Details);
  EXPECT_THAT(found, ElementsAre("NEW.EXE", "NEWER.EXE"));
}

// Another hit class in the same list.
class TOtherHit : public TDataHit {
 public:
  // A second hit class with its own kind, whose key is its details alone.
  TOtherHit(const TDbRecord* record, std::string details) : TDataHit(record, kProcessHitKind) {
    Details = std::move(details);
  }
  std::string GetSameHitKey() const override { return Details; }
  std::string GetKindCaption() const override { return "Other"; }
  std::string GetDescription() const override { return Details; }
};

TEST(HitsOfTest, GivesTheHitsOfOneClassInListOrderToChange) {
  const TDbRecord record = test::MakeRecord({.Id = "1-1"});
  THitList hits;
  hits.Add(std::make_unique<FakeHit>(&record, kFileHitKind, "f1"));
  hits.Add(std::make_unique<TOtherHit>(&record, "o1"));
  // Inserting at 0 makes the list order o0, f1, o1, f2.
  hits.Insert(0, std::make_unique<TOtherHit>(&record, "o0"));
  hits.Add(std::make_unique<FakeHit>(&record, kFileHitKind, "f2"));

  std::vector<std::string> others;
  // HitsOf yields only TOtherHit entries, in list order, as mutable references, so selecting
  // through it changes the hits in the list.
  for (TOtherHit& hit : HitsOf<TOtherHit>(hits)) {
    others.push_back(hit.Details);
    hit.Selected = true;
  }
  EXPECT_THAT(others, ElementsAre("o0", "o1"));
  std::vector<bool> selected;
  for (const TDataHit* hit : hits) selected.push_back(hit->Selected);
  EXPECT_THAT(selected, ElementsAre(true, false, true, false));
  // A const empty entry list gives an empty range.
  const TEntryList none;
  EXPECT_TRUE(HitsOf<TOtherHit>(none).empty());
}

}  // namespace
}  // namespace qm::core
