// The user manager's remote session: "Connect to..." opens a control
// connection to a TAVRIN server, logs in as a full or a domain
// administrator and opens the user database on it (back end 3), so every
// record read and write of the program travels to that server;
// "Disconnect" ends it and brings the local database back.
//
// What the Connect dialog offers next time is the tool's own (tvrtools.ini
// [TVRUSER] RemoteServer, RemoteLogin, RemotePort, and the remembered
// password in its owner-only file; guikit/remembered_login.h), written
// before the connection is tried so a failed attempt is remembered too.
// The server's settings, the local control service's port among them, are
// never touched.
//
// A failed connection or login shows "The connection to '<host>' failed."
// with the reason, closes its socket and leaves the open database, the
// session and the tree as they were. A second Connect while a session is
// open ends the old session only after the new login succeeded.
//
// GUI thread only.
#pragma once

namespace usermgr {

class TUserClient;

// The section of tvrtools.ini (and the password file's name) of the user
// manager's remembered connection.
inline constexpr const char* kRememberedLoginSection = "TVRUSER";

// Registers Connect (24344) and Disconnect (24345) with the client, and the
// session's end for a broken connection and for the program's exit.
void InstallRemoteConnection(TUserClient& client);

}  // namespace usermgr
