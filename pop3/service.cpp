#include "pop3/service.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "collect/collecting_service_state.h"
#include "common/connserver.h"
#include "common/eventlog.h"
#include "common/service_control.h"
#include "common/service_runtime.h"
#include "common/settings.h"
#include "common/svcstatus.h"
#include "mailproc/maildb.h"
#include "mailproc/routetable.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "platform/service_host.h"
#include "pop3/fetcher.h"
#include "pop3/listener.h"
#include "pop3/router.h"
#include "userdb/tvr_db.h"

namespace {

void LogSystem(int32_t level, const std::string& text) {
  WriteLogLine(level, 0, "SYSTEM", nullptr, "***", text.c_str(), -1, "p", nullptr, false);
}

// The global block, the SMTP block (the router and the collectors follow
// its Flags and ForwardUnknown; only the SMTP service touches its Updating
// marker at start) and the POP3 block.
bool LoadSettings(std::string* why = nullptr) {
  InitNetworkInfo();
  bool global = LoadGlobalSettings(why);
  bool smtp = LoadSmtpSettings(global ? why : nullptr);
  return LoadPop3Settings(global && smtp ? why : nullptr) && global && smtp;
}

void ReloadService() {
  ReloadServiceSettings(
      SuiteServicePop3, Pop3State().service.odbcLog,
      [] {
        LoadGlobalSettings();
        LoadSmtpSettings();
        LoadPop3Settings();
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
  platform::ServiceProgram p;
  p.internalName = kPop3InternalName;
  p.serviceName = kPop3ServiceName;
  p.displayName = kPop3DisplayName;
  // An install reads and writes back only the blocks it owns; a run wants
  // the SMTP block too.
  SetServiceSettingsSteps(
      p,
      [](std::string* why) {
        InitNetworkInfo();
        bool global = LoadGlobalSettings(why);
        return LoadPop3Settings(global ? why : nullptr) && global;
      },
      [] { return SaveGlobalSettings() && SavePop3Settings(); });
  p.prepare = [] {
    IsWindowsNt = true;
    LoadSettings();
  };
  SetServiceStartReports(p, "p");
  p.serviceMain = Pop3ServiceMain;
  p.controlHandler = Pop3ControlHandler;
  return p;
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
  ServeService(kPop3InternalName, Pop3ControlHandler, RunPop3Service);
}

uint32_t RunPop3Service() {
  CollectingServiceState& state = Pop3State();
  if (uint32_t code = 0; !StartServiceRun([](std::string* why) { return LoadSettings(why); }, "p", &code))
    return code;
  LogSystem(3, "TAVRIN POP3-Service started\r\n");
  platform::RegDeleteValue(platform::Hive::LocalMachine, kPop3ParametersKey, "Update");

  CollectingServiceRun run;
  run.accounts = &state.accounts;
  run.odbcLog = &state.service.odbcLog;
  run.stopping = &state.ServiceStopping;
  run.registerRouter = RegisterPop3Router;
  run.clearSmtpUpdating = true;
  run.accept.port = GetPop3Settings()->Port;
  run.accept.logPrefix = "p";
  run.accept.createPort = CreatePop3Port;
  run.accept.listen = Pop3Listen;
  run.accept.acceptLoop = Pop3AcceptLoop;
  run.accept.publish = PublishPort;
  run.stoppedLine = "TAVRIN POP3-Service stopped\r\n";
  return RunCollectingService(std::move(run));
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

bool LoadPop3ServiceSettings(std::string* why) { return LoadSettings(why); }
void ReloadPop3Service() { ReloadService(); }

void InstallPop3Service(bool autoStart) { platform::InstallServiceSwitch(Pop3Program(), autoStart); }
void RemovePop3Service() { platform::RemoveServiceSwitch(Pop3Program()); }
void StartPop3Service() { platform::StartServiceSwitch(Pop3Program()); }
void StopPop3Service() { platform::StopServiceSwitch(Pop3Program()); }
