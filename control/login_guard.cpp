/*
 * Runs the shared login check and returns its result unchanged. Any verdict but LoggedIn, a pause
 * or an unavailable database included, first leaves one line in the control log.
 */
#include "control/login_guard.h"

#include <string>

#include "common/eventlog.h"

LoginResult CheckControlLogin(const char* port, const LoginRequest& request) {
  LoginResult r = CheckLogin(request);
  if (r.verdict != LoginVerdict::LoggedIn) {
    const std::string text =
        "Failed login of '" + CleanForLog(request.name) + "' on the " + port + " port: " + r.reason + "\r\n";
    WriteLogLine(2, 0, request.clientAddress.c_str(), nullptr, "***", text.c_str(), -1, kControlLogPrefix, nullptr,
                 false);
  }
  return r;
}
