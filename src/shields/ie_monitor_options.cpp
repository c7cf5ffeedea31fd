/*
 * Turns the IE Monitor option changes into shield changes, each made under the shield list's lock.
 * The start-page shield, found by FindStartPageShield, is kept apart from all the others, so the
 * two monitoring switches split the list between it and the rest. SaveStartPage writes through
 * that shield when it is a string shield. Otherwise it writes the registry value itself, but only
 * when no start-page shield exists at all.
 */
#include "shields/ie_monitor_options.h"

#include <cstdint>

#include "platform/os/registry_key.h"
#include "platform/os/registry.h"
#include "platform/os/win32_errors.h"
#include "platform/registry_names.h"
#include "shields/shield_list.h"
#include "shields/shield_setup.h"
#include "shields/value_shields.h"

namespace qm::shields {

void SetStartPageMonitoring(TShieldList& shields, bool on) {
  const auto lock = shields.Lock();
  if (TRegisterValueShield* startPage = FindStartPageShield(shields)) startPage->SetEnabled(on);
}

void SetImportantMonitoring(TShieldList& shields, bool on) {
  const auto lock = shields.Lock();
  const TRegisterValueShield* startPage = FindStartPageShield(shields);
  for (int i = 0; i < shields.Count(); ++i) {
    // When no start-page shield exists, startPage is null and every shield in the list is
    // switched.
    if (shields.Items(i) != startPage) shields.Items(i)->SetEnabled(on);
  }
}

std::vector<TAlert> RecommendedAlerts(const TShieldList& shields) {
  const auto lock = shields.Lock();
  std::vector<TAlert> alerts;
  for (int i = 0; i < shields.Count(); ++i) {
    if (shields.Items(i)->DiffersFromRecommended())
      alerts.push_back({kAlertDiffersFromRecommended, shields.Items(i)});
  }
  return alerts;
}

void SaveStartPage(TShieldList& shields, TAlertList& alerts, const std::string& text) {
  auto lock = shields.Lock();
  if (auto* startPage = dynamic_cast<TRegisterStringValueShield*>(FindStartPageShield(shields))) {
    startPage->SetDefaultValue(text);
    startPage->Restore();
    // Only the shield work runs under the lock; the alert list is changed after the lock is
    // released.
    lock.unlock();
    alerts.RemoveAlert(startPage);
    return;
  }
  // Reached when a start-page shield exists but is not a string shield; nothing is written then.
  if (FindStartPageShield(shields) != nullptr) return;
  const platform::RegistryPath path = platform::ParseRegistryPath(kStartPageKeyPath);
  os::HKEY created = 0;
  std::uint32_t status =
      os::RegCreateKeyExA(path.Root, path.KeyPath, os::KEY_ALL_ACCESS, &created);
  if (status == os::ERROR_SUCCESS) {
    const os::RegKeyCloser key(created);
    status = os::RegSetValueExA(key.Get(), kStartPageValueName, os::REG_SZ,
                                reinterpret_cast<const std::uint8_t*>(text.c_str()),
                                static_cast<std::uint32_t>(text.size() + 1));
  }
  // status holds the create error when the key could not be created, else the result of the write.
  if (status != os::ERROR_SUCCESS) throw TShieldWriteError(kStartPageValueName, status);
}

}  // namespace qm::shields
