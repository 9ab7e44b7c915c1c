// The logins of the control service's ports (the control protocol, the web
// pages and the password port): the one login path of every port
// (mailproc/login_check.h), each refusal logged into the control service's
// own log (prefix "c", never with the password).
#pragma once

#include "mailproc/login_check.h"

// The event-log prefix of the control service.
inline constexpr const char* kControlLogPrefix = "c";

// CheckLogin for `port` ("control", "web", "password"); a login that did
// not succeed is logged as "Failed login of '<name>' on the <port> port:
// <reason>".
LoginResult CheckControlLogin(const char* port, const LoginRequest& request);
