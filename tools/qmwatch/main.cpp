// qmwatch: the shields without windows. It loads the shields as the program
// does at start, prints the start-up alerts, and then, until it is stopped
// (SIGINT, SIGTERM), one alert per change of a guarded value that the
// registry listener reports. At the end it saves the shields file, as the
// program does when it exits.
#include <CLI/CLI.hpp>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>

#include "app/log_file.h"
#include "app/settings.h"
#include "platform/settings_store.h"
#include "core/ui_dispatcher.h"
#include "platform/base/code_page.h"
#include "platform/host/machine_root.h"
#include "shields/alert_answers.h"
#include "shields/registry_listener.h"
#include "shields/shield_list.h"
#include "shields/shield_setup.h"
#include "shields/shields_file.h"
#include "tools/common/data_folder_option.h"
#include "tools/qmwatch/stop_signals.h"
#include "tools/qmwatch/watch_output.h"

namespace {

namespace fs = std::filesystem;
namespace shields = qm::shields;

// These match the help text. Status 1 occurs only with --once when start-up alerts remain active;
// a watch that is stopped by a signal ends with 0.
constexpr int kExitNoAlert = 0;
constexpr int kExitAlerts = 1;
constexpr int kExitError = 2;

struct TOptions {
  std::string Root;
  std::string Data;
  bool Json = false;
  bool Once = false;
};

// Prints the reason on stderr and returns the error status for main to pass on.
int Fail(const std::string& reason) {
  std::cerr << "qmwatch: " << reason << '\n';
  return kExitError;
}

// On a parse error or --help this returns nullopt and stores the status. The status is 0 when
// CLI11's exit reports success, as for help, and 2 otherwise.
std::optional<TOptions> ParseOptions(int argc, char** argv, int* status) {
  CLI::App app{
      "qmwatch: guards Internet Explorer's settings on a machine as Quellmark does and prints "
      "an alert whenever a guarded value changes, until it is interrupted.\nExit status: 0, "
      "or with --once 0 when nothing differs and 1 when start-up alerts were printed; 2 error."};
  TOptions options;
  app.add_option("--root", options.Root, "the machine root to guard");
  app.add_option("--data", options.Data,
                 "the data folder: shields.dat, qrm2.ini and the log (default: the program's)");
  app.add_flag("--json", options.Json, "print one JSON object per line");
  app.add_flag("--once", options.Once, "print the start-up alerts and exit");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& parseError) {
    *status = app.exit(parseError) == 0 ? 0 : kExitError;
    return std::nullopt;
  }
  return options;
}

// The "IE Monitor" options of the settings.
shields::TShieldOptions ReadShieldOptions() {
  // Each shield option is on only when its setting is exactly 1, so any other stored number turns
  // it off.
  const qm::app::TSettings settings = qm::app::ReadSettings(0, 0);
  shields::TShieldOptions options;
  options.MonitorStartPage = settings.StartPageShield == 1;
  options.MonitorImportant = settings.HijackShield == 1;
  options.SuggestRecommended = settings.RegistryRecShield == 1;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  // This starts as the error status. ParseOptions overwrites it only when it returns no options.
  int status = kExitError;
  const std::optional<TOptions> options = ParseOptions(argc, argv, &status);
  if (!options) return status;
  // Before any other thread exists, so that every thread leaves them to it.
  qm::qmwatch::TStopSignals stopSignals;

  // An empty --root keeps the machine root already in effect.
  if (!options->Root.empty()) qm::os::SetMachineRoot(options->Root);
  const fs::path root = qm::os::MachineRoot();
  std::error_code ignored;
  // An error while checking the root is treated the same as a missing directory.
  if (!fs::is_directory(root, ignored)) {
    return Fail("the machine root " + root.string() + " does not exist");
  }
  std::string error;
  if (!qm::tools::UseDataFolder(options->Data, &error)) return Fail(error);
  // The settings and shields file names are reset after the data folder is chosen, so both files
  // are looked up there.
  qm::platform::ResetSettingsFileName();
  shields::ResetShieldsFileName();
  qm::app::InitializeLog();

  const std::string shieldsFile = shields::ShieldsFileName();
  shields::TShieldList list(shieldsFile);
  // Setup loads the shields and yields the start-up alerts. Each alert is printed only when the
  // alert list reports it as newly added.
  const shields::TSetupResult setup = shields::SetupShields(list, ReadShieldOptions(), false);
  shields::TAlertList alerts(list);
  qm::qmwatch::TWatchOutput output(std::cout, options->Json, list);
  for (const shields::TAlert& alert : setup.Alerts) {
    if (alerts.AddAlert(alert.Shield, alert.Kind) == shields::TAlertList::TAddOutcome::Added)
      output.Alert(alert);
  }

  if (!options->Once) {
    // The listener is given the dispatcher that the main thread drives below.
    qm::core::LoopDispatcher dispatcher;
    std::atomic<bool> stopRequested{false};
    shields::TRegListenerThread listener(
        list,
        {.Ready = {},
         .StartPageText = {},
         .Report =
             [&](const shields::TShieldReport& report) {
               // The shield is looked up from the report's index before reacting, so a Removed
               // outcome can still name it.
               shields::TRegisterValueShield* shield = list.Items(report.Index);
               // Added or Refreshed prints the alert the list now holds for the shield. Removed
               // prints that the value is back. Refused prints nothing.
               switch (shields::ReactToReport(list, alerts, report).Outcome) {
                 case shields::TAlertList::TAddOutcome::Added:
                 case shields::TAlertList::TAddOutcome::Refreshed:
                   output.Alert(*alerts.FindAlert(shield));
                   break;
                 case shields::TAlertList::TAddOutcome::Removed:
                   output.Cleared(*shield);
                   break;
                 case shields::TAlertList::TAddOutcome::Refused:
                   break;
               }
             }},
        dispatcher);
    listener.Start();
    // The callback runs on the signals' thread. It sets the flag and wakes the dispatcher, so
    // ProcessUntil checks the flag again.
    stopSignals.Start([&] {
      stopRequested = true;
      dispatcher.Wake();
    });
    // Processes dispatched work on this thread until the stop flag is set.
    dispatcher.ProcessUntil([&] { return stopRequested.load(); });
    // The listener is stopped before the list is saved, so the save comes after its last report.
    listener.Stop();
  }

  // A failed save is reported on stderr, but it does not change the exit status.
  if (!list.SaveToFile(shieldsFile)) {
    std::cerr << "qmwatch: the shields file " << qm::platform::AnsiToUtf8(shieldsFile)
              << " was not written; see the log\n";
  }
  // Only --once reports whether alerts remain active; a watch that was stopped always returns 0.
  if (options->Once) return alerts.AlertsActive() ? kExitAlerts : kExitNoAlert;
  return kExitNoAlert;
}
