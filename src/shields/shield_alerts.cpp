/*
 * Keeps the ordered alerts the user must answer. There is at most one alert per shield, and a
 * kind-4 "nothing detected" alert stands in when no real alert is left. AddAlert looks at the
 * shield's existing entry to decide whether a report is added, refreshes that entry, removes it or
 * is refused. RemoveAt brings the kind-4 alert back when the last real alert goes. Shields are
 * asked for their values only under the shield list's lock.
 */
#include "shields/shield_alerts.h"

#include <algorithm>

#include "shields/shield_list.h"

namespace qm::shields {

std::string_view DefaultAlertHeading(int kind) {
  switch (kind) {
    case kAlertDiffersFromDefault:
      return "Registry key value is different from the set as default value";
    case kAlertChanged:
      return "Registry key value was changed";
    case kAlertNewValue:
      return "New key value";
    case kAlertDiffersFromRecommended:
      return "Registry key value is different from the reccomended";
    case kAlertNothingDetected:
      return "Quellmark did not detect any modification of important Internet Explorer settings";
    default:
      return {};
  }
}

// This is a linear search by pointer. A null shield finds the kind-4 alert, because AddAlert
// refuses null for every other kind.
std::ptrdiff_t TAlertList::Position(const TRegisterValueShield* shield) const {
  for (std::size_t i = 0; i < alerts_.size(); ++i) {
    if (alerts_[i].Shield == shield) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

std::string AlertLocationText(const TRegisterValueShield& shield) {
  return "[" + shield.KeyPath + "] \"" +
         (shield.ValueName.empty() ? std::string("(Default)") : shield.ValueName) + "\"";
}

TAlertList::TAddOutcome TAlertList::AddAlert(TRegisterValueShield* shield, int kind) {
  if (kind != kAlertNothingDetected && shield == nullptr) return TAddOutcome::Refused;
  // Kind 4 always gets a null shield and clears active_.
  if (kind == kAlertNothingDetected) {
    shield = nullptr;
    active_ = false;
  } else {
    const bool wasEmpty = alerts_.empty();
    // Any real alert first removes the kind-4 alert; active_ is set only when the list was empty
    // or held that alert.
    const auto removed = std::erase_if(
        alerts_, [](const TAlert& alert) { return alert.Kind == kAlertNothingDetected; });
    if (wasEmpty || removed != 0) active_ = true;
  }

  const std::ptrdiff_t position = Position(shield);
  if (position >= 0) {
    // A shield that already has an alert takes only a change report (kind 1); any other kind is
    // refused and the alert stays as it is.
    if (kind != kAlertChanged) return TAddOutcome::Refused;
    bool differs = false;
    {
      const auto lock = shields_.Lock();
      differs = shield->DiffersFromDefault();
    }
    // A start page changed twice keeps one alert, now of kind 1 and showing the latest value; a
    // start page changed back to its default loses its alert.
    if (differs) {
      alerts_[static_cast<std::size_t>(position)].Kind = kAlertChanged;
      TakeNewValue(shield);
      return TAddOutcome::Refreshed;
    }
    RemoveAt(static_cast<std::size_t>(position));
    return TAddOutcome::Removed;
  }
  alerts_.push_back({kind, shield});
  if (shield != nullptr) TakeNewValue(shield);
  return TAddOutcome::Added;
}

void TAlertList::TakeNewValue(TRegisterValueShield* shield) const {
  const auto lock = shields_.Lock();
  shield->TakeNewValue();
}

void TAlertList::RemoveAt(std::size_t position) {
  const int kind = alerts_[position].Kind;
  alerts_.erase(alerts_.begin() + static_cast<std::ptrdiff_t>(position));
  // Removing the kind-4 alert itself never adds it again, so RemoveKind(kAlertNothingDetected)
  // cannot bring it straight back.
  if (kind != kAlertNothingDetected && alerts_.empty()) AddAlert(nullptr, kAlertNothingDetected);
}

bool TAlertList::RemoveAlert(const TRegisterValueShield* shield) {
  const std::ptrdiff_t position = Position(shield);
  if (position < 0) return false;
  RemoveAt(static_cast<std::size_t>(position));
  return true;
}

void TAlertList::RemoveKind(int kind) {
  // Walks from the back so that earlier positions stay valid after an erase; the bound check keeps
  // the index in range even when a removal appends the kind-4 alert.
  for (std::size_t i = alerts_.size(); i-- > 0;) {
    if (i < alerts_.size() && alerts_[i].Kind == kind) RemoveAt(i);
  }
}

const TAlert* TAlertList::FindAlert(const TRegisterValueShield* shield) const {
  const std::ptrdiff_t position = Position(shield);
  return position < 0 ? nullptr : &alerts_[static_cast<std::size_t>(position)];
}

}  // namespace qm::shields
