// DATA, RSET, VRFY, EXPN, HELP, NOOP, QUIT, TURN, ETRN.
#include "common/address.h"
#include "common/ascii.h"
#include "common/msgfiles.h"
#include "common/records.h"
#include "common/settings.h"
#include "mailproc/lists.h"
#include "mailproc/localaddr.h"
#include "mailproc/maildb.h"
#include "platform/clock.h"
#include "mailproc/queuefile.h"
#include "smtp/session_hooks.h"
#include "smtp/session_internal.h"
#include "userdb/tvr_db.h"

namespace smtp_internal {

// Answers the SMTP commands that stand apart from building an envelope: starting the data phase,
// resetting, looking up addresses, help, quitting and releasing queued mail. Each handler puts its
// answer in `reply` and returns a ReplyAction that tells the caller how it went. DATA clears the
// per-message fields of the session that ReceiveMessageData then fills and checks, so it has to
// run before the first data block. VRFY and EXPN share LookupArgument and ResolveLocalAddress and
// differ in the kinds of address they accept. Together with ETRN they are refused while the
// session is in SmtpStateRecipients.
ReplyAction SmtpCmdData(SmtpSession& s, std::string_view, std::string& reply) {
  if (s.state != SmtpStateRecipients) return Reply(reply, kBadState, ReplyActionError);
  // ReceiveMessageData opens a spool only when the session has none, so one left over would get
  // this message's text appended.
  DiscardSpool(s);
  s.dataStartMs = platform::NowMs();
  // The receiver adds each block to this count and compares the sum with the size limit, so it has
  // to start at zero for every message.
  s.dataBytes = 0;
  s.truncated = 0;
  s.decoder.Reset();  // the data starts at the beginning of a line
  // Counted per message: without a fresh counter, the Received lines of several messages in one
  // session would add up to the hop limit.
  s.hops = ReceivedFieldCounter();
  return Reply(reply, "354 Start mail input, terminate with '<CRLF>.<CRLF>'\r\n", ReplyActionData);
}

// There is no state check, so RSET is answered with 250 at any point of the session.
ReplyAction SmtpCmdRset(SmtpSession& s, std::string_view, std::string& reply) {
  RunPendingDelivery(s, false);
  return Reply(reply, "250 Reset State\r\n", ReplyActionOk);
}

namespace {

// The local part and domain of a VRFY/EXPN argument; false for a syntax error.
bool LookupArgument(std::string_view line, std::string& local, std::string& domain) {
  // "VRFY " and "EXPN " are five characters, so a line of that length or less holds no argument.
  if (line.size() <= 5) return false;
  std::string arg = CommandArgument(line);
  std::string address;
  ParseListAddress(arg.data(), address);
  // Only the local part is required. The domain may come back empty and the lookup still succeeds.
  ParseHeaderAddress(address, local, domain, nullptr);
  return !local.empty();
}

}  // namespace

ReplyAction SmtpCmdVrfy(SmtpSession& s, std::string_view line, std::string& reply) {
  if (s.state == SmtpStateRecipients) return Reply(reply, kBadState, ReplyActionError);
  if (GetSmtpSettings()->Flags & SmtpFlagDenyVrfy) return Reply(reply, kDenied, ReplyActionError);
  std::string local, domain;
  if (!LookupArgument(line, local, domain)) return Reply(reply, kSyntax, ReplyActionError);
  // The resolver gets a pointer to this copy and may change it; the lookups and replies below use
  // `dom`, not the domain as typed.
  std::string dom = domain;
  char d[128];
  switch (ResolveLocalAddress(local, &dom, false)) {
    case AddrUser: {
      USERSTRUCT u{};
      CopyBounded(d, dom.c_str(), sizeof d);
      // A record that cannot be read leaves the switch and ends in the kNotHere answer, like an
      // address that did not resolve.
      if (!TVR_DB_GetUser(MailDb(), local.c_str(), d, &u)) break;
      // A remote user is answered with the Mailbox field as the forwarding address, in place of
      // the name and alias@domain.
      if (u.Flags & UserFlagRemote)
        return Reply(reply, "250 User not local; will forward to <" + std::string(u.Mailbox) + ">\r\n",
                     ReplyActionOk);
      return Reply(reply, "250 " + std::string(u.Name) + " <" + u.Alias + "@" + u.Domain + ">\r\n",
                   ReplyActionOk);
    }
    case AddrList:
      return Reply(reply, "550 That is a mailing list, not a user name\r\n", ReplyActionError);
    case AddrExec: {
      EXECSTRUCT e{};
      CopyBounded(d, dom.c_str(), sizeof d);
      if (!TVR_DB_GetExec(MailDb(), local.c_str(), d, &e)) break;
      return Reply(reply, "250 " + std::string(e.Name) + " <" + e.Alias + "@" + e.Domain + ">\r\n",
                   ReplyActionOk);
    }
    // No record is read from the mail database for this kind: the address in the reply is put
    // together from `local` and `dom`.
    case AddrNtAccount: {
      std::string full;
      CheckNtAccount(local, &full, "", false);
      return Reply(reply, "250 " + full + " <" + local + "@" + dom + ">\r\n", ReplyActionOk);
    }
    default:
      break;
  }
  return Reply(reply, kNotHere, ReplyActionError);
}

ReplyAction SmtpCmdExpn(SmtpSession& s, std::string_view line, std::string& reply) {
  if (s.state == SmtpStateRecipients) return Reply(reply, kBadState, ReplyActionError);
  std::string local, domain;
  if (!LookupArgument(line, local, domain)) return Reply(reply, kSyntax, ReplyActionError);
  std::string dom = domain;
  switch (ResolveLocalAddress(local, &dom, false)) {
    case AddrUser:
      return Reply(reply, "550 That is a user name, not a mailing list\r\n", ReplyActionError);
    case AddrList: {
      LISTSTRUCT l{};
      char d[128];
      CopyBounded(d, dom.c_str(), sizeof d);
      if (!TVR_DB_GetList(MailDb(), local.c_str(), d, &l))
        return Reply(reply, "550 That is a user name, not a mailing list\r\n", ReplyActionError);
      // This refusal is set per list, while VRFY is switched off for the whole server in the SMTP
      // settings.
      if (l.Flags & ListFlagDenyExpn) return Reply(reply, kDenied, ReplyActionError);
      std::string members;
      // An empty expansion counts as a failure, so the client gets a 550 and not a blank reply. On
      // success `members` is already the complete reply text.
      if (!BuildExpnReply(l, members) || members.empty())
        return Reply(reply, "550 The list has no members\r\n", ReplyActionError);
      return Reply(reply, members, ReplyActionOk);
    }
    default:
      break;
  }
  return Reply(reply, kNotHere, ReplyActionError);
}

ReplyAction SmtpCmdHelp(SmtpSession&, std::string_view line, std::string& reply) {
  static const struct {
    const char* topic;
    const char* text;
  } kTopics[] = {
      {"HELO", "214-HELO <hostname>\r\n    Introduce yourself.\r\n"},
      {"EHLO", "214-EHLO <hostname>\r\n    Introduce yourself, and request extended SMTP mode.\r\n"},
      {"MAIL", "214-MAIL FROM: <sender>\r\n    Specifies the sender.\r\n"},
      {"RCPT", "214-RCPT TO: <recipient>\r\n    Specifies the recipient. Can be used any number of times.\r\n"},
      {"DATA", "214-DATA\r\n    The following text is the mail message, terminated by .<CR/LF>.\r\n"},
      {"RSET", "214-RSET\r\n    Resets my current State (I forget what you've told me).\r\n"},
      {"VRFY", "214-VRFY <recipient>\r\n    Verify an address.\r\n"},
      {"EXPN", "214-EXPN <mailing-list>\r\n    Expand mailing-list members.\r\n"},
      {"NOOP", "214-NOOP\r\n    Do nothing. !\r\n"},
      {"QUIT", "214-QUIT\r\n    Exit TAVRIN.\r\n"},
      {"TURN", "214-TURN\r\n    Change the roles. Server <-> Client.\r\n"},
      {"SEND", "214-SEND FROM: <sender>\r\n    Send a message directly to the user's terminal.\r\n    Not supported here !\r\n"},
      {"SAML", "214-SAML FROM: <sender>\r\n    Send a message directly to the user's terminal, and also mail a letter.\r\n    Not supported here !\r\n"},
      {"SOML", "214-SOML FROM: <sender>\r\n    If the user is logged in, send directly, otherwise mail..\r\n    Not supported here !\r\n"},
  };
  std::string topic = line.size() > 4 ? CommandArgument(line) : std::string();
  std::string text;
  // "HELP HELP" gives the command list too, the same as HELP with no topic.
  if (topic.empty() || AsciiStartsWithNoCase(topic, "HELP")) {
    text = "214-Commands:\r\n          HELO    MAIL    RCPT    DATA    RSET    VRFY\r\n"
           "          EXPN    SEND    SAML    SOML    NOOP    QUIT\r\n"
           "          For more info use 'HELP <topic>'.\r\n";
  } else {
    text = "214-Command unknown\r\n";
    // The topic only has to begin with a table entry, so "mail from" finds MAIL. No entry is a
    // prefix of another, so at most one matches and the loop needs no break.
    for (const auto& t : kTopics)
      if (AsciiStartsWithNoCase(topic, t.topic)) text = t.text;
  }
  // Every line but the last carries "214-", so a client reads the whole
  // reply; the topic texts keep their indented second lines.
  std::string out;
  size_t p = 0;
  while (p < text.size()) {
    size_t e = text.find("\r\n", p);
    // Text without a final line end is still taken whole; `p` then lands past the end and the loop
    // stops.
    if (e == std::string::npos) e = text.size();
    std::string_view l(text.data() + p, e - p);
    // For NOOP the first line already has its prefix and stays as it is, while "    Do nothing. !"
    // becomes "214-    Do nothing. !".
    if (l.compare(0, 4, "214-") != 0) out += "214-";
    out.append(l);
    out += "\r\n";
    p = e + 2;
  }
  // The space after 214, in place of the hyphen, marks the last line of a multiline SMTP reply.
  return Reply(reply, out + "214 End of Help\r\n", ReplyActionOk);
}

ReplyAction SmtpCmdNoop(SmtpSession&, std::string_view, std::string& reply) {
  return Reply(reply, "250 OK\r\n", ReplyActionOk);
}

ReplyAction SmtpCmdQuit(SmtpSession& s, std::string_view, std::string& reply) {
  // Only the state changes here; the connection itself is not closed in this handler, so the 221
  // can still be sent.
  s.state = SmtpStateClosing;
  return Reply(reply, "221 " + s.clientAddress + " closing connection\r\n", ReplyActionOk);
}

ReplyAction SmtpCmdTurn(SmtpSession&, std::string_view, std::string& reply) {
  return Reply(reply, "502 No need to change roles\r\n", ReplyActionError);
}

ReplyAction SmtpCmdEtrn(SmtpSession& s, std::string_view line, std::string& reply) {
  if (s.state == SmtpStateRecipients) return Reply(reply, kBadState, ReplyActionError);
  if (line.size() <= 5) return Reply(reply, kSyntax, ReplyActionError);
  std::string node = CommandArgument(line);
  // A node name is a single word; anything with a space inside is a syntax error and never reaches
  // the route search.
  if (node.empty() || node.find(' ') != std::string::npos)
    return Reply(reply, kSyntax, ReplyActionError);
  ROUTESTRUCT route{};
  // The routes are walked one by one with `route` as the record being refilled. The first whose
  // EtrnNode equals the argument, ignoring case, wins.
  bool found = TVR_DB_GetFirstRoute(MailDb(), &route);
  while (found && !AsciiEqualNoCase(route.EtrnNode, node)) found = TVR_DB_GetNextRoute(MailDb(), &route);
  if (!found) return Reply(reply, "459 Invalid node name " + node + "\r\n", ReplyActionError);
  // The queue folder goes by the route's own Name, not by the node name the client sent, so client
  // text does not become part of the path.
  std::string name = route.Name;
  std::string pattern = GetServerSettings()->MailPath + "/forward/" + name + "/*.ou*";
  // The name is checked first, so the file system is searched only for a name that passed. A
  // rejected name and an empty queue both get the 251 below.
  if (IsSafeRouteFolderName(name) && FileExists(pattern)) {
    StartSmtpRouteRelease(name);
    return Reply(reply, "250 Queuing for node " + node + " started\r\n", ReplyActionOk);
  }
  return Reply(reply, "251 No messages waiting for node " + node + "\r\n", ReplyActionError);
}

}  // namespace smtp_internal
