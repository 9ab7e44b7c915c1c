// The authorization state: HELO, USER, PASS, AUTH and CAPA, and NEWPASS
// (a logged-in user's new password). A login is a user of the database not
// marked for IMAP4 or as a forward-only user, or else - with
// SystemAuthentication on - a system account (PAM) of a domain marked for
// them.
#include <cerrno>
#include <string>

#include "common/address.h"
#include "common/ascii.h"
#include "common/eventlog.h"
#include "common/firewall.h"
#include "common/records.h"
#include "common/settings.h"
#include "mailproc/localaddr.h"
#include "mailproc/maildb.h"
#include "mailproc/system_logon.h"
#include "platform/accounts.h"
#include "pop3/session_internal.h"
#include "userdb/tvr_db.h"

namespace pop3_internal {

namespace {

// Longest name USER takes (the session's field holds 127 characters).
constexpr size_t kMaxUserName = 127;
// Longest password PASS takes.
constexpr size_t kMaxPassword = 127;
// Width of the Password field of a user record, terminator included.
constexpr size_t kPasswordField = sizeof(USERSTRUCT::Password);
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

// The text up to the first blank.
std::string FirstWord(std::string_view text) {
  size_t end = text.find_first_of(" \t\r\n");
  return std::string(text.substr(0, end));
}

// Opens the mailbox and enters the transaction state.
void EnterTransaction(Pop3Command& c, const std::string& mailbox) {
  Pop3Session& s = c.s;
  if (!OpenPop3Mailbox(mailbox, s)) {
    int err = errno;
    LogLoginFailure(s, "mailbox '" + PrintableLogText(mailbox) + "' cannot be used");
    Error(c, FormatText("-ERR General failure on server (%ld)\r\n", static_cast<long>(err)));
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
  std::string name = FirstWord(c.args);
  if (c.text.size() < 5 || name.empty() || name.size() > kMaxUserName) {
    Error(c, kInvalidUser);
    return;
  }
  c.s.userName = name;
  c.s.state = Pop3StateUser;
  Ok(c, "+OK <" + name + ">\r\n");
}

void CmdPass(Pop3Command& c) {
  Pop3Session& s = c.s;
  // The whole argument is the password: PASS has exactly one argument, so a
  // blank in it is part of it (a password set with NEWPASS may hold one).
  const std::string password(c.args);
  s.userAlias.clear();
  s.userDomain.clear();
  if (password.size() > kMaxPassword) {
    LogLoginFailure(s, "password too long");
    Error(c, FormatText("-ERR Login failed (%ld)\r\n", kLoginFailedCode));
    return;
  }
  std::string local, domain;
  {
    std::string copy = s.userName;
    ParseHeaderAddress(copy, local, domain, nullptr);
  }
  if (local.empty()) local = s.userName;

  USERSTRUCT user{};
  const char* given = password.empty() ? EmptyPasswordToken : password.c_str();
  if (TVR_DB_UserAuthenticate(MailDb(), s.userName.c_str(), given, &user)) {
    std::string sender = std::string(user.Alias) + "@" + user.Domain;
    if (CheckFirewall(s.clientAddress.c_str(), FwPop3, nullptr, sender.c_str()) != 1) {
      LogLoginFailure(s, "refused by the firewall rules");
      Error(c, kPop3Refusal);
      return;
    }
    if (user.Flags & (UserFlagRemote | UserFlagImap4)) {
      s.state = Pop3StateNoUser;
      LogLoginFailure(s, "no POP3 user");
      Error(c, kInvalidUser);
      return;
    }
    if (user.Password[0] && !AsciiEqualNoCase(user.Password, password)) {
      LogLoginFailure(s, "wrong password");
      Error(c, "-ERR invalid Password\r\n");
      return;
    }
    s.userAlias = user.Alias;
    s.userDomain = user.Domain;
    // Local delivery stores into the alias when a user names no mailbox.
    EnterTransaction(c, user.Mailbox[0] ? user.Mailbox : user.Alias);
    return;
  }
  if (GetServerSettings()->SystemAuthentication != 1) {
    LogLoginFailure(s, "unknown user or wrong password");
    Error(c, FormatText("-ERR Login failed (%ld)\r\n", kLoginFailedCode));
    return;
  }
  std::string reason = "unknown user";
  switch (SystemAccountLogon(local, "", password, reason)) {
    case SystemLogon::Accepted:
      EnterTransaction(c, local);
      return;
    case SystemLogon::Refused:
      s.state = Pop3StateNoUser;
      LogLoginFailure(s, reason);
      Error(c, FormatText("-ERR Login failed (%ld)\r\n", kLoginFailedCode));
      return;
    case SystemLogon::None:
      s.state = Pop3StateNoUser;
      LogLoginFailure(s, reason);
      Error(c, kInvalidUser);
      return;
  }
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
  // A password the field cannot hold would be stored cut, and the user
  // could no longer log in with what he chose; an empty one would open the
  // mailbox to an empty PASS.
  if (password.empty() || password.size() >= kPasswordField) {
    Error(c, "-ERR invalid Password\r\n");
    return;
  }
  CopyBounded(user.Password, password.c_str(), sizeof user.Password);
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
