#include "pop3/service.h"

#include <memory>
#include <mutex>
#include <string>

#include "collect/collecting_service_state.h"
#include "common/connserver.h"
#include "common/service_control.h"
#include "common/service_runtime.h"
#include "common/settings.h"
#include "common/svcstatus.h"
#include "mailproc/routetable.h"
#include "platform/service.h"
#include "platform/service_host.h"
#include "pop3/fetcher.h"
#include "pop3/listener.h"
#include "pop3/router.h"

namespace {

void ReloadService() {
  ReloadServiceSettings(
      kPop3Skeleton, Pop3State().service.odbcLog,
      [] {
        Pop3State().accounts.Load();
        LoadRouteTable();
      },
      [](const RunNowRequest& request) { Pop3State().accounts.RunNow(request); });
}

void PublishPort(ConnServer* port) {
  CollectingServiceState::Service& svc = Pop3State().service;
  std::lock_guard<std::mutex> lock(svc.mutex);
  svc.port = port;
}

platform::ServiceProgram Pop3Program() {
  return MakeServiceProgram(kPop3Skeleton, Pop3ServiceMain, Pop3ControlHandler);
}

}  // namespace

CollectingServiceState& Pop3State() {
  static CollectingServiceState state(false, [](const CollectionRequest& request, RemoteAccountTable& table) {
    Pop3FetchAccountThread(request, table, [] { return Pop3State().ServiceStopping.load(); });
  });
  return state;
}

int Pop3Main(int argc, char** argv) { return platform::RunServiceProgram(Pop3Program(), argc, argv); }

void Pop3ServiceMain(int, char**) {
  Pop3State().ServiceStopping.store(false);
  ServeService(kPop3Skeleton, Pop3ControlHandler, RunPop3Service);
}

uint32_t RunPop3Service() {
  CollectingServiceState& state = Pop3State();
  CollectingServiceRun run;
  run.accounts = &state.accounts;
  run.odbcLog = &state.service.odbcLog;
  run.stopping = &state.ServiceStopping;
  run.registerRouter = RegisterPop3Router;
  run.clearSmtpUpdating = true;
  run.accept.port = [] { return GetPop3Settings()->Port; };
  run.accept.createPort = CreatePop3Port;
  run.accept.listen = Pop3Listen;
  run.accept.acceptLoop = Pop3AcceptLoop;
  run.accept.publish = PublishPort;
  return RunCollectingService(kPop3Skeleton, std::move(run));
}

void Pop3ControlHandler(int control) {
  if (control == platform::kControlStop) {
    SetServiceState(platform::kServiceStopPending);
    CollectingServiceState& state = Pop3State();
    state.ServiceStopping.store(true);
    std::lock_guard<std::mutex> lock(state.service.mutex);
    if (state.service.port) state.service.port->StopAccepting();
  } else if (control == platform::kControlInterrogate) {
    ReloadService();
  }
}

bool LoadPop3ServiceSettings(std::string* why) { return LoadServiceSettings(kPop3Skeleton, why); }
void ReloadPop3Service() { ReloadService(); }

void InstallPop3Service(bool autoStart) { platform::InstallServiceSwitch(Pop3Program(), autoStart); }
void RemovePop3Service() { platform::RemoveServiceSwitch(Pop3Program()); }
void StartPop3Service() { platform::StartServiceSwitch(Pop3Program()); }
void StopPop3Service() { platform::StopServiceSwitch(Pop3Program()); }
