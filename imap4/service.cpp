#include "imap4/service.h"

#include "collect/collecting_service.h"
#include "collect/imap_collector.h"
#include "common/eventlog.h"
#include "common/settings.h"
#include "imap4/listener.h"
#include "imap4/router.h"
#include "imapstore/folder_store.h"

namespace {

int32_t ConfiguredPort() { return GetImap4Settings()->Port; }

// What a DELETE that a crash cut short left hidden goes (or goes back)
// before a session can meet it; one a DELETE of another process holds is
// left to it.
void SweepDeletedFolders() {
  for (const LeftFolder& left : SweepLeftFolders(GetServerSettings()->MailPath)) {
    std::string text = "The folder '" + left.path + "' that an interrupted DELETE left behind ";
    switch (left.outcome) {
      case LeftFolder::Outcome::Removed: text += "was removed"; break;
      case LeftFolder::Outcome::PutBack: text += "held messages and was put back as '" + left.name + "'"; break;
      case LeftFolder::Outcome::Kept: text += "holds what could not be put back; it was kept"; break;
    }
    text += "\r\n";
    WriteLogLine(1, 0, "SYSTEM", nullptr, "***", text.c_str(), -1, kImap4Skeleton.logPrefix, nullptr, false);
  }
}

// At every start: mail the service routes itself waits for a mailbox's
// names within a bound (BoundImapNameWaiters), and the folders an
// interrupted DELETE left go.
void StartImapOwnWork() {
  BoundImapNameWaiters();
  SweepDeletedFolders();
}

const CollectingService kImapService{&kImap4Skeleton, ImapState,       RegisterImapRouter, StartImapOwnWork,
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
