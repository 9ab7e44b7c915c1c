// MAIL (and SEND, SAML, SOML).
#include <cstdlib>
#include <cstring>

#include "common/address.h"
#include "common/ascii.h"
#include "common/firewall.h"
#include "common/header.h"
#include "common/plain_address.h"
#include "common/records.h"
#include "common/settings.h"
#include "mailproc/localaddr.h"
#include "mailproc/maildb.h"
#include "common/disk_room.h"
#include "smtp/rcpt_classify.h"
#include "smtp/session_hooks.h"
#include "smtp/session_internal.h"
#include "userdb/tvr_db.h"

namespace smtp_internal {

namespace {

// Where the address at the start of a MAIL FROM value ends: after its
// closing ">" (a quoted part may hold one), or at the first blank of an
// address without brackets.
size_t AddressEnd(const std::string& value) {
  size_t i = value.find_first_not_of(' ');
  if (i == std::string::npos) return value.size();
  if (value[i] != '<') {
    const size_t blank = value.find_first_of(" \t", i);
    return blank == std::string::npos ? value.size() : blank;
  }
  for (bool quoted = false; ++i < value.size();) {
    if (quoted && value[i] == '\\') ++i;
    else if (value[i] == '"') quoted = !quoted;
    else if (!quoted && value[i] == '>') return i + 1;
  }
  return value.size();
}

// Where the parameter `word` (any case) begins among `parameters`, as a
// word of its own; npos when it is not there.
size_t ParameterAt(const std::string& parameters, const char* word) {
  for (size_t p = AsciiFindNoCase(parameters, word); p != std::string::npos;
       p = AsciiFindNoCase(parameters, word, p + 1))
    if (p == 0 || parameters[p - 1] == ' ' || parameters[p - 1] == '\t') return p;
  return std::string::npos;
}

}  // namespace

ReplyAction SmtpCmdMail(SmtpSession& s, std::string_view line, std::string& reply) {
  if (s.state > SmtpStateOriginator && s.state < SmtpStateClosing) RunPendingDelivery(s, false);
  if (s.state != SmtpStateGreeted && s.state != SmtpStateReceived)
    return Reply(reply, kBadState, ReplyActionError);
  auto smtp = GetSmtpSettings();

  std::string rest = line.size() > 5 ? std::string(line.substr(5)) : std::string();
  const char* v = MatchHeaderName(rest.c_str(), "from");
  if (!v) return Reply(reply, kSyntax, ReplyActionError);
  std::string value = v;

  long announced = 0;
  if (smtp->Flags & SmtpFlagMaxSize) {
    size_t cut = value.find_first_of("\r\n");
    if (cut != std::string::npos) value.resize(cut);
    // The parameters (SIZE, 8BITMIME) follow the address: within it those
    // words are part of a name ("<ann@downsize.example>"), and a cut there
    // would make the sender someone else.
    const size_t end = AddressEnd(value);
    const std::string parameters = value.substr(end);
    value.resize(end);
    if (const size_t p = ParameterAt(parameters, "SIZE"); p != std::string::npos) {
      size_t q = p + 4;
      while (q < parameters.size() && (parameters[q] == ' ' || parameters[q] == '=')) ++q;
      announced = std::strtol(parameters.c_str() + q, nullptr, 10);
    }
  }
  if (s.esmtp && (smtp->Flags & SmtpFlagMaxSize) && announced > smtp->ESMTPMaxMsgSize)
    return Reply(reply,
                 "552 Message size exceeds fixed maximium message size of " +
                     std::to_string(smtp->ESMTPMaxMsgSize) + " bytes\r\n",
                 ReplyActionError);

  // A full disk: the client keeps its message for later, before it sends it.
  if (!MailStoreHasRoom(announced)) {
    LogSession(s, 1, "***", "Insufficient disk space; MAIL deferred\r\n");
    return Reply(reply, kNoRoom, ReplyActionError);
  }

  std::string address;
  {
    std::string buf = value;
    ParseListAddress(buf.data(), address);
  }
  std::string local, domain;
  {
    std::string a = address;
    ParseHeaderAddress(a, local, domain, nullptr);
  }
  std::string sender = domain.empty() ? local : local + "@" + domain;
  if (!CheckFirewall(s.clientAddress.c_str(), FwSmtp, nullptr, sender.c_str()))
    return Reply(reply, kDenied, ReplyActionError);

  s.senderLocalOnly = s.senderNotLocal = s.senderDomainNotLocal = 0;
  s.originatorUser = OriginatorUserAnswer{};
  s.recipientUsers.clear();
  size_t b = value.find_first_not_of(' ');
  if (b != std::string::npos && value.compare(b, 2, "<>") == 0) {
    s.originator.clear();
    s.senderNotLocal = 1;
    s.senderDomainNotLocal = 1;
    s.state = SmtpStateOriginator;
    return Reply(reply, "250 <>, sender ok\r\n", ReplyActionOk);
  }
  if (local.empty()) return Reply(reply, kSyntax, ReplyActionError);
  // The originator travels in queue-file envelope lines. Bounces and
  // replies go back to it only as the one plain address it is
  // (mailproc/recipients.h): one they could not go back to ("x@#host") is
  // refused here, where its client learns why, rather than accepted with
  // nowhere to return it.
  if (sender.size() > 254 || !IsAcceptableRecipientAddress(local, domain) ||
      (!domain.empty() && !IsPlainAddress(sender)))
    return Reply(reply, kSyntax, ReplyActionError);

  // The sender's checks below need the user database; without its answers
  // they would mark a local sender as foreign (and refuse its relaying).
  MailDbWatch watch;
  bool isLocal = false;
  std::string dom = domain;
  LocalAddressRecords found;
  switch (ResolveLocalAddress(local, &dom, false, &found)) {
    case AddrUser: {
      USERSTRUCT user{};
      char d[128];
      CopyBounded(d, dom.c_str(), sizeof d);
      if (found.found == AddrUser) user = found.user;
      // The resolution has asked for this user already when it says so.
      if (found.found == AddrUser || (!found.userLooked && TVR_DB_GetUser(MailDb(), local.c_str(), d, &user))) {
        isLocal = true;
        s.senderLocalOnly = (user.Flags & UserFlagLocalOnly) ? 1 : 0;
      }
      break;
    }
    case AddrNtAccount: {
      DOMAINSTRUCT dr{};
      std::string group;
      if (TVR_DB_GetDomain(MailDb(), dom.c_str(), &dr)) group = dr.NTAccount;
      isLocal = CheckNtAccount(local, nullptr, group, true) == 1;
      break;
    }
    case AddrUnknown:
      break;
    default:
      isLocal = true;
      break;
  }
  if (!isLocal) {
    s.senderNotLocal = 1;
    DOMAINSTRUCT dr{};
    // The resolution above has looked the sender's domain up already.
    const bool domainKnown = found.domainLooked ? found.domainKnown
                                                : !domain.empty() && TVR_DB_GetDomain(MailDb(), domain.c_str(), &dr);
    if (!domainKnown) s.senderDomainNotLocal = 1;
  }
  if (watch.Unanswered()) {
    s.senderLocalOnly = s.senderNotLocal = s.senderDomainNotLocal = 0;
    LogSession(s, 1, "***", "User database not available; MAIL <" + sender + "> deferred\r\n");
    return Reply(reply, kDbUnavailable, ReplyActionOk);
  }
  if (!isLocal) {
    if ((smtp->Flags & SmtpFlagRejectNoMx) && !GetServerSettings()->NameServer.empty() &&
        !SmtpDomainHasMx(domain))
      return Reply(reply, kNotAllowed, ReplyActionError);
  }
  s.originator = sender;
  if (found.userLooked && !domain.empty()) {
    s.originatorUser.looked = true;
    s.originatorUser.local = local;
    s.originatorUser.domain = domain;
    s.originatorUser.found = found.found == AddrUser;
    if (s.originatorUser.found)
      s.originatorUser.copyOut.assign(found.user.CopyOut, strnlen(found.user.CopyOut, sizeof found.user.CopyOut));
  }
  reply = "250 <" + sender + ">, sender ok\r\n";
  if (domain.empty()) s.originator = local + "@[" + s.clientAddress + "]";
  s.state = SmtpStateOriginator;
  return ReplyActionOk;
}

}  // namespace smtp_internal
