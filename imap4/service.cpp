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

// What a DELETE that a crash cut short left hidden goes (or goes back);
// one a DELETE at work holds, in this process or another, is left to it.
// It runs beside the sessions, which never meet a hidden folder, so a
// start does not wait for a look through every folder of the store.
void SweepDeletedFolders(const std::function<bool()>& stop) {
  for (const LeftFolder& left : SweepLeftFolders(GetServerSettings()->MailPath, stop)) {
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

// At every start mail the service routes itself waits for a mailbox's
// names within a bound (BoundImapNameWaiters); once it serves, the folders
// an interrupted DELETE left go.
const CollectingService kImapService{&kImap4Skeleton,     ImapState,       RegisterImapRouter, BoundImapNameWaiters,
                                     SweepDeletedFolders, false,           ConfiguredPort,     StartImapWorkers,
                                     ImapListen,          ImapAcceptLoop,  ImapServiceMain,    ImapControlHandler};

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
int InstallImapService(bool autoStart) {
  return platform::InstallServiceSwitch(CollectingServiceProgram(kImapService), autoStart);
}
int RemoveImapService() { return platform::RemoveServiceSwitch(CollectingServiceProgram(kImapService)); }
int StartImapService() { return platform::StartServiceSwitch(CollectingServiceProgram(kImapService)); }
int StopImapService() { return platform::StopServiceSwitch(CollectingServiceProgram(kImapService)); }
void ImapServiceMain(int, char**) { ServeCollectingService(kImapService); }
uint32_t RunImapService() { return RunCollectingService(kImapService); }
void ImapControlHandler(int control) { ControlCollectingService(kImapService, control); }
