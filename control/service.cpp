#include "control/service.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <thread>

#include "common/connserver.h"
#include "common/service_control.h"
#include "common/service_runtime.h"
#include "common/settings.h"
#include "common/svcstatus.h"
#include "control/listener.h"
#include "control/housekeeping.h"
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

// The service program's two ports: the control port, served on the service
// thread, and the password port, a side line served on a thread of its own
// (the control port serves without it).
class ControlPorts : public ServiceProgramHost {
 public:
  int OpenPorts() override {
    control_ = StartControlThreads();
    if (control_) password_ = CreatePasswordPort();
    if (!password_) {
      printf("InitApplication failed.\n");
      ReportCannotStart("cannot start the worker threads", kControlSkeleton.logPrefix);
      return EAGAIN;
    }
    if (const int error = ListenForClients(*control_, kControlSkeleton, GetServerSettings()->Port); error != 0)
      return error;
    passwordListening_ = ListenOnPort(*password_, kPasswordPortFile, "password", nullptr);
    Publish(control_.get(), password_.get());
    published_ = true;
    return 0;
  }
  void Serve() override {
    if (passwordListening_) passwordLoop_ = std::thread([this] { PasswordServiceThread(*password_); });
    // A stop that came during the start reaches both ports.
    if (ControlState().ServiceStopping.load()) {
      control_->StopAccepting();
      password_->StopAccepting();
    }
    ControlAcceptLoop(*control_);
    password_->StopAccepting();
    if (passwordLoop_.joinable()) passwordLoop_.join();
  }
  void ClosePorts() override {
    if (published_) Publish(nullptr, nullptr);
    published_ = false;
    control_.reset();
    password_.reset();
  }

 private:
  std::unique_ptr<ConnServer> control_;
  std::unique_ptr<ConnServer> password_;
  bool passwordListening_ = false;
  bool published_ = false;
  std::thread passwordLoop_;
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
    std::lock_guard<std::mutex> lock(state.service.mutex);
    if (state.service.controlPort) state.service.controlPort->StopAccepting();
    if (state.service.passwordPort) state.service.passwordPort->StopAccepting();
  } else if (control == platform::kControlInterrogate) {
    ReloadSuiteService(kControlSkeleton, ControlServiceSteps(nullptr));
  }
}

void InstallControlService(bool autoStart) { platform::InstallServiceSwitch(ControlProgram(), autoStart); }
void RemoveControlService() { platform::RemoveServiceSwitch(ControlProgram()); }
void StartControlService() { platform::StartServiceSwitch(ControlProgram()); }
void StopControlService() { platform::StopServiceSwitch(ControlProgram()); }
