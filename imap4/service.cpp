#include "imap4/service.h"

#include "collect/collecting_service.h"
#include "collect/imap_collector.h"
#include "common/settings.h"
#include "imap4/listener.h"
#include "imap4/router.h"

namespace {

int32_t ConfiguredPort() { return GetImap4Settings()->Port; }

// Mail the service routes itself waits for a mailbox's names within a
// bound (BoundImapNameWaiters).
const CollectingService kImapService{&kImap4Skeleton, ImapState,       RegisterImapRouter, BoundImapNameWaiters,
                                     false,           ConfiguredPort,  StartImapWorkers,   ImapListen,
                                     ImapAcceptLoop,  ImapServiceMain, ImapControlHandler};

}  // namespace

CollectingServiceState& ImapState() {
  static CollectingServiceState state(true, [](const CollectionRequest& request, RemoteAccountTable& table) {
    ImapCollectAccountThread(request, table, ImapDeliverMessage, [] { return ImapState().ServiceStopping.load(); });
  });
  return state;
}

const CollectingService& ImapService() { return kImapService; }

int ImapMain(int argc, char** argv) {
  return platform::RunServiceProgram(CollectingServiceProgram(kImapService), argc, argv);
}
void ImapServiceMain(int, char**) { ServeCollectingService(kImapService); }
uint32_t RunImapService() { return RunCollectingService(kImapService); }
void ImapControlHandler(int control) { ControlCollectingService(kImapService, control); }
