#include "win95/control_shell.h"

#include <QTimer>

#include <cerrno>
#include <string>

#include "common/connserver.h"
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

ControlShell::ControlShell()
    : ShellFrame(ControlSpec()), web_(kWebPortFile, "web"), password_(kPasswordPortFile, "password") {}

ControlShell::~ControlShell() = default;

// The watchdog of the housekeeping restarts the desktop mail programs, and
// old logs are dated by the true calendar.
ServiceRunSteps ControlShell::Steps() {
  SetLogCutoffLeapYears(true);
  return ControlServiceSteps(ProbeAndRestartService95);
}

ControlShell::SidePortOnShell::SidePortOnShell(const char* portFile, const char* what)
    : binding(portFile, what, false) {}

ControlShell::SidePortOnShell::~SidePortOnShell() = default;

// The port file is the binding's to write, once bound.
SidePortServer ControlShell::SidePortOnShell::Server() {
  return SidePortServer{[this](std::string* err, int* code) { return server->Listen(std::string(), err, code); },
                        [this] { return server->port(); }};
}

int ControlShell::OpenPorts() {
  // The ports and their rules are the control service's: the web pages on
  // the web port, and for a browser that speaks first on the control port.
  control_ = std::make_unique<ShellConnServer>(ControlPortOptions(), ControlConnectionProtocol(),
                                               kControlSessionSlots, this);
  if (const int error = Listen(*control_, kControlPortFile, GetServerSettings()->Port); error != 0) return error;
  web_.server = std::make_unique<ShellConnServer>(WebPortOptions(), WebConnectionProtocol(), kWebSessionSlots, this);
  // The password port is checked against the firewall as the control port
  // is: a refused address changes no password.
  ConnServerOptions passwordOptions = PasswordPortOptions();
  passwordOptions.firewallService = FwConfig;
  password_.server = std::make_unique<ShellConnServer>(passwordOptions, PasswordShellProtocol(),
                                                       kPasswordSessionSlots, this);
  const bool webBound = web_.binding.Start(web_.Server(), GetServerSettings()->WebPort);
  const bool passwordBound = password_.binding.Start(password_.Server(), GetServerSettings()->PasswordPort);
  if (!webBound || !passwordBound) {
    retry_ = new QTimer(this);
    connect(retry_, &QTimer::timeout, this, [this] { RetrySidePorts(); });
    retry_->start(kSidePortRetrySeconds * 1000);
  }
  return 0;
}

void ControlShell::RetrySidePorts() {
  const bool web = web_.binding.Retry(web_.Server());
  const bool password = password_.binding.Retry(password_.Server());
  if (web && password && retry_) retry_->stop();
}

void ControlShell::ClosePorts() {
  if (retry_) {
    retry_->stop();
    retry_->deleteLater();
    retry_ = nullptr;
  }
  password_.server.reset();
  web_.server.reset();
  control_.reset();
}
