// Asking the server's collectors to act at once: a collection of one remote
// mail account now ("Execute now"), and the reload that makes the running
// services read the records a pane saved.
//
// GUI thread only; every call blocks while the services answer (with the
// wait cursor shown).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace usermgr {

class TUserClient;

// Collects the account `name` now with the IMAP4 (`imap4`) or POP3 service.
// On a remote server: "EXEC IMAP4 <name>" or "EXEC POP3 <name>" on the
// control connection, one reply line read. A connection that takes no
// command or gives no answer is ended as Disconnect ends it (the local database and tree
// come back) and the user is told; false then. Locally: a stopped service
// is started, then the service's RunNowRequest is the name and the service
// is signalled to read it; false when it does not run in the end.
// A name holding a line break is never sent (false).
bool CollectNow(TUserClient& client, bool imap4, const std::string& name);

// Sends the ReloadSignal to each of the local services that runs.
void ReloadServices(std::initializer_list<int32_t> services);

}  // namespace usermgr
