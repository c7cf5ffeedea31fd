#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "shields/shield.h"

// The alerts the user has to answer, as a list without windows: the alert
// panels of the program show it, qmwatch prints it. It decides what a new
// alert does to the ones shown (one alert per shield, a second change
// refreshing the first, the "nothing detected" alert when no other is
// left); the windows draw the result.
namespace qm::shields {

class TShieldList;

enum TAlertKind : int {
  kAlertDiffersFromDefault = 0,      // at start: the value differs from its default
  kAlertChanged = 1,                 // the listener saw the value change
  kAlertNewValue = 2,                // the listener saw the value appear
  kAlertDiffersFromRecommended = 3,  // the value differs from the recommended one
  kAlertNothingDetected = 4,         // no other alert exists
};

// The alert's heading as the program shows it when the language file has
// none of its own (keys AlertKind1 to AlertKind5 of section QMKAlerts).
std::string_view DefaultAlertHeading(int kind);

// Where the guarded value is, as an alert names it:
// [HKEY_CURRENT_USER\...\Main] "Start Page", or "(Default)" for the key's
// default value.
std::string AlertLocationText(const TRegisterValueShield& shield);

struct TAlert {
  int Kind = kAlertNothingDetected;
  TRegisterValueShield* Shield = nullptr;  // none for kind 4

  bool operator==(const TAlert&) const = default;
};

class TAlertList {
 public:
  enum class TAddOutcome {
    Added,      // a new alert at the end
    Refreshed,  // the shield's alert now shows the new change (kind 1)
    Removed,    // the value is back at its default: the shield's alert went away
    Refused,    // the shield already has an alert
  };

  // `shields` holds the shields of the alerts; its lock is taken where a
  // shield is asked something.
  explicit TAlertList(const TShieldList& shields) : shields_(shields) {}

  // An alert added or refreshed takes the shield's current value as the one
  // it shows (TakeNewValue), the value Keep New accepts.
  TAddOutcome AddAlert(TRegisterValueShield* shield, int kind);
  // Removes the shield's alert (none: the kind-4 alert). When the last real
  // alert goes, the kind-4 alert comes back. False when there was none.
  bool RemoveAlert(const TRegisterValueShield* shield);
  // Removes every alert of the kind, from the last to the first.
  void RemoveKind(int kind);
  // The shield's alert (none: the kind-4 alert), or null.
  const TAlert* FindAlert(const TRegisterValueShield* shield) const;

  // The alerts shown, top to bottom.
  const std::vector<TAlert>& Alerts() const { return alerts_; }
  // Real alerts exist (the tray icon shows the alert icon).
  bool AlertsActive() const { return active_; }

 private:
  std::ptrdiff_t Position(const TRegisterValueShield* shield) const;
  void RemoveAt(std::size_t position);
  void TakeNewValue(TRegisterValueShield* shield) const;

  const TShieldList& shields_;
  std::vector<TAlert> alerts_;
  bool active_ = false;
};

}  // namespace qm::shields
