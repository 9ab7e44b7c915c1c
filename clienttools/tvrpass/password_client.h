// The client of the control service's password protocol: one connection,
// the account, the old and the new password, one answer.
//
//   server 200 ...          client USER <account>
//   server 200 OK           client PASS <old password>
//   server 200 OK           client NEWPASS <new password>
//   server 200 OK | 500 Invalid user | 500 Invalid password | 500 ...
//
// Each reply is read to its line end, waiting at most 10 seconds; silence
// is a failure. Passwords are held only for the call and never logged or
// stored; the settings keep the account, the server and the port.
//
// With no server given the local machine (127.0.0.1) is asked: the
// passwords are never sent to a host that was not chosen for them.
//
// One thread.
#pragma once

#include <cstdint>
#include <string>

namespace clienttools {
class ClientConnection;
}

namespace tvrpass {

inline constexpr const char* kPassSection = "PWChange";
inline constexpr uint16_t kDefaultPasswordPort = 106;

struct PasswordChange {
  std::string account;
  std::string oldPassword;
  std::string newPassword;
  std::string server;  // empty: 127.0.0.1
  uint16_t port = kDefaultPasswordPort;
  int waitMs = 10000;
};

// The exchange on a connected connection. True when the server took the
// new password; else false with the reason (the utility's texts, or the
// server's own refusing reply) in `error`.
bool RunPasswordDialogue(clienttools::ClientConnection& conn, const PasswordChange& change, std::string& error);

// Connects and runs the exchange. On success writes `User`, `PWHost` (the
// server actually asked) and `PWPort` to the settings.
bool ChangePasswordRemote(const PasswordChange& change, std::string& error);

}  // namespace tvrpass
