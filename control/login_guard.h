// The login guard of the control service: its control, password and web
// ports share one (common/login_guard.h), and it logs each failure into the
// control service's own log (prefix "c", never with the password).
#pragma once

#include "common/login_guard.h"

// The event-log prefix of the control service.
inline constexpr const char* kControlLogPrefix = "c";

// The guard the ports of the process share.
LoginGuard& ControlLoginGuard();
