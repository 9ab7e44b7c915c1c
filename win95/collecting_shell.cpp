#include <string>

#include "collect/collecting_service.h"
#include "common/connserver.h"
#include "common/service_runtime.h"
#include "common/settings.h"
#include "imap4/listener.h"
#include "imap4/service.h"
#include "pop3/listener.h"
#include "pop3/service.h"
#include "win95/mail_shells.h"
#include "win95/shell_server.h"

namespace {

constexpr size_t kCollectingSessionSlots = 5;

ShellSpec CollectingSpec(bool imap4) {
  ShellSpec s;
  s.service = imap4 ? &kImap4Skeleton : &kPop3Skeleton;
  if (imap4) {
    s.greetingSystem = "Windows 95/98";
    s.trayTip = "TAVRIN IMAP4-Server for Windows 95";
    s.stopText = "&Stop IMAP4 server";
  } else {
    s.trayTip = "TAVRIN POP3-Server for Windows 95";
    s.stopText = "&Stop POP3 server";
  }
  s.trayId = 1002;
  return s;
}

const CollectingService& Service(bool imap4) { return imap4 ? ImapService() : Pop3Service(); }

}  // namespace

CollectingShell::CollectingShell(bool imap4) : MailShell(CollectingSpec(imap4)), imap4_(imap4) {}

// Collections run on threads of their own, as their scheduler starts them;
// the busy flag of a row keeps an account from two at once. The SMTP
// program's Updating marker is only read here: an account following SMTP
// is collected again at every tick while that program keeps it set.
ServiceRunSteps CollectingShell::Steps() { return CollectingServiceSteps(Service(imap4_), false); }

// Command lines are bounded as by the services: a read of any size is
// taken, and only text beyond the service's line bound without a line end
// ends the connection (IMAP4 literals are counted by the session).
int CollectingShell::OpenPorts() {
  return OpenPort(imap4_ ? ImapPortOptions() : Pop3PortOptions(),
                  imap4_ ? ImapConnectionProtocol() : Pop3ConnectionProtocol(), kCollectingSessionSlots,
                  Service(imap4_).port());
}

void CollectingShell::Reload() { ReloadCollectingService(Service(imap4_)); }
