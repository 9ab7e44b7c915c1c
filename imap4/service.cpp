#include "imap4/service.h"

#include <memory>
#include <mutex>
#include <string>

#include "collect/collecting_service_state.h"
#include "common/connserver.h"
#include "common/service_control.h"
#include "common/service_runtime.h"
#include "common/settings.h"
#include "common/svcstatus.h"
#include "collect/account_run.h"
#include "collect/imap_collector.h"
#include "imap4/listener.h"
#include "imap4/router.h"
#include "mailproc/routetable.h"
#include "platform/service.h"
#include "platform/service_host.h"

namespace {

void ReloadService() {
  ReloadServiceSettings(
      kImap4Skeleton, ImapState().service.odbcLog,
      [] {
        ImapState().accounts.Load();
        LoadRouteTable();
      },
      [](const RunNowRequest& request) { ImapState().accounts.RunNow(request); });
}

void PublishPort(ConnServer* port) {
  CollectingServiceState::Service& svc = ImapState().service;
  std::lock_guard<std::mutex> lock(svc.mutex);
  svc.port = port;
}

platform::ServiceProgram ImapProgram() {
  return MakeServiceProgram(kImap4Skeleton, ImapServiceMain, ImapControlHandler);
}

}  // namespace

CollectingServiceState& ImapState() {
  static CollectingServiceState state(true, [](const CollectionRequest& request, RemoteAccountTable& table) {
    ImapCollectAccountThread(request, table, ImapDeliverMessage, [] { return ImapState().ServiceStopping.load(); });
  });
  return state;
}

int ImapMain(int argc, char** argv) { return platform::RunServiceProgram(ImapProgram(), argc, argv); }

void ImapServiceMain(int, char**) {
  ImapState().ServiceStopping.store(false);
  ServeService(kImap4Skeleton, ImapControlHandler, RunImapService);
}

uint32_t RunImapService() {
  CollectingServiceState& state = ImapState();
  CollectingServiceRun run;
  run.accounts = &state.accounts;
  run.odbcLog = &state.service.odbcLog;
  run.stopping = &state.ServiceStopping;
  run.registerRouter = RegisterImapRouter;
  run.clearSmtpUpdating = false;
  run.accept.port = [] { return GetImap4Settings()->Port; };
  run.accept.createPort = StartImapWorkers;
  run.accept.listen = ImapListen;
  run.accept.acceptLoop = ImapAcceptLoop;
  run.accept.publish = PublishPort;
  return RunCollectingService(kImap4Skeleton, std::move(run));
}

void ImapControlHandler(int control) {
  if (control == platform::kControlStop) {
    SetServiceState(platform::kServiceStopPending);
    CollectingServiceState& state = ImapState();
    state.ServiceStopping.store(true);
    std::lock_guard<std::mutex> lock(state.service.mutex);
    if (state.service.port) state.service.port->StopAccepting();
  } else if (control == platform::kControlInterrogate) {
    ReloadService();
  }
}

bool LoadImapServiceSettings(std::string* why) { return LoadServiceSettings(kImap4Skeleton, why); }
void ReloadImapService() { ReloadService(); }

void InstallImapService(bool autoStart) { platform::InstallServiceSwitch(ImapProgram(), autoStart); }
void RemoveImapService() { platform::RemoveServiceSwitch(ImapProgram()); }
void StartImapService() { platform::StartServiceSwitch(ImapProgram()); }
void StopImapService() { platform::StopServiceSwitch(ImapProgram()); }
