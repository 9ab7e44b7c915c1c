// LOGIN: a user of the database marked for IMAP4, or else a system account
// (PAM) of a domain marked for them.
#include <string>

#include "common/address.h"
#include "common/ascii.h"
#include "common/eventlog.h"
#include "common/firewall.h"
#include "common/records.h"
#include "imap4/imap_args.h"
#include "imap4/session_internal.h"
#include "imapstore/folder_path.h"
#include "mailproc/localaddr.h"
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

// The database user with login name `account`. A name with "@" is first
// tried whole (the login names of the database are often whole addresses),
// then by its local part alone, the domain then only naming the system
// accounts' domains.
bool DatabaseUser(const std::string& name, const std::string& local, const std::string& password,
                  USERSTRUCT& user) {
  if (name != local && TVR_DB_UserAuthenticate(MailDb(), name.c_str(), password.c_str(), &user)) return true;
  return !local.empty() && TVR_DB_UserAuthenticate(MailDb(), local.c_str(), password.c_str(), &user);
}

}  // namespace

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

  std::string mailbox;
  USERSTRUCT user{};
  if (!name.empty() && DatabaseUser(name, local, password, user)) {
    std::string sender = std::string(user.Alias) + "@" + user.Domain;
    if (CheckFirewall(s.clientAddress.c_str(), FwImap4, nullptr, sender.c_str()) != 1) {
      LogLoginFailure(s, name, "refused by the firewall rules");
      Answer(c, ImapResultRefusal, "%s NO Permission denied\r\n", tag);
      return;
    }
    if ((user.Flags & UserFlagRemote) || !(user.Flags & UserFlagImap4)) {
      s.state = ImapStateNotAuthenticated;
      LogLoginFailure(s, name, "no IMAP4 user");
      Answer(c, ImapResultRefusal, "%s NO LOGIN failure;invalid user name\r\n", tag);
      return;
    }
    if (user.Password[0] && !AsciiEqualNoCase(user.Password, password)) {
      LogLoginFailure(s, name, "wrong password");
      Answer(c, ImapResultRefusal, "%s NO LOGIN failure;invalid password\r\n", tag);
      return;
    }
    // Local delivery stores into the alias when a user names no mailbox;
    // an empty name would open all of MailPath.
    mailbox = user.Mailbox[0] ? user.Mailbox : user.Alias;
  } else {
    std::string reason = "unknown user or wrong password";
    switch (name.empty() ? SystemLogon::None : SystemAccountLogon(local, hint, password, reason)) {
      case SystemLogon::Accepted:
        mailbox = local;
        break;
      case SystemLogon::Refused:
        s.state = ImapStateNotAuthenticated;
        LogLoginFailure(s, name, reason);
        Answer(c, ImapResultRefusal, "%s NO LOGIN failure;invalid password\r\n", tag);
        return;
      case SystemLogon::None:
        s.state = ImapStateNotAuthenticated;
        LogLoginFailure(s, name, reason);
        Answer(c, ImapResultRefusal, "%s NO LOGIN failure;invalid user name\r\n", tag);
        return;
    }
  }
  std::string dir;
  if (!ImapMailboxDirectory(mailbox, dir, true)) {
    LogLoginFailure(s, name, "mailbox '" + PrintableLogText(mailbox) + "' cannot be used");
    Answer(c, ImapResultRefusal, "%s NO LOGIN failure;invalid user name\r\n", tag);
    return;
  }
  std::string inbox;
  ImapFolderPath(mailbox, "inbox", inbox);  // made when missing
  s.user = local;
  s.store = ImapStoreSession();
  s.store.mailbox = mailbox;
  s.state = ImapStateAuthenticated;
  Answer(c, ImapResultReply, "%s OK LOGIN completed\r\n", tag);
}

}  // namespace imap_internal
