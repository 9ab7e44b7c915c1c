#include "mailproc/mailbox_router.h"

#include <utility>

#include "common/eventlog.h"
#include "common/settings.h"
#include "mailproc/delivery.h"
#include "mailproc/delivery_parts.h"
#include "mailproc/hand_on.h"
#include "mailproc/queuefile.h"
#include "mailproc/recipient_codec.h"
#include "mailproc/route_limits.h"

namespace {

// True when `spool` is the reported routing's message, or a copy made of
// it (a list's, for its members): what the report counts. A message that
// delivery generated (a return, an auto-reply) is no copy of it.
bool OfReportedMessage(DeliveryContext* context, int spool) {
  if (!context || !context->report) return false;
  if (spool == context->reportSpool) return true;
  int delivery = -1;
  std::vector<std::string> steps;
  return CopyOfDelivery(context, spool, delivery, steps) && delivery == context->reportSpool;
}

// A copy of the message `c` routes failed and nothing keeps it for later:
// the reported routing is told when it is one of its copies (a message it
// caused - a return, an auto-reply - is no copy of it: a return lost so
// makes the copy it was for fail or be kept instead), every hand-over
// watch of the delivery sees it (mailproc/hand_on.h), and the steps under
// way are not done - the delivery's next attempt does them again.
void NoteFailure(const RouteRequest& c) {
  if (OfReportedMessage(c.context, c.spoolFile)) c.context->report->failed = true;
  NoteCopyNotKept(c.context);
}

void NoteKept(const RouteRequest& c) {
  if (OfReportedMessage(c.context, c.spoolFile)) ++c.context->report->kept;
}

void NoteStored(const RouteRequest& c) {
  if (OfReportedMessage(c.context, c.spoolFile)) ++c.context->report->stored;
}

void NoteReturned(const RouteRequest& c) {
  if (OfReportedMessage(c.context, c.spoolFile)) ++c.context->report->returned;
}

const char* WhyNotRouted(DeferReason why) {
  switch (why) {
    case DeferReason::DatabaseAway: return "while the user database does not answer";
    case DeferReason::ProgramStopped: return "while the service stops; its program was ended";
    case DeferReason::MailboxFull: return "while its program's mailbox takes no more messages";
    case DeferReason::MembersUnread: return "while the member file of its list cannot be read";
    case DeferReason::ReturnOwed: return "while the return its list's refusal owes cannot be made";
    case DeferReason::TurnOver: return "further here; the rest of its list goes on elsewhere";
  }
  return "";
}

class Routing : public RouterServices {
 public:
  explicit Routing(const MailboxRouter& router) : router_(router), rules_(router.rules()) {}

  bool Route(const RouteRequest& request) override { return router_.Route(request); }

  void StoreInMailbox(const RouteRequest& c, const std::string& box, const std::string& local,
                      const std::string& domain, int32_t limitKb) override {
    // A mailbox whose names are used up (a flood) is not waited for: the
    // thread routing here (a collector, a web mail request) serves others
    // too. The copy is kept for a later delivery instead, as one the disk
    // refused is.
    const LocalStoreResult r = StoreLocalMessageResult(box.c_str(), local.c_str(), domain.c_str(), c.originator,
                                                       c.spoolFile, c.rewriteTo, nullptr, limitKb, c.peer, nullptr,
                                                       NameWait::Never, nullptr, true, c.context);
    switch (r) {
      case LocalStoreResult::Stored: NoteStored(c); break;
      case LocalStoreResult::Returned:
      case LocalStoreResult::Refused: NoteReturned(c); break;  // back with its sender, with the reason
      case LocalStoreResult::Failed:
      case LocalStoreResult::NoName: KeepStore(c, box, local, domain, limitKb); break;
    }
  }

  // A copy that cannot be stored now goes to the SMTP service as a pending
  // message of its own, which stores it once it can (its kept-delivery
  // retry, within the queue's return time) - but not one for an address a
  // collected message's header names: the collector keeps the whole
  // message on the remote server for its next run instead, as the copy
  // counts as failed.
  bool KeepStore(const RouteRequest& c, const std::string& box, const std::string& local, const std::string& domain,
                 int32_t limitKb) override {
    const std::string to = local + "@" + domain;
    if (rules_.policy.remoteNeedsFallback && !c.remoteFallback) {
      NoteFailure(c);
      Log(3, "Message for <" + to + "> not stored now; the message is kept where it came from\r\n");
      return false;
    }
    DeferredWrite w = DeferredFor(c, false, box, local, domain);
    w.limitKb = limitKb;
    // As this router stores it: no envelope recipient.
    w.envelopeRecipient.clear();
    bool returned = false;
    if (!HandOver(c, w, to, &returned)) return false;
    if (!returned) NoteKept(c);
    return true;
  }

  // A mail-host route whose schedule is not due at once: its queue file;
  // the SMTP service releases the queue on its own schedule.
  bool QueueForRoute(const RouteRequest& c, const RoutedRecipient& r) override {
    return Queue(c, r.target, r.rcptLocal + "@" + r.rcptDomain, r.rcptLocal, r.rcptDomain, rules_.routeQueueVersion);
  }

  // A recipient that cannot be routed now goes to the SMTP service as a
  // pending message of its own, which it routes again locally once it can
  // (mailproc/delivery_parts.h): nothing is dropped meanwhile, and a
  // program alias is reached, as a queue file for its address would not.
  // Not so for a recipient that may not leave the server (a call without
  // the remote fallback: an address a collected message's header names):
  // routed again by the SMTP service, it would go wherever the address
  // points, so it is kept where the message came from instead - the copy
  // counts as failed, and the collector leaves the message on the remote
  // server. A recipient of a kind the server named itself (a list whose
  // distribution is handed on) goes only where its kind says.
  bool DeferRouting(const RouteRequest& c, const Recipient& recipient, DeferReason why) override {
    const std::string token = EncodeRecipient(recipient);
    if (rules_.policy.remoteNeedsFallback && !c.remoteFallback && recipient.kind() == RecipientKind::Open) {
      NoteFailure(c);
      Log(1, "Message for <" + token + "> not routed " + WhyNotRouted(why) + "\r\n");
      return false;
    }
    bool returned = false;
    const bool handled = HandOver(c, DeferredRouting(c, {recipient}), token, &returned);
    returnedInstead_ = returned;
    return handled;
  }

  void PostReturned(const RouteRequest& c) override { NoteReturned(c); }

  // A recipient DeferRouting sent back to its sender instead (the kept budget
  // was used up) was counted as returned there: it is not kept as well.
  void KeptForLater(const RouteRequest& c) override {
    if (std::exchange(returnedInstead_, false)) return;
    NoteKept(c);
  }

  void ProgramPartEnded(const RouteRequest& c, ProgramPart part) override {
    switch (part) {
      case ProgramPart::Delivered: NoteStored(c); break;
      case ProgramPart::Returned: NoteReturned(c); break;
      // The return noted its own failure, which is no copy of this message:
      // the run's part is what failed for it.
      case ProgramPart::Lost:
        if (OfReportedMessage(c.context, c.spoolFile)) c.context->report->failed = true;
        break;
    }
  }

  // A recipient routed without classifying: one queue file in the main
  // queue, once for each address of one delivery (`served`; one met before
  // counts as handled).
  bool QueueRemote(const RouteRequest& c, const Recipient& recipient, ServedList& served) {
    RoutedRecipient r = ParseRoutedRecipient(recipient);
    if (r.kind != RecipientKind::Open || r.targetLocal.empty() || r.targetDomain.empty()) return false;
    if (!FirstTimeServed(served, 'Q', r.targetLocal + "@" + r.targetDomain)) return true;
    std::string to = r.targetLocal + "@" + r.targetDomain;
    if (rules_.remoteKeepsRecipientText && !r.recipientText.empty()) to += "|" + r.recipientText;
    return Queue(c, "", to, r.targetLocal, r.targetDomain, rules_.queueVersion);
  }

  void Log(int32_t level, const std::string& text) const {
    WriteLogLine(level, 0, "SYSTEM", nullptr, "***", text.c_str(), -1, rules_.policy.logPrefix, nullptr, false);
  }

 private:
  // `owed` of the message `c` routes, handed over to the SMTP service;
  // false (logged, a failure of the delivery) when it could not be.
  // `returned` (may be null): it went back to its sender instead.
  bool HandOver(const RouteRequest& c, const DeferredWrite& owed, const std::string& to, bool* returned = nullptr) {
    // One message keeps only so much for later (mailproc/router.h): past
    // the budget the copy goes back to its sender now.
    if (!TakeKept(c.context)) {
      if (!ReturnPastKeptBudget(c.context, c.spoolFile, c.originator, to, rules_.policy.logPrefix, "")) {
        NoteFailure(c);
        return false;
      }
      NoteReturned(c);
      if (returned) *returned = true;
      return true;
    }
    if (HandOverDelivery(c.context, c.spoolFile, owed)) {
      Log(1, "Message file for <" + to + "> kept for a later delivery attempt\r\n");
      return true;
    }
    NoteFailure(c);
    Log(1, "Message for <" + to + "> could not be kept for a later delivery attempt; Cannot create message file\r\n");
    return false;
  }

  // One queue file; false (logged) when none could be written.
  bool Queue(const RouteRequest& c, const std::string& routeName, const std::string& toValue,
             const std::string& local, const std::string& domain, const char* version) {
    const std::string received = FormatReceivedLine(nullptr, local + "@" + domain, version);
    const std::string copyRecipient = local + "@" + domain;
    if (WriteOutgoingQueueFile(routeName, toValue, c.originator, QueuedFromRequest(c), local, domain, nullptr,
                               c.spoolFile, copyRecipient, c.rewriteTo, nullptr, nullptr, &received) >= 0) {
      NoteStored(c);
      return true;
    }
    NoteFailure(c);
    Log(1, routeName.empty()
               ? "Cannot save message file for <" + toValue + ">; Cannot create message file\r\n"
               : "Cannot save message file for route '" + routeName + "'; Cannot create message file\r\n");
    return false;
  }

  const MailboxRouter& router_;
  const MailboxRouterRules& rules_;
  // The last DeferRouting returned its recipient instead of keeping it; the
  // KeptForLater that follows it reads (and clears) this.
  bool returnedInstead_ = false;
};

}  // namespace

LocalRoutingPolicy MailboxServicePolicy(const char* logPrefix) {
  LocalRoutingPolicy p;
  p.globalForwardUnknown = false;
  p.hostAdministrator = false;
  p.recipientInRuleText = false;
  p.forwardsWithRules = true;
  p.remoteNeedsFallback = true;
  p.logPrefix = logPrefix;
  return p;
}

bool MailboxRouter::Route(const RouteRequest& given, RouteReport* report) const {
  DeliveryContext own;
  const RouteRequest request = InContext(given, own);
  DeliveryContext& context = *request.context;
  if (report) {
    RouteReport* outer = context.report;
    const int outerSpool = context.reportSpool;
    context.report = report;
    context.reportSpool = request.spoolFile;
    const bool handled = RouteTokens(request, &report->unhandled);
    context.report = outer;
    context.reportSpool = outerSpool;
    return handled;
  }
  return RouteTokens(request, nullptr);
}

bool MailboxRouter::RouteTokens(const RouteRequest& request, std::vector<std::string>* unhandled) const {
  Routing services(*this);
  // A forward loop ends here; its recipients go back to the sender.
  if (request.depth > kMaxRouterDepth) {
    if (request.originator && request.spoolFile >= 0 && StopAtHopLimit(request, rules_.policy.logPrefix) > 0)
      NoteReturned(request);
    return false;
  }
  if (request.originator == nullptr || request.spoolFile < 0 || request.recipients.empty()) return false;
  RouterDepthScope scope(*request.context, request.depth);
  ServedList ownServed;
  ServedList& served = request.served ? *request.served : ownServed;
  std::string ruleText;
  if (request.ruleFlag) ruleText = BuildRuleText(request.spoolFile, nullptr, 2048);
  bool handled = false;
  for (const Recipient& recipient : request.recipients) {
    bool handledOne = false;
    // A recipient an earlier attempt of a tracked delivery routed is not
    // routed again.
    RecipientStep step(request, recipient, served);
    bool stopBefore = false;
    if (step.DoneBefore(stopBefore, &handledOne)) {
      if (stopBefore) return handled | handledOne;
    } else if (request.local || request.ruleFlag) {
      bool stop = false, delivered = false;
      handledOne =
          RouteLocalRecipient(request, recipient, ruleText, served, services, rules_.policy, stop, &delivered);
      handledOne |= delivered;
      step.Done(stop, handledOne);
      // A route that took the recipient over (or dropped the message) decides
      // for the rest of the list too.
      if (stop) return handled | handledOne;
    } else {
      handledOne = services.QueueRemote(request, recipient, served);
      step.Done(false, handledOne);
    }
    handled |= handledOne;
    if (!handledOne && unhandled) unhandled->push_back(EncodeRecipient(recipient));
    if (request.fullProcessing) RouteOriginatorCopyOut(request, served, services, rules_.policy);
  }
  return handled;
}
