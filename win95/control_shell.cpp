#include "win95/control_shell.h"

#include <cerrno>
#include <string>

#include "common/connserver.h"
#include "common/eventlog.h"
#include "common/firewall.h"
#include "common/service_runtime.h"
#include "common/settings.h"
#include "control/housekeeping.h"
#include "control/listener.h"
#include "control/service.h"
#include "win95/desktop_watchdog.h"
#include "win95/password_shell.h"
#include "win95/shell_server.h"

namespace {

constexpr size_t kControlSessionSlots = 25;
constexpr size_t kPasswordSessionSlots = 5;
constexpr size_t kWebSessionSlots = 25;

ShellSpec ControlSpec() {
  ShellSpec s;
  s.service = &kControlSkeleton;
  return s;
}

}  // namespace

ControlShell::ControlShell() : ShellFrame(ControlSpec()) {}

ControlShell::~ControlShell() = default;

// The watchdog of the housekeeping restarts the desktop mail programs, and
// old logs are dated by the true calendar.
ServiceRunSteps ControlShell::Steps() {
  SetLogCutoffLeapYears(true);
  return ControlServiceSteps(ProbeAndRestartService95);
}

int ControlShell::OpenPorts() {
  // The ports and their rules are the control service's: the web pages on
  // the web port, and for a browser that speaks first on the control port.
  control_ = std::make_unique<ShellConnServer>(ControlPortOptions(), ControlConnectionProtocol(),
                                               kControlSessionSlots, this);
  if (const int error = Listen(*control_, kControlPortFile, GetServerSettings()->Port); error != 0) return error;
  web_ = std::make_unique<ShellConnServer>(WebPortOptions(), WebConnectionProtocol(), kWebSessionSlots, this);
  std::string err;
  if (!web_->Listen(kWebPortFile, &err)) {
    const std::string text =
        "Cannot listen on the web port " + std::to_string(GetServerSettings()->WebPort) + "; " + err + "\r\n";
    WriteLogLine(1, 0, "SYSTEM", "SYSTEM", "***", text.c_str(), -1, kControlSkeleton.logPrefix, nullptr, false);
    web_.reset();
  }
  // The password port is checked against the firewall as the control port
  // is: a refused address changes no password. A port that cannot be bound
  // leaves the program running without it.
  ConnServerOptions passwordOptions = PasswordPortOptions();
  passwordOptions.firewallService = FwConfig;
  password_ = std::make_unique<ShellConnServer>(passwordOptions, PasswordShellProtocol(),
                                                kPasswordSessionSlots, this);
  if (!password_->Listen(kPasswordPortFile, &err)) {
    const std::string text = "Cannot listen on the password port; " + err + "\r\n";
    WriteLogLine(1, 0, "SYSTEM", "SYSTEM", "***", text.c_str(), -1, kControlSkeleton.logPrefix, nullptr, false);
    password_.reset();
  }
  return 0;
}

void ControlShell::ClosePorts() {
  password_.reset();
  web_.reset();
  control_.reset();
}
