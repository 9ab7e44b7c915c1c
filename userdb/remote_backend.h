// The remote back end (kind 3): no data of its own; every user-database
// call travels as one control-protocol request over a socket on which the
// caller (the user manager) has already logged in, and the answer line is
// parsed back into the caller's record (common/streamlines.h).
//
//   reads    "GETSTREAM USER #~|<filter>\r\n" (first), "#+" (next; the server
//            keeps the cursor), "#<pos>", or "<alias>|<domain>" (lookup);
//            found when the answer's key is not empty
//   saves    "PUTSTREAM USER EDIT|<record line>"; the answer "<Id>>" gives the
//            record its Id; the result is 0, or -1 when no answer came, the
//            server refused the store ("ERR <reason>", the record keeps its
//            Id), or a new record (Id 0) came back without an Id (a server
//            that answers a refusal with the Id as sent)
//   deletes  "PUTSTREAM USER DELETE|..." with the key, domain and Id where
//            the server's parser reads them; the result is 1, or 0 when no
//            answer came or the server refused it
//   members  "GETSTREAM MEMBER <file>|#<pos>", "PUTSTREAM LIST ADDMEMBER|...";
//            a row add or delete succeeds when the server answers "1>"
//   The reason of a refusal is the caller's through TVR_DB_GetLastRefusal.
//   authentication and the lookup by login name are never available (0).
//
// A value that cannot travel on one line ("|", CR or LF in it), or a lookup
// key that the server would read as a cursor word (one beginning with "#"),
// is not sent: the call fails as if the server had not found it.
// A dropped or silent connection (no answer, or one cut short) makes reads,
// saves and deletes fail (saves keep the Id), and the call reports that the
// store did not answer (TVR_DB_GetLastStatus): an empty listing or a record
// "not found" would be untrue. The user manager then keeps what it shows
// instead of showing a change the server never made. The socket belongs to
// the caller and is never closed here.
//
// Threads: one request and answer at a time (a mutex guards the socket).
#pragma once

#include <memory>

#include "userdb/backend.h"

namespace userdb {

std::unique_ptr<Backend> CreateRemoteBackend(const BackendConfig& config);

}  // namespace userdb
