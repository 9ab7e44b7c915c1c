// The authorization state: HELO, USER, PASS, AUTH and CAPA, and NEWPASS
// (a logged-in user's new password). A login is a user of the database
// that is not forward-only (a user of the IMAP4 folder store is served its
// inbox folder), or else - with SystemAuthentication on - a system account
// (PAM) of a domain marked for them, checked on the one login path
// (mailproc/login_check.h). A login the server
// cannot check now answers "-ERR [SYS/TEMP]" (RFC 3206), so the client
// keeps the password.
#include <cerrno>
#include <string>

#include "common/address.h"
#include "common/ascii.h"
#include "common/eventlog.h"
#include "common/firewall.h"
#include "common/login_text.h"
#include "common/records.h"
#include "common/settings.h"
#include "mailproc/login_check.h"
#include "mailproc/mailbox_kind.h"
#include "mailproc/maildb.h"
#include "pop3/session_internal.h"
#include "userdb/tvr_db.h"

namespace pop3_internal {

namespace {

// Longest name USER takes (the session's field holds 127 characters).
constexpr size_t kMaxUserName = 127;
// Longest password PASS takes.
constexpr size_t kMaxPassword = 127;
// What "Login failed (%ld)" reports: the system's "permission denied".
constexpr long kLoginFailedCode = EACCES;

void LogSession(const Pop3Session& s, int32_t level, const std::string& text) {
  WriteLogLine(level, s.connection, s.clientAddress.c_str(), s.boundAddress.c_str(), "***", text.c_str(), -1, "p",
               nullptr, false);
}

// The password never reaches the log: only the name and why it failed.
void LogLoginFailure(const Pop3Session& s, const std::string& reason) {
  LogSession(s, 1, "POP3 login of <" + PrintableLogText(s.userName) + "> failed; " + reason + "\r\n");
}

// Opens the mailbox and enters the transaction state.
void EnterTransaction(Pop3Command& c, const std::string& mailbox) {
  Pop3Session& s = c.s;
  if (!OpenPop3Mailbox(mailbox, s)) {
    int err = errno;
    LogLoginFailure(s, "mailbox '" + PrintableLogText(mailbox) + "' cannot be used");
    // The login was right; the server cannot serve it now (a full disk).
    Error(c, FormatText("-ERR [SYS/TEMP] General failure on server (%ld)\r\n", static_cast<long>(err)));
    return;
  }
  s.state = Pop3StateTransaction;
  LogSession(s, 3, "POP3-User <" + PrintableLogText(s.userName) + "> logged in\r\n");
  Ok(c, "+OK\r\n");
}

}  // namespace

void CmdHelo(Pop3Command& c) {
  c.s.state = Pop3StateNoUser;
  Ok(c, FormatText("+OK %s Hello %s\r\n", GetServerSettings()->HostName.c_str(), c.s.clientAddress.c_str()));
}

void CmdUser(Pop3Command& c) {
  // The name is the argument's first word, and what follows a blank is no
  // part of it: the name shown, checked and counted by the login guard is
  // that word. One the login judge refuses (a NUL, a control character) is
  // refused here, at once, never read up to it: "alice\0evil@..." would
  // log in, and be counted, as alice.
  const std::string_view args = c.args;
  const std::string name(args.substr(0, args.find(' ')));
  if (c.text.size() < 5 || !IsLoginName(name) || name.size() > kMaxUserName) {
    Error(c, kInvalidUser);
    return;
  }
  c.s.userName = name;
  c.s.state = Pop3StateUser;
  Ok(c, "+OK <" + name + ">\r\n");
}

// A refused login: logged (with what the login guard now holds), its answer
// held back until the client may try again, and after a few on one
// connection the connection is closed with the refusal. Every refusal is
// answered alike - a wrong password, an unknown name, a user who takes no
// POP3 mail, an account the system refuses - so the answer tells no name
// that exists.
void RefuseLogin(Pop3Command& c, const LoginResult& r) {
  Pop3Session& s = c.s;
  LogLoginFailure(s, r.reason);
  Error(c, FormatText("-ERR Login failed (%ld)\r\n", kLoginFailedCode));
  c.reply.delayMs = r.delayMs;
  if (++s.loginFailures >= kLoginFailuresPerConnection) c.reply.close = true;
}

// A password the login guard does not let be checked yet: answered when it
// may be, as a temporary failure, so the client keeps the password and
// comes back. The answer says which of the guard's limits it met.
void RefuseUnchecked(Pop3Command& c, const LoginResult& r) {
  Pop3Session& s = c.s;
  LogLoginFailure(s, r.reason);
  Error(c, r.verdict == LoginVerdict::Busy ? "-ERR [SYS/TEMP] Another login is being checked; try again later\r\n"
                                           : "-ERR [SYS/TEMP] Too many failed logins; try again later\r\n");
  c.reply.delayMs = r.delayMs;
  if (++s.loginFailures >= kLoginFailuresPerConnection) c.reply.close = true;
}

// Every user who keeps mail here logs in; a forward-only user has no mailbox.
bool ServesPop3(const USERSTRUCT& user) { return (user.Flags & UserFlagRemote) == 0; }

void CmdPass(Pop3Command& c) {
  Pop3Session& s = c.s;
  // The whole argument is the password: PASS has exactly one argument, so a
  // blank in it is part of it (a password set with NEWPASS may hold one).
  const std::string password(c.args);
  s.userAlias.clear();
  s.userDomain.clear();
  // Whatever refuses this PASS (a wrong password, the pause of the login
  // guard, the firewall, a database that does not answer), the client
  // starts again with USER, as RFC 1939 lets it after a negative answer;
  // only a login moves on.
  s.state = Pop3StateNoUser;
  LoginRequest request;
  request.clientAddress = s.clientAddress;
  request.name = s.userName;
  request.password = password;
  request.serves = ServesPop3;
  request.notServed = "no POP3 user";
  request.firewallService = FwPop3;
  request.systemAccounts = GetServerSettings()->SystemAuthentication == 1;
  request.maxPassword = kMaxPassword;
  const LoginResult r = CheckLogin(request);
  switch (r.verdict) {
    case LoginVerdict::Paused:
    case LoginVerdict::Busy:
      RefuseUnchecked(c, r);
      return;
    case LoginVerdict::Unavailable:
      // Not the client's fault: it must keep its password and come back.
      LogLoginFailure(s, r.reason);
      Error(c, "-ERR [SYS/TEMP] The user database does not answer; try again later\r\n");
      return;
    case LoginVerdict::FirewallRefused:
      LogLoginFailure(s, r.reason);
      Error(c, kPop3Refusal);
      return;
    case LoginVerdict::Refused:
      RefuseLogin(c, r);
      return;
    case LoginVerdict::LoggedIn:
      break;
  }
  if (!r.systemAccount.empty()) {
    EnterTransaction(c, r.systemAccount);
    return;
  }
  const USERSTRUCT& user = r.user;
  s.userAlias = user.Alias;
  s.userDomain = user.Domain;
  // Local delivery stores into the alias when a user names no mailbox.
  std::string mailbox = user.Mailbox[0] ? user.Mailbox : user.Alias;
  // The mail of a user of the IMAP4 folder store arrives in its inbox
  // folder: POP3 serves the messages there that no IMAP4 client has
  // flagged yet, so one user reads with either kind of client.
  // Mail stored before the user's kind changed is brought to where
  // this kind reads it (mailproc/mailbox_kind.h).
  SettleMailboxKind(mailbox, (user.Flags & UserFlagImap4) != 0, "p");
  if (user.Flags & UserFlagImap4) mailbox += "/inbox";
  EnterTransaction(c, mailbox);
}

void CmdNewPass(Pop3Command& c) {
  Pop3Session& s = c.s;
  // The rest of the line, blanks included.
  const std::string password(c.args);
  USERSTRUCT user{};
  char domain[128] = {};
  CopyBounded(domain, s.userDomain.c_str(), sizeof domain);
  if (s.userAlias.empty() || !TVR_DB_GetUser(MailDb(), s.userAlias.c_str(), domain, &user)) {
    // A system account (or a user removed meanwhile) has no record to
    // change; an unanswered lookup says nothing about the record.
    if (TVR_DB_GetLastStatus(MailDb()) == TvrDbUnavailable) {
      Error(c, FormatText("-ERR General failure on server (%ld)\r\n", static_cast<long>(EIO)));
      return;
    }
    s.state = Pop3StateNoUser;
    Error(c, kInvalidUser);
    return;
  }
  // A password stored cut (too long, or at a NUL) would no longer be the
  // one the user chose; an empty one would open the mailbox to an empty PASS.
  if (!SetNewPassword(user, password)) {
    Error(c, "-ERR invalid Password\r\n");
    return;
  }
  if (TVR_DB_SaveUser(MailDb(), &user) < 0) {
    LogSession(s, 1, "Cannot save the new password of <" + PrintableLogText(s.userName) + ">\r\n");
    Error(c, FormatText("-ERR General failure on server (%ld)\r\n", static_cast<long>(EIO)));
    return;
  }
  LogSession(s, 3, "POP3-User <" + PrintableLogText(s.userName) + "> changed the password\r\n");
  Ok(c, "+OK\r\n");
}

void CmdAuth(Pop3Command& c) {
  if (c.args.empty()) {
    Ok(c, "+OK List of supported mechanisms follows\r\n.\r\n");
    return;
  }
  Error(c, "-ERR Unrecognized authentication type\r\n");
}

// What clients ask first to learn what the server offers (RFC 2449).
void CmdCapa(Pop3Command& c) {
  Ok(c, "+OK Capability list follows\r\nUSER\r\nTOP\r\nUIDL\r\n.\r\n");
}

}  // namespace pop3_internal
