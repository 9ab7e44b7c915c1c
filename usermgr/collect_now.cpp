#include "usermgr/collect_now.h"

#include <QApplication>
#include <QTimer>

#include "common/service_control.h"
#include "common/sockline.h"
#include "guikit/message_box.h"
#include "usermgr/client.h"
#include "usermgr/session.h"

namespace usermgr {

namespace {

// The wait cursor while the services answer.
struct WaitCursor {
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

bool CollectNow(TUserClient& client, bool imap4, const std::string& name) {
  // A line break would end the command early and start another one.
  if (name.empty() || name.find_first_of("\r\n") != std::string::npos) return false;
  UserManagerState& st = State();
  if (st.ControlSocket > 0) {
    bool sent = false;
    {
      WaitCursor wait;
      std::string command = std::string(imap4 ? "EXEC IMAP4 " : "EXEC POP3 ") + name + "\r\n";
      // A server that went away may still take the bytes (the kernel
      // queues them); its missing answer tells the session is gone.
      char reply[256];
      sent = SendAll(st.ControlSocket, command.data(), static_cast<int32_t>(command.size())) == 1 &&
             RecvLine(st.ControlSocket, reply, sizeof reply, true) > 0;
    }
    if (sent) return true;
    // The session is gone: back to the local server, as Disconnect does,
    // once the pane that asked has returned (the tree it shows is rebuilt).
    client.StoreDidNotAnswer();
    return false;
  }

  WaitCursor wait;
  int32_t service = imap4 ? SuiteServiceImap4 : SuiteServicePop3;
  // A starting service clears the request it finds (one left from before
  // it ran), so the request is written once the service runs.
  if (ControlSuiteService(service, ServiceQuery) != SuiteStateRunning &&
      ControlSuiteService(service, ServiceStart) != SuiteStateRunning)
    return false;
  return SendRunNowRequest(service, name);
}

void ReloadServices(std::initializer_list<int32_t> services) {
  WaitCursor wait;
  for (int32_t service : services)
    if (ControlSuiteService(service, ServiceQuery) == SuiteStateRunning) ControlSuiteService(service, ServiceReload);
}

}  // namespace usermgr
