#include "imap4/service.h"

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
#include "collect/account_run.h"
#include "collect/imap_collector.h"
#include "imap4/listener.h"
#include "imap4/router.h"
#include "mailproc/maildb.h"
#include "mailproc/routetable.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "platform/service_host.h"
#include "userdb/tvr_db.h"

namespace {

void LogSystem(int32_t level, const char* text) {
  WriteLogLine(level, 0, "SYSTEM", nullptr, "***", text, -1, "i", nullptr, false);
}

// The global block, the SMTP block (local delivery follows its Flags; only
// the SMTP service touches its Updating marker) and the IMAP4 block. False
// (with the reason) when a key is there but cannot be read: the blocks that
// could not be read keep what they held.
bool LoadSettings(std::string* why = nullptr) {
  InitNetworkInfo();
  bool ok = LoadGlobalSettings(why);
  ok = LoadSmtpSettings(ok ? why : nullptr) && ok;
  return LoadImap4Settings(ok ? why : nullptr) && ok;
}

void ReloadService() {
  ReloadServiceSettings(
      SuiteServiceImap4, ImapState().service.odbcLog,
      [] {
        LoadGlobalSettings();
        LoadImap4Settings();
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
  platform::ServiceProgram p;
  p.internalName = kImapInternalName;
  p.serviceName = kImapServiceName;
  p.displayName = kImapDisplayName;
  SetServiceSettingsSteps(p, [](std::string* why) { return LoadSettings(why); },
                          [] { return SaveGlobalSettings() && SaveImap4Settings(); });
  SetServiceStartReports(p, "i");
  p.serviceMain = ImapServiceMain;
  p.controlHandler = ImapControlHandler;
  return p;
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
  ServeService(kImapInternalName, ImapControlHandler, RunImapService);
}

uint32_t RunImapService() {
  CollectingServiceState& state = ImapState();
  if (uint32_t code = 0; !StartServiceRun([](std::string* why) { return LoadSettings(why); }, "i", &code))
    return code;
  LogSystem(3, "TAVRIN IMAP4-Service started\r\n");
  platform::RegDeleteValue(platform::Hive::LocalMachine, kImap4ParametersKey, "Update");

  CollectingServiceRun run;
  run.accounts = &state.accounts;
  run.odbcLog = &state.service.odbcLog;
  run.stopping = &state.ServiceStopping;
  run.registerRouter = RegisterImapRouter;
  run.clearSmtpUpdating = false;
  run.accept.port = GetImap4Settings()->Port;
  run.accept.logPrefix = "i";
  run.accept.createPort = StartImapWorkers;
  run.accept.listen = ImapListen;
  run.accept.acceptLoop = ImapAcceptLoop;
  run.accept.publish = PublishPort;
  run.stoppedLine = "TAVRIN IMAP4-Service stopped\r\n";
  return RunCollectingService(std::move(run));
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

bool LoadImapServiceSettings(std::string* why) { return LoadSettings(why); }
void ReloadImapService() { ReloadService(); }

void InstallImapService(bool autoStart) { platform::InstallServiceSwitch(ImapProgram(), autoStart); }
void RemoveImapService() { platform::RemoveServiceSwitch(ImapProgram()); }
void StartImapService() { platform::StartServiceSwitch(ImapProgram()); }
void StopImapService() { platform::StopServiceSwitch(ImapProgram()); }
