#include "smtp/router.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "common/address.h"
#include "common/clock_floor.h"
#include "common/eventlog.h"
#include "common/format_text.h"
#include "common/msgfiles.h"
#include "common/records.h"
#include "common/schedule.h"
#include "common/settings.h"
#include "mailproc/delivery.h"
#include "mailproc/delivery_parts.h"
#include "mailproc/hand_on.h"
#include "mailproc/lists.h"
#include "mailproc/local_routing.h"
#include "mailproc/maildb.h"
#include "mailproc/notices.h"
#include "mailproc/queuefile.h"
#include "mailproc/recipient_codec.h"
#include "mailproc/route_limits.h"
#include "mailproc/router.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "smtp/session.h"
#include "smtp/session_hooks.h"
#include "smtp/session_internal.h"
#include "userdb/tvr_db.h"

namespace {

void Log(int32_t level, const std::string& text) {
  WriteLogLine(level, 0, "SYSTEM", nullptr, "***", text.c_str(), -1, "s", nullptr, false);
}

// A deferred write of the message being delivered from a copy of the
// session's message (a list's, for its members) that could not be handed
// over with the copy's text: kept with the session's message all the
// same, with the steps that make the copy again. Its envelope has room set
// aside for it, where a full disk refused the hand-over.
bool KeepWithDelivery(DeliveryContext* context, int copy, DeferredWrite& w) {
  int delivery = -1;
  std::vector<std::string> steps;
  if (!context || !context->keptWrites || !CopyOfDelivery(context, copy, delivery, steps) ||
      delivery != context->keptSpool)
    return false;
  w.copySteps = std::move(steps);
  CarryDoneParts(context, copy, w);
  context->keptWrites->push_back(std::move(w));
  return true;
}

// A deferred write of the session's message is kept with it; of any other
// message file (a notice, a bounce, a message this server's sender
// delivers to itself, a list's copy) it is handed over as a pending
// message of its own. One that can be neither is given up
// (NoteCopyNotKept): whoever handed the message on keeps its source.
bool Defer(const RouteRequest& c, DeferredWrite w) {
  const int spool = c.spoolFile;
  DeliveryContext* const context = c.context;
  const std::string target = w.queue || w.route ? w.toValue : w.local + "@" + w.domain;
  // One message keeps only so much for later: past the budget the copy
  // goes back to its sender now (a message from the null sender has none:
  // it is logged and let go, as a return of a return is never made).
  if (!TakeKept(context)) {
    const bool back = ReturnPastKeptBudget(context, spool, w.originator.c_str(), target, "s", "");
    const std::string sender = w.originator;
    if (!back && !sender.empty() && sender != "<>") NoteCopyNotKept(context);
    return back;
  }
  if (context && context->keptWrites && spool == context->keptSpool) {
    CarryDoneParts(context, spool, w);
    context->keptWrites->push_back(std::move(w));
  } else if (!HandOverDelivery(context, spool, w) && !KeepWithDelivery(context, spool, w)) {
    Log(1, "Message file for <" + target + "> could not be kept for a later delivery attempt\r\n");
    NoteCopyNotKept(context);
    return false;
  }
  Log(1, "Message file for <" + target + "> kept for a later delivery attempt\r\n");
  return true;
}

// A queue file write can only fail for good on a name it refuses.
bool QueueWriteCanPass(const std::string& routeName, const std::string& toValue,
                       const char* originator) {
  if (!routeName.empty() && !IsSafeRouteFolderName(routeName)) return false;
  std::string orig = originator ? originator : "";
  return (toValue + routeName + orig).find_first_of("\r\n") == std::string::npos;
}

// A queue file; a failure that may pass is deferred. Returns the writer's result.
int Queue(const RouteRequest& c, const std::string& routeName, const std::string& toValue,
          const std::string& local, const std::string& domain, const std::string& copyRecipient) {
  int r = WriteOutgoingQueueFile(routeName, toValue, c.originator, QueuedFromRequest(c), local, domain, c.peer,
                                 c.spoolFile, copyRecipient, c.rewriteTo, c.envelopeRecipient,
                                 nullptr);
  if (r >= 0 || !QueueWriteCanPass(routeName, toValue, c.originator)) return r;
  DeferredWrite w = DeferredFor(c, true, routeName, local, domain);
  w.toValue = toValue;
  w.copyRecipient = copyRecipient;
  Defer(c, std::move(w));
  return r;
}

// What the SMTP router adds to the shared local routing.
class SmtpRouterServices : public RouterServices {
 public:
  bool Route(const RouteRequest& request) override { return RouteRecipients(request); }

  // A failure that may pass is deferred: a full disk never loses a copy.
  // A mailbox whose names are used up is not waited for either: one
  // flooded mailbox would hold the delivery threads, and everybody's mail
  // with them; its copy is kept and tried again with the rest.
  void StoreInMailbox(const RouteRequest& c, const std::string& box, const std::string& local,
                      const std::string& domain, int32_t limitKb) override {
    LocalStoreResult r =
        StoreLocalMessageResult(box.c_str(), local.c_str(), domain.c_str(), c.originator,
                                c.spoolFile, c.rewriteTo, nullptr, limitKb, c.peer,
                                c.envelopeRecipient, NameWait::Never, nullptr, true, c.context);
    if (r == LocalStoreResult::Failed || r == LocalStoreResult::NoName) KeepStore(c, box, local, domain, limitKb);
  }

  bool KeepStore(const RouteRequest& c, const std::string& box, const std::string& local, const std::string& domain,
                 int32_t limitKb) override {
    DeferredWrite w = DeferredFor(c, false, box, local, domain);
    w.limitKb = limitKb;
    return Defer(c, std::move(w));
  }

  // The route's queue file; a route due at once is released right away.
  bool QueueForRoute(const RouteRequest& c, const RoutedRecipient& r) override {
    const std::string& routeName = r.target;
    if (Queue(c, routeName, r.recipientText, r.rcptLocal, r.rcptDomain,
              r.rcptLocal + "@" + r.rcptDomain) >= 0) {
      ROUTESTRUCT route{};
      if (TVR_DB_GetRoute(MailDb(), routeName.c_str(), &route) && IsScheduleDueOnArrival(route.Schedule, "!"))
        StartSmtpRouteRelease(routeName);
    } else {
      Log(0, "Cannot save message file for route '" + routeName +
                 "'; Cannot create message file\r\n");
    }
    return false;
  }

  bool DeferRouting(const RouteRequest& c, const Recipient& recipient, DeferReason) override {
    return Defer(c, DeferredRouting(c, {recipient}));
  }
};

// Remote handling of one recipient: one queue file in the main queue, once
// for each address of one delivery (`served`). True when its class is due
// at once.
bool QueueRemote(const RouteRequest& outer, const Recipient& recipient, ServedList& served) {
  RoutedRecipient r = ParseRoutedRecipient(recipient);
  if (r.kind != RecipientKind::Open) return false;  // a classified recipient is never sent out as such
  if (r.targetLocal.empty() || r.targetDomain.empty()) return false;
  if (!FirstTimeServed(served, 'Q', r.targetLocal + "@" + r.targetDomain)) return false;
  RouteRequest c = outer;
  if (!r.recipientText.empty()) c.envelopeRecipient = r.recipientText.c_str();
  std::string to = r.targetLocal + "@" + r.targetDomain;
  if (!r.recipientText.empty()) to += "|" + r.recipientText;
  int cls = Queue(c, "", to, r.targetLocal, r.targetDomain, r.rcptLocal + "@" + r.rcptDomain);
  if (cls < 0) {
    Log(0, "Cannot save message file for <" + to + ">; Cannot create message file\r\n");
    return false;
  }
  auto smtp = GetSmtpSettings();
  const std::string& schedule =
      cls == 1 ? smtp->SMTPScheduleHigh : cls == 2 ? smtp->SMTPScheduleLow : smtp->SMTPSchedule;
  std::string pattern = GetServerSettings()->MailPath + "/forward/*.ou*";
  return IsScheduleDueOnArrival(schedule.c_str(), pattern.c_str());
}

// Every recipient of the request; `stopped` when a rule route ended the list.
bool RouteEachToken(const RouteRequest& request, ServedList& served, SmtpRouterServices& services,
                    bool& stopped) {
  stopped = false;
  std::string ruleText;
  if (request.ruleFlag) ruleText = BuildRuleText(request.spoolFile, request.originator, 8192);
  const LocalRoutingPolicy policy;
  bool result = false;
  for (const Recipient& recipient : request.recipients) {
    // A recipient an earlier attempt of a tracked delivery routed is not
    // routed again.
    RecipientStep step(request, recipient, served);
    if (step.DoneBefore(stopped)) {
      if (stopped) return result;
      continue;
    }
    if (request.local || request.ruleFlag) {
      result |= RouteLocalRecipient(request, recipient, ruleText, served, services, policy, stopped);
      step.Done(stopped);
      if (stopped) return result;
    } else {
      result |= QueueRemote(request, recipient, served);
      step.Done(false);
    }
    // The stop or the end of its turn ended the delivery: the recipients
    // after this one are its next attempt's.
    if (DeliveryEnded(request.context, request.spoolFile)) {
      stopped = true;
      return result;
    }
  }
  return result;
}

bool Routable(const RouteRequest& request) {
  if (request.originator == nullptr || request.spoolFile < 0) return false;
  // A forward loop ends here; its recipients go back to the sender.
  if (request.depth > kMaxRouterDepth) {
    StopAtHopLimit(request, "s");
    return false;
  }
  return true;
}

// The recipients, then (`copyOut`) the originator's copy-out, in the
// request's delivery context (or one of its own).
bool Route(const RouteRequest& given, bool copyOut) {
  if (!Routable(given)) return false;
  DeliveryContext own;
  const RouteRequest request = InContext(given, own);
  RouterDepthScope scope(*request.context, request.depth);
  ServedList ownServed;
  ServedList& served = request.served ? *request.served : ownServed;
  SmtpRouterServices services;
  bool stopped = false;
  bool result = RouteEachToken(request, served, services, stopped);
  if (stopped || !copyOut) return result;
  if (request.fullProcessing) result |= RouteOriginatorCopyOut(request, served, services, LocalRoutingPolicy());
  return result;
}

}  // namespace

bool RouteRecipients(const RouteRequest& request) { return Route(request, true); }

HandOn RouteHandingOn(const RouteRequest& given, bool* dueAtOnce) {
  DeliveryContext own;
  const RouteRequest request = InContext(given, own);
  const HandOnWatch watch(*request.context);
  const bool due = Route(request, true);
  if (dueAtOnce) *dueAtOnce = due;
  return watch.result();
}

bool RouteTokens(const RouteRequest& request) { return Route(request, false); }

namespace {

// What this service writes itself (a return the queue makes, a notice, a
// list's copies) comes through here: a class due at once leaves now, not
// at the next periodic pass, as mail from a session does.
bool RouteComposedMail(const RouteRequest& request) {
  bool due = RouteRecipients(request);
  if (due) StartSmtpQueuePass();
  return due;
}

}  // namespace

void RegisterSmtpRouter() { RegisterRouter(&RouteComposedMail); }

void CollectDeferredWrites(DeliveryContext& context, std::vector<DeferredWrite>* sink, int spoolFile) {
  context.keptWrites = sink;
  context.keptSpool = sink ? spoolFile : -1;
}

namespace {

// The queue's default return time, for a store kept while ReturnTimer
// counts the queue's attempts: those say nothing of a store tried again at
// every housekeeping tick.
constexpr int64_t kDefaultReturnSeconds = 259200;

// True when write `w` of the message in `spoolFile`, which failed again,
// was kept longer than the queue keeps a message it cannot send: it then
// goes back to its sender, as the queue's would. Only true clocks age it
// (common/clock_floor.h): a write kept while the clock stood before any
// true time or ran ahead - or one an older version kept, with no time of
// its own - is aged from its message file's time, and a message file no
// true clock dated is dated now, by the first true clock that tries it.
bool KeptPastReturnTime(const DeferredWrite& w, int spoolFile) {
  const int64_t now = platform::Now();
  bool restamp = false;
  int64_t age = TrueAge(w.keptSince, now, restamp);
  if (restamp) {
    struct stat st {};
    if (::fstat(spoolFile, &st) != 0) return false;
    age = TrueAge(static_cast<int64_t>(st.st_mtime), now, restamp);
    if (restamp) {
      const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(now), 0}};
      ::futimens(spoolFile, times);
      return false;
    }
  }
  auto smtp = GetSmtpSettings();
  const int64_t limit = (smtp->Flags & SmtpFlagReturnInAttempts) ? kDefaultReturnSeconds : smtp->ReturnTimer;
  return age > limit;
}

// True the first time this process says `what` of write `target` of the
// pending message `spoolFile`: a write that stays kept past the return time
// (nobody to return it to) is tried at every tick, and said once. The
// spool is known by its inode and its change time: an inode alone is given
// again to a later message once this one is delivered and removed.
bool FirstTimeSaid(int spoolFile, const std::string& target, const char* what) {
  struct stat st {};
  if (::fstat(spoolFile, &st) != 0) return true;
  static std::mutex mutex;
  static std::set<std::string> said;
  std::lock_guard<std::mutex> lock(mutex);
  // Bounded: past it a line is said again rather than memory kept for ever.
  if (said.size() >= 20000) said.clear();
  return said
      .insert(std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_ctim.tv_sec) +
              "." + std::to_string(st.st_ctim.tv_nsec) + ":" + what + ":" + target)
      .second;
}

std::string WithoutLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Returns the message of `from` for `target`, kept too long, to its sender
// with the reason its last attempt gave (its attempts since it was kept
// logged nothing: the log says it here, once). -1: nothing to keep. A
// write with no sender to go back to (a notice, a return: from the null
// sender) is not let go: it stays kept, said once. Nor is one whose return
// could not be made now.
int GiveBack(const DeferredWrite& w, int spoolFile, int from, const std::string& target, const std::string& why,
             DeliveryContext* context) {
  const std::string reason = WithoutLineEnd(why);
  if (w.originator.empty() || w.originator == "<>") {
    if (FirstTimeSaid(spoolFile, target, "no sender"))
      Log(1, "Message file for <" + target + "> could not be written within the return time (" + reason +
                 "); it has no sender to go back to; Message kept for a later delivery attempt\r\n");
    return 0;
  }
  ::lseek(from, 0, SEEK_SET);
  if (!ReturnDeliveryProblem(w.originator.c_str(), target.c_str(), why.c_str(), from, false, context)) {
    if (FirstTimeSaid(spoolFile, target, "no return"))
      Log(1, "Message file for <" + target + "> could not be written within the return time (" + reason +
                 ") nor returned to the sender; Message kept for a later delivery attempt\r\n");
    return 0;
  }
  Log(1, "Message file for <" + target + "> could not be written within the return time; "
         "Message returned to the sender (" + reason + ")\r\n");
  return -1;
}

int RetryFrom(const DeferredWrite& w, int spoolFile, int from, DeliveryContext& context) {
  if (!w.copySteps.empty()) {
    // Written from the copy it was made for, made anew from the message as
    // it arrived: the copy's changes once, whatever an earlier attempt did.
    RemadeListCopy copy(&context, from, w.copySteps);
    if (!copy.ok()) {
      if (!KeptPastReturnTime(w, spoolFile)) return 0;
      return GiveBack(w, spoolFile, spoolFile, w.queue ? w.toValue : w.local + "@" + w.domain,
                      "The copy of the mailing list for this address could not be made\r\n", &context);
    }
    DeferredWrite own = w;
    own.copySteps.clear();
    return RetryFrom(own, spoolFile, copy.fd(), context);
  }
  const char* peer = w.peer.empty() ? nullptr : w.peer.c_str();
  const char* env = w.envelopeRecipient.empty() ? nullptr : w.envelopeRecipient.c_str();
  if (w.route) {
    // The routing's own stored form (mailproc/recipient_codec.h), read as
    // any stored data: what is no recipient is refused whole, never routed.
    Recipients owed;
    if (std::string refused; !DecodeRecipients(w.toValue, owed, &refused)) {
      Log(1, "Message for <" + PrintableLogText(w.toValue) + "> not routed again; \"" + PrintableLogText(refused) +
                 "\" is no recipient\r\n");
      return -1;
    }
    RouteRequest r{.recipients = std::move(owed),
                   .originator = w.originator.c_str(),
                   .spoolFile = from,
                   .local = w.routeLocal,
                   .fullProcessing = w.routeFull,
                   .rewriteTo = w.rewriteTo,
                   .ruleFlag = w.routeRules,
                   .peer = peer,
                   .envelopeRecipient = env,
                   .origin = w.origin,
                   .postedBy = w.postedBy.empty() ? nullptr : w.postedBy.c_str(),
                   .context = &context};
    // The recipients alone: the originator's copy-out went with the first attempt.
    // A copy it gave up leaves them owed: routed again later.
    const HandOnWatch watch(context);
    RouteTokens(r);
    return watch.result() == HandOn::Settled ? 1 : 0;
  }
  if (!w.queue) {
    // A copy kept for later is a local delivery too, logged as the first try was.
    Log(3, "Saving mail for local user <" + w.local + "@" + w.domain + ">\r\n");
    std::string why;
    // A failure again is not logged at every attempt: it was when the copy
    // was kept, and is when it goes back.
    LocalStoreResult r =
        StoreLocalMessageResult(w.box.c_str(), w.local.c_str(), w.domain.c_str(), w.originator.c_str(), from,
                                w.rewriteTo, nullptr, w.limitKb, peer, env, NameWait::Never, &why, false, &context);
    if (r == LocalStoreResult::Stored) return 1;
    // Returned or refused: the store gave it back to its sender itself.
    if (r != LocalStoreResult::Failed && r != LocalStoreResult::NoName) return -1;
    return KeptPastReturnTime(w, spoolFile) ? GiveBack(w, spoolFile, from, w.local + "@" + w.domain, why, &context)
                                            : 0;
  }
  if (WriteOutgoingQueueFile(w.box, w.toValue, w.originator.c_str(), {w.origin, w.postedBy}, w.local, w.domain, peer,
                             from, w.copyRecipient, w.rewriteTo, env, nullptr) >= 0)
    return 1;
  if (!QueueWriteCanPass(w.box, w.toValue, w.originator.c_str())) return -1;
  if (!KeptPastReturnTime(w, spoolFile)) return 0;
  return GiveBack(w, spoolFile, from, w.toValue,
                  "Cannot save message file for <" + w.toValue + ">; Cannot create message file\r\n", &context);
}

}  // namespace

int RetryDeferredWrite(const DeferredWrite& w, int spoolFile, DeliveryContext* context) {
  DeliveryContext own;
  return RetryFrom(w, spoolFile, spoolFile, context ? *context : own);
}
