#include <algorithm>
#include <string>

#include "common/connserver.h"
#include "common/service_runtime.h"
#include "common/settings.h"
#include "smtp/listener.h"
#include "smtp/service.h"
#include "smtp/service_state.h"
#include "win95/mail_shells.h"
#include "win95/shell_server.h"

namespace {

constexpr size_t kSmtpSessionSlots = 25;

ShellSpec SmtpSpec() {
  ShellSpec s;
  s.service = &kSmtpSkeleton;
  s.trayTip = "TAVRIN SMTP-Server for Windows 95";
  s.stopText = "&Stop SMTP server";
  s.trayId = 1001;
  return s;
}

}  // namespace

SmtpShell::SmtpShell() : MailShell(SmtpSpec()) {}

bool SmtpShell::leftWork() const { return SmtpState().recovery.left.load(); }

ServiceRunSteps SmtpShell::Steps() {
  ServiceRunSteps steps = SmtpServiceSteps();
  // A client the firewall refuses starts nothing here, not even the
  // release of its host's route queue.
  SetSmtpRouteReleaseForRefusedHosts(false);
  return steps;
}

// Bound first, then what the last run left is taken up: a second copy
// started by mistake ends here and never touches the messages this one
// delivers. At the stop every open session ends as the service ends it:
// what it accepted is delivered before the program goes.
int SmtpShell::OpenPorts() {
  ConnServerOptions options = SmtpPortOptions();
  options.maxLine = std::min(options.maxLine, kShellLineBuffer);
  return OpenPort(options, SmtpConnectionProtocol(), kSmtpSessionSlots, GetSmtpSettings()->Port);
}

// The settings, the routes and the run-now request; the port test is not
// run again (the program's own listener holds the port).
void SmtpShell::Reload() { ReloadSmtpService(); }
