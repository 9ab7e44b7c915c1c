// LOGIN: a user of the database marked for IMAP4 (found by its login name
// as mailproc/login_user.h says), or else a system account (PAM) of a domain
// marked for them. A login the server cannot check now answers
// "NO [UNAVAILABLE]" (RFC 5530), so the client keeps the password.
#include <string>

#include "common/address.h"
#include "common/ascii.h"
#include "common/eventlog.h"
#include "common/firewall.h"
#include "common/login_guard.h"
#include "common/records.h"
#include "imap4/imap_args.h"
#include "imap4/session_internal.h"
#include "imapstore/folder_path.h"
#include "mailproc/localaddr.h"
#include "mailproc/login_user.h"
#include "mailproc/mailbox_kind.h"
#include "mailproc/maildb.h"
#include "mailproc/system_logon.h"
#include "platform/accounts.h"
#include "userdb/tvr_db.h"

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

// A refused login: logged, counted against the client's address (its
// refusal then waits longer each time), and after a few on one connection
// the connection is closed with the refusal.
void RefuseLogin(ImapCommand& c, const std::string& name, const std::string& reason, const char* why) {
  ImapSession& s = c.s;
  s.state = ImapStateNotAuthenticated;
  LogLoginFailure(s, name, reason);
  Answer(c, ImapResultRefusal, "%s NO LOGIN failure;%s\r\n", c.tag.c_str(), why);
  c.reply.delayMs = ImapLoginGuard().Failed(s.clientAddress, "IMAP4", name, reason.c_str());
  if (++s.loginFailures >= kLoginFailuresPerConnection) c.reply.next = ImapNext::Close;
}

// A login the server cannot decide now: not the client's fault, so it
// keeps its password and tries again.
void LoginUnavailable(ImapCommand& c, const std::string& name, const std::string& reason, const char* said) {
  LogLoginFailure(c.s, name, reason);
  Answer(c, ImapResultRefusal, "%s NO [UNAVAILABLE] LOGIN failure;%s, try again later\r\n", c.tag.c_str(), said);
}

// A password the guard does not let be checked yet (too many failures from
// the address or for the name): answered when it may be, as a temporary
// failure, so the client keeps the password and comes back.
void RefuseUnchecked(ImapCommand& c, const std::string& name, int32_t waitMs) {
  LoginUnavailable(c, name, "not checked: too many failed logins from the address or for the name",
                   "too many failed logins");
  c.reply.delayMs = waitMs;
  if (++c.s.loginFailures >= kLoginFailuresPerConnection) c.reply.next = ImapNext::Close;
}

}  // namespace

LoginGuard& ImapLoginGuard() {
  static LoginGuard guard;
  return guard;
}

void CmdLogin(ImapCommand& c) {
  ImapSession& s = c.s;
  const char* tag = c.tag.c_str();
  ImapArgs a(c.args);
  std::string name;
  a.Next(name);
  const std::string password = PasswordArgument(a);
  std::string local, hint;
  {
    std::string copy = name;
    ParseHeaderAddress(copy, local, hint, nullptr);
  }
  if (local.empty()) local = name;
  const LoginGuard::Ticket ticket = ImapLoginGuard().Admit(s.clientAddress, name);
  if (!ticket.Admitted()) {
    RefuseUnchecked(c, name, ticket.WaitMs());
    return;
  }

  std::string mailbox;
  USERSTRUCT user{};
  const LoginUserResult found = name.empty() ? LoginUserResult::NoSuchUser : CheckLoginUser(name, password, user);
  if (found == LoginUserResult::Unavailable) {
    LoginUnavailable(c, name, LoginUserReason(found), "the user database does not answer");
    return;
  }
  if (found == LoginUserResult::Found) {
    std::string sender = std::string(user.Alias) + "@" + user.Domain;
    if (CheckFirewall(s.clientAddress.c_str(), FwImap4, nullptr, sender.c_str()) != 1) {
      LogLoginFailure(s, name, "refused by the firewall rules");
      Answer(c, ImapResultRefusal, "%s NO Permission denied\r\n", tag);
      return;
    }
    if ((user.Flags & UserFlagRemote) || !(user.Flags & UserFlagImap4)) {
      RefuseLogin(c, name, "no IMAP4 user", "invalid user name");
      return;
    }
    // Local delivery stores into the alias when a user names no mailbox;
    // an empty name would open all of MailPath.
    mailbox = user.Mailbox[0] ? user.Mailbox : user.Alias;
    // Mail stored while the user was a POP3 user is brought into the inbox
    // (mailproc/mailbox_kind.h).
    SettleMailboxKind(mailbox, true, "i");
  } else if (found != LoginUserResult::NoSuchUser) {
    // A wrong password is answered as an unknown name: the answer must not
    // tell which names exist.
    RefuseLogin(c, name, LoginUserReason(found), "invalid user name");
    return;
  } else {
    std::string reason = "unknown user or wrong password";
    switch (name.empty() ? SystemLogon::None : SystemAccountLogon(local, hint, password, reason)) {
      case SystemLogon::Accepted:
        mailbox = local;
        break;
      case SystemLogon::Refused:
        RefuseLogin(c, name, reason, "invalid password");
        return;
      case SystemLogon::None:
        RefuseLogin(c, name, reason, "invalid user name");
        return;
    }
  }
  std::string dir;
  if (!ImapMailboxDirectory(mailbox, dir, true)) {
    // The mailbox directory could not be made or opened (a full disk, a
    // permission): the login itself was right.
    LoginUnavailable(c, name, "mailbox '" + PrintableLogText(mailbox) + "' cannot be used",
                     "the mailbox cannot be opened");
    return;
  }
  ImapLoginGuard().Succeeded(s.clientAddress, name);
  std::string inbox;
  ImapFolderPath(mailbox, "inbox", inbox);  // made when missing
  s.user = local;
  s.store = ImapStoreSession();
  s.store.mailbox = mailbox;
  s.state = ImapStateAuthenticated;
  Answer(c, ImapResultReply, "%s OK LOGIN completed\r\n", tag);
}

}  // namespace imap_internal
