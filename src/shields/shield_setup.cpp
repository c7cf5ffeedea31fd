/*
 * Prepares the shields at program start, holding the list's lock for the whole step. It adds the
 * start-page shield if the file lacks it, enables each shield from the options and builds the list
 * of start-up alerts.
 */
#include "shields/shield_setup.h"

#include <memory>
#include <string>

#include "shields/shield_line.h"
#include "shields/shield_list.h"
#include "shields/value_shields.h"

namespace qm::shields {

TRegisterValueShield* FindStartPageShield(const TShieldList& shields) {
  return shields.Find(kStartPageKeyPath, kStartPageValueName);
}

TSetupResult SetupShields(TShieldList& shields, const TShieldOptions& options, bool startHidden) {
  const auto lock = shields.Lock();
  TRegisterValueShield* startPage = FindStartPageShield(shields);
  if (startPage == nullptr) {
    // The new shield's id is the list's size before the add, for example 12 for a list of 12. With
    // no default given, its constructor approves the current start page, so it raises no
    // differs-from-default alert on this run.
    auto created = std::make_unique<TRegisterStringValueShield>(
        shields.Count(), std::string(kStartPageKeyPath), std::string(kStartPageValueName),
        std::string(kNotGiven), std::string(kNotGiven), std::string(kStartPageDescription), false,
        false);
    startPage = created.get();
    shields.Add(std::move(created));
  }

  for (int i = 0; i < shields.Count(); ++i) {
    TRegisterValueShield* shield = shields.Items(i);
    // The start page follows its own option; every other shield follows the important-settings
    // option.
    shield->SetEnabled(shield == startPage ? options.MonitorStartPage : options.MonitorImportant);
  }

  TSetupResult result;
  if (options.MonitorImportant) {
    for (int i = 0; i < shields.Count(); ++i) {
      // These checks cover every shield, the start page too, whatever its enabled flag says.
      if (shields.Items(i)->DiffersFromDefault())
        result.Alerts.push_back({kAlertDiffersFromDefault, shields.Items(i)});
    }
    if (options.SuggestRecommended) {
      for (int i = 0; i < shields.Count(); ++i) {
        if (shields.Items(i)->DiffersFromRecommended())
          result.Alerts.push_back({kAlertDiffersFromRecommended, shields.Items(i)});
      }
    }
  }
  // Computed before the nothing-detected alert is added, so that alert alone never triggers the
  // tray notification.
  result.NotifyTray = startHidden && !result.Alerts.empty();
  if (result.Alerts.empty()) result.Alerts.push_back({kAlertNothingDetected, nullptr});
  return result;
}

}  // namespace qm::shields
