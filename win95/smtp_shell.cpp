#include <algorithm>
#include <string>

#include "common/connserver.h"
#include "common/service_control.h"
#include "common/service_runtime.h"
#include "common/settings.h"
#include "mailproc/maildb.h"
#include "mailproc/routetable.h"
#include "smtp/expiry.h"
#include "smtp/housekeeping.h"
#include "smtp/listener.h"
#include "smtp/queuepass.h"
#include "smtp/scheduler.h"
#include "smtp/service.h"
#include "smtp/service_state.h"
#include "smtp/session.h"
#include "platform/program_run.h"
#include "userdb/tvr_db.h"
#include "win95/mail_shells.h"
#include "win95/shell_server.h"

namespace {

constexpr size_t kSmtpSessionSlots = 25;

ShellSpec SmtpSpec() {
  ShellSpec s;
  s.className = kSmtpSkeleton.serviceName;
  s.logPrefix = kSmtpSkeleton.logPrefix;
  s.trayTip = "TAVRIN SMTP-Server for Windows 95";
  s.stopText = "&Stop SMTP server";
  s.trayId = 1001;
  return s;
}

}  // namespace

SmtpShell::SmtpShell() : ShellFrame(SmtpSpec()) {}

SmtpShell::~SmtpShell() = default;

bool SmtpShell::Start() {
  SmtpServiceState& state = SmtpState();
  state.ServiceStopping.store(false);
  platform::AllowPrograms();
  std::string why;
  if (!LoadSmtpServiceSettings(&why)) {
    Log(1, "Cannot start; " + why + "\r\n");
    return false;
  }
  // A marker a queue pass of an earlier run left behind: no pass runs yet.
  ClearSmtpUpdating();
  if (ServicePortInUse(GetSmtpSettings()->Port, kSmtpSkeleton.logPrefix)) return false;
  if (OpenServiceUserDatabase() == 0) {
    Log(1, "Cannot initialize user database; Login failed\r\n");
    return false;
  }
  LogOutgoingMailSetup();
  LoadRouteTable();
  SetSmtpRouteReleaseForRefusedHosts(false);

  ConnServerOptions options = SmtpPortOptions();
  options.maxLine = std::min(options.maxLine, kShellLineBuffer);
  server_ = std::make_unique<ShellConnServer>(options, SmtpConnectionProtocol(), kSmtpSessionSlots, this);
  server_->onSessionCountChanged = [this] { SetSessionCount(server_->SessionCount()); };
  std::string err;
  if (!server_->Listen(std::string(kSmtpServiceName) + ".port", &err)) {
    Log(1, "Cannot listen on port " + std::to_string(GetSmtpSettings()->Port) + "; " + err + "\r\n");
    server_.reset();
    TVR_DB_CloseDatabase(nullptr);
    return false;
  }
  // Bound first, then what the last run left is taken up: a second copy
  // started by mistake ends above and never touches the messages this one
  // delivers. Those are delivered beside the sessions.
  StartSmtpWork();

  // The window timers; the tray icon is retried after each of them.
  StartTimer(60000, [] { QueueSchedulerMinute(); }, true);
  StartTimer(15000, [&state] {
    state.IdleTime.fetch_add(15000);
    HousekeepingTimerTick();
    StartKeptDeliveryRetry();
  }, true);
  // Looked at every 6 minutes; the expiry itself runs once a day.
  StartTimer(360000, [] { DailyExpiryTick(); }, true);
  Log(3, "TAVRIN SMTP-Service started\r\n");
  return true;
}

void SmtpShell::Stop() {
  SmtpState().ServiceStopping.store(true);
  // A program alias would hold the stop until its time limit: it is ended,
  // and its message kept for the next start.
  platform::EndRunningPrograms();
  // Every open session ends as the service ends it: what it accepted is
  // delivered before the program goes.
  if (server_) server_->Shutdown();
  // A delivery the stop leaves still uses the user database; the program
  // ends right after (main).
  leftWork_ = !EndSmtpWork();
  if (!leftWork_) TVR_DB_CloseDatabase(nullptr);
  Log(3, "TAVRIN SMTP-Service stopped\r\n");
}

// The settings, the routes and the run-now request; the port test is not
// run again (the program's own listener holds the port).
void SmtpShell::Reload() { ReloadSmtpService(); }
