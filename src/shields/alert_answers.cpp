/*
 * Applies the user's alert answers to shields and turns listener reports into alerts. AnswerAlert
 * and OffersRecommended work on a shield under the shield list's lock; the alert is removed and
 * the file saved after the lock is released.
 */
#include "shields/alert_answers.h"

#include "shields/shield_list.h"

namespace qm::shields {

void AnswerAlert(TShieldList& shields, TAlertList& alerts, TAlert alert, TAlertButton button) {
  TRegisterValueShield* shield = alert.Shield;
  // An alert without a shield stays in the list and nothing is saved.
  if (shield == nullptr) return;
  {
    const auto lock = shields.Lock();
    switch (button) {
      case TAlertButton::Restore:
        if (alert.Kind == kAlertNewValue) {
          shield->DeleteValue();
        } else {
          shield->Restore();
        }
        break;
      case TAlertButton::KeepNew:
        shield->KeepNew();
        if (alert.Kind == kAlertNewValue) shield->SetExisted(shield->ValueExists());
        break;
      case TAlertButton::SetRecommended:
        shield->SetRecommended();
        break;
    }
  }
  alerts.RemoveAlert(shield);
  if (button != TAlertButton::Restore) shields.Save();
}

bool OffersRecommended(const TShieldList& shields, TRegisterValueShield& shield) {
  const auto lock = shields.Lock();
  return shield.HasRecommended && shield.DiffersFromRecommended();
}

TReportReaction ReactToReport(const TShieldList& shields, TAlertList& alerts,
                              const TShieldReport& report) {
  TReportReaction reaction;
  if (report.Message != kValueAppeared && report.Message != kValueChanged) return reaction;
  TRegisterValueShield* shield = shields.Items(report.Index);
  // An unknown index gives the default reaction: Refused and no tray message.
  if (shield == nullptr) return reaction;
  const bool appeared = report.Message == kValueAppeared;
  // The tray message is set only when the shield had no alert yet: 0 for an appeared value, 1 for
  // a changed one; AddAlert runs either way.
  if (alerts.FindAlert(shield) == nullptr) reaction.TrayMessage = appeared ? 0 : 1;
  reaction.Outcome = alerts.AddAlert(shield, appeared ? kAlertNewValue : kAlertChanged);
  return reaction;
}

}  // namespace qm::shields
