#include "smtp/service.h"

#include <cstdio>
#include <cstdlib>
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
#include "common/service_control.h"
#include "common/service_runtime.h"
#include "common/settings.h"
#include "common/svcstatus.h"
#include "dns/mx_resolver.h"
#include "mailproc/routetable.h"
#include "mailproc/service_run.h"
#include "platform/service.h"
#include "platform/service_host.h"
#include "smtp/delivery_queue.h"
#include "smtp/expiry.h"
#include "smtp/housekeeping.h"
#include "smtp/listener.h"
#include "smtp/queuepass.h"
#include "smtp/restart_recovery.h"
#include "smtp/routequeue.h"
#include "smtp/scheduler.h"
#include "smtp/sender.h"
#include "smtp/session.h"
#include "smtp/service_state.h"
#include "smtp/session_hooks.h"
#include "smtp/timers.h"

namespace {

void LogSystem(int32_t level, const char* text) { LogServiceLine(kSmtpSkeleton, level, text); }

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
      RemoveAbandonedPartFiles(kSmtpSkeleton, root, startedAt, [] { return SmtpState().ServiceStopping.load(); });
    });
  } catch (const std::system_error&) {
    return std::thread();  // the next start tries again
  }
}

// After the listener and the timers ended: passes, senders and route
// releases put their files back (or finish them) before the process goes.
void StopOutgoingQueue() {
  if (!StopQueueWork(kQueueStopLimitMs)) LogSystem(1, "Queue threads did not end in time\r\n");
  if (!StopRouteQueueReleases(60000)) LogSystem(1, "Route queue releases did not end in time\r\n");
  CloseExchangeHostConnection();
}

// Publishes (or withdraws) the running connection server for the control
// handler.
void PublishPort(ConnServer* port) {
  SmtpServiceState::Service& svc = SmtpState().service;
  std::lock_guard<std::mutex> lock(svc.mutex);
  svc.port = port;
}

platform::ServiceProgram SmtpProgram() {
  return MakeServiceProgram(kSmtpSkeleton, SmtpServiceMain, SmtpControlHandler);
}

}  // namespace

int SmtpMain(int argc, char** argv) { return platform::RunServiceProgram(SmtpProgram(), argc, argv); }

void SmtpServiceMain(int, char**) {
  SmtpState().ServiceStopping.store(false);
  ServeService(kSmtpSkeleton, SmtpControlHandler, RunSmtpService);
  // A delivery the stop left (smtp/restart_recovery.h) may wake at any
  // moment; the stop has been reported, and the process ends here rather
  // than tear down what that delivery still uses under it.
  if (SmtpState().recovery.left.load()) {
    std::fflush(nullptr);
    std::_Exit(GetServiceStatusRecord().win32ExitCode != 0 ? 1 : 0);
  }
}

ServiceRunSteps SmtpServiceSteps() {
  SmtpServiceState& state = SmtpState();
  ServiceRunSteps steps;
  steps.odbcLog = &state.service.odbcLog;
  steps.stopping = &state.ServiceStopping;
  // A marker a queue pass of an earlier run left behind (it was killed with
  // senders at work): no pass runs yet, and only this service writes it.
  steps.atStart = [] { ClearSmtpUpdating(); };
  steps.prepare = [] {
    LogOutgoingMailSetup();
    LogSystem(1, "Updating list of static routes\r\n");
    LoadRouteTable();
    // Deliveries never wait for a busy mailbox's names (they keep the copy
    // and go on); a notice waits only while one other does.
    name_turns::SetWaitersLimit(2);
  };
  steps.accept.port = [] { return GetSmtpSettings()->Port; };
  steps.accept.startWork = StartSmtpWork;
  // No timer starts new work while the sessions end.
  steps.accept.stopWork = StopSmtpTimerThreads;
  // Every open session is ended as the port closes; sessions with an
  // accepted message deliver it before the process goes.
  steps.finish = EndSmtpWork;
  steps.reloadMore = [] {
    LogOutgoingMailSetup();
    LoadRouteTable();
  };
  steps.runNow = [](const RunNowRequest& request) {
    if (request.isDword && request.dword == 1) RequestSmtpQueuePass();
  };
  return steps;
}

uint32_t RunSmtpService() {
  ServicePortSteps port;
  port.createPort = CreateCompletionPort;
  // The listening socket is bound before anything of an earlier run is
  // taken up: a second instance started by mistake fails there and never
  // touches the messages the running one is delivering.
  port.listen = SmtpListen;
  port.publish = PublishPort;
  port.acceptLoop = SmtpAcceptLoop;
  SinglePortHost host(std::move(port), kSmtpSkeleton.logPrefix, &SmtpState().ServiceStopping);
  return RunSuiteService(kSmtpSkeleton, SmtpServiceSteps(), host);
}

void SmtpControlHandler(int control) {
  if (control == platform::kControlStop) {
    SetServiceState(platform::kServiceStopPending);
    SmtpServiceState& state = SmtpState();
    state.ServiceStopping.store(true);
    std::lock_guard<std::mutex> lock(state.service.mutex);
    if (state.service.port) StopSmtpListener(*state.service.port);
  } else if (control == platform::kControlInterrogate) {
    ReloadSmtpService();
  }
}

bool StartSmtpWork() {
  // The timers first: without them the service cannot run.
  if (!StartSmtpTimerThreads()) return false;
  // The queue hooks come before the recovery: what the delivery of an
  // earlier run's messages queues is sent as any other mail.
  SmtpState().service.partFileSweep = StartPartFileSweep();
  StartOutgoingQueue();
  StartRestartRecovery();
  return true;
}

bool EndSmtpWork() {
  SmtpServiceState& state = SmtpState();
  state.ServiceStopping.store(true);
  StopSmtpTimerThreads();
  WaitForBackgroundDeliveries();
  if (state.service.partFileSweep.joinable()) state.service.partFileSweep.join();
  const bool recoveryEnded = EndRestartRecovery();
  StopOutgoingQueue();
  return recoveryEnded;
}

void ReloadSmtpService() { ReloadSuiteService(kSmtpSkeleton, SmtpServiceSteps()); }

void InstallSmtpService(bool autoStart) { platform::InstallServiceSwitch(SmtpProgram(), autoStart); }
void RemoveSmtpService() { platform::RemoveServiceSwitch(SmtpProgram()); }
void StartSmtpService() { platform::StartServiceSwitch(SmtpProgram()); }
void StopSmtpService() { platform::StopServiceSwitch(SmtpProgram()); }
