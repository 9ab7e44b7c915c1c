#include "smtp/router.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/address.h"
#include "common/ascii.h"
#include "common/eventlog.h"
#include "common/msgfiles.h"
#include "common/records.h"
#include "common/schedule.h"
#include "common/settings.h"
#include "mailproc/autoresponder.h"
#include "mailproc/delivery.h"
#include "mailproc/filterplugin.h"
#include "mailproc/listserver.h"
#include "mailproc/lists.h"
#include "mailproc/localaddr.h"
#include "mailproc/maildb.h"
#include "mailproc/notices.h"
#include "mailproc/programrunner.h"
#include "mailproc/recipients.h"
#include "mailproc/routetable.h"
#include "mailproc/router.h"
#include "smtp/queuefile.h"
#include "smtp/session.h"
#include "smtp/session_hooks.h"
#include "smtp/session_internal.h"
#include "userdb/tvr_db.h"

namespace {

void Log(int32_t level, const std::string& text) {
  WriteLogLine(level, 0, "SYSTEM", nullptr, "***", text.c_str(), -1, "s", nullptr, false);
}

// The message header (first 8 KB up to the blank line) plus the
// originator and size lines that rule expressions test.
std::string BuildRuleText(int file, const char* originator) {
  char buf[8192];
  bool scrambled = IsScrambledFile(file);
  ::lseek(file, scrambled ? 1 : 0, SEEK_SET);
  int32_t got = 0;
  if (!ReadFileScrambled(file, buf, sizeof buf, &got, scrambled) || got <= 0) return std::string();
  std::string text(buf, static_cast<size_t>(got));
  size_t end = text.find("\r\n\r\n");
  if (end != std::string::npos) text.resize(end);
  off_t size = ::lseek(file, 0, SEEK_END);
  ::lseek(file, 0, SEEK_SET);
  text += "\r\nOrig:" + std::string(originator) + "\r\nSIZE: " +
          std::to_string(static_cast<long>(size) >> 10);
  return text;
}

void SplitTarget(const std::string& text, std::string& local, std::string& domain) {
  std::string copy = text;
  ParseHeaderAddress(copy, local, domain, nullptr);
}

// The addresses of an unmarked token: where the copy goes (target), the
// address the client wrote for it (recipient, which falls back to the
// target's parts) and that written text itself; a source route in the
// target counts as written text.
struct TokenAddresses {
  std::string targetLocal, targetDomain, rcptLocal, rcptDomain, recipientText;
};

TokenAddresses SplitTokenAddresses(const RecipientToken& tok) {
  TokenAddresses a;
  SplitTarget(tok.target, a.targetLocal, a.targetDomain);
  if (tok.hasRecipient) {
    a.recipientText = tok.recipient;
    SplitTarget(tok.recipient, a.rcptLocal, a.rcptDomain);
  } else if (tok.target.find(':') != std::string::npos) {
    a.recipientText = tok.target;
  }
  if (a.rcptLocal.empty()) a.rcptLocal = a.targetLocal;
  if (a.rcptDomain.empty()) a.rcptDomain = a.targetDomain;
  return a;
}

bool InServed(const std::string& served, const std::string& box) {
  size_t p = 0;
  while (p < served.size()) {
    size_t b = served.find_first_not_of(' ', p);
    if (b == std::string::npos) break;
    size_t e = served.find(' ', b);
    if (e == std::string::npos) e = served.size();
    if (AsciiEqualNoCase(std::string_view(served).substr(b, e - b), box)) return true;
    p = e;
  }
  return false;
}

void AddServed(std::string& served, const std::string& box) {
  if (!served.empty()) served += ' ';
  served += box;
}

bool DomainRecord(const std::string& name, DOMAINSTRUCT* d) {
  if (name.empty()) return false;
  return TVR_DB_GetDomain(MailDb(), name.c_str(), d);
}

bool GetUserRecord(const std::string& alias, const std::string& domain, USERSTRUCT* u) {
  char dom[128];
  CopyBounded(dom, domain.c_str(), sizeof dom);
  return TVR_DB_GetUser(MailDb(), alias.c_str(), dom, u);
}

bool DueAtOnce(const char* schedule, const char* pattern) {
  if (!schedule || !*schedule) return false;
  return IsScheduleDue(schedule, 0, false, pattern, false, nullptr, nullptr);
}

thread_local std::vector<DeferredWrite>* t_deferred = nullptr;
thread_local int t_deferredSpool = -1;

// A message file that nobody keeps (a list copy, a notice, a bounce, a
// routing outside a session) is copied into a pending spool of its own in
// TempPath, with a recovery envelope naming just this write, so the next
// start writes it like the rest of what an accepted message left undone.
bool KeepStandalone(int spool, const DeferredWrite& w) {
  std::string dir = GetServerSettings()->TempPath;
  if (dir.empty()) return false;
  std::string name;
  int fd = CreateTempFile(dir, name, "spl");
  if (fd < 0) return false;
  bool ok = true;
  char buf[16384];
  for (off_t at = 0; ok;) {
    ssize_t n = ::pread(spool, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      ssize_t m = ::write(fd, buf + done, static_cast<size_t>(n - done));
      if (m < 0 && errno == EINTR) continue;
      ok = m > 0;
      if (ok) done += m;
    }
    at += n;
  }
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  SmtpSession pending;
  pending.spoolName = name;
  pending.originator = w.originator;
  pending.peerText = w.peer;
  pending.envelopeRecipient = w.envelopeRecipient;
  pending.clientAddress = "SYSTEM";
  pending.deferredWrites.push_back(EncodeDeferredWrite(w));
  ok = ok && smtp_internal::WriteDeliveryEnvelope(pending);
  if (!ok) ::unlink(name.c_str());
  return ok;
}

void Defer(int spool, DeferredWrite w) {
  const std::string target = w.queue ? w.toValue : w.local + "@" + w.domain;
  if (t_deferred && spool == t_deferredSpool) {
    t_deferred->push_back(std::move(w));
  } else if (!KeepStandalone(spool, w)) {
    Log(1, "Message file for <" + target + "> could not be kept; Message is lost\r\n");
    return;
  }
  Log(1, "Message file for <" + target + "> kept for a later delivery attempt\r\n");
}

// A queue file write can only fail for good on a name it refuses.
bool QueueWriteCanPass(const std::string& routeName, const std::string& toValue,
                       const char* originator) {
  if (!routeName.empty() && !IsSafeRouteFolderName(routeName)) return false;
  std::string orig = originator ? originator : "";
  return (toValue + routeName + orig).find_first_of("\r\n") == std::string::npos;
}

struct Ctx {
  int32_t depth;
  const char* originator;
  const char* spoolName;
  int spool;
  bool full;
  bool rewriteTo;
  std::string* served;
  const char* peer;
  const char* envelopeRecipient;
  const std::string* ruleText;
};

// Local delivery into one mailbox; a failure that may pass is deferred.
void Store(const Ctx& c, const std::string& box, const std::string& local,
           const std::string& domain, int32_t limitKb) {
  LocalStoreResult r =
      StoreLocalMessageResult(box.c_str(), local.c_str(), domain.c_str(), c.originator, c.spool,
                              c.rewriteTo, nullptr, limitKb, c.peer, c.envelopeRecipient);
  if (r != LocalStoreResult::Failed) return;
  DeferredWrite w;
  w.box = box;
  w.local = local;
  w.domain = domain;
  w.originator = c.originator ? c.originator : "";
  w.peer = c.peer ? c.peer : "";
  w.envelopeRecipient = c.envelopeRecipient ? c.envelopeRecipient : "";
  w.limitKb = limitKb;
  w.rewriteTo = c.rewriteTo;
  Defer(c.spool, std::move(w));
}

// A queue file; a failure that may pass is deferred. Returns the writer's result.
int Queue(const Ctx& c, const std::string& routeName, const std::string& toValue,
          const std::string& local, const std::string& domain, const std::string& copyRecipient,
          std::string* written) {
  int r = WriteOutgoingQueueFile(routeName, toValue, c.originator, local, domain, c.peer, c.spool,
                                 copyRecipient, c.rewriteTo, c.envelopeRecipient, written);
  if (r >= 0 || !QueueWriteCanPass(routeName, toValue, c.originator)) return r;
  DeferredWrite w;
  w.queue = true;
  w.box = routeName;
  w.local = local;
  w.domain = domain;
  w.originator = c.originator ? c.originator : "";
  w.peer = c.peer ? c.peer : "";
  w.envelopeRecipient = c.envelopeRecipient ? c.envelopeRecipient : "";
  w.toValue = toValue;
  w.copyRecipient = copyRecipient;
  w.rewriteTo = c.rewriteTo;
  Defer(c.spool, std::move(w));
  return r;
}

bool Route(const Ctx& c, const std::string& token, bool local, bool full, bool rewriteTo,
           bool rule, std::string* served, const char* envelopeRecipient) {
  std::string list = token;
  return RouteRecipients(c.depth + 1, list, c.originator, c.spoolName, c.spool, local, full,
                         rewriteTo, rule, 0, served, c.peer, envelopeRecipient);
}

// A user record's delivery (also for a system account with a record).
bool DeliverToUser(const Ctx& c, const USERSTRUCT& user, const std::string& targetLocal,
                   const std::string& targetDomain, const std::string& rcptLocal,
                   const std::string& rcptDomain, bool& result) {
  if (!(user.Flags & UserFlagRemote)) {
    std::string box = user.Mailbox[0] ? user.Mailbox : targetLocal;
    if (!InServed(*c.served, box)) {
      AddServed(*c.served, box);
      if (user.Flags & UserFlagImap4) box += "\\inbox";
      std::string dom = rcptDomain.empty() ? std::string(user.Domain) : rcptDomain;
      Store(c, box, rcptLocal, dom, (user.Flags & UserFlagLimit) ? user.Limit : 0);
    }
  } else if (user.Mailbox[0]) {
    result |= Route(c, user.Mailbox, true, false, false, false, nullptr, nullptr);
  }
  if (c.full) {
    if (user.CopyIn[0]) {
      std::string t = std::string(user.CopyIn) + "|" + user.CopyIn;
      result |= Route(c, t, true, false, c.rewriteTo, true, c.served, nullptr);
    }
    const size_t olen = std::strlen(c.originator);
    if ((user.Flags & UserFlagResponder) && olen > 1) {
      std::string dom = targetDomain;
      std::string answering = std::string(user.Alias) + "@" + user.Domain;
      SendAutoResponse(c.originator, answering.c_str(), dom, user.Responder,
                       c.ruleText->c_str());
    }
    if ((user.Flags & UserFlagAddToList) && olen > 1)
      ListSubscribe(c.originator, user.AddToList, "", nullptr);
  }
  return true;
}

// Local handling of one token. Returns true when handled; `stop` ends the
// whole list (a rule route took it over).
bool RouteOneLocal(const Ctx& outer, const std::string& rawToken, bool& result, bool& stop) {
  RecipientToken tok = ParseRecipientToken(rawToken);
  std::string targetLocal, targetDomain, rcptLocal, rcptDomain;
  std::string recipientText;
  if (tok.kind == RecipientKind::RouteQueue) {
    // "[R]route name|address written"
    recipientText = tok.recipient;
    SplitTarget(recipientText, rcptLocal, rcptDomain);
  } else {
    TokenAddresses a = SplitTokenAddresses(tok);
    targetLocal = a.targetLocal;
    targetDomain = a.targetDomain;
    rcptLocal = a.rcptLocal;
    rcptDomain = a.rcptDomain;
    recipientText = a.recipientText;
  }
  // Each copy names its own recipient (the address the client wrote for
  // it), never another recipient of the same message: a blind copy must
  // not show up in the trace lines of the others.
  Ctx c = outer;
  const std::string ownRecipient = recipientText;
  if (!ownRecipient.empty()) c.envelopeRecipient = ownRecipient.c_str();
  const bool searchAll = (GetSmtpSettings()->Flags & SmtpFlagSearchOtherDomains) != 0;

  if (!c.ruleText->empty() && tok.kind != RecipientKind::RouteQueue) {
    std::string test = *c.ruleText + "\r\nRecip: " + tok.target;
    ROUTESTRUCT route{};
    if (FindRouteByRule(test.c_str(), &route)) {
      Log(3, "Executing static route '" + std::string(route.Name) + "' for <" + rcptLocal + "@" +
                 rcptDomain + ">");
      stop = true;
      if (route.Flags & RouteFlagDelete) return true;
      std::string next;
      if (route.Type == 0) {
        next = route.Destination;
      } else if (route.Type == 2) {
        next = targetLocal + "@" + route.Destination;
      } else if (route.Type == 1) {
        std::string host = (route.Flags & RouteFlagDomainAsHost) ? targetDomain : route.Destination;
        if (DueAtOnce(route.Schedule, "!"))
          next = targetLocal + "@#" + host + "|" + rcptLocal + "@" + rcptDomain;
        else
          next = "[R]" + std::string(route.Name) + "|" +
                 (recipientText.empty() ? rcptLocal + "@" + rcptDomain : recipientText);
      } else {
        stop = false;
      }
      if (stop) {
        if (route.Type == 0 || route.Type == 2) {
          // The rewritten address is delivered like the original token.
          if (tok.hasRecipient) next += "|" + tok.recipient;
        }
        result = Route(c, next, true, true, false, false, nullptr, c.envelopeRecipient);
        return true;
      }
    }
  }

  RecipientKind kind = tok.kind;
  if (tok.kind != RecipientKind::RouteQueue && GetRouteTable()->rules.size() > 0) {
    std::string orig = c.originator, rcpt = recipientText.empty() ? tok.target : recipientText;
    std::string name = c.spoolName ? c.spoolName : "";
    bool hasPlugin = false;
    for (const RuleRow& r : GetRouteTable()->rules) hasPlugin |= r.module != nullptr;
    if (hasPlugin) {
      // A plug-in that takes the message closes the descriptor it was
      // given and removes the file: give it a duplicate so the spool the
      // session owns stays valid for the other recipients.
      int dup = ::dup(c.spool);
      if (dup >= 0) {
        std::string before = rcpt;
        if (RunFilterPlugins(orig, rcpt, name, dup)) return true;
        ::close(dup);
        if (rcpt != before) {
          recipientText = rcpt;
          SplitTarget(rcpt, targetLocal, targetDomain);
          rcptLocal = targetLocal;
          rcptDomain = targetDomain;
        }
      }
    }
  }

  if (kind == RecipientKind::Open) {
    std::string dom = targetDomain;
    switch (ResolveLocalAddress(targetLocal, &dom, searchAll)) {
      case AddrUser: kind = RecipientKind::User; break;
      case AddrList: kind = RecipientKind::List; break;
      case AddrExec: kind = RecipientKind::Program; break;
      case AddrNtAccount: kind = RecipientKind::NtAccount; break;
      case AddrAdministrator: kind = RecipientKind::Administrator; break;
      case AddrListServer: kind = RecipientKind::ListServer; break;
      default: break;
    }
    if (kind != RecipientKind::Open && !dom.empty()) targetDomain = dom;
  }

  bool handled = false;
  switch (kind) {
    case RecipientKind::User: {
      USERSTRUCT user{};
      if (GetUserRecord(targetLocal, targetDomain, &user))
        handled = DeliverToUser(c, user, targetLocal, targetDomain, rcptLocal, rcptDomain, result);
      break;
    }
    case RecipientKind::List: {
      LISTSTRUCT list{};
      char dom[128];
      CopyBounded(dom, targetDomain.c_str(), sizeof dom);
      if (TVR_DB_GetList(MailDb(), targetLocal.c_str(), dom, &list)) {
        DistributeListMessage(list, c.originator, c.spoolName, c.spool, c.full);
        handled = true;
      }
      break;
    }
    case RecipientKind::Program: {
      EXECSTRUCT exec{};
      char dom[128];
      CopyBounded(dom, targetDomain.c_str(), sizeof dom);
      if (TVR_DB_GetExec(MailDb(), targetLocal.c_str(), dom, &exec)) {
        handled = true;
        Log(3, "Performing execution of '" + std::string(exec.Name) + "'\r\n");
        if (!exec.Application[0]) {
          Log(1, "Cannot execute '" + std::string(exec.Name) + "'; Invalid filename\r\n");
        } else {
          int rc = ExecuteProgram(exec, c.spool, c.originator);
          Log(1, "Execution of '" + std::string(exec.Name) + "' succesful; Return code " +
                     std::to_string(rc) + "\r\n");
        }
      }
      break;
    }
    case RecipientKind::RouteQueue: {
      handled = true;
      std::string routeName = tok.target;
      std::string written;
      if (Queue(c, routeName, recipientText, rcptLocal, rcptDomain, rcptLocal + "@" + rcptDomain,
                &written) >= 0) {
        ROUTESTRUCT route{};
        if (TVR_DB_GetRoute(MailDb(), routeName.c_str(), &route) &&
            DueAtOnce(route.Schedule, "!"))
          StartSmtpRouteRelease(routeName);
      } else {
        Log(0, "Cannot save message file for route '" + routeName +
                   "'; Cannot create message file\r\n");
      }
      break;
    }
    case RecipientKind::NtAccount: {
      handled = true;
      USERSTRUCT user{};
      if (GetUserRecord(rcptLocal, rcptDomain, &user)) {
        DeliverToUser(c, user, targetLocal, targetDomain, rcptLocal, rcptDomain, result);
      } else if (!InServed(*c.served, targetLocal)) {
        AddServed(*c.served, targetLocal);
        Store(c, targetLocal, rcptLocal, rcptDomain, 0);
      }
      break;
    }
    case RecipientKind::Administrator: {
      handled = true;
      std::string box;
      int32_t limit = 0;
      DOMAINSTRUCT d{};
      if (DomainRecord(targetDomain, &d)) {
        std::string first;
        GetListField(d.AdminAlias, 0, ';', first);
        TrimChar(first, ' ');
        USERSTRUCT user{};
        if (!first.empty() && GetUserRecord(first, d.Name, &user)) {
          box = user.Mailbox[0] ? user.Mailbox : d.AdminMailbox;
          if (user.Flags & UserFlagImap4) box += "\\inbox";
          if (user.Flags & UserFlagLimit) limit = user.Limit;
        } else {
          box = d.AdminMailbox;
        }
      } else {
        box = GetServerSettings()->AdministratorMailBox;
      }
      if (!box.empty() && !InServed(*c.served, box)) {
        AddServed(*c.served, box);
        Store(c, box, rcptLocal, rcptDomain, limit);
      }
      break;
    }
    case RecipientKind::ListServer: {
      handled = true;
      std::string address = targetLocal + "@" + targetDomain;
      ProcessListServerCommands(c.originator, address.c_str(), c.spool);
      break;
    }
    case RecipientKind::Open: {
      std::string t = targetLocal + "@" + targetDomain + "|" + rcptLocal + "@" + rcptDomain;
      result |= Route(c, t, false, false, c.rewriteTo, false, nullptr, c.envelopeRecipient);
      break;
    }
  }
  if (handled) return true;

  DOMAINSTRUCT d{};
  if (!DomainRecord(targetDomain, &d)) return false;
  auto smtp = GetSmtpSettings();
  const std::string address = targetLocal + "@" + targetDomain;
  if (d.Flags & DomainFlagForwardUnknown) {
    std::string fwd;
    bool toLocal = true;
    bool routed = true;
    if (d.ForwardUnknown[0]) {
      switch (d.Flags & 0x30) {
        case 0x00: fwd = d.ForwardUnknown; break;
        case 0x20: fwd = targetLocal + "@" + d.ForwardUnknown; break;
        case 0x10: fwd = targetLocal + "@#" + d.ForwardUnknown + "|" + address; toLocal = false; break;
        default: fwd = targetLocal + "@#" + targetDomain + "|" + address; toLocal = false; break;
      }
    } else {
      const std::string& g = smtp->ForwardUnknown;
      switch (smtp->ForwardType) {
        case 0: fwd = g; break;
        case 1: fwd = targetLocal + "@" + g; break;
        case 2: fwd = targetLocal + "@#" + g + "|" + address; toLocal = false; break;
        case 3: fwd = targetLocal + "@#" + targetDomain + "|" + address; toLocal = false; break;
        default: routed = false; break;
      }
    }
    if (routed && !fwd.empty())
      result |= Route(c, fwd, toLocal, true, c.rewriteTo, false, nullptr, c.envelopeRecipient);
    bool inform = d.ForwardUnknown[0] ? (d.Flags & DomainFlagInfoOriginator) != 0
                                      : (smtp->Flags & SmtpFlagInfoOriginatorUnknown) != 0;
    if (inform) WriteSystemNotice(NoticeUnknownForwarded, c.originator, address.c_str(), nullptr, c.spool);
  } else if (d.Flags & DomainFlagInfoAdmin) {
    WriteSystemNotice(NoticeUnknownUser, c.originator, address.c_str(), nullptr, c.spool);
  }
  return false;
}

// Remote handling of one token: one queue file in the main queue.
bool QueueRemote(const Ctx& outer, const std::string& token) {
  RecipientToken tok = ParseRecipientToken(token);
  if (tok.kind != RecipientKind::Open) return false;  // a marked token is never sent out as such
  TokenAddresses a = SplitTokenAddresses(tok);
  std::string& targetLocal = a.targetLocal;
  std::string& targetDomain = a.targetDomain;
  std::string& rcptLocal = a.rcptLocal;
  std::string& rcptDomain = a.rcptDomain;
  std::string& recipientText = a.recipientText;
  if (targetLocal.empty() || targetDomain.empty()) return false;
  Ctx c = outer;
  if (!recipientText.empty()) c.envelopeRecipient = recipientText.c_str();
  std::string to = targetLocal + "@" + targetDomain;
  if (!recipientText.empty()) to += "|" + recipientText;
  int cls = Queue(c, "", to, targetLocal, targetDomain, rcptLocal + "@" + rcptDomain, nullptr);
  if (cls < 0) {
    Log(0, "Cannot save message file for <" + to + ">; Cannot create message file\r\n");
    return false;
  }
  auto smtp = GetSmtpSettings();
  const std::string& schedule =
      cls == 1 ? smtp->SMTPScheduleHigh : cls == 2 ? smtp->SMTPScheduleLow : smtp->SMTPSchedule;
  std::string pattern = GetServerSettings()->MailPath + "/forward/*.ou*";
  return DueAtOnce(schedule.c_str(), pattern.c_str());
}

}  // namespace

bool RouteRecipients(int32_t depth, std::string& list, const char* originator,
                     const char* spoolName, int spoolFile, bool local, bool fullProcessing,
                     bool rewriteTo, bool ruleFlag, int32_t /*unused*/, std::string* served,
                     const char* peer, const char* envelopeRecipient) {
  if (depth > kMaxRouterDepth) {
    LogTooManyHops();
    return false;
  }
  if (originator == nullptr || spoolFile < 0) return false;
  RouterDepthScope scope(depth);
  std::string ownServed;
  std::string ruleText;
  if (ruleFlag) ruleText = BuildRuleText(spoolFile, originator);
  Ctx c{depth,     originator,      spoolName, spoolFile, fullProcessing, rewriteTo,
        served ? served : &ownServed, peer,   envelopeRecipient, &ruleText};
  bool result = false;
  for (const std::string& token : SplitRecipientList(list)) {
    if (local || ruleFlag) {
      bool stop = false;
      RouteOneLocal(c, token, result, stop);
      if (stop) return result;
    } else {
      result |= QueueRemote(c, token);
    }
  }
  if (fullProcessing) {
    std::string orig = originator, ol, od;
    ParseHeaderAddress(orig, ol, od, nullptr);
    USERSTRUCT user{};
    if (!ol.empty() && GetUserRecord(ol, od, &user) && user.CopyOut[0])
      result |= Route(c, user.CopyOut, true, false, rewriteTo, false, c.served, nullptr);
  }
  return result;
}

void RegisterSmtpRouter() {
  RegisterRouter(&RouteRecipients);
}

void CollectDeferredWrites(std::vector<DeferredWrite>* sink, int spoolFile) {
  t_deferred = sink;
  t_deferredSpool = sink ? spoolFile : -1;
}

int RetryDeferredWrite(const DeferredWrite& w, int spoolFile) {
  const char* peer = w.peer.empty() ? nullptr : w.peer.c_str();
  const char* env = w.envelopeRecipient.empty() ? nullptr : w.envelopeRecipient.c_str();
  if (!w.queue) {
    LocalStoreResult r =
        StoreLocalMessageResult(w.box.c_str(), w.local.c_str(), w.domain.c_str(),
                                w.originator.c_str(), spoolFile, w.rewriteTo, nullptr, w.limitKb,
                                peer, env);
    return r == LocalStoreResult::Stored ? 1 : r == LocalStoreResult::Failed ? 0 : -1;
  }
  if (WriteOutgoingQueueFile(w.box, w.toValue, w.originator.c_str(), w.local, w.domain, peer,
                             spoolFile, w.copyRecipient, w.rewriteTo, env, nullptr) >= 0)
    return 1;
  return QueueWriteCanPass(w.box, w.toValue, w.originator.c_str()) ? 0 : -1;
}

// Fields separated by tabs; a tab or line break inside a field (which no
// address or mailbox name holds) becomes a blank.
std::string EncodeDeferredWrite(const DeferredWrite& w) {
  std::string out = w.queue ? "queue" : "mailbox";
  for (const std::string* f : {&w.box, &w.local, &w.domain, &w.originator, &w.peer,
                               &w.envelopeRecipient, &w.toValue, &w.copyRecipient}) {
    std::string v = *f;
    for (char& ch : v)
      if (ch == '\t' || ch == '\r' || ch == '\n') ch = ' ';
    out += '\t' + v;
  }
  out += '\t' + std::to_string(w.limitKb) + '\t' + (w.rewriteTo ? "1" : "0");
  return out;
}

bool DecodeDeferredWrite(const std::string& text, DeferredWrite& w) {
  std::vector<std::string> f;
  size_t p = 0;
  while (true) {
    size_t e = text.find('\t', p);
    f.push_back(text.substr(p, e == std::string::npos ? std::string::npos : e - p));
    if (e == std::string::npos) break;
    p = e + 1;
  }
  if (f.size() != 11 || (f[0] != "queue" && f[0] != "mailbox")) return false;
  w = DeferredWrite();
  w.queue = f[0] == "queue";
  w.box = f[1];
  w.local = f[2];
  w.domain = f[3];
  w.originator = f[4];
  w.peer = f[5];
  w.envelopeRecipient = f[6];
  w.toValue = f[7];
  w.copyRecipient = f[8];
  char* end = nullptr;
  long limit = std::strtol(f[9].c_str(), &end, 10);
  if (end == f[9].c_str() || *end != 0 || (f[10] != "0" && f[10] != "1")) return false;
  w.limitKb = static_cast<int32_t>(limit);
  w.rewriteTo = f[10] == "1";
  return true;
}
