/*
 * Adapts the password exchange to the desktop connection server: each connection gets a session
 * holding its own exchange state, and each line is dispatched against that state, which also
 * decides when the connection closes.
 */
#include "win95/password_shell.h"

#include <memory>
#include <string>

#include "control/password.h"

namespace {

class PasswordShellSession : public ConnSession {
 public:
  explicit PasswordShellSession(const std::string& clientAddress) { session_.ClientAddress = clientAddress; }

  void Command(ConnectionContext&, std::string_view line, ConnReply& reply) override {
    PasswordShellHandleLine(line, reply);
  }
  bool Data(ConnectionContext&, const char*, size_t length, size_t& consumed, ConnReply&) override {
    // Data is swallowed whole; false tells the server that no reply is due.
    consumed = length;
    return false;
  }
  void Close(ConnectionContext&, bool) override {}

 private:
  // A finished session (after NEWPASS or QUIT) ends with its reply.
  void PasswordShellHandleLine(std::string_view line, ConnReply& reply) {
    DispatchPasswordCommand(session_, line, reply.text, &reply.delayMs);
    if (session_.State == 3) reply.next = ConnNextClose;
  }

  PasswordSession session_;
};

class ShellProtocol : public ConnProtocol {
 public:
  std::unique_ptr<ConnSession> Open(ConnectionContext& c, bool allowed, ConnReply& greeting) override {
    // The port is checked against the firewall: a refused address changes
    // no password.
    greeting.text = allowed ? PasswordExchange::Banner() : std::string("500 Permission denied\r\n");
    // A refused address gets a session too: a null one would be closed before the greeting was
    // sent.
    return std::make_unique<PasswordShellSession>(c.clientAddress);
  }
};

// One object serves all connections, since what changes is kept in the sessions.
ShellProtocol g_shellProtocol;

}  // namespace

ConnProtocol& PasswordShellProtocol() { return g_shellProtocol; }
