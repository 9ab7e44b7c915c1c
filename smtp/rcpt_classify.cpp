#include "smtp/rcpt_classify.h"

#include <cstring>

#include "common/address.h"
#include "common/ascii.h"
#include "common/eventlog.h"
#include "common/header.h"
#include "common/records.h"
#include "common/settings.h"
#include "mailproc/delivery.h"
#include "mailproc/lists.h"
#include "mailproc/local_routing.h"
#include "mailproc/localaddr.h"
#include "mailproc/maildb.h"
#include "mailproc/notices.h"
#include "mailproc/record_addresses.h"
#include "mailproc/routetable.h"
#include "platform/registry.h"
#include "common/disk_room.h"
#include "smtp/session_internal.h"
#include "userdb/tvr_db.h"

namespace {

bool IsDottedQuadLike(const std::string& d) {
  if (d.empty()) return false;
  int dots = 0;
  for (char c : d) {
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  return dots > 2;
}

bool IsIpv4(const std::string& d) {
  int dots = 0, digits = 0;
  for (char c : d) {
    if (c == '.') {
      if (digits == 0) return false;
      ++dots;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      if (++digits > 3) return false;
    } else {
      return false;
    }
  }
  return dots == 3 && digits > 0;
}

bool IsLocalInterface(const std::string& address) {
  auto server = GetServerSettings();
  return MatchPatternList(address.c_str(), server->LocalAddressList.c_str(), ';');
}

// An address literal naming this host: one of its interface addresses, or
// a loopback address. The interface list leaves loopback out (it is what
// the host announces), but a loopback literal can only mean this host, and
// relaying it would hand the message back to this server.
bool IsThisHostLiteral(const std::string& address) {
  return IsLocalInterface(address) || (IsIpv4(address) && address.compare(0, 4, "127.") == 0);
}

bool IsLocalDomain(const std::string& domain) {
  if (domain.empty()) return false;
  DOMAINSTRUCT d{};
  return TVR_DB_GetDomain(MailDb(), domain.c_str(), &d);
}

// The domain an address literal of this host stands for. A literal names
// a host, not a domain, and with several domains the same local part may
// be several people: it is read as the server's own domain. Where that is
// no domain of this server, the one domain that knows the local part is
// taken; none or more than one gives "", never whichever domain happens to
// come first.
std::string DomainOfThisHostLiteral(const std::string& local) {
  const std::string own = GetServerSettings()->Domain;
  if (IsLocalDomain(own)) return own;
  std::string only;
  DOMAINSTRUCT d{};
  for (int pos = 0; TVR_DB_GetDomainPos(MailDb(), pos, &d); ++pos) {
    const std::string name(d.Name, strnlen(d.Name, sizeof d.Name));
    std::string found = name;
    LocalAddressRecords records;
    const RecipientKind kind = LookUpRecipientKind(local, found, &records);
    // A known domain answers "user" for a name it does not have.
    const bool named = kind != RecipientKind::Open && (kind != RecipientKind::User || records.found == AddrUser);
    if (!named || !AsciiEqualNoCase(found, name)) continue;
    if (!only.empty()) return "";
    only = name;
  }
  return only;
}

}  // namespace

bool ClientMayRelay(const SmtpSession& session) {
  const std::string& a = session.clientAddress;
  if (a.empty()) return false;
  if (a.compare(0, 4, "127.") == 0 || a == "::1" || a.compare(0, 11, "::ffff:127.") == 0) return true;
  if (IsLocalInterface(a)) return true;
  std::string patterns;
  if (platform::RegReadString(platform::Hive::LocalMachine, kSmtpParametersKey, kRelayClientsValue, 4096,
                              patterns) &&
      !patterns.empty())
    return MatchPatternList(a.c_str(), patterns.c_str(), ';');
  return false;
}

bool IsAcceptableRecipientAddress(const std::string& local, const std::string& domain) {
  if (local.empty() || local.size() > 127 || domain.size() > 127) return false;
  if (local[0] == '[') return false;
  for (const std::string* s : {&local, &domain})
    for (char c : *s) {
      unsigned char u = static_cast<unsigned char>(c);
      if (u < 0x21 || u == 0x7f || c == '/' || c == '\\' || c == '|' || c == ';' || c == ',' ||
          c == '"')
        return false;
    }
  return true;
}

namespace smtp_internal {
namespace {

struct Outcome {
  std::string reply;
  ReplyAction action = ReplyActionOk;
  bool stop = false;        // refusal: ends the command
  bool ordinary = false;    // classified through the local lookup
};

Outcome Refuse(const char* text, ReplyAction action = ReplyActionError) {
  Outcome o;
  o.reply = text;
  o.action = action;
  o.stop = true;
  return o;
}

Outcome Accept(const std::string& text) {
  Outcome o;
  o.reply = text;
  return o;
}

std::string NameReply(const std::string& name, const std::string& local, const std::string& domain) {
  return "250 " + name + " <" + local + "@" + domain + ">\r\n";
}

// Names a mailbox keeps back at RCPT (ten seconds' worth) for the messages
// already on their way to it: transactions that passed RCPT together still
// find names when their data ends, so the senders told to come back are
// those of the busy mailbox, before their data, rather than its accepted
// messages waiting for the next retry.
constexpr int kNamesKeptBack = 40;

// A mailbox whose names run short (a flood into one address): only its
// own senders are told to try again later; the other recipients of the
// transaction are taken as ever.
bool MailboxBusy(SmtpSession& s, const std::string& mailbox, const std::string& address) {
  if (mailbox.empty() || FreeMailboxNamesOf(mailbox, kNamesKeptBack) >= kNamesKeptBack) return false;
  LogSession(s, 3, "***", "Mailbox of <" + address + "> takes no more messages just now; RCPT deferred\r\n");
  return true;
}

Outcome ClassifyOne(SmtpSession& s, const std::string& raw, const std::string& address) {
  auto server = GetServerSettings();
  auto smtp = GetSmtpSettings();
  std::string local, domain, written = address;
  {
    std::string a = address;
    ParseHeaderAddress(a, local, domain, nullptr);
  }
  // Source route "@hop1,@hop2:user@domain" as the client wrote it.
  std::string routePart;
  {
    size_t b = raw.find_first_not_of(" <");
    size_t colon = raw.find(':');
    if (b != std::string::npos && raw[b] == '@' && colon != std::string::npos && colon > b)
      routePart = raw.substr(b, colon - b);
  }
  s.envelopeRecipient = local + "@" + domain;
  if (local.empty()) return Refuse(kSyntax);
  if (!IsAcceptableRecipientAddress(local, domain) ||
      routePart.find_first_of(" /\\|;\"") != std::string::npos)
    return Refuse(kSyntax);

  bool remote = false;
  // Address literals.
  if (!domain.empty() && (domain[0] == '[' || domain[0] == '#' || IsDottedQuadLike(domain))) {
    bool isLocal;
    if (domain[0] == '#') {
      std::string host = domain.substr(1);
      isLocal = IsIpv4(host) ? IsThisHostLiteral(host) : AsciiEqualNoCase(host, server->HostName);
    } else {
      std::string lit = domain;
      if (lit[0] == '[') {
        lit.erase(0, 1);
        if (!lit.empty() && lit.back() == ']') lit.pop_back();
      }
      isLocal = IsThisHostLiteral(lit);
      if (!isLocal && domain[0] != '[') domain = "[" + domain + "]";
    }
    if (isLocal) {
      domain = DomainOfThisHostLiteral(local);
      // The postmaster of this host is there whatever its domains.
      if (domain.empty() && !AsciiEqualNoCase(local, "postmaster")) return Refuse(kNotHere);
    } else {
      remote = true;
    }
    written = local + "@" + domain;
  }
  // Source routes: a route through this host is relayed onwards.
  if (!routePart.empty()) {
    std::vector<std::string> hops;
    size_t p = 0;
    while (p < routePart.size()) {
      size_t e = routePart.find(',', p);
      if (e == std::string::npos) e = routePart.size();
      std::string hop = routePart.substr(p, e - p);
      TrimChar(hop, ' ');
      if (!hop.empty() && hop[0] == '@') hop.erase(0, 1);
      if (!hop.empty()) hops.push_back(hop);
      p = e + 1;
    }
    size_t i = 0;
    while (i < hops.size() &&
           (AsciiEqualNoCase(hops[i], server->HostName) ||
            (IsIpv4(hops[i]) && IsThisHostLiteral(hops[i]))))
      ++i;
    if (i < hops.size()) {
      domain = "#" + hops[i];
      remote = true;
    } else {
      remote = !IsLocalDomain(domain) && !AsciiEqualNoCase(domain, server->HostName);
    }
  }
  if (!domain.empty() && AsciiEqualNoCase(domain, server->HostName)) remote = false;

  // Static routes.
  if (!GetRouteTable()->rules.empty()) {
    std::string text = "HOST: " + s.heloName + "\r\nOrig: " + s.originator + "\r\nRecip: " +
                       address + "\r\n";
    ROUTESTRUCT route{};
    if (FindRouteByRule(text.c_str(), &route)) {
      LogStaticRoute(route, local, domain);
      StaticRouteDecision d = DecideStaticRoute(route, local, domain, false);
      if (!d.passedOver.empty()) LogPassedOver(d.passedOver, "s");
      switch (d.action) {
        case StaticRouteAction::Drop:
          return Accept(NameReply("", local, domain));
        case StaticRouteAction::RouteQueue:
          s.localList.push_back(Recipient::Classified(RecipientKind::RouteQueue, route.Name, written));
          return Accept("250 User not local; will forward to <" + written + ">\r\n");
        case StaticRouteAction::Readdress:
          local = d.local;
          domain = d.domain;
          remote = false;
          break;
        case StaticRouteAction::MailHost:  // not asked for here
        case StaticRouteAction::None:
          break;
      }
      if (!IsAcceptableRecipientAddress(local, domain)) return Refuse(kNotHere);
    }
  }

  // Local candidates.
  if (!remote) {
    std::string dom = domain;
    LocalAddressRecords found;
    RecipientKind kind = LookUpRecipientKind(local, dom, &found);
    char d[128];
    CopyBounded(d, dom.c_str(), sizeof d);
    Outcome o;
    o.ordinary = true;
    switch (kind) {
      case RecipientKind::User: {
        USERSTRUCT u{};
        if (found.found == AddrUser) u = found.user;
        else if (!TVR_DB_GetUser(MailDb(), local.c_str(), d, &u)) break;
        if (!(u.Flags & UserFlagRemote) && MailboxBusy(s, UserInboxDirectory(u, u.Alias), written))
          return Refuse(kMailboxBusy, ReplyActionOk);
        s.localList.push_back(
            Recipient::Classified(RecipientKind::User, std::string(u.Alias) + "@" + u.Domain, written));
        s.recipientUsers.push_back({u});
        o.reply = NameReply(u.Name, u.Alias, u.Domain);
        return o;
      }
      case RecipientKind::List: {
        LISTSTRUCT l{};
        if (found.found == AddrList) l = found.list;
        else if (!TVR_DB_GetList(MailDb(), local.c_str(), d, &l)) break;
        std::string ol, od, orig = s.originator;
        ParseHeaderAddress(orig, ol, od, nullptr);
        const std::optional<bool> maySend = HasListRight(ol.c_str(), od.c_str(), l, ListPermSend);
        // Whether the sender is a member is unknown: no refusal for good.
        if (!maySend) {
          LogSession(s, 1, "***", "Member file of mailing list <" + std::string(l.Alias) + "@" + l.Domain +
                                      "> cannot be read; RCPT <" + local + "@" + dom + "> deferred\r\n");
          return Refuse(kListMembersUnreadReply, ReplyActionOk);
        }
        if (!*maySend) return Refuse(kDenied);
        s.localList.push_back(Recipient::Classified(RecipientKind::List, std::string(l.Alias) + "@" + l.Domain));
        o.reply = NameReply(l.Name, l.Alias, l.Domain);
        return o;
      }
      case RecipientKind::Program: {
        EXECSTRUCT e{};
        if (found.found == AddrExec) e = found.exec;
        else if (!TVR_DB_GetExec(MailDb(), local.c_str(), d, &e)) break;
        s.localList.push_back(Recipient::Classified(RecipientKind::Program, std::string(e.Alias) + "@" + e.Domain));
        o.reply = NameReply(e.Name, e.Alias, e.Domain);
        return o;
      }
      case RecipientKind::NtAccount: {
        std::string full;
        CheckNtAccount(local, &full, "", false);
        s.localList.push_back(Recipient::Classified(RecipientKind::NtAccount, local + "@" + dom));
        o.reply = NameReply(full, local, dom);
        return o;
      }
      case RecipientKind::Administrator: {
        DOMAINSTRUCT dr{};
        std::string shown = (!dom.empty() && TVR_DB_GetDomain(MailDb(), dom.c_str(), &dr))
                                ? dom : server->HostName;
        if (MailboxBusy(s, AdministratorInbox(shown, LocalRoutingPolicy().hostAdministrator, nullptr), written))
          return Refuse(kMailboxBusy, ReplyActionOk);
        s.localList.push_back(Recipient::Classified(RecipientKind::Administrator, local + "@" + shown, written));
        o.reply = NameReply("Postmaster", local, shown);
        return o;
      }
      case RecipientKind::ListServer:
        s.localList.push_back(Recipient::Classified(RecipientKind::ListServer, local + "@" + dom, written));
        o.reply = NameReply("Listserver", local, dom);
        return o;
      case RecipientKind::RouteQueue:
      case RecipientKind::Open:
        break;
    }
  }

  // Remote recipients.
  if (domain.empty()) return Refuse(kNotHere);
  const std::string address2 = local + "@" + domain;
  DOMAINSTRUCT dr{};
  if (domain[0] != '#' && TVR_DB_GetDomain(MailDb(), domain.c_str(), &dr)) {
    UnknownUserForward f = ForwardForUnknownUser(dr, local, domain, true);
    if (!f.passedOver.empty()) LogPassedOver(f.passedOver, "s");
    if (f.forward.empty()) {
      if (!(dr.Flags & DomainFlagForwardUnknown) && (dr.Flags & DomainFlagInfoAdmin))
        WriteSystemNotice(NoticeUnknownUser, s.originator.c_str(), address2.c_str(), nullptr, -1);
      return Refuse(kNotHere);
    }
    s.remoteList.insert(s.remoteList.end(), f.forward.begin(), f.forward.end());
    if (f.inform)
      WriteSystemNotice(NoticeUnknownForwarded, s.originator.c_str(), address2.c_str(), nullptr, -1);
    return Accept("250 User unknown; will forward to <" + f.shown + ">\r\n");
  }

  // Relaying.
  if (!ClientMayRelay(s) || s.senderLocalOnly ||
      ((smtp->Flags & SmtpFlagNoRelayAddress) && s.senderNotLocal) ||
      ((smtp->Flags & SmtpFlagNoRelayDomain) && s.senderDomainNotLocal))
    return Refuse(kNotAllowed, ReplyActionOk);
  s.remoteList.push_back(Recipient::Onward(address2, written));
  return Accept("250 User not local; will forward to <" + address2 + ">\r\n");
}

}  // namespace

ReplyAction SmtpCmdRcpt(SmtpSession& s, std::string_view line, std::string& reply) {
  if (s.state != SmtpStateOriginator && s.state != SmtpStateRecipients)
    return Reply(reply, kBadState, ReplyActionError);
  // The disk filled since MAIL: this recipient waits, the ones taken stay.
  if (!MailStoreHasRoom(0)) return Reply(reply, kNoRoom, ReplyActionError);
  std::string rest = line.size() > 5 ? std::string(line.substr(5)) : std::string();
  const char* v = MatchHeaderName(rest.c_str(), "to");
  if (!v) return Reply(reply, kSyntax, ReplyActionError);
  std::string value = v;
  size_t cut = value.find_first_of("\r\n");
  if (cut != std::string::npos) value.resize(cut);
  size_t b = value.find_first_not_of(' ');
  if (b == std::string::npos) return Reply(reply, kSyntax, ReplyActionError);
  value.erase(0, b);

  // A refused address refuses the whole command: nothing it named is
  // collected, so a client that reads the 550 knows where it stands.
  // A command only adds to the lists: they are cut back to where it began.
  const size_t localBefore = s.localList.size(), remoteBefore = s.remoteList.size();
  const std::string recipientBefore = s.envelopeRecipient;
  const size_t usersBefore = s.recipientUsers.size();
  const int32_t stateBefore = s.state;
  auto refuse = [&](const Outcome& o, int32_t state) {
    s.localList.erase(s.localList.begin() + static_cast<std::ptrdiff_t>(localBefore), s.localList.end());
    s.recipientUsers.resize(usersBefore);
    s.remoteList.erase(s.remoteList.begin() + static_cast<std::ptrdiff_t>(remoteBefore), s.remoteList.end());
    s.envelopeRecipient = recipientBefore;
    s.state = state;
    return Reply(reply, o.reply, o.action);
  };

  std::vector<char> buf(value.begin(), value.end());
  buf.push_back(0);
  size_t pos = 0;
  int ordinary = 0;
  Outcome last;
  const int32_t maxExt = GetSmtpSettings()->MaxExtRecipients;
  while (true) {
    char* item = buf.data() + pos;
    std::string raw = item;
    size_t semi = raw.find(';');
    if (semi != std::string::npos) raw.resize(semi);
    std::string address;
    int32_t next = ParseListAddress(item, address);
    size_t remoteSize = s.remoteList.size();
    MailDbWatch watch;
    last = ClassifyOne(s, raw, address);
    // An answer missing from the user database decides nothing: neither a
    // refusal for good nor an acceptance that could send the message the
    // wrong way. The command adds nothing; the client tries again later.
    if (watch.Unanswered()) {
      LogSession(s, 1, "***", "User database not available; RCPT <" + address + "> deferred\r\n");
      Outcome unavailable;
      unavailable.reply = kDbUnavailable;
      unavailable.action = ReplyActionOk;  // the client did nothing wrong
      return refuse(unavailable, stateBefore);
    }
    if (last.stop) return refuse(last, stateBefore);
    if (last.ordinary) ++ordinary;
    s.state = SmtpStateRecipients;
    if (s.remoteList.size() != remoteSize && maxExt > 0 && s.remoteList.size() > static_cast<size_t>(maxExt)) {
      Outcome tooMany;
      tooMany.reply = "550 Too many recipients\r\n";
      tooMany.action = ReplyActionError;
      return refuse(tooMany, SmtpStateClosing);
    }
    if (next == 0) break;
    pos += static_cast<size_t>(next);
    if (pos >= buf.size() - 1) break;
  }
  if (last.ordinary && ordinary > 1) return Reply(reply, "250 OK\r\n", ReplyActionOk);
  return Reply(reply, last.reply, ReplyActionOk);
}

}  // namespace smtp_internal
