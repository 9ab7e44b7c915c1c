// The password service: a mail user changes his own password without an
// administrator. Free of sockets; control/password_server.h serves it on
// the password port.
//
// The exchange (every reply ends with CRLF):
//   server  "200 TAVRIN Password service for Windows NT ready"
//   client  "USER <name>"        server "200 OK"
//   client  "PASS <old>"         server "200 OK"
//   client  "NEWPASS <new>"      server "200 OK" | "500 Invalid password" |
//                                       "500 ..."
//   and the connection closes: one change per connection. "QUIT" at any
//   stage closes without a reply; anything else is "500 Syntax error" and
//   the stage waits again.
//
// The name is a login name as every port takes it (mailproc/login_user.h:
// the login name, "alias@domain", or an alias only one domain has); the old
// password is compared without regard to the case of the letters A to Z,
// and a user whose stored password is empty cannot change it here; the new one is stored exactly as sent, at most 80
// characters and never holding a NUL (common/login_text.h), or refused whole. A failed check is logged (never with a password) and its
// answer held back longer with every failure from the same address; a save
// the database refuses is answered "500 ...", never "200 OK". A change that
// failed while the process was short of descriptors or memory
// (platform/shortage.h) is answered "500 The server is short of resources,
// try again later": it failed for the moment, and counted nothing against
// the user (mailproc/login_check.h).
//
// Threads: an exchange or session is used by one thread at a time; the
// user database and the login guard are shared and guard themselves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Longest user name and old password.
inline constexpr size_t kPasswordFieldMax = 127;

// What the connection does after a line.
struct PasswordStep {
  std::string reply;     // may be empty (QUIT)
  bool close = false;    // close once the reply is written
  int32_t delayMs = 0;   // hold the reply back (a failed check)
};

// The exchange of one connection, line by line (lines without their CRLF).
class PasswordExchange {
 public:
  explicit PasswordExchange(std::string clientAddress) : client_(std::move(clientAddress)) {}
  static std::string Banner();
  // "500 The server is short of resources, try again later": what a change
  // that failed for the moment is answered, and what a client the port has
  // no descriptor for is told in place of the banner.
  static std::string ComeBackLater();
  PasswordStep Line(std::string_view line);

 private:
  int stage_ = 0;  // 0 user, 1 old password, 2 new password, 3 done
  std::string client_;
  std::string user_;
  std::string old_;
};

// The session form of the same protocol, dispatched request by request:
// commands matched on their first four letters (NEWPASS on the whole word),
// a command in the wrong state is "500 Syntax error", QUIT answers "200 OK";
// arguments keep their trailing blanks.
struct PasswordSession {
  int32_t State = 0;  // 0 start, 1 user given, 2 old password given, 3 finished
  std::string UserName;
  std::string OldPassword;
  std::string ClientAddress;
};
// Returns 1 for a refusal or an error, 2 for success; the caller closes the
// connection after the reply once State is 3.
int32_t DispatchPasswordCommand(PasswordSession& session, std::string_view text, std::string& reply,
                                int32_t* delayMs = nullptr);

// The change itself (step 5 of the exchange): the reply line, and the
// pause before it for a failed check.
std::string ChangeUserPassword(const std::string& user, const std::string& oldPassword, const std::string& newPassword,
                               const std::string& clientAddress, int32_t* delayMs);
