// The desktop control program's password port: the session form of the
// password protocol, fed one line at a time as the desktop shell receives
// them. It differs from the control service's exchange in what the
// desktop clients of this port expect: QUIT answered "200 OK", commands
// known by their first four letters, a command out of turn refused.
#pragma once

#include "common/connserver.h"

// The protocol object the desktop control shell's password server runs.
ConnProtocol& PasswordShellProtocol();
