#include "control/service.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "common/connserver.h"
#include "common/service_control.h"
#include "common/service_runtime.h"
#include "common/settings.h"
#include "common/svcstatus.h"
#include "control/listener.h"
#include "control/housekeeping.h"
#include "control/login_guard.h"
#include "control/side_port.h"
#include "control/web_admin.h"
#include "mailproc/service_run.h"
#include "platform/service.h"
#include "platform/service_host.h"

namespace {

void Publish(ConnServer* control, ConnServer* password, ConnServer* web) {
  ControlServiceState::Service& svc = ControlState().service;
  std::lock_guard<std::mutex> lock(svc.mutex);
  svc.controlPort = control;
  svc.passwordPort = password;
  svc.webPort = web;
}

platform::ServiceProgram ControlProgram() {
  return MakeServiceProgram(kControlSkeleton, ControlServiceMain, ControlServiceHandler);
}

// The service program's three ports: the control port, served on the
// service thread, and the web port and the password port, each served on a
// thread of its own as a side line (the control port serves without them:
// one that cannot be bound is bound once it is free, control/side_port.h).
class ControlPorts : public ServiceProgramHost {
 public:
  int OpenPorts() override {
    control_ = StartControlThreads();
    if (control_) web_.server = CreateWebPort();
    if (web_.server) password_.server = CreatePasswordPort();
    if (!password_.server) {
      printf("InitApplication failed.\n");
      ReportCannotStart("cannot start the worker threads", kControlSkeleton.logPrefix);
      return EAGAIN;
    }
    if (const int error = ListenForClients(*control_, kControlSkeleton, GetServerSettings()->Port); error != 0)
      return error;
    ControlState().sidePorts.Reset();
    web_.Listen(GetServerSettings()->WebPort);
    password_.Listen(GetServerSettings()->PasswordPort);
    Publish(control_.get(), password_.server.get(), web_.server.get());
    published_ = true;
    return 0;
  }
  void Serve() override {
    SidePortRetry& retry = ControlState().sidePorts;
    web_.Serve(retry);
    password_.Serve(retry);
    // A stop that came during the start reaches every port.
    if (ControlState().ServiceStopping.load()) {
      retry.Stop();
      control_->StopAccepting();
      web_.server->StopAccepting();
      password_.server->StopAccepting();
    }
    ControlAcceptLoop(*control_);
    retry.Stop();
    web_.Stop();
    password_.Stop();
  }
  void ClosePorts() override {
    if (published_) Publish(nullptr, nullptr, nullptr);
    published_ = false;
    control_.reset();
    web_.server.reset();
    password_.server.reset();
  }

 private:
  std::unique_ptr<ConnServer> control_;
  SidePort web_{kWebPortFile, "web"};
  SidePort password_{kPasswordPortFile, "password"};
  bool published_ = false;
};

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

ServiceRunSteps ControlServiceSteps(int32_t (*restart)(int32_t kind)) {
  ControlServiceState& state = ControlState();
  auto housekeeping = std::make_shared<std::thread>();
  ServiceRunSteps steps;
  steps.odbcLog = &state.service.odbcLog;
  steps.stopping = &state.ServiceStopping;
  // Without the database the service still runs: the tools can mend the
  // settings that keep it from opening.
  steps.needsUserDatabase = false;
  steps.prepare = InstallWebAdministration;
  steps.accept.port = [] { return GetServerSettings()->Port; };
  steps.accept.startWork = [&state, housekeeping, restart] {
    state.housekeeping.Reset();
    *housekeeping = std::thread([&state, restart] { HousekeepingThread(state.housekeeping, restart); });
    return true;
  };
  steps.accept.stopWork = [&state, housekeeping] {
    state.housekeeping.Request();
    if (housekeeping->joinable()) housekeeping->join();
  };
  return steps;
}

uint32_t RunControlService() {
  ControlState().ServiceStopping.store(false);
  ControlPorts host;
  return RunSuiteService(kControlSkeleton, ControlServiceSteps(nullptr), host);
}

void ControlServiceHandler(int control) {
  ControlServiceState& state = ControlState();
  if (control == platform::kControlStop) {
    SetServiceState(platform::kServiceStopPending);
    state.ServiceStopping.store(true);
    state.sidePorts.Stop();
    std::lock_guard<std::mutex> lock(state.service.mutex);
    for (ConnServer* port : {state.service.controlPort, state.service.webPort, state.service.passwordPort})
      if (port) port->StopAccepting();
  } else if (control == platform::kControlInterrogate) {
    ReloadSuiteService(kControlSkeleton, ControlServiceSteps(nullptr));
    // A side port that was taken may be free now.
    state.sidePorts.Wake();
  }
}

void InstallControlService(bool autoStart) { platform::InstallServiceSwitch(ControlProgram(), autoStart); }
void RemoveControlService() { platform::RemoveServiceSwitch(ControlProgram()); }
void StartControlService() { platform::StartServiceSwitch(ControlProgram()); }
void StopControlService() { platform::StopServiceSwitch(ControlProgram()); }
