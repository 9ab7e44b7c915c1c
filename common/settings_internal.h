// Internal to the settings code: read-modify-write of the global block.
#pragma once

#include <functional>

#include "common/settings.h"

// Copies the current global block, lets `edit` change the copy and swaps it
// in, all under the writers' lock, so two updaters (the network facts and
// a settings load) never lose each other's changes. Readers are never
// blocked by it.
void UpdateServerSettings(const std::function<void(ServerSettingsBlock&)>& edit);
