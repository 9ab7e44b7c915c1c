/*
 * Turns one service table into a service program: start, run, controls and reload work from the
 * same table and the same state object. ServeCollectingService lowers the stop flag and serves
 * RunCollectingService, whose host publishes the connection server in the state.
 * ControlCollectingService finds it there and ends its accept loop on a stop.
 */
#include "collect/collecting_service.h"

#include <mutex>
#include <utility>

#include "collect/service_collections.h"
#include "common/connserver.h"
#include "common/service_runtime.h"
#include "common/svcstatus.h"
#include "platform/service.h"

// Accounts, log follower and stop flag go in by address, so the object that service.state()
// returns must outlive the use of the steps.
ServiceRunSteps CollectingServiceSteps(const CollectingService& service, bool clearSmtpUpdating) {
  CollectingServiceState& state = service.state();
  CollectingServiceRun run;
  run.accounts = &state.accounts;
  run.odbcLog = &state.service.odbcLog;
  run.stopping = &state.ServiceStopping;
  run.registerRouter = service.registerRouter;
  run.bounds = service.bounds;
  run.besidePort = service.besidePort;
  run.clearSmtpUpdating = clearSmtpUpdating;
  run.port = service.port;
  return CollectingRunSteps(*service.skeleton, run);
}

platform::ServiceProgram CollectingServiceProgram(const CollectingService& service) {
  return MakeServiceProgram(*service.skeleton, service.serviceMain, service.controlHandler);
}

void ServeCollectingService(const CollectingService& service) {
  // Lowered before the control handler is handed to ServeService, so a stop that comes in through
  // it is not overwritten by this reset.
  service.state().ServiceStopping.store(false);
  ServeService(*service.skeleton, service.controlHandler, [&service] { return RunCollectingService(service); });
}

uint32_t RunCollectingService(const CollectingService& service) {
  CollectingServiceState& state = service.state();
  ServicePortSteps port;
  port.createPort = service.createPort;
  port.listen = service.listen;
  port.acceptLoop = service.acceptLoop;
  // Shares its mutex with the stop control, which therefore sees either no server or one that has
  // not been withdrawn yet.
  port.publish = [&state](ConnServer* p) {
    std::lock_guard<std::mutex> lock(state.service.mutex);
    state.service.port = p;
  };
  SinglePortHost host(std::move(port), service.skeleton->logPrefix, &state.ServiceStopping);
  return RunSuiteService(*service.skeleton, CollectingServiceSteps(service, service.clearSmtpUpdating), host);
}

void ControlCollectingService(const CollectingService& service, int control) {
  if (control == platform::kControlStop) {
    SetServiceState(platform::kServiceStopPending);
    CollectingServiceState& state = service.state();
    // Raised before the port is looked at, so an accept loop that StopAccepting ends finds the
    // flag set. With no port published, the flag alone records the stop.
    state.ServiceStopping.store(true);
    std::lock_guard<std::mutex> lock(state.service.mutex);
    if (state.service.port) state.service.port->StopAccepting();
  } else if (control == platform::kControlInterrogate) {
    ReloadCollectingService(service);
  }
}

void ReloadCollectingService(const CollectingService& service) {
  ReloadSuiteService(*service.skeleton, CollectingServiceSteps(service, service.clearSmtpUpdating));
}
