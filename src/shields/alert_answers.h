#pragma once

#include <optional>

#include "shields/registry_listener.h"
#include "shields/shield_alerts.h"

// What happens to the shields when the user answers an alert, and how a
// report of the registry listener becomes an alert. The windows call these
// on the window thread and show the alert list that results.
namespace qm::shields {

class TShieldList;

enum class TAlertButton {
  Restore,         // "Restore"; "Delete" on a new-value alert (kind 2)
  KeepNew,         // "Keep New"
  SetRecommended,  // "Set Recommended"
};

// The shield work of the button, then the alert goes from the list; Keep New
// and Set Recommended save the shields file. A value that cannot be written
// throws TShieldWriteError and the alert stays. Keep New on a new-value
// alert also takes the value as existing, so that the same alert does not
// come back at the next registry change.
void AnswerAlert(TShieldList& shields, TAlertList& alerts, TAlert alert, TAlertButton button);

// Whether an alert of the shield shows the recommended value and the Set
// Recommended button besides its own buttons: a recommended value is known
// and the value differs from it.
bool OffersRecommended(const TShieldList& shields, TRegisterValueShield& shield);

struct TReportReaction {
  TAlertList::TAddOutcome Outcome = TAlertList::TAddOutcome::Refused;
  // The tray notification to show (message kind 0 or 1): the shield had no
  // alert before.
  std::optional<int> TrayMessage;
};

// The main window's reaction to a listener report: a value that appeared
// gives a new-value alert, a changed one a changed alert. A start-page
// report (message 1) changes no alert; the window shows report.StartPage.
TReportReaction ReactToReport(const TShieldList& shields, TAlertList& alerts,
                              const TShieldReport& report);

}  // namespace qm::shields
