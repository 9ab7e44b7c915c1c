#include <string>

#include "collect/account_table.h"
#include "collect/collecting_service_state.h"
#include "common/connserver.h"
#include "common/login_guard.h"
#include "common/service_runtime.h"
#include "common/settings.h"
#include "imap4/listener.h"
#include "imap4/router.h"
#include "imap4/service.h"
#include "mailproc/maildb.h"
#include "mailproc/routetable.h"
#include "platform/program_run.h"
#include "platform/registry.h"
#include "pop3/listener.h"
#include "pop3/router.h"
#include "pop3/service.h"
#include "userdb/tvr_db.h"
#include "win95/mail_shells.h"
#include "win95/shell_server.h"

namespace {

constexpr size_t kCollectingSessionSlots = 5;

ShellSpec CollectingSpec(bool imap4) {
  ShellSpec s;
  const ServiceSkeleton& service = imap4 ? kImap4Skeleton : kPop3Skeleton;
  s.className = service.serviceName;
  s.logPrefix = service.logPrefix;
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

// What differs between the two services' state.
std::atomic<bool>& Stopping(bool imap4) {
  return imap4 ? ImapState().ServiceStopping : Pop3State().ServiceStopping;
}
AccountCollections& Accounts(bool imap4) { return imap4 ? ImapState().accounts : Pop3State().accounts; }

}  // namespace

CollectingShell::CollectingShell(bool imap4) : ShellFrame(CollectingSpec(imap4)), imap4_(imap4) {}

CollectingShell::~CollectingShell() = default;

bool CollectingShell::Start() {
  Stopping(imap4_).store(false);
  platform::AllowPrograms();
  std::string why;
  if (!(imap4_ ? LoadImapServiceSettings(&why) : LoadPop3ServiceSettings(&why))) {
    Log(1, "Cannot start; " + why + "\r\n");
    return false;
  }
  const int32_t port = imap4_ ? GetImap4Settings()->Port : GetPop3Settings()->Port;
  if (ServicePortInUse(port, spec().logPrefix)) return false;
  ShareLoginGuardWithHome(spec().logPrefix);
  // A run-now request left from before the start is old.
  platform::RegDeleteValue(platform::Hive::LocalMachine, (imap4_ ? kImap4Skeleton : kPop3Skeleton).parametersKey,
                           "Update");
  if (OpenServiceUserDatabase() == 0) {
    Log(1, "Cannot initialize user database; Login failed\r\n");
    return false;
  }
  Accounts(imap4_).Load();
  LoadRouteTable();
  if (imap4_)
    RegisterImapRouter();
  else
    RegisterPop3Router();

  // Command lines are bounded as by the services: a read of any size is
  // taken, and only text beyond the service's line bound without a line end
  // ends the connection (IMAP4 literals are counted by the session).
  ConnServerOptions options = imap4_ ? ImapPortOptions() : Pop3PortOptions();
  ConnProtocol& protocol = imap4_ ? ImapConnectionProtocol() : Pop3ConnectionProtocol();
  server_ = std::make_unique<ShellConnServer>(options, protocol, kCollectingSessionSlots, this);
  server_->onSessionCountChanged = [this] { SetSessionCount(server_->SessionCount()); };
  std::string err;
  if (!server_->Listen(std::string(spec().className) + ".port", &err)) {
    Log(1, "Cannot listen on port " + std::to_string(port) + "; " + err + "\r\n");
    server_.reset();
    TVR_DB_CloseDatabase(nullptr);
    return false;
  }
  // Collections run on threads of their own, as their scheduler starts
  // them; the busy flag of a row keeps an account from two at once. The
  // SMTP program's Updating marker is only read here: an account following
  // SMTP is collected again at every tick while that program keeps it set.
  AccountSchedulerOptions so = Accounts(imap4_).SchedulerOptions();
  scheduler_ = std::make_unique<AccountScheduler>(Accounts(imap4_).table(), so);
  if (!scheduler_->Start()) Log(1, "Cannot start the account scheduler\r\n");
  // The icon of a tray that was not there at the start is tried again.
  StartTimer(60000, nullptr, true);
  Log(3, imap4_ ? "TAVRIN IMAP4-Service started\r\n" : "TAVRIN POP3-Service started\r\n");
  return true;
}

void CollectingShell::Stop() {
  Stopping(imap4_).store(true);
  // A program alias would hold the stop until its time limit: it is ended,
  // and its message kept for the next start.
  platform::EndRunningPrograms();
  if (server_) server_->Shutdown();
  if (scheduler_) scheduler_->Stop();
  // Collections end within their time-outs once the service is stopping.
  Accounts(imap4_).Wait();
  TVR_DB_CloseDatabase(nullptr);
  Log(3, imap4_ ? "TAVRIN IMAP4-Service stopped\r\n" : "TAVRIN POP3-Service stopped\r\n");
}

void CollectingShell::Reload() {
  if (imap4_)
    ReloadImapService();
  else
    ReloadPop3Service();
}
