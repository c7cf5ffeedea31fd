/*
 * Builds a file-pattern collection on a scanner's test machine and drives it the way the
 * file-scanner tests need. Load writes a one-threat database of the given items, opens it and
 * wires the collection's hit and progress callbacks into the fixture. Search sets roots and reader
 * count, starts the search and pumps the dispatcher until the worker stops, then returns the hit
 * descriptions; Remove selects every hit and waits on removal with backup the same way. Touch and
 * MakeFolder build the tree below the machine's drive C folder. The special-folder cache is reset
 * on both setup and teardown.
 */
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/backup_folder.h"
#include "core/database.h"
#include "core/database_file.h"
#include "core/ui_dispatcher.h"
#include "platform/base/log_sink.h"
#include "platform/clock.h"
#include "platform/data_folder.h"
#include "platform/settings_store.h"
#include "platform/special_folders.h"
#include "scanners/files/file_hit.h"
#include "scanners/files/file_pattern_list.h"
#include "support/database_builder.h"
#include "support/scanner_machine_fixture.h"

namespace qm::test {

// A file or folder definition of the test database.
struct FileItem {
  // Record kind written into the database as given, for example "FN" or "FOLDER"; the collection
  // decides which kinds it accepts.
  std::string Kind;
  // Pattern text as stored in the record, before any trimming or folder expansion the collection
  // applies.
  std::string Pattern;
};

// A file collection on a scanner's machine.
class FileScannerTest : public ScannerMachineTest {
 protected:
  void SetUp() override {
    ScannerMachineTest::SetUp();
    // Reset after the base setup, so special folders are looked up again for this test's machine.
    platform::ResetSpecialFolderCache();
  }
  void TearDown() override {
    // The collection is released before the database it was loaded from.
    collection_.reset();
    database_.reset();
    platform::ResetSpecialFolderCache();
    ScannerMachineTest::TearDown();
  }

  // Loads a collection from one threat whose items are these, in this
  // order (at most nine: Ids sort as text).
  void Load(const std::vector<FileItem>& items) {
    std::vector<ItemFixture> fixtures;
    for (std::size_t i = 0; i < items.size(); ++i) {
      // Item i gets number i + 1, so under threat 1 the first item's record Id reads "1-1", as the
      // tests' Id checks expect.
      fixtures.push_back({static_cast<std::int32_t>(i + 1), items[i].Kind, items[i].Pattern});
    }
    const std::filesystem::path file = temp_.WriteFile(
        core::kDatabaseFileName,
        AsString(core::WriteDatabaseFile(MakeTree({{1, "Malware", "Bad", "", 1, fixtures}}))));
    // A second Load drops the old collection while the database it was loaded from still exists.
    collection_.reset();
    database_ = std::make_unique<core::TDB>(file);
    collection_ = std::make_unique<scanners::TFilePatternList>();
    // Each hit calls onHit_ if a test has set it; an empty onHit_ does nothing.
    collection_->SetOnHit([this](core::TColEntries&, core::TDataHit*) {
      if (onHit_) onHit_();
    });
    // Reports are kept in arrival order; Search clears them, so progress_ holds only the last
    // search.
    collection_->SetOnProgress([this](core::TColEntries&, int percent,
                                      const std::string& activity, const std::string& item) {
      progress_.push_back({percent, activity, item});
    });
    collection_->SetBackupEnabled(true);
    // In a helper returning void, a failed ASSERT leaves Load only; the calling test keeps
    // running.
    ASSERT_TRUE(collection_->LoadSearchFile(database_.get()));
  }

  // Searches with `readers` reader threads; the hits' descriptions in list order.
  std::vector<std::string> Search(std::u16string_view roots, int readers = 0) {
    progress_.clear();
    collection_->SetScanRoots(roots);
    // The default 0 runs the walker with no reader threads, the baseline the parallel-walk test
    // compares against.
    collection_->Readers = readers;
    // EXPECT rather than ASSERT: a failed start is recorded, but the wait and the description list
    // still follow.
    EXPECT_TRUE(collection_->StartSearch());
    WaitForWorker();
    return Descriptions(collection_->Hits);
  }

  void Remove() {
    // Every hit is selected, so removal covers the whole list.
    for (core::TDataHit* hit : collection_->Hits) hit->SetSelected(true);
    ASSERT_TRUE(collection_->RemoveAndBackup());
    WaitForWorker();
  }

  void WaitForWorker() {
    // Pumps the dispatcher instead of sleeping, and returns once the collection no longer reports
    // itself running.
    dispatcher_.ProcessUntil([this] { return !collection_->Running(); });
  }

  static std::vector<std::string> Descriptions(const core::TEntryList& list) {
    std::vector<std::string> texts;
    for (const core::TDataHit* hit : list) texts.push_back(hit->GetDescription());
    return texts;
  }

  // Creates a file (and its folders) below drive C:.
  std::filesystem::path Touch(std::string_view relative, std::string_view bytes = "x") {
    // The path is relative to the machine's drive C folder; missing parent folders are created,
    // and the default content is one byte.
    return temp_.WriteFile(fmt::format("machine/drive_c/{}", relative), bytes);
  }
  std::filesystem::path MakeFolder(std::string_view relative) {
    const std::filesystem::path path = DriveC(relative);
    // Creates missing parents and does nothing if the folder already exists.
    std::filesystem::create_directories(path);
    return path;
  }

  struct Progress {
    int Percent;
    std::string Activity;
    std::string Item;
  };

  std::unique_ptr<core::TDB> database_;
  std::unique_ptr<scanners::TFilePatternList> collection_;
  std::vector<Progress> progress_;
  // Set by a test to act during a search; called from the hit callback on each hit.
  std::function<void()> onHit_;
};

}  // namespace qm::test
