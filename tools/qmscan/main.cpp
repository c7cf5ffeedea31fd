// qmscan: the engine without windows, for automation and for checking the
// engine end to end. It uses the program's data folder (definitions,
// settings, exclude list, log) and the machine root as the program does,
// drives the program's scan run (app/scan_run.h) as the scan wizard does,
// prints the hits it would show, and on request removes them with backups.
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/exclude_list.h"
#include "app/log_file.h"
#include "app/scan_kinds.h"
#include "app/scan_locations.h"
#include "app/scan_record.h"
#include "app/scan_run.h"
#include "app/what_to_clean.h"
#include "core/backup_folder.h"
#include "core/database.h"
#include "core/ui_dispatcher.h"
#include "platform/base/code_page.h"
#include "platform/host/machine_root.h"
#include "platform/host/wine_server.h"
#include "platform/os/files.h"
#include "platform/settings_store.h"
#include "tools/common/data_folder_option.h"
#include "tools/qmscan/progress_line.h"
#include "tools/qmscan/scan_output.h"

namespace {

namespace fs = std::filesystem;
namespace app = qm::app;
namespace core = qm::core;
namespace os = qm::os;
namespace platform = qm::platform;
namespace qmscan = qm::qmscan;

// The exit statuses listed in the help text; 3 wins over 1 when a cleaning ran and left an item
// not removed.
constexpr int kExitNothingFound = 0;
constexpr int kExitFound = 1;
constexpr int kExitError = 2;
constexpr int kExitNotRemoved = 3;

// The parsed command line; Root and Data stay empty when not given, and Kinds and Roots stay unset
// so that main falls back to the settings and the stored scan locations.
struct TOptions {
  std::string Root;
  std::string Data;
  std::optional<std::string> Kinds;
  std::optional<std::string> Roots;
  bool Deep = false;  // for the file scan: contents too, not names alone
  bool Clean = false;
  bool CleanAll = false;
  bool NoBackup = false;
  bool DryRun = false;
  bool StopWine = false;  // end the machine's wineserver before a cleaning
  bool Json = false;
  bool Quiet = false;
};

// Returns the error status so that a caller can write return Fail(...) or store its result as the
// status.
int Fail(const std::string& reason) {
  std::cerr << "qmscan: " << reason << '\n';
  return kExitError;
}

// Nothing after an error or help (the status to end with in *status).
std::optional<TOptions> ParseOptions(int argc, char** argv, int* status) {
  CLI::App app{
      "qmscan: scans a machine with the Quellmark engine, prints what it finds and "
      "removes it on request.\nExit status: 0 nothing found, 1 found, 2 error, "
      "3 something chosen could not be removed."};
  TOptions options;
  app.add_option("--root", options.Root, "the machine root to scan");
  app.add_option("--data", options.Data,
                 "the data folder: qrm2.dat, qrm2.ini and the log (default: the program's)");
  app.add_option("--kinds", options.Kinds,
                 "registry,files,cookies,processes,hosts (default: the Scan Options settings)");
  app.add_option("--roots", options.Roots,
                 "the folders the file scan walks, joined by \";\" (default: the stored scan "
                 "locations, else every drive inside the machine)");
  app.add_flag("--deep", options.Deep, "deep scan: files by content as well");
  auto* clean = app.add_flag("--clean", options.Clean, "remove the default-selected hits");
  auto* cleanAll = app.add_flag("--clean-all", options.CleanAll, "remove every hit shown");
  // Giving both cleaning flags is a parse error, ending with status 2.
  clean->excludes(cleanAll);
  auto* dryRun = app.add_flag("--dry-run", options.DryRun,
                              "with --clean or --clean-all: print what would be removed, in "
                              "order, and change nothing");
  auto* stopWine = app.add_flag("--stop-wine", options.StopWine,
                                "with --clean or --clean-all: first end the machine's wineserver "
                                "(wineserver -k), so that Wine saves its registry and lets it be "
                                "cleaned");
  // A dry run changes nothing, so ending the wineserver is refused alongside it.
  dryRun->excludes(stopWine);
  app.add_flag("--no-backup", options.NoBackup, "remove without backing up");
  app.add_flag("--json", options.Json, "print one JSON document");
  app.add_flag("--quiet", options.Quiet, "no progress and no summary on standard error");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& parseError) {
    *status = app.exit(parseError) == 0 ? 0 : kExitError;
    return std::nullopt;
  }
  // That --dry-run and --stop-wine need one of the cleaning flags is checked only after parsing;
  // each failed check ends with status 2.
  if (options.DryRun && !options.Clean && !options.CleanAll) {
    *status = Fail("--dry-run goes with --clean or --clean-all");
    return std::nullopt;
  }
  if (options.StopWine && !options.Clean && !options.CleanAll) {
    *status = Fail("--stop-wine goes with --clean or --clean-all");
    return std::nullopt;
  }
  return options;
}

// The host path of a Windows path for the user to open, else the Windows path.
std::string HostPathText(const std::u16string& windowsPath) {
  // Falls back to the Windows path as UTF-8 when no host path maps to it.
  if (const auto host = os::NativeFilePath(windowsPath)) return host->string();
  return platform::WideToUtf8(windowsPath);
}

// A failed settings write is only reported on standard error; it does not change the exit status.
void UpdateScanRecord(const qmscan::TCleanOutcome* outcome) {
  try {
    app::RecordScan();
    if (outcome != nullptr && outcome->RemovalRan) app::RecordRemoved(outcome->Report.Deleted[0]);
  } catch (const qm::platform::SettingsWriteError& error) {
    std::cerr << "qmscan: the scan record was not updated: " << error.what() << '\n';
  }
}

// Wine keeps the registry of a machine it runs in memory, and the registry
// calls refuse to write beside it. Before a cleaning that writes, the
// machine's wineserver is ended (--stop-wine), so that it saves the registry
// first and the scan reads what Wine had; or the user is told at once that
// registry changes will fail. False when the server would not end.
bool PrepareWineForCleaning(const fs::path& root, bool stopWine, bool quiet) {
  // Nothing to prepare when no wineserver runs for the machine.
  if (!os::WineServerRuns()) return true;
  if (!stopWine) {
    std::cerr << "qmscan: Wine runs the machine " << root.string()
              << " and keeps its registry in memory, so the scan may miss its latest changes "
                 "and registry changes will be refused; end it first (WINEPREFIX="
              << root.string() << " wineserver -k) or add --stop-wine\n";
    // Without --stop-wine the cleaning still goes ahead; only the warning is given.
    return true;
  }
  std::string error;
  // Waits at most 30 seconds for the server to end; on failure error holds the reason, and main
  // ends with status 2 before anything is scanned.
  if (!os::StopWineServer(std::chrono::seconds(30), &error)) {
    std::cerr << "qmscan: " << error << '\n';
    return false;
  }
  if (!quiet) std::cerr << "qmscan: the wineserver of " << root.string() << " has ended\n";
  return true;
}

// Serves the workers' notifications on this thread until the run has ended.
void RunToEnd(core::LoopDispatcher& loop, const app::TScanRun& run) {
  // Serves the loop that main installs as the UI dispatcher, checking Busy between rounds.
  loop.ProcessUntil([&run] { return !run.Busy(); });
}

// The chosen hits removed by the scan run's cleaning.
qmscan::TCleanOutcome Clean(core::LoopDispatcher& loop, app::TScanRun& run, bool every,
                            bool backup) {
  qmscan::TCleanOutcome outcome;
  // With no hit selected, no cleaning starts, RemovalRan stays false and no archive is read; the
  // removal report is still taken.
  if (run.SelectShownHits(every) > 0) {
    // When StartCleaning answers false the loop is not served, but RemovalRan is still set because
    // hits were chosen.
    if (run.StartCleaning(backup)) RunToEnd(loop, run);
    outcome.RemovalRan = true;
    const qm::removal::TArchiveResult& archive = run.LastArchive();
    if (archive.Written) outcome.Archive = HostPathText(archive.ArchivePath);
    outcome.ArchiveError = archive.Error;
  }
  outcome.Report = run.RemovalReport();
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  // Read only when ParseOptions returns nothing, and each such path of ParseOptions sets it.
  int status = kExitError;
  const std::optional<TOptions> options = ParseOptions(argc, argv, &status);
  if (!options) return status;

  std::vector<const app::TScanKind*> chosenKinds;
  if (options->Kinds) {
    std::string bad;
    // On an unknown name, bad receives it for the message.
    auto parsed = app::ParseKindList(*options->Kinds, &bad);
    if (!parsed) return Fail("unknown kind of scan \"" + bad + "\" in --kinds");
    chosenKinds = std::move(*parsed);
  }

  if (!options->Root.empty()) os::SetMachineRoot(options->Root);
  const fs::path root = os::MachineRoot();
  std::error_code ignored;
  // The error_code form keeps a missing or unreadable root from throwing; both cases end with
  // status 2.
  if (!fs::is_directory(root, ignored)) {
    return Fail("the machine root " + root.string() + " does not exist");
  }

  std::string error;
  const std::optional<fs::path> dataFolder = qm::tools::UseDataFolder(options->Data, &error);
  if (!dataFolder) return Fail(error);
  // Comes after UseDataFolder so that the settings name and the log are set up with the chosen
  // data folder already in use.
  qm::platform::ResetSettingsFileName();
  app::InitializeLog();

  // Done before the database is loaded and the scan runs, so that with --stop-wine Wine has saved
  // its registry before the scan reads it; a dry run skips this because it writes nothing.
  if ((options->Clean || options->CleanAll) && !options->DryRun &&
      !PrepareWineForCleaning(root, options->StopWine, options->Quiet)) {
    return kExitError;
  }

  const fs::path databaseFile = *dataFolder / core::kDatabaseFileName;
  if (!fs::is_regular_file(databaseFile, ignored)) {
    return Fail("no definitions database at " + databaseFile.string());
  }
  core::TDB database(databaseFile);
  // A database file with no records is treated like a missing one.
  if (database.Count() == 0) return Fail("no definitions database at " + databaseFile.string());

  // Read only now, after the data folder is in use, so that the kinds come from that folder's
  // settings.
  if (!options->Kinds) chosenKinds = app::KindsFromSettings();
  // The line is drawn only when standard error is a terminal, so redirected output gets no
  // carriage-return redraws.
  const bool showProgress = !options->Quiet && ::isatty(STDERR_FILENO) == 1;
  // Summaries go to standard error; with --json they are left out, so that the JSON document alone
  // describes the run.
  const bool summaries = !options->Quiet && !options->Json;
  if (options->Deep) {
    std::cerr << "qmscan: the content scan (--deep) is not available yet; only names are checked\n";
  }

  app::LoadExcludeList(app::ExcludeList());
  // Every run's cleaning makes a backup folder of its own.
  core::ResetBackupFolder();
  qmscan::TProgressLine progressLine(std::cerr);
  core::LoopDispatcher loop;
  // The loop is installed for the run's whole lifetime: the inner block below ends, destroying the
  // run, before the dispatcher is unset.
  core::SetUiDispatcher(&loop);
  int exitCode = kExitNothingFound;
  {
    app::TScanRun run(database);
    app::TScanRunEvents events;
    if (showProgress) {
      // Redraws with the kind's name (empty for a category with no kind) and the hits found so far
      // in that category; Show itself drops calls that come closer than 100 ms apart.
      events.Progress = [&](core::TCategory category, int percent, const std::string& activity,
                            const std::string&) {
        const app::TScanKind* kind = app::KindOfCategory(category);
        progressLine.Show(kind != nullptr ? kind->Name : "", percent,
                          run.FoundDuringScan(category), activity);
      };
      events.StateChanged = [&](core::TCategory, app::TCollectionState state) {
        // Empties the line when a category finishes, so that later messages start on a clean line.
        if (state == app::TCollectionState::Finished) progressLine.Clear();
      };
    }
    run.SetEvents(std::move(events));
    // --roots wins over the stored scan locations; the last argument is true unless --deep was
    // given.
    run.SetFileScan(options->Roots ? platform::Utf8ToWide(*options->Roots)
                                   : app::ScanLocationsText(app::ReadScanLocations()),
                    !options->Deep);
    // When StartScan answers false the loop is not served, and the gathering below still runs.
    if (run.StartScan(chosenKinds)) RunToEnd(loop, run);
    // Clears whatever progress is still drawn, since the state callback clears the line only when
    // a category finishes.
    progressLine.Clear();
    for (const app::TScanKind* kind : run.KindsWith(app::TCategoryRun::Unavailable)) {
      std::cerr << "qmscan: " << kind->Name << " scan is not available yet\n";
    }
    for (const app::TScanKind* kind : run.KindsWith(app::TCategoryRun::Failed)) {
      std::cerr << "qmscan: the " << kind->Name << " scan could not be run; see the log\n";
    }

    const app::TShownHits shown = run.GatherShownHits();
    // The hits are logged whatever the output form.
    app::WriteLog(app::ScanResultLogText(app::WhatToCleanRows(shown.Hits)));
    if (!options->Json) {
      qmscan::WriteHitLines(std::cout, shown.Hits);
      std::cout.flush();
    }
    if (summaries) {
      qmscan::WriteScanSummary(std::cerr, static_cast<int>(shown.Hits.size()),
                               shown.ExcludedCount);
    }

    std::optional<qmscan::TCleanOutcome> outcome;
    std::vector<core::TDataHit*> wouldRemove;
    // Selects what a cleaning would select (every shown hit with --clean-all, else the
    // default-selected ones) and lists it without starting a removal.
    if (options->DryRun) {
      run.SelectShownHits(options->CleanAll);
      wouldRemove = run.PlannedRemovals();
      if (!options->Json) {
        qmscan::WritePlannedRemovals(std::cout, wouldRemove);
        std::cout.flush();
      }
      if (summaries) {
        std::cerr << "Dry run: " << wouldRemove.size() << " item(s) would be removed; nothing was changed\n";
      }
    } else if (options->Clean || options->CleanAll) {
      // Backs up unless --no-backup is given or AutoBackup is set to anything but 1; a missing
      // entry counts as 1.
      const bool backup = !options->NoBackup &&
                          platform::ReadIniInteger("Advanced Features", "AutoBackup", 1) == 1;
      outcome = Clean(loop, run, options->CleanAll, backup);
      // Cleared before the messages below, in case the line is still drawn.
      progressLine.Clear();
      if (!outcome->ArchiveError.empty()) {
        std::cerr << "qmscan: no backup archive was written: " << outcome->ArchiveError << '\n';
      }
      if (summaries) qmscan::WriteCleanSummary(std::cerr, *outcome);
    }
    // Updated after every scan; the cleaning's outcome is passed only when a cleaning ran, so a
    // dry run passes none.
    UpdateScanRecord(outcome ? &*outcome : nullptr);

    if (options->Json) {
      qmscan::TScanReport report;
      report.Machine = root.string();
      report.DatabaseFile = databaseFile.string();
      report.DatabaseDate = database.Date();
      report.DatabaseRecords = database.Count();
      report.Kinds = run.KindsWith(app::TCategoryRun::Ran);
      report.Unavailable = run.KindsWith(app::TCategoryRun::Unavailable);
      report.Hits = shown.Hits;
      report.Excluded = shown.ExcludedCount;
      // report points into outcome and wouldRemove, which live until the end of this block, past
      // the ScanJsonText call.
      report.Clean = outcome ? &*outcome : nullptr;
      if (options->DryRun) report.WouldRemove = &wouldRemove;
      std::cout << qmscan::ScanJsonText(report);
      std::cout.flush();
    }

    // Nothing shown gives 0 even after a cleaning, an item a cleaning left gives 3, and otherwise
    // the status is 1, also after a cleaning that removed everything.
    if (shown.Hits.empty()) {
      exitCode = kExitNothingFound;
    } else if (outcome && !outcome->Report.FailedItems.empty()) {
      exitCode = kExitNotRemoved;
    } else {
      exitCode = kExitFound;
    }
  }
  // Unset before the stack-held loop goes out of scope at the return.
  core::SetUiDispatcher(nullptr);
  return exitCode;
}
