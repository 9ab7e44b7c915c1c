/*
 * Ties the POP3 functions to the shared collecting-service code through one constant table. The
 * program entry, the switches, the service main and the control handler all pass that table on.
 * What changes during a run sits in a single state object, whose stop flag the account fetches
 * read.
 */
#include "pop3/service.h"

#include "collect/collecting_service.h"
#include "common/settings.h"
#include "pop3/fetcher.h"
#include "pop3/listener.h"
#include "pop3/router.h"

namespace {

// Looks the port up in the settings at each call; the table holds this function, not a number.
int32_t ConfiguredPort() { return GetPop3Settings()->Port; }

// The POP3 service deletes the SMTP service's Updating marker after a pass
// that started the accounts following it.
const CollectingService kPop3Service{&kPop3Skeleton,  Pop3State,       RegisterPop3Router, nullptr,
                                     nullptr,         true,            ConfiguredPort,     CreatePop3Port,
                                     Pop3Listen,      Pop3AcceptLoop,  Pop3ServiceMain,    Pop3ControlHandler};

}  // namespace

CollectingServiceState& Pop3State() {
  static CollectingServiceState state(false, [](const CollectionRequest& request, RemoteAccountTable& table) {
    // The stop test calls Pop3State() again, so it must not run before the state's constructor has
    // returned: re-entering the initialization of a local static is undefined behaviour.
    Pop3FetchAccountThread(request, table, [] { return Pop3State().ServiceStopping.load(); });
  });
  return state;
}

const CollectingService& Pop3Service() { return kPop3Service; }

int Pop3Main(int argc, char** argv) {
  return platform::RunServiceProgram(CollectingServiceProgram(kPop3Service), argc, argv);
}
int InstallPop3Service(bool autoStart) {
  return platform::InstallServiceSwitch(CollectingServiceProgram(kPop3Service), autoStart);
}
int RemovePop3Service() { return platform::RemoveServiceSwitch(CollectingServiceProgram(kPop3Service)); }
int StartPop3Service() { return platform::StartServiceSwitch(CollectingServiceProgram(kPop3Service)); }
int StopPop3Service() { return platform::StopServiceSwitch(CollectingServiceProgram(kPop3Service)); }
// The arguments go no further: the run is given only the table.
void Pop3ServiceMain(int, char**) { ServeCollectingService(kPop3Service); }
uint32_t RunPop3Service() { return RunCollectingService(kPop3Service); }
void Pop3ControlHandler(int control) { ControlCollectingService(kPop3Service, control); }
