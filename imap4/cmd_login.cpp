// LOGIN: a user of the database marked for IMAP4, or else a system account
// (PAM) of a domain marked for them, checked on the one login path
// (mailproc/login_check.h). A login the server cannot check now answers
// "NO [UNAVAILABLE]" (RFC 5530), so the client keeps the password.
#include <string>

#include "common/address.h"
#include "common/eventlog.h"
#include "common/firewall.h"
#include "common/records.h"
#include "imap4/imap_args.h"
#include "imap4/session_internal.h"
#include "imapstore/folder_path.h"
#include "mailproc/login_check.h"
#include "mailproc/mailbox_kind.h"

namespace imap_internal {

namespace {

void LogLoginFailure(const ImapSession& s, const std::string& name, const std::string& reason) {
  // The password never reaches the log: only the name and why it failed.
  std::string text = "IMAP4 login of <" + PrintableLogText(name) + "> failed; " + reason + "\r\n";
  WriteLogLine(1, s.connection, s.clientAddress.c_str(), s.localAddress.c_str(), "***", text.c_str(), -1, "i",
               nullptr, false);
}

// The password as the client wrote it: a quoted string (escapes removed) or
// a literal, or else the rest of the line as it is.
std::string PasswordArgument(ImapArgs& a) {
  if (a.NextIsString()) {
    std::string pw;
    if (a.Next(pw)) return pw;
  }
  return std::string(a.Rest());
}

// A refused login: logged (with what the login guard now holds), its answer
// held back until the client may try again, and after a few on one
// connection the connection is closed with the refusal. Every refusal is
// answered alike - a wrong password, an unknown name, a user not marked for
// IMAP4, a system account that the system refuses - so the answer tells no
// name that exists.
void RefuseLogin(ImapCommand& c, const std::string& name, const LoginResult& r) {
  ImapSession& s = c.s;
  s.state = ImapStateNotAuthenticated;
  LogLoginFailure(s, name, r.reason);
  Answer(c, ImapResultRefusal, "%s NO LOGIN failure;invalid user name\r\n", c.tag.c_str());
  c.reply.delayMs = r.delayMs;
  if (++s.loginFailures >= kLoginFailuresPerConnection) c.reply.next = ImapNext::Close;
}

// A login the server cannot decide now: not the client's fault, so it
// keeps its password and tries again.
void LoginUnavailable(ImapCommand& c, const std::string& name, const std::string& reason, const char* said) {
  LogLoginFailure(c.s, name, reason);
  Answer(c, ImapResultRefusal, "%s NO [UNAVAILABLE] LOGIN failure;%s, try again later\r\n", c.tag.c_str(), said);
}

// A password the login guard does not let be checked yet: answered when it
// may be, as a temporary failure, so the client keeps the password and
// comes back. The answer says which of the guard's limits it met.
void RefuseUnchecked(ImapCommand& c, const std::string& name, const LoginResult& r) {
  LoginUnavailable(c, name, r.reason,
                   r.verdict == LoginVerdict::Busy ? "another login is being checked" : "too many failed logins");
  c.reply.delayMs = r.delayMs;
  if (++c.s.loginFailures >= kLoginFailuresPerConnection) c.reply.next = ImapNext::Close;
}

bool ServesImap4(const USERSTRUCT& user) {
  return (user.Flags & UserFlagRemote) == 0 && (user.Flags & UserFlagImap4) != 0;
}

// The local part of the login name: how the log names the session's user.
std::string LocalPartOf(const std::string& name) {
  std::string copy = name, local, domain;
  ParseHeaderAddress(copy, local, domain, nullptr);
  return local.empty() ? name : local;
}

}  // namespace

void CmdLogin(ImapCommand& c) {
  ImapSession& s = c.s;
  const char* tag = c.tag.c_str();
  ImapArgs a(c.args);
  std::string name;
  a.Next(name);
  LoginRequest request;
  request.clientAddress = s.clientAddress;
  request.name = name;
  request.password = PasswordArgument(a);
  request.serves = ServesImap4;
  request.notServed = "no IMAP4 user";
  request.firewallService = FwImap4;
  request.systemAccounts = true;
  request.systemDomainFromName = true;
  const LoginResult r = CheckLogin(request);
  switch (r.verdict) {
    case LoginVerdict::Paused:
    case LoginVerdict::Busy:
      RefuseUnchecked(c, name, r);
      return;
    case LoginVerdict::Unavailable:
      LoginUnavailable(c, name, r.reason, "the user database does not answer");
      return;
    case LoginVerdict::FirewallRefused:
      LogLoginFailure(s, name, r.reason);
      Answer(c, ImapResultRefusal, "%s NO Permission denied\r\n", tag);
      return;
    case LoginVerdict::Refused:
      RefuseLogin(c, name, r);
      return;
    case LoginVerdict::LoggedIn:
      break;
  }
  std::string mailbox = r.systemAccount;
  if (mailbox.empty()) {
    // Local delivery stores into the alias when a user names no mailbox;
    // an empty name would open all of MailPath.
    mailbox = r.user.Mailbox[0] ? r.user.Mailbox : r.user.Alias;
    // Mail stored while the user was a POP3 user is brought into the inbox
    // (mailproc/mailbox_kind.h).
    SettleMailboxKind(mailbox, true, "i");
  }
  std::string dir;
  if (!ImapMailboxDirectory(mailbox, dir, true)) {
    // The mailbox directory could not be made or opened (a full disk, a
    // permission): the login itself was right.
    LoginUnavailable(c, name, "mailbox '" + PrintableLogText(mailbox) + "' cannot be used",
                     "the mailbox cannot be opened");
    return;
  }
  std::string inbox;
  ImapFolderPath(mailbox, "inbox", inbox);  // made when missing
  s.user = LocalPartOf(name);
  s.store = ImapStoreSession();
  s.store.mailbox = mailbox;
  s.mailboxLimitKb = r.systemAccount.empty() && (r.user.Flags & UserFlagLimit) ? r.user.Limit : 0;
  s.state = ImapStateAuthenticated;
  // An event, as POP3 logs its logins: who got in, from where.
  const std::string text = "IMAP4-User <" + PrintableLogText(name) + "> logged in\r\n";
  WriteLogLine(3, s.connection, s.clientAddress.c_str(), s.localAddress.c_str(), "***", text.c_str(), -1, "i",
               nullptr, false);
  Answer(c, ImapResultReply, "%s OK LOGIN completed\r\n", tag);
}

}  // namespace imap_internal
