#pragma once

#include <string_view>
#include <vector>

#include "shields/shield_alerts.h"

// The shields' step of the program's start: the start-page shield, which
// shields take part, and the alerts to raise at once.
namespace qm::shields {

class TShieldList;

// The start-page shield: created at start when the shields file lacks it.
inline constexpr std::string_view kStartPageKeyPath =
    "HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Internet Explorer\\Main";
inline constexpr std::string_view kStartPageValueName = "Start Page";
inline constexpr std::string_view kStartPageDescription = "IExplorer StartUp page was changed !";

// The "IE Monitor" options of the settings (section IExplorer).
struct TShieldOptions {
  bool MonitorStartPage = true;    // StartPageShield: "Monitor Internet Explorer home page"
  bool MonitorImportant = true;    // HijackShield: "Monitor important Internet Explorer settings"
  bool SuggestRecommended = true;  // RegistryRecShield: "Suggest recommended value ..."
};

struct TSetupResult {
  // The alerts to raise, in order (TAlertList::AddAlert each): kind 0 for
  // every shield whose value differs from its default, then kind 3 for every
  // one that differs from its recommended value; kind 4 alone when there is
  // none.
  std::vector<TAlert> Alerts;
  // Started hidden with alerts: show the tray notification of message kind 1.
  bool NotifyTray = false;
};

TRegisterValueShield* FindStartPageShield(const TShieldList& shields);

// Adds the start-page shield when missing, enables the shields as the
// options say and finds the start-up alerts. `startHidden`: the main window
// is not shown at start ("/H").
TSetupResult SetupShields(TShieldList& shields, const TShieldOptions& options, bool startHidden);

}  // namespace qm::shields
