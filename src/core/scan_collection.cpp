#include "core/scan_collection.h"

#include <fmt/printf.h>

#include <exception>
#include <mutex>
#include <optional>

#include "platform/os/files.h"
#include "platform/os/last_error.h"
#include "platform/transport_form.h"

namespace qm::core {
namespace {

// Databases LoadSearchFile made of its own. Patterns refer to their
// records, so they stay alive for the rest of the run.
struct FallbackDatabases {
  std::mutex Lock;
  std::vector<std::unique_ptr<TDB>> Databases;
};

FallbackDatabases& Fallbacks() {
  static FallbackDatabases fallbacks;
  return fallbacks;
}

// A database read from a Windows path; nothing when the path names no file
// of the machine's drives.
TDB* LoadFallbackDatabase(std::string_view windowsPath) {
  const std::optional<std::filesystem::path> path =
      os::NativeFilePath(platform::FromTransport(windowsPath));
  if (!path) return nullptr;
  auto database = std::make_unique<TDB>(*path);
  FallbackDatabases& fallbacks = Fallbacks();
  const std::lock_guard lock(fallbacks.Lock);
  fallbacks.Databases.push_back(std::move(database));
  return fallbacks.Databases.back().get();
}

constexpr char kLoadFailure[] = "function TColEntries.LoadSearchFile - Exception:";

// The text of the exception being handled; a thrown object that is no
// exception says only that.
std::string CurrentExceptionText() {
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "Unknown exception";
  }
}

}  // namespace

void ResetFallbackDatabasesForTests() {
  FallbackDatabases& fallbacks = Fallbacks();
  const std::lock_guard lock(fallbacks.Lock);
  fallbacks.Databases.clear();
}

TColEntries::TColEntries() = default;

TColEntries::~TColEntries() {
  StopWorkers();
  FreeLists();
}

void TColEntries::StopWorkers() {
  for (const std::unique_ptr<TOperationThread>& worker : retired_) worker->StopAndWait();
  retired_.clear();
  if (Thread) Thread->StopAndWait();
}

void TColEntries::FreeLists() {
  Patterns.clear();
  FreeHits();
}

void TColEntries::FreeHits() {
  FailedHits.Clear();
  Hits.FreeAll();
}

bool TColEntries::LoadSearchFile(TDB* database) {
  try {
    Patterns.clear();
    TDB* source = database;
    if (source == nullptr || source->Count() == 0) {
      source = DatabaseFileName.empty() ? nullptr : LoadFallbackDatabase(DatabaseFileName);
    }
    if (source != nullptr && source->Count() > 0) {
      for (int index = 0; index < source->Count(); ++index) {
        if (std::unique_ptr<TClsFindEntry> entry = CreateEntry(*source->Records(index))) {
          Patterns.push_back(std::move(entry));
        }
      }
      PatternsLoaded();
      Loaded = true;
      return true;
    }
  } catch (...) {
    DoLog(1, std::string(kLoadFailure) + CurrentExceptionText());
  }
  // Nothing compiled outlives the patterns it was made from.
  Patterns.clear();
  try {
    PatternsLoaded();
  } catch (...) {
  }
  return false;
}

void TColEntries::StartWorker(TOperation operation) {
  Operation = operation;
  if (Thread) retired_.push_back(std::move(Thread));
  std::erase_if(retired_, [](const std::unique_ptr<TOperationThread>& worker) {
    if (!worker->Finished()) return false;
    worker->WaitFor();
    return true;
  });
  Thread = CreateThread(operation, true);
  Thread->Resume();
}

bool TColEntries::StartSearch() {
  try {
    if (CheckSearchReady() != 0) return false;
    // The list owns its hits: emptying it deletes the last search's hits
    // (a front end has let go of them before it starts a new search).
    FreeHits();
    StartWorker(TOperation::Search);
    return true;
  } catch (...) {
    DoLog(1, fmt::sprintf("Start search Exception (%s) LastError=%X", CurrentExceptionText(),
                          os::GetLastError()));
  }
  return false;
}

bool TColEntries::RemoveAndBackup() {
  try {
    StartWorker(TOperation::Removal);
    return true;
  } catch (...) {
    DoLog(1, fmt::sprintf("RemoveAndBackup Exception (%s)", CurrentExceptionText()));
  }
  return false;
}

void TColEntries::StopSearch() {
  if (Thread && !Thread->Finished() && !Thread->TerminateRequested() &&
      Thread->Mode == TOperation::Search) {
    Thread->Terminate();
  }
}

void TColEntries::PauseSearch() {
  if (Thread) Thread->Suspend();
}

void TColEntries::ResumeSearch() {
  if (Thread) Thread->Resume();
}

void TColEntries::DoLog(int level, std::string_view text) {
  if (OnLog) OnLog(*this, level, std::string(text));
}

bool TColEntries::Running() const {
  return Thread && !Thread->Finished();
}

}  // namespace qm::core
