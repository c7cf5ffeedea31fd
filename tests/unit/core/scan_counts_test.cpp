// The counts over the six collections that the scan wizard's progress page,
// its removal report and qmscan show: found, selected, failed, and what a
// cleaning removed per category.
#include "core/scan_counts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/hit_kinds.h"

namespace qm::core {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class TCountedHit final : public TDataHit {
 public:
  TCountedHit(std::int32_t kind, std::string name) : TDataHit(nullptr, kind) {
    Details = std::move(name);
  }
  std::string GetSameHitKey() const override { return Details; }
  std::string GetKindCaption() const override { return "Counted"; }
  std::string GetDescription() const override { return Details; }
};

// A collection that only holds hits; its category plays no part in the
// counts, which go by each hit's kind.
class TCountedCollection final : public TColEntries {
 public:
  int CheckSearchReady() override { return 0; }
  std::unique_ptr<TClsFindEntry> CreateEntry(const TDbRecord&) override { return nullptr; }
  std::unique_ptr<TOperationThread> CreateThread(TOperation, bool) override { return nullptr; }
  TCategory Category() const override { return TCategory::Other; }
  std::string ClassName() const override { return "TCountedCollection"; }
};

enum TSlot { kRegistry, kFiles, kCookies, kProcesses, kHosts, kBundles };

struct THitCase {
  const char* name;
  TSlot slot;
  std::int32_t kind;
  bool selected;
  bool hidden;
  bool excluded;
  bool failed;
};

// The six collections in category order; the cookie collection holds a hit
// but is left out of the array, as when it was never made.
class ScanCountsTest : public ::testing::Test {
 protected:
  void Fill(const std::vector<THitCase>& hits) {
    for (const THitCase& c : hits) {
      auto hit = std::make_unique<TCountedHit>(c.kind, c.name);
      hit->Selected = c.selected;
      hit->Hidden = c.hidden;
      hit->Excluded = c.excluded;
      TDataHit& listed = owners_[c.slot].Hits.Add(std::move(hit));  // the collection owns it
      if (c.failed) owners_[c.slot].FailedHits.Add(&listed);
    }
    for (int slot = 0; slot < 6; ++slot) collections_[slot] = &owners_[slot];
    collections_[kCookies] = nullptr;
  }

  std::array<TCountedCollection, 6> owners_;
  TCollectionsByCategory collections_{};
};

const std::vector<THitCase> kHits = {
    // name   slot        kind                    sel    hidden excl   failed
    {"reg1", kRegistry, kRegistryKeyHitKind, true, false, false, false},
    {"reg2", kRegistry, kRegistryValueHitKind, true, false, false, true},
    {"reg3", kRegistry, kRegistryValueHitKind, true, false, true, false},  // excluded
    {"reg4", kRegistry, kRegistryKeyHitKind, false, false, false, false},
    {"file1", kFiles, kFileHitKind, true, false, false, false},
    {"folder", kFiles, kFolderHitKind, true, true, false, false},  // container
    {"file2", kFiles, kFileHitKind, true, false, false, true},
    {"file3", kFiles, kFileHitKind, true, false, false, true},
    {"cookie", kCookies, kCookieHitKind, true, false, false, true},  // not in the array
    {"proc", kProcesses, kProcessHitKind, false, false, false, false},
    {"host", kHosts, kHostsHitKind, true, false, false, false},
    {"bundle", kBundles, kBundleHitKind, true, true, false, true},  // container
    {"part", kBundles, kFileHitKind, true, false, false, true},     // a file of a bundle
};

TEST_F(ScanCountsTest, CountsGoByHitKindAndState) {
  Fill(kHits);
  const struct {
    TCategory category;
    int found;     // neither hidden nor excluded
    int selected;  // selected and not hidden; category All every hit
    int failed;    // found-count of the failed lists
  } expected[] = {
      {TCategory::All, 9, 12, 4},
      {TCategory::Registry, 3, 3, 1},
      {TCategory::Files, 4, 4, 3},
      {TCategory::Cookies, 0, 0, 0},
      {TCategory::Processes, 1, 0, 0},
      {TCategory::Hosts, 1, 1, 0},
      {TCategory::Other, 0, 0, 0},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(CategoryNumber(e.category));
    EXPECT_EQ(CountFound(collections_, e.category), e.found);
    EXPECT_EQ(CountSelected(collections_, e.category), e.selected);
    EXPECT_EQ(CountFailed(collections_, e.category), e.failed);
  }
}

std::vector<std::string> Names(const std::vector<TDataHit*>& hits) {
  std::vector<std::string> names;
  for (const TDataHit* hit : hits) names.push_back(hit->Details);
  return names;
}

TEST_F(ScanCountsTest, TallyRemovalTakesFailuresFromTheSelected) {
  Fill(kHits);
  const TRemovalTally tally = TallyRemoval(collections_);
  // Registry 3 - 1, files 4 - 3, hosts 1 - 0; index 0 their sum.
  EXPECT_THAT(tally.Deleted, ElementsAre(4, 2, 1, 0, 0, 1, 0));
  // Every failed hit, hidden ones too, in category order of the collections.
  EXPECT_THAT(Names(tally.FailedItems), ElementsAre("reg2", "file2", "file3", "bundle", "part"));
}

TEST_F(ScanCountsTest, NoCollectionsCountNothing) {
  const TCollectionsByCategory none{};
  for (int number = 0; number <= CategoryNumber(TCategory::Other); ++number) {
    const auto category = static_cast<TCategory>(number);
    EXPECT_EQ(CountFound(none, category), 0);
    EXPECT_EQ(CountSelected(none, category), 0);
    EXPECT_EQ(CountFailed(none, category), 0);
  }
  const TRemovalTally tally = TallyRemoval(none);
  EXPECT_THAT(tally.Deleted, ElementsAre(0, 0, 0, 0, 0, 0, 0));
  EXPECT_THAT(tally.FailedItems, IsEmpty());
}

}  // namespace
}  // namespace qm::core
