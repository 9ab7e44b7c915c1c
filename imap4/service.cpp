#include "imap4/service.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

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
#include "imap4/service_state.h"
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
  ImapServiceState::Service& svc = ImapState().service;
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
  p.serviceMain = ImapServiceMain;
  p.controlHandler = ImapControlHandler;
  return p;
}

}  // namespace

ImapServiceState::ImapServiceState()
    : accounts(true, [] {
        return ImapCollectorKind(ImapDeliverMessage, [] { return ImapState().ServiceStopping.load(); });
      }) {}

ImapServiceState& ImapState() {
  static ImapServiceState state;
  return state;
}

int ImapMain(int argc, char** argv) { return platform::RunServiceProgram(ImapProgram(), argc, argv); }

void ImapServiceMain(int, char**) {
  ImapState().ServiceStopping.store(false);
  ServeService(kImapInternalName, ImapControlHandler, RunImapService);
}

uint32_t RunImapService() {
  ImapServiceState& state = ImapState();
  if (uint32_t code = 0; !StartServiceRun([](std::string* why) { return LoadSettings(why); }, "i", &code))
    return code;
  LogSystem(3, "TAVRIN IMAP4-Service started\r\n");
  platform::RegDeleteValue(platform::Hive::LocalMachine, kImap4ParametersKey, "Update");

  if (OpenServiceUserDatabase() == 0) {
    LogSystem(1, "Cannot initialize user database; Login failed\r\n");
    return errno != 0 ? static_cast<uint32_t>(errno) : EIO;
  }
  LogSystem(1, "Updating list of remote mail accounts\r\n");
  state.accounts.Load();
  LogSystem(1, "Updating list of static routes\r\n");
  LoadRouteTable();
  RegisterImapRouter();
  state.service.odbcLog.Follow();
  SetServiceState(platform::kServiceStartPending);

  std::unique_ptr<AccountScheduler> scheduler;
  ServiceAcceptRun run;
  run.port = GetImap4Settings()->Port;
  run.logPrefix = "i";
  run.createPort = CreateImapPort;
  run.listen = ImapListen;
  run.publish = PublishPort;
  run.startWork = [&] {
    scheduler = std::make_unique<AccountScheduler>(state.accounts.table(), state.accounts.SchedulerOptions());
    if (!scheduler->Start()) LogSystem(1, "Cannot start the account scheduler\r\n");
  };
  run.stopWork = [&] { scheduler->Stop(); };
  run.stopping = &state.ServiceStopping;
  const uint32_t exitCode = RunServiceAcceptLoop(run);
  // Collections end within their time-outs once the service is stopping.
  state.ServiceStopping.store(true);
  state.accounts.Wait();
  TVR_DB_CloseDatabase(nullptr);
  state.service.odbcLog.Stop();
  LogSystem(3, "TAVRIN IMAP4-Service stopped\r\n");
  return exitCode;
}

void ImapControlHandler(int control) {
  if (control == platform::kControlStop) {
    SetServiceState(platform::kServiceStopPending);
    ImapServiceState& state = ImapState();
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
