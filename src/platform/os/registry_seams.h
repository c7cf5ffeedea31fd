#pragma once

#include <cstddef>
#include <string_view>

#include "platform/os/registry.h"

// Hooks for tests of code that uses the registry.
namespace qm::os {

// Makes the key root\path (and the keys below it) deny every access asked on
// open, so that "cannot open" paths can be reached; false lifts it. In this
// process only, until ResetRegistry.
void SetRegistryKeyDenied(HKEY root, std::u16string_view path, bool denied);

// How many change notifications are registered and not yet signalled, in
// this process: a waiter that renews its watch must not make them pile up.
std::size_t PendingRegistryNotifications();

// Forgets every loaded hive, open handle, pending notification and denied key,
// as at program start.
void ResetRegistry();

}  // namespace qm::os
