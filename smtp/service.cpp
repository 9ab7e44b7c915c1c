#include "smtp/service.h"

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>
#include <string>
#include <vector>

#include "common/connserver.h"
#include "common/eventlog.h"
#include "common/msgfiles.h"
#include "common/name_turns.h"
#include "common/odbc.h"
#include "common/service_control.h"
#include "common/service_runtime.h"
#include "common/settings.h"
#include "common/svcstatus.h"
#include "dns/mx_resolver.h"
#include "mailproc/maildb.h"
#include "mailproc/routetable.h"
#include "platform/service.h"
#include "platform/service_host.h"
#include "smtp/expiry.h"
#include "smtp/housekeeping.h"
#include "smtp/listener.h"
#include "smtp/queuepass.h"
#include "smtp/routequeue.h"
#include "smtp/scheduler.h"
#include "smtp/sender.h"
#include "smtp/session.h"
#include "smtp/service_state.h"
#include "smtp/session_hooks.h"
#include "smtp/timers.h"
#include "userdb/tvr_db.h"

namespace {

void LogSystem(int32_t level, const char* text) {
  WriteLogLine(level, 0, "SYSTEM", nullptr, "***", text, -1, "s", nullptr, false);
}

// False (with the reason) when a settings key is there but cannot be read:
// the blocks that could not be read keep what they held.
bool LoadSettings(std::string* why = nullptr) {
  InitNetworkInfo();
  bool global = LoadGlobalSettings(why);
  return LoadSmtpSettings(global ? why : nullptr) && global;
}

// MAIL's test of a sender domain (SmtpFlagRejectNoMx): each configured name
// server in turn is asked for the domain and then for each parent that still
// holds a dot; the first MX answer accepts. Without name servers every
// domain passes.
bool SenderDomainHasMx(const std::string& domain) {
  std::vector<std::string> servers = SplitNameServers(GetServerSettings()->NameServer);
  if (servers.empty()) return true;
  for (const std::string& server : servers) {
    std::string name = domain;
    while (true) {
      std::string hosts;
      if (QueryMxHosts(server.c_str(), name.c_str(), hosts) > 0) return true;
      size_t dot = name.find('.');
      if (dot == std::string::npos) break;
      name.erase(0, dot + 1);
      if (name.find('.') == std::string::npos) break;
    }
  }
  return false;
}

// The sending side: held files put back, the queue pass behind the session's
// request, the resolver, route-queue releases (ETRN, connecting hosts,
// schedules) and the three timers' work.
void StartOutgoingQueue() {
  RecoverHeldQueueFiles();
  InstallOutgoingQueueHooks();
  InstallRouteQueueHooks();
  MailHostResolver resolver;
  resolver.queryMx = [](const char* nameServer, const char* domain, std::string& hosts) {
    return QueryMxHosts(nameServer, domain, hosts);
  };
  resolver.queryAddresses = [](const char* nameServer, const char* host, std::string& addresses) {
    return QueryHostAddresses(nameServer, host, addresses);
  };
  SetMailHostResolver(resolver);
  SetSmtpMxChecker(SenderDomainHasMx);
  SmtpTimerHooks hooks;
  hooks.queueScheduler = QueueSchedulerMinute;
  hooks.housekeeping = [] {
    HousekeepingTimerTick();
    // What deliveries kept for later (a full disk, a user database that
    // could not answer) is tried again on every tick.
    StartKeptDeliveryRetry();
  };
  hooks.dailyExpiry = [] { DailyExpiryTick(); };
  SetSmtpTimerHooks(hooks);
}

// Message files a killed writer left half-written (".tvrpart.*") are
// removed from the store, off the start path: the walk reads every folder.
std::thread StartPartFileSweep() {
  const int64_t startedAt = static_cast<int64_t>(::time(nullptr));
  const std::string root = GetServerSettings()->MailPath;
  try {
    return std::thread([root, startedAt] {
      int removed = RemoveAbandonedPartFiles(root, startedAt,
                                             [] { return SmtpState().ServiceStopping.load(); });
      if (removed > 0) {
        std::string text = "Removed " + std::to_string(removed) +
                           " unfinished message file(s) left by an earlier run\r\n";
        LogSystem(3, text.c_str());
      }
    });
  } catch (const std::system_error&) {
    return std::thread();  // the next start tries again
  }
}

// After the listener and the timers ended: passes, senders and route
// releases put their files back (or finish them) before the process goes.
void StopOutgoingQueue() {
  if (!StopQueueWork(60000)) LogSystem(1, "Queue threads did not end in time\r\n");
  if (!StopRouteQueueReleases(60000)) LogSystem(1, "Route queue releases did not end in time\r\n");
  CloseExchangeHostConnection();
}

void ReloadService() {
  ReloadServiceSettings(
      SuiteServiceSmtp, SmtpState().service.odbcLog,
      [] {
        // Settings that cannot be read are no reason to fall back to the
        // defaults (relaying for senders from outside, no size limit): the
        // running ones stay, and the log says why.
        std::string why;
        if (!LoadGlobalSettings(&why) || !LoadSmtpSettings(&why))
          LogSystem(1, ("Settings not reloaded; the running settings stay: " + why + "\r\n").c_str());
        LogOutgoingMailSetup();
        LoadRouteTable();
      },
      [](const RunNowRequest& request) {
        if (request.isDword && request.dword == 1) RequestSmtpQueuePass();
      });
}

// Publishes (or withdraws) the running connection server for the control
// handler.
void PublishPort(ConnServer* port) {
  SmtpServiceState::Service& svc = SmtpState().service;
  std::lock_guard<std::mutex> lock(svc.mutex);
  svc.port = port;
}

platform::ServiceProgram SmtpProgram() {
  platform::ServiceProgram p;
  p.internalName = kSmtpInternalName;
  p.serviceName = kSmtpServiceName;
  p.displayName = kSmtpDisplayName;
  SetServiceSettingsSteps(p, [](std::string* why) { return LoadSettings(why); },
                          [] { return SaveGlobalSettings() && SaveSmtpSettings(); });
  SetServiceStartReports(p, "s");
  p.serviceMain = SmtpServiceMain;
  p.controlHandler = SmtpControlHandler;
  return p;
}

}  // namespace

int SmtpMain(int argc, char** argv) { return platform::RunServiceProgram(SmtpProgram(), argc, argv); }

void SmtpServiceMain(int, char**) {
  SmtpState().ServiceStopping.store(false);
  ServeService(kSmtpInternalName, SmtpControlHandler, RunSmtpService);
}

uint32_t RunSmtpService() {
  SmtpServiceState& state = SmtpState();
  if (uint32_t code = 0; !StartServiceRun([](std::string* why) { return LoadSettings(why); }, "s", &code))
    return code;
  // A marker a queue pass of an earlier run left behind (it was killed with
  // senders at work): no pass runs yet, and only this service writes it.
  ClearSmtpUpdating();
  LogSystem(3, "TAVRIN SMTP-Service started\r\n");

  if (OpenServiceUserDatabase() == 0) {
    int code = errno != 0 ? errno : EIO;
    ReportCannotStart(UserDatabaseFailure(), "s");
    // errno says nothing about a data source that refused the login; the
    // stop must still carry an error, so the process ends with a failure.
    return static_cast<uint32_t>(code);
  }
  LogOutgoingMailSetup();

  LogSystem(1, "Updating list of static routes\r\n");
  LoadRouteTable();
  state.service.odbcLog.Follow();
  SetServiceState(platform::kServiceStartPending);

  if (ServicePortInUse(GetSmtpSettings()->Port, "s")) {
    TVR_DB_CloseDatabase(nullptr);
    return EADDRINUSE;
  }

  SetServiceState(platform::kServiceStartPending);
  std::unique_ptr<ConnServer> port = CreateCompletionPort();
  if (!port) {
    printf("InitApplication failed.\n");
    ReportCannotStart("cannot start the worker threads", "s");
    TVR_DB_CloseDatabase(nullptr);
    return EAGAIN;
  }
  PublishPort(port.get());
  // The listening socket is bound before the recovery runs: a second
  // instance started by mistake fails here and never touches the messages
  // the running one is delivering.
  const int listenError = SmtpListen(*port);
  const bool listening = listenError == 0;
  std::thread sweeper;
  // Deliveries never wait for a busy mailbox's names (they keep the copy
  // and go on); a notice waits only while one other does.
  name_turns::SetWaitersLimit(2);
  if (listening) {
    RecoverPendingDeliveries();
    sweeper = StartPartFileSweep();
    // The queue starts after the recovery, so recovered messages are queued
    // before the first pass looks.
    StartOutgoingQueue();
    // A stop that came during the start is answered now.
    if (state.ServiceStopping.load()) StopSmtpListener(*port);
    SetServiceState(platform::kServiceRunning);
    SmtpAcceptLoop(*port);
  }

  // Every open session is ended here; sessions with an accepted message
  // deliver it before the process goes.
  PublishPort(nullptr);
  if (sweeper.joinable()) sweeper.join();
  ShutdownCompletionPort(std::move(port));
  if (listening) StopOutgoingQueue();
  TVR_DB_CloseDatabase(nullptr);
  state.service.odbcLog.Stop();
  LogSystem(3, "TAVRIN SMTP-Service stopped\r\n");
  return static_cast<uint32_t>(listenError);
}

void SmtpControlHandler(int control) {
  if (control == platform::kControlStop) {
    SetServiceState(platform::kServiceStopPending);
    SmtpServiceState& state = SmtpState();
    state.ServiceStopping.store(true);
    std::lock_guard<std::mutex> lock(state.service.mutex);
    if (state.service.port) StopSmtpListener(*state.service.port);
  } else if (control == platform::kControlInterrogate) {
    ReloadService();
  }
}

bool LoadSmtpServiceSettings(std::string* why) { return LoadSettings(why); }
void StartSmtpOutgoingQueue() { StartOutgoingQueue(); }
std::thread StartSmtpPartFileSweep() { return StartPartFileSweep(); }
void StopSmtpOutgoingQueue() { StopOutgoingQueue(); }
void ReloadSmtpService() { ReloadService(); }

void InstallSmtpService(bool autoStart) { platform::InstallServiceSwitch(SmtpProgram(), autoStart); }
void RemoveSmtpService() { platform::RemoveServiceSwitch(SmtpProgram()); }
void StartSmtpService() { platform::StartServiceSwitch(SmtpProgram()); }
void StopSmtpService() { platform::StopServiceSwitch(SmtpProgram()); }
