#pragma once

#include <string>
#include <vector>

#include "shields/shield_alerts.h"

// The shield work of the "IE Monitor" options. The windows call these on the
// window thread when a box is clicked or a button pressed.
namespace qm::shields {

class TShieldList;

// "Monitor Internet Explorer home page": the start-page shield takes part or not.
void SetStartPageMonitoring(TShieldList& shields, bool on);
// "Monitor important Internet Explorer settings": every other shield takes
// part or not. The window then applies the suggestion option again and
// enables its box only while this one is ticked.
void SetImportantMonitoring(TShieldList& shields, bool on);
// "Suggest recommended value when a change occurs" ticked: the kind-3
// alerts to add, one per shield whose value differs from its recommended
// one. Cleared: the window removes every kind-3 alert
// (TAlertList::RemoveKind).
std::vector<TAlert> RecommendedAlerts(const TShieldList& shields);

// "Save" beside the start-page box ("Blank" saves "about:blank"): the
// start-page shield takes the text as its default and writes it, and its
// alert goes. Without a start-page shield the text is written to the start
// page directly (the key is created when missing). A failed write throws
// TShieldWriteError.
void SaveStartPage(TShieldList& shields, TAlertList& alerts, const std::string& text);

}  // namespace qm::shields
