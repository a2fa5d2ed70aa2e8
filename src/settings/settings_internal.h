// Inside the settings store: the lock and the record it guards.
//
// Only the settings layer includes this. Everything named ...Locked expects
// the caller to hold SettingsLock(), which is recursive so that a request can
// call the public operations of the layer.
#pragma once

#include <mutex>

#include "settings/settings.h"

namespace kx7 {

std::recursive_mutex& SettingsLock();
SettingsRecord& SettingsRecordLocked();
void SettingsDefaultsLocked();

}  // namespace kx7
