#include "smtp/sender.h"
#include "smtp/scheduler.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/address.h"
#include "common/ascii.h"
#include "common/clock_floor.h"
#include "common/eventlog.h"
#include "common/hop_count.h"
#include "common/ipcache.h"
#include "common/msgfiles.h"
#include "common/records.h"
#include "common/scramble.h"
#include "common/settings.h"
#include "dns/mx_resolver.h"
#include "mailproc/auto_submitted.h"
#include "mailproc/hand_on.h"
#include "mailproc/maildb.h"
#include "mailproc/notices.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/home.h"
#include "mailproc/queuefile.h"
#include "smtp/kept_aside.h"
#include "smtp/queue_hand_over.h"
#include "smtp/queuepass.h"
#include "smtp/router.h"
#include "smtp/smtpclient.h"
#include "smtp/timers.h"
#include "userdb/tvr_db.h"

namespace {

std::mutex g_resolverMutex;
MailHostResolver g_resolver;

MailHostResolver CurrentResolver() {
  std::lock_guard<std::mutex> lock(g_resolverMutex);
  return g_resolver;
}

void LogSystem(int32_t level, const std::string& text) {
  WriteLogLine(level, 0, "SYSTEM", nullptr, "***", text.c_str(), static_cast<int32_t>(text.size()),
               "s", nullptr, false);
}

std::vector<std::string> SplitAny(const std::string& text, const char* separators) {
  std::vector<std::string> out;
  size_t p = 0;
  while (p < text.size()) {
    size_t e = text.find_first_of(separators, p);
    if (e == std::string::npos) e = text.size();
    std::string item = text.substr(p, e - p);
    while (!item.empty() && item.front() == ' ') item.erase(0, 1);
    while (!item.empty() && item.back() == ' ') item.pop_back();
    if (!item.empty()) out.push_back(item);
    p = e + 1;
  }
  return out;
}

// Lowers ActiveSenders when the sender ends, whichever way it ends.
struct SenderCount {
  ~SenderCount() { SmtpState().ActiveSenders.fetch_sub(1); }
};

// Copies `file` from `offset` (unscrambled) to `target`.
bool CopyMessageFrom(int file, int64_t offset, bool scrambled, int target) {
  if (::lseek(file, offset, SEEK_SET) < 0) return false;
  std::vector<char> buffer(32768);
  while (true) {
    int32_t got = 0;
    if (!ReadFileScrambled(file, buffer.data(), static_cast<int32_t>(buffer.size()), &got, scrambled))
      return false;
    if (got == 0) return true;
    int32_t written = 0;
    if (!WriteFileScrambled(target, buffer.data(), got, &written, false)) return false;
  }
}

// Routes a composed text followed by the queued message to `to`, through a
// temporary file that is removed afterwards. Returns and warnings are mail
// about mail: from the null sender (RFC 5321 4.5.5), so that nobody answers
// or returns them, and a return can never start a loop. Unsettled when the
// temporary file could not be made, a copy was given up, or `to` is no
// plain address (ReturnRecipients, mailproc/notices.h).
HandOn RouteComposedMessage(const std::string& text, int file, const QueueEnvelope& env, const std::string& to) {
  const Recipients back = ReturnRecipients(to, "return");
  if (back.empty()) return HandOn::Unsettled;
  std::string dir = GetServerSettings()->TempPath;
  std::string name;
  platform::UniqueFd temp(CreateTempFile(dir, name, nullptr));
  if (!temp) return HandOn::Unsettled;
  int32_t written = 0;
  // Marked as answers (mailproc/auto_submitted.h): nothing answers them again.
  const std::string head = AutoSubmittedLine(AutoSubmitted::Replied) + text;
  bool ok =
      WriteFileScrambled(temp.get(), head.data(), static_cast<int32_t>(head.size()), &written, false) &&
      CopyMessageFrom(file, env.messageOffset, env.scrambled, temp.get());
  HandOn routed = HandOn::Unsettled;
  if (ok) {
    ::lseek(temp.get(), 0, SEEK_SET);
    routed = RouteHandingOn({.recipients = back,
                             .originator = "",
                             .spoolName = name.c_str(),
                             .spoolFile = temp.get(),
                             .local = true,
                             .rewriteTo = true,
                             .ruleFlag = true,
                             .origin = MailOrigin::Notice});
  }
  temp.reset();
  ::unlink(name.c_str());
  return routed;
}

void SplitAddress(const std::string& address, std::string& local, std::string& domain) {
  size_t at = address.rfind('@');
  if (at == std::string::npos) {
    local = address;
    domain.clear();
  } else {
    local = address.substr(0, at);
    domain = address.substr(at + 1);
  }
}

// The first address of the originator text.
std::string FirstOriginator(const std::string& originator) {
  std::string copy = originator;
  for (char& c : copy)
    if (c == ',' || c == ' ') c = ';';
  std::string first;
  GetListField(copy.c_str(), 0, ';', first);
  return first;
}

// The administrator's notice of a message that could not be delivered.
bool NoticeUnreachable(int file, const QueueEnvelope& env) {
  if (GetSmtpSettings()->Flags & SmtpFlagAttachOriginal) {
    ::lseek(file, env.messageOffset, SEEK_SET);
    return WriteSystemNotice(NoticeHostUnreachableOriginal, env.originator.c_str(), env.target.c_str(), nullptr,
                             file);
  }
  return WriteSystemNotice(NoticeHostUnreachable, env.originator.c_str(), env.target.c_str(), nullptr, -1);
}

// A message at its return time goes back to its originator
// (SmtpFlagReturnToOriginator) and is told to the administrator
// (SmtpFlagInfoAdmin); with neither it is only let go. Settled once what
// carries it on was made: the return, or - when nothing returns it - the
// administrator's notice. Unsettled, the file stays queued and the next
// attempt returns it: the log says a return only once it was made.
HandOn ReturnMessage(int file, const QueueEnvelope& env) {
  std::string to = FirstOriginator(env.originator);
  int32_t flags = GetSmtpSettings()->Flags;
  const bool returns = (flags & SmtpFlagReturnToOriginator) && !to.empty();
  if (returns) {
    std::string oLocal, oDomain;
    SplitAddress(to, oLocal, oDomain);
    std::string text = std::string("Date: ") + FormatLocalDate() + "\r\nFrom: " +
                       GetServerSettings()->HostName +
                       "\r\nSubject: Delivery unsuccesful: Host unreachable\r\nTo: <" + oLocal + "@" +
                       oDomain + ">\r\n\r\nThe following mail address is unreachable: <" +
                       env.target + ">\r\n\r\n*** Original Message ***\r\n";
    if (RouteComposedMessage(text, file, env, to) != HandOn::Settled) {
      LogSystem(1, "Cannot return SMTP-Mail back to sender <" + oLocal + "@" + oDomain +
                       "> now; it stays queued and is returned at a later attempt\r\n");
      return HandOn::Unsettled;
    }
    LogSystem(3, "Return SMTP-Mail back to sender <" + oLocal + "@" + oDomain + ">\r\n");
  }
  if (!(flags & SmtpFlagInfoAdmin)) return HandOn::Settled;
  // Told to the administrator alone, the notice is all that is left of it.
  if (NoticeUnreachable(file, env) || returns) return HandOn::Settled;
  LogSystem(1, "Cannot tell the administrator of the message to <" + env.target +
                   "> now; it stays queued and is tried again at a later attempt\r\n");
  return HandOn::Unsettled;
}

void WarnOriginator(int file, const QueueEnvelope& env, const QueueAttemptMarks& marks) {
  std::string to = FirstOriginator(env.originator);
  if (to.empty() || AsciiEqualNoCase(to, env.target)) return;
  std::string oLocal, oDomain;
  SplitAddress(to, oLocal, oDomain);
  auto smtp = GetSmtpSettings();
  int64_t sofar, further;
  if (smtp->Flags & SmtpFlagWarnInAttempts) {
    sofar = static_cast<int64_t>(smtp->WarnTimer) * marks.averageInterval / 60;
    further = static_cast<int64_t>(smtp->ReturnTimer) * marks.averageInterval / 60;
  } else {
    sofar = smtp->WarnTimer / 60;
    further = (static_cast<int64_t>(smtp->ReturnTimer) - smtp->WarnTimer) / 60;
  }
  std::string text = std::string("Date: ") + FormatLocalDate() + "\r\nFrom: " +
                     GetServerSettings()->HostName + "\r\nSubject: Delivery problems\r\nTo: <" +
                     oLocal + "@" + oDomain + ">\r\n\r\n*** Warning message ***\r\nThe mail to <" +
                     env.target + "> has been undeliverable for " + FormatDelayText(sofar) +
                     ". The service will attempt delivery for further " + FormatDelayText(further) +
                     ".\r\n\r\n*** Original Message ***\r\n";
  // A warning is due at one attempt only: one that could not be made is
  // not made later (the message itself stays queued).
  if (RouteComposedMessage(text, file, env, to) == HandOn::Settled)
    LogSystem(3, "Sending warning message to sender <" + oLocal + "@" + oDomain + ">\r\n");
  else
    LogSystem(1, "Cannot send the warning message to sender <" + oLocal + "@" + oDomain + "> now\r\n");
}

// The notice to the administrator about a message past twice its return
// time that still cannot be delivered.
void NoticeOverdue(int file, const QueueEnvelope& env) {
  int32_t flags = GetSmtpSettings()->Flags;
  if (!(flags & SmtpFlagInfoAdmin)) return;
  if (flags & SmtpFlagAttachOriginal) {
    ::lseek(file, env.messageOffset, SEEK_SET);
    WriteSystemNotice(NoticeNoReturnOriginal, env.originator.c_str(), env.target.c_str(), nullptr,
                      file);
  } else {
    WriteSystemNotice(NoticeNoReturn, env.originator.c_str(), env.target.c_str(), nullptr, -1);
  }
}

// Returns a message that will not be sent, for a reason given as lines of
// text, to its originator (the transcript form of a refused message) and,
// with SmtpFlagInfoAdmin, tells the administrator. Settled once the return
// was made (or there is nobody to return it to: the null sender); the
// administrator is told only then, so a later attempt tells him once.
HandOn ReturnUnsendable(int file, const QueueEnvelope& env, const std::string& reason) {
  const std::string text =
      "---------------\r\n" + reason + "---------------\r\n\r\nOriginal Message:\r\n";
  ::lseek(file, env.messageOffset, SEEK_SET);
  const std::string sender = FirstOriginator(env.originator);
  if (ReturnToSender(sender, env.target, text, file) != HandOn::Settled) {
    LogSystem(1, "Cannot return the message to <" + env.target + "> back to sender <" + sender +
                     "> now; it stays queued and is returned at a later attempt\r\n");
    return HandOn::Unsettled;
  }
  int32_t flags = GetSmtpSettings()->Flags;
  if (!(flags & SmtpFlagInfoAdmin)) return HandOn::Settled;
  std::string extra = "---------------\r\n" + reason + "\r\n";
  if (flags & SmtpFlagAttachOriginal) {
    ::lseek(file, env.messageOffset, SEEK_SET);
    WriteSystemNotice(NoticeDeliveryProblemsOriginal, env.originator.c_str(), env.target.c_str(), &extra,
                      file);
  } else {
    WriteSystemNotice(NoticeDeliveryProblems, env.originator.c_str(), env.target.c_str(), &extra, -1);
  }
  return HandOn::Settled;
}

// The "Received:" fields of the queued message's header (our own included).
int32_t ReceivedFieldsOf(int file, const QueueEnvelope& env) {
  // A header larger than this is no mail header; what was counted counts.
  constexpr int64_t kHeaderReadLimit = 1 << 20;
  ReceivedFieldCounter counter;
  if (::lseek(file, env.messageOffset, SEEK_SET) < 0) return 0;
  std::vector<char> buffer(16384);
  int64_t read = 0;
  while (!counter.headerDone() && read < kHeaderReadLimit) {
    int32_t got = 0;
    if (!ReadFileScrambled(file, buffer.data(), static_cast<int32_t>(buffer.size()), &got, env.scrambled) ||
        got <= 0)
      break;
    counter.Feed(std::string_view(buffer.data(), static_cast<size_t>(got)));
    read += got;
  }
  return counter.count();
}

// True when the user database holds `domain` as one of ours; `unanswered`
// when it could not say.
bool ServesDomain(const std::string& domain, bool& unanswered) {
  DOMAINSTRUCT d{};
  bool found = !domain.empty() && TVR_DB_GetDomain(MailDb(), domain.c_str(), &d);
  unanswered = !found && TVR_DB_GetLastStatus(MailDb()) == TvrDbUnavailable;
  return found;
}

int ResolveOnce(const std::string& name, std::string& hosts, bool& fromCache, bool& thisHostBest) {
  auto server = GetServerSettings();
  auto smtp = GetSmtpSettings();
  fromCache = false;
  thisHostBest = false;
  hosts.clear();
  int count = 0;
  if (server->Flags & SysFlagIpCache) {
    std::string cached;
    int n = IpCacheLookup(name.c_str(), cached);
    if (n > 0) {
      hosts = cached;
      fromCache = true;
      LogSystem(4, "Using IP cache information");
      return n;
    }
  }
  MailHostResolver resolver = CurrentResolver();
  if (resolver.queryMx) {
    for (const std::string& ns : SplitAny(server->NameServer, ";")) {
      std::string found;
      int32_t n = resolver.queryMx(ns.c_str(), name.c_str(), found);
      if (n > 0) {
        hosts = found;
        count = n;
        break;
      }
      hosts.clear();
      if (n == kMxThisHostIsBest) {
        thisHostBest = true;
        return 0;
      }
    }
  }
  if (count <= 0 && (smtp->Flags & SmtpFlagDomainAsHost)) {
    hosts = name;
    count = 1;
  }
  return count;
}

}  // namespace

void SetMailHostResolver(const MailHostResolver& resolver) {
  std::lock_guard<std::mutex> lock(g_resolverMutex);
  g_resolver = resolver;
}

bool ResolveHostByNameServers(const std::string& host, std::string& dotted) {
  if (!(GetSmtpSettings()->Flags & SmtpFlagDnsLookup)) return false;
  MailHostResolver resolver = CurrentResolver();
  if (!resolver.queryAddresses) return false;
  for (const std::string& ns : SplitAny(GetServerSettings()->NameServer, ";")) {
    std::string addresses;
    if (resolver.queryAddresses(ns.c_str(), host.c_str(), addresses) > 0) {
      dotted = addresses.substr(0, addresses.find(' '));
      return !dotted.empty();
    }
  }
  return false;
}

QueueAttemptMarks ComputeAttemptMarks(int32_t attempt, int64_t age, const SmtpSettingsBlock& smtp) {
  QueueAttemptMarks m;
  m.attempt = attempt < 1 ? 1 : attempt;
  m.age = age < 0 ? 0 : age;
  m.averageInterval = m.age / m.attempt;
  int64_t warnTimer = smtp.WarnTimer;
  int64_t returnTimer = smtp.ReturnTimer;
  // The counter in a file's name stops at its top: a count set beyond it
  // is reached there. A return fires at every attempt from its count on
  // (the message goes), a warning at one count only, which the counter
  // passes once: the last before its top.
  const auto reaches = [&m](int64_t count) { return count > 0 && m.attempt >= std::min(count, kMostAttempts); };
  if (smtp.Flags & SmtpFlagInfoOriginatorDelay) {
    if (smtp.Flags & SmtpFlagWarnInAttempts)
      m.warn = m.attempt == std::min(warnTimer, kMostAttempts - 1);
    else
      m.warn = m.age >= warnTimer && m.age < warnTimer + m.averageInterval;
  }
  if (smtp.Flags & SmtpFlagReturnInAttempts) {
    m.returnNow = reaches(returnTimer);
    m.twiceOverdue = reaches(2 * returnTimer);
  } else {
    m.returnNow = m.age > returnTimer;
    m.twiceOverdue = m.age > 2 * returnTimer;
  }
  return m;
}

int64_t QueuedMessageAge(int64_t written, int64_t now, bool& restamp) { return TrueAge(written, now, restamp); }

bool QueueFileCounter(const std::string& path, int32_t& counter) {
  size_t slash = path.find_last_of('/');
  std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
  size_t dot = base.find('.');
  if (dot != 16) return false;
  for (size_t i = 0; i < 14; ++i)
    if (base[i] < '0' || base[i] > '9') return false;
  if (!std::isxdigit(static_cast<unsigned char>(base[14])) || !std::isxdigit(static_cast<unsigned char>(base[15])))
    return false;
  counter = static_cast<int32_t>(std::strtol(base.substr(14, 2).c_str(), nullptr, 16));
  return true;
}

std::string RequeueHeldFile(const std::string& heldPath, bool countAttempt, const std::string& namedAs) {
  const std::string& named = namedAs.empty() ? heldPath : namedAs;
  size_t dot = named.rfind('.');
  size_t slash = named.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
      dot < (slash == std::string::npos ? 0 : slash + 1) + 4) {
    return std::string();
  }
  std::string base = named.substr(0, dot - 4);
  std::string tail = named.substr(dot - 4, 4);
  int unique = std::atoi(tail.substr(0, 2).c_str());
  int counter = static_cast<int>(std::strtol(tail.substr(2, 2).c_str(), nullptr, 16));
  if (countAttempt && counter < 0xff) ++counter;
  std::string dir = slash == std::string::npos ? "." : named.substr(0, slash);
  const size_t heldSlash = heldPath.find_last_of('/');
  std::string heldName = heldPath.substr(heldSlash == std::string::npos ? 0 : heldSlash + 1);
  std::string baseName = base.substr(slash == std::string::npos ? 0 : slash + 1);
  char digits[8];
  for (int tries = 0; tries < 100; ++tries) {
    std::snprintf(digits, sizeof digits, "%02d%02x", unique % 100, counter);
    bool taken = false;
    for (const std::string& name : platform::ListDir(dir, baseName + digits + ".ou*"))
      if (name != heldName) taken = true;
    if (!taken) {
      std::string target = base + digits + ".out";
      if (platform::RenameNoReplace(heldPath, target)) return target;
      if (errno != EEXIST) return std::string();
    }
    unique = (unique + 1) % 100;
  }
  return std::string();
}

std::string FormatDelayText(int64_t minutes) {
  if (minutes > 24 * 60) return std::to_string(minutes / 1440) + " days";
  if (minutes > 60) return std::to_string(minutes / 60) + " hours";
  return std::to_string(minutes) + " minutes";
}

int ResolveMailHosts(const std::string& domain, std::string& hosts, std::string* answered,
                     bool* thisHostBest) {
  auto smtp = GetSmtpSettings();
  auto server = GetServerSettings();
  hosts.clear();
  if (thisHostBest) *thisHostBest = false;
  int count = 0;
  if (smtp->Flags & SmtpFlagDnsLookup) {
    std::string name = domain;
    while (true) {
      bool fromCache = false, best = false;
      count = ResolveOnce(name, hosts, fromCache, best);
      if (best) {
        // No host may take the mail from here, not even the exchange host
        // (it would ask the same name servers and bring it back).
        if (thisHostBest) *thisHostBest = true;
        if (answered) *answered = name;
        return 0;
      }
      if (count > 0) {
        if (server->Flags & SysFlagIpCache) IpCacheAdd(name.c_str(), hosts.c_str(), count, !fromCache);
        if (answered) *answered = name;
        break;
      }
      hosts.clear();
      if (!(smtp->Flags & SmtpFlagSearchSubDomains)) break;
      size_t dot = name.find('.');
      if (dot == std::string::npos || name.find('.', dot + 1) == std::string::npos) break;
      name = name.substr(dot + 1);
    }
  }
  if (count < 0) count = 0;
  if (smtp->Flags & SmtpFlagExchangeHost) {
    for (const std::string& host : SplitAny(smtp->ExchangeHost, "; ,")) {
      if (!hosts.empty()) hosts += " ";
      hosts += host;
      ++count;
    }
  }
  return count;
}

namespace {

// What one attempt made of a held file's message: settled (sent, delivered
// here, returned), the file goes; else it stays for the next attempt,
// counted unless the stop cut the attempt short.
struct AttemptEnd {
  HandOn handedOn = HandOn::Unsettled;
  bool countAttempt = true;
};

// One attempt to send the message of `file` (of queue file `atWork`) on: to
// `host` (a route queue's), else to the mail hosts of its recipient's
// domain.
AttemptEnd Attempt(int file, QueueFileAtWork& atWork, const QueueEnvelope& env, const std::string& host,
                   const QueueAttemptMarks& marks) {
  // A message that went round between servers (RFC 5321 6.3): sent again,
  // it would only come back once more.
  if (int32_t hops = ReceivedFieldsOf(file, env); hops > kMaxReceivedFields) {
    LogSystem(1, "Cannot forward message to <" + env.target + ">; Too many hops (" + std::to_string(hops) +
                     " Received lines)\r\n");
    return {ReturnUnsendable(file, env,
                             "The message has passed " + std::to_string(hops) + " mail servers, more than the " +
                                 std::to_string(kMaxReceivedFields) +
                                 " a message may pass: it is going round in a mail loop.\r\n")};
  }

  std::string tLocal, tDomain;
  SplitAddress(env.target, tLocal, tDomain);
  LogSystem(3, "Sending SMTP-Mail forward to <" + tLocal + "@" + tDomain + ">\r\n");
  const std::string& recipient = env.recipient;
  // The address of host `h`; empty when it is unknown.
  auto addressOf = [](const std::string& h) {
    std::string dotted;
    if (!ResolveHostAddress(h, dotted)) dotted.clear();
    return dotted;
  };
  // A host whose address is unknown fails like one that refused.
  auto tryHostAt = [&](const std::string& h, const std::string& dotted) {
    int r = dotted.empty() ? 0
                           : SmtpClientSendTo(recipient, env.originator, h, dotted, file, env.messageOffset,
                                              std::string(), env.from, &atWork);
    if (r != 1) LogSystem(1, "Forwarding to MX host '" + h + "' failed\r\n");
    return r == 1;
  };
  auto tryHost = [&](const std::string& h) { return tryHostAt(h, addressOf(h)); };
  // This server among the mail hosts of a domain (RFC 5321 5.1): only the
  // hosts before it may take the message. When it comes first and does not
  // serve the domain, every way leads back here: an error of the name
  // server's records, returned instead of sent round.
  bool selfFirst = false;
  bool delivered = false;
  if (!host.empty()) {
    delivered = tryHost(host);
  } else if (!tDomain.empty() && tDomain[0] == '#') {
    delivered = tryHost(tDomain.substr(1));
  } else if (!tDomain.empty() && tDomain[0] == '[') {
    std::string literal = tDomain.substr(1);
    while (!literal.empty() && literal.back() == ']') literal.pop_back();
    delivered = tryHost(literal);
  } else {
    std::string rLocal, rDomain;
    SplitAddress(recipient, rLocal, rDomain);
    std::string hosts, answered;
    bool thisHostBest = false;
    int count = ResolveMailHosts(rDomain, hosts, &answered, &thisHostBest);
    std::vector<std::string> list = SplitAny(hosts, " ");
    if (thisHostBest) {
      bool unanswered = false;
      if (ServesDomain(rDomain, unanswered)) {
        delivered = SmtpDeliverHere(recipient, env.originator, file, env.messageOffset, env.from, &atWork) == 1;
      } else if (unanswered) {
        LogSystem(1, "This server is the best MX host of '" + rDomain +
                         "', and the user database does not say whether it is served here; tried again later\r\n");
      } else {
        selfFirst = true;
      }
    } else if (count <= 0 || list.empty()) {
      if (marks.twiceOverdue) NoticeOverdue(file, env);
      LogSystem(1, "There is no MX host available\r\n");
      std::string problem = OutgoingMailSetupProblem(true);
      if (!problem.empty()) LogSystem(1, problem + "\r\n");
    }
    bool triedBefore = false;
    for (const std::string& h : list) {
      if (SmtpState().ServiceStopping.load()) break;
      const std::string dotted = addressOf(h);
      if (!dotted.empty() && IsThisServer(dotted)) {
        bool unanswered = false;
        if (ServesDomain(rDomain, unanswered)) {
          delivered = tryHostAt(h, dotted);  // delivered here
        } else if (unanswered) {
          LogSystem(1, "MX host '" + h + "' is this server, and the user database does not say whether '" +
                           rDomain + "' is served here; tried again later\r\n");
        } else if (!triedBefore) {
          selfFirst = true;
        } else {
          LogSystem(3, "MX host '" + h + "' is this server; the hosts before it are tried again later\r\n");
        }
        break;
      }
      triedBefore = true;
      if (tryHostAt(h, dotted)) {
        delivered = true;
        break;
      }
      if (marks.twiceOverdue) NoticeOverdue(file, env);
    }
    if (!delivered && !list.empty() && (GetServerSettings()->Flags & SysFlagIpCache))
      IpCacheRemove((answered.empty() ? rDomain : answered).c_str(), hosts.c_str());
  }

  if (selfFirst) {
    std::string rLocal, rDomain;
    SplitAddress(recipient, rLocal, rDomain);
    LogSystem(1, "Cannot forward message to <" + env.target + ">; This server is the best MX host of '" +
                     rDomain + "', a domain it does not serve\r\n");
    return {ReturnUnsendable(file, env,
                             "The name servers give this server (" + GetServerSettings()->HostName +
                                 ") as the best mail host of " + rDomain +
                                 ", a domain it does not serve: the message cannot leave it.\r\n")};
  }
  if (delivered) return {HandOn::Settled};
  if (marks.warn) WarnOriginator(file, env, marks);
  // An attempt cut short by the stop was no attempt: the file goes back
  // with its counter unchanged.
  return {HandOn::Unsettled, !SmtpState().ServiceStopping.load()};
}

}  // namespace

int SendQueuedMessage(const std::string& parameter) {
  SenderCount counted;
  std::string path = parameter;
  std::string host;
  size_t bar = parameter.rfind('|');
  if (bar != std::string::npos) {
    path = parameter.substr(0, bar);
    host = parameter.substr(bar + 1);
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  const std::string fileName = path.substr(path.find_last_of('/') + 1);

  int32_t counter = 0;
  if (!QueueFileCounter(path, counter)) counter = 0;
  // The message's age is its file's: written once, and every rename keeps
  // its modification time (its name's date holds two digits of the year).
  const int64_t now = platform::Now();
  const int64_t written = static_cast<int64_t>(st.st_mtime);
  bool restamp = false;
  const int64_t age = QueuedMessageAge(written, now, restamp);
  if (restamp) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(now), 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0)
      LogSystem(1, "Queue file " + fileName +
                       (MayBeTrueTime(written) ? " is dated ahead of the clock" : " was written while the clock stood before any true time") +
                       "; its age counts from now\r\n");
  }
  auto smtp = GetSmtpSettings();
  QueueAttemptMarks marks = ComputeAttemptMarks(counter + 1, age, *smtp);
  if (!host.empty()) {
    marks.warn = false;
    marks.returnNow = false;
    marks.twiceOverdue = false;
  }

  platform::UniqueFd held = platform::OpenFile(path, O_RDONLY);
  const int file = held.get();
  // A message delivered here as a pending message of its own takes this
  // file's place (smtp/queue_hand_over.h).
  QueueFileAtWork atWork(path);
  if (!held) {
    // No descriptor left, an error of the disk: nothing was handed on.
    LogSystem(1, "Cannot open queue file " + fileName + " (" + std::strerror(errno) + "); tried again later\r\n");
    RequeueHeldFile(path, true);
    return 0;
  }
  QueueEnvelope env;
  int bad = ReadQueueEnvelope(file, env);
  // The addresses go into SMTP command lines: a control character in them
  // could end a command early and start another one at the peer.
  auto clean = [](const std::string& text) {
    for (unsigned char c : text)
      if (c < 0x20 || c == 0x7f) return false;
    return true;
  };
  if (bad == 0 && (!clean(env.target) || !clean(env.recipient) || !clean(env.originator))) bad = 2;
  if (bad != 0) {
    std::string why;
    if (bad == 1) {
      why = "No destination address is given";
    } else if (bad == 2) {
      std::string local, domain;
      SplitAddress(env.target, local, domain);
      why = "Invalid mail address <" + local + "@" + domain + ">";
    } else {
      why = "Invalid file format";
    }
    LogSystem(0, "Cannot forward message; " + why + "\r\n");
    held.reset();
    // Nothing was handed on: the file is all there is of its message.
    if (!KeepQueueFileAside(path, why)) RequeueHeldFile(path, true);
    return 0;
  }

  const AttemptEnd end =
      marks.returnNow ? AttemptEnd{ReturnMessage(file, env)} : Attempt(file, atWork, env, host, marks);
  held.reset();
  // The one end of a held file: gone once what it held is settled (sent,
  // delivered here, returned), else back for the next attempt.
  if (atWork.handedOver() || RemoveHandedOnSource(path, end.handedOn)) return 0;
  RequeueHeldFile(path, end.countAttempt);
  return 0;
}
