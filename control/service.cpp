#include "control/service.h"

#include <memory>
#include <thread>

#include "common/connserver.h"
#include "common/service_control.h"
#include "common/service_runtime.h"
#include "common/settings.h"
#include "common/svcstatus.h"
#include "control/listener.h"
#include "control/login_guard.h"
#include "control/web_admin.h"
#include "mailproc/service_run.h"
#include "platform/service.h"
#include "platform/service_host.h"

namespace {

void Publish(ConnServer* control, ConnServer* password) {
  ControlServiceState::Service& svc = ControlState().service;
  std::lock_guard<std::mutex> lock(svc.mutex);
  svc.controlPort = control;
  svc.passwordPort = password;
}

platform::ServiceProgram ControlProgram() {
  return MakeServiceProgram(kControlSkeleton, ControlServiceMain, ControlServiceHandler);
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
  ServeService(kControlSkeleton, ControlServiceHandler, RunControlService);
}

uint32_t RunControlService() {
  ControlServiceState& state = ControlState();
  state.ServiceStopping.store(false);
  std::unique_ptr<ConnServer> password;
  std::thread housekeeping, passwordLoop;

  ServiceRunSteps steps;
  steps.odbcLog = &state.service.odbcLog;
  steps.stopping = &state.ServiceStopping;
  // Without the database the service still runs: the tools can mend the
  // settings that keep it from opening.
  steps.needsUserDatabase = false;
  steps.prepare = InstallWebAdministration;
  steps.accept.port = [] { return GetServerSettings()->Port; };
  steps.accept.createPort = [&password]() -> std::unique_ptr<ConnServer> {
    std::unique_ptr<ConnServer> control = StartControlThreads();
    if (control) password = CreatePasswordPort();
    return password ? std::move(control) : nullptr;
  };
  steps.accept.listen = [](ConnServer& port) {
    return ListenForClients(port, kControlSkeleton, GetServerSettings()->Port);
  };
  steps.accept.publish = [&password](ConnServer* control) { Publish(control, control ? password.get() : nullptr); };
  steps.accept.acceptLoop = ControlAcceptLoop;
  steps.accept.startWork = [&] {
    // The password service is a side line: the control port serves without it.
    if (ListenOnPort(*password, kPasswordPortFile, "password", nullptr))
      passwordLoop = std::thread([&password] { PasswordServiceThread(*password); });
    state.housekeeping.Reset();
    housekeeping = std::thread([&state] { HousekeepingThread(state.housekeeping); });
    // A stop that came during the start reaches the password port too.
    if (state.ServiceStopping.load()) password->StopAccepting();
  };
  steps.accept.stopWork = [&] {
    password->StopAccepting();
    if (passwordLoop.joinable()) passwordLoop.join();
    state.housekeeping.Request();
    housekeeping.join();
  };
  steps.finish = [&password] {
    password.reset();
    return true;
  };
  return RunSuiteService(kControlSkeleton, std::move(steps));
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
    ReloadServiceSettings(kControlSkeleton, state.service.odbcLog, nullptr, nullptr);
  }
}

bool LoadControlServiceSettings(std::string* why) { return LoadServiceSettings(kControlSkeleton, why); }

void InstallControlService(bool autoStart) { platform::InstallServiceSwitch(ControlProgram(), autoStart); }
void RemoveControlService() { platform::RemoveServiceSwitch(ControlProgram()); }
void StartControlService() { platform::StartServiceSwitch(ControlProgram()); }
void StopControlService() { platform::StopServiceSwitch(ControlProgram()); }
