#include "control/service.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "common/connserver.h"
#include "common/eventlog.h"
#include "common/service_control.h"
#include "common/service_runtime.h"
#include "common/settings.h"
#include "common/svcstatus.h"
#include "control/listener.h"
#include "control/login_guard.h"
#include "control/web_admin.h"
#include "mailproc/maildb.h"
#include "platform/service.h"
#include "platform/service_host.h"
#include "userdb/tvr_db.h"

namespace {

void LogSystem(int32_t level, const char* text) {
  WriteLogLine(level, 0, "SYSTEM", nullptr, "***", text, -1, kControlLogPrefix, nullptr, false);
}

// False (with the reason) when a settings key is there but cannot be read;
// the blocks that could not be read keep what they held.
bool LoadAllSettings(std::string* why) {
  bool ok = LoadGlobalSettings(why);
  ok = LoadSmtpSettings(ok ? why : nullptr) && ok;
  ok = LoadPop3Settings(ok ? why : nullptr) && ok;
  ok = LoadImap4Settings(ok ? why : nullptr) && ok;
  return ok;
}

void Publish(ConnServer* control, ConnServer* password) {
  ControlServiceState::Service& svc = ControlState().service;
  std::lock_guard<std::mutex> lock(svc.mutex);
  svc.controlPort = control;
  svc.passwordPort = password;
}

platform::ServiceProgram ControlProgram() {
  platform::ServiceProgram p;
  p.internalName = kControlInternalName;
  p.serviceName = kControlServiceName;
  p.displayName = kControlDisplayName;
  SetServiceSettingsSteps(
      p,
      [](std::string* why) {
        InitNetworkInfo();
        bool ok = LoadGlobalSettings(why);
        return LoadSmtpSettings(ok ? why : nullptr) && ok;
      },
      [] { return SaveGlobalSettings() && SaveSmtpSettings(); });
  SetServiceStartReports(p, kControlLogPrefix);
  p.serviceMain = ControlServiceMain;
  p.controlHandler = ControlServiceHandler;
  return p;
}

}  // namespace

ControlServiceState& ControlState() {
  // Never destroyed: the handler thread may still look at it while the
  // process exits.
  static ControlServiceState* const state = new ControlServiceState;
  return *state;
}

int ControlMain(int argc, char** argv) { return platform::RunServiceProgram(ControlProgram(), argc, argv); }

void ControlServiceMain(int, char**) {
  ServeService(kControlInternalName, ControlServiceHandler, RunControlService);
}

uint32_t RunControlService() {
  ControlServiceState& state = ControlState();
  state.ServiceStopping.store(false);
  if (uint32_t code = 0; !StartServiceRun(
                            [](std::string* why) {
                              InitNetworkInfo();
                              return LoadAllSettings(why);
                            },
                            kControlLogPrefix, &code))
    return code;
  state.service.odbcLog.Follow();
  LogSystem(3, "TAVRIN Control-Service started\r\n");
  // Without the database the service still runs: the tools can mend the
  // settings that keep it from opening.
  if (OpenServiceUserDatabase() == 0) LogSystem(1, "Cannot initialize user database\r\n");

  SetServiceState(platform::kServiceStartPending);
  InstallWebAdministration();
  std::unique_ptr<ConnServer> control = StartControlThreads();
  std::unique_ptr<ConnServer> password = control ? CreatePasswordPort() : nullptr;
  if (!control || !password) {
    printf("InitApplication failed.\n");
    ReportCannotStart("cannot start the worker threads", kControlLogPrefix);
    TVR_DB_CloseDatabase(nullptr);
    state.service.odbcLog.Stop();
    return EAGAIN;
  }
  int code = 0;
  if (!ListenOnPort(*control, kControlPortFile, "control", &code)) {
    ReportCannotStart("cannot listen on the control port " + std::to_string(GetServerSettings()->Port) + ": " +
                          std::strerror(code != 0 ? code : EADDRINUSE),
                      kControlLogPrefix);
    TVR_DB_CloseDatabase(nullptr);
    state.service.odbcLog.Stop();
    return static_cast<uint32_t>(code != 0 ? code : EADDRINUSE);
  }
  // The password service is a side line: the control port serves without it.
  bool passwordListening = ListenOnPort(*password, kPasswordPortFile, "password", nullptr);
  Publish(control.get(), password.get());

  state.housekeeping.Reset();
  std::thread housekeeping([&state] { HousekeepingThread(state.housekeeping); });
  std::thread passwordLoop;
  if (passwordListening) passwordLoop = std::thread([&password] { PasswordServiceThread(*password); });

  // A stop that came during the start is answered now.
  if (state.ServiceStopping.load()) {
    control->StopAccepting();
    password->StopAccepting();
  }
  SetServiceState(platform::kServiceRunning);
  ControlAcceptLoop(*control);

  password->StopAccepting();
  if (passwordLoop.joinable()) passwordLoop.join();
  state.housekeeping.Request();
  housekeeping.join();
  Publish(nullptr, nullptr);
  password.reset();
  control.reset();
  TVR_DB_CloseDatabase(nullptr);
  LogSystem(3, "TAVRIN Control-Service stopped\r\n");
  state.service.odbcLog.Stop();
  return 0;
}

void ControlServiceHandler(int control) {
  ControlServiceState& state = ControlState();
  if (control == platform::kControlStop) {
    SetServiceState(platform::kServiceStopPending);
    state.ServiceStopping.store(true);
    std::lock_guard<std::mutex> lock(state.service.mutex);
    if (state.service.controlPort) state.service.controlPort->StopAccepting();
    if (state.service.passwordPort) state.service.passwordPort->StopAccepting();
  } else if (control == platform::kControlInterrogate) {
    ReloadServiceSettings(SuiteServiceControl, state.service.odbcLog, [] {
      // Settings that cannot be read are no reason to fall back to the
      // defaults: the running ones stay, and the log says why.
      std::string why;
      if (!LoadAllSettings(&why))
        LogSystem(1, ("Settings not reloaded; the running settings stay: " + why + "\r\n").c_str());
    }, nullptr);
  }
}

bool LoadControlServiceSettings(std::string* why) {
  InitNetworkInfo();
  return LoadAllSettings(why);
}

void InstallControlService(bool autoStart) { platform::InstallServiceSwitch(ControlProgram(), autoStart); }
void RemoveControlService() { platform::RemoveServiceSwitch(ControlProgram()); }
void StartControlService() { platform::StartServiceSwitch(ControlProgram()); }
void StopControlService() { platform::StopServiceSwitch(ControlProgram()); }
