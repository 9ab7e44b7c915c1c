#include "mailproc/mailbox_router.h"

#include "common/eventlog.h"
#include "common/settings.h"
#include "mailproc/delivery.h"
#include "mailproc/queuefile.h"
#include "mailproc/recipients.h"

namespace {

// Where failures of the delivery running on this thread are noted, or null.
thread_local bool* t_failed = nullptr;

void NoteFailure() {
  if (t_failed) *t_failed = true;
}

class Routing : public RouterServices {
 public:
  explicit Routing(const MailboxRouter& router) : router_(router), rules_(router.rules()) {}

  bool Route(const RouteRequest& request) override { return router_.Route(request); }

  void StoreInMailbox(const RouteRequest& c, const std::string& box, const std::string& local,
                      const std::string& domain, int32_t limitKb) override {
    // A mailbox whose names are used up (a flood) is not waited for: the
    // thread routing here (a collector, a web mail request) serves others
    // too. The message is kept for a later delivery instead, as for a user
    // database that does not answer.
    const LocalStoreResult r = StoreLocalMessageResult(box.c_str(), local.c_str(), domain.c_str(), c.originator,
                                                       c.spoolFile, c.rewriteTo, nullptr, limitKb, c.peer, nullptr,
                                                       NameWait::Never);
    if (r == LocalStoreResult::NoName)
      KeepForLater(c, local, domain, "its mailbox takes no more messages just now");
    else if (r == LocalStoreResult::Failed)  // stored, returned to the sender or refused: done
      NoteFailure();
  }

  // A mail-host route whose schedule is not due at once: its queue file;
  // the SMTP service releases the queue on its own schedule.
  bool QueueForRoute(const RouteRequest& c, const RoutedRecipient& r) override {
    return Queue(c, r.target, r.rcptLocal + "@" + r.rcptDomain, r.rcptLocal, r.rcptDomain, rules_.routeQueueVersion);
  }

  // The user database could not answer for this recipient: the message goes
  // into the main queue for its address, so the SMTP service sends it (to
  // this server for a local domain) and routes it again once the database
  // answers; nothing is dropped meanwhile. Not so for a recipient that may
  // not leave the server (a call without the remote fallback: an address a
  // collected message's header names): the queue would send it wherever
  // the address points, so it is kept where the message came from instead -
  // the copy counts as failed, and the collector leaves the message on the
  // remote server until the database answers.
  void DeferRouting(const RouteRequest& c, const std::string& token) override {
    if (rules_.policy.remoteNeedsFallback && !c.remoteFallback) {
      NoteFailure();
      Log(1, "Message for <" + token + "> not routed while the user database does not answer\r\n");
      return;
    }
    RoutedRecipient r = ParseRoutedRecipient(token);
    if (r.targetLocal.empty() || r.targetDomain.empty()) {
      NoteFailure();
      if (rules_.logLostDeferral)
        Log(1, "Message file for <" + token + "> could not be kept; Message is lost\r\n");
      return;
    }
    KeepForLater(c, r.targetLocal, r.targetDomain, "");
  }

  // A recipient that cannot be served now: the message goes into the main
  // queue for its address, and the SMTP service delivers it once it can. A
  // request that may not go out (no remote fallback: a collected message)
  // counts as failed instead, so its collector keeps it where it came from.
  void KeepForLater(const RouteRequest& c, const std::string& local, const std::string& domain,
                    const std::string& why) {
    const std::string to = local + "@" + domain;
    if (rules_.policy.remoteNeedsFallback && !c.remoteFallback) {
      NoteFailure();
      Log(3, "Message for <" + to + "> not stored: " + why + "\r\n");
      return;
    }
    if (Queue(c, "", to, local, domain, rules_.queueVersion))
      Log(1, "Message file for <" + to + "> kept for a later delivery attempt" + (why.empty() ? "" : "; " + why) +
                 "\r\n");
  }

  // A token routed without classifying: one queue file in the main queue.
  bool QueueRemote(const RouteRequest& c, const std::string& token) {
    RoutedRecipient r = ParseRoutedRecipient(token);
    if (r.kind != RecipientKind::Open || r.targetLocal.empty() || r.targetDomain.empty()) return false;
    std::string to = r.targetLocal + "@" + r.targetDomain;
    if (rules_.remoteKeepsRecipientText && !r.recipientText.empty()) to += "|" + r.recipientText;
    return Queue(c, "", to, r.targetLocal, r.targetDomain, rules_.queueVersion);
  }

  void Log(int32_t level, const std::string& text) const {
    WriteLogLine(level, 0, "SYSTEM", nullptr, "***", text.c_str(), -1, rules_.policy.logPrefix, nullptr, false);
  }

 private:
  // One queue file; false (logged) when none could be written.
  bool Queue(const RouteRequest& c, const std::string& routeName, const std::string& toValue,
             const std::string& local, const std::string& domain, const char* version) {
    const std::string received = FormatReceivedLine(nullptr, local + "@" + domain, version);
    const std::string copyRecipient = local + "@" + domain;
    if (WriteOutgoingQueueFile(routeName, toValue, c.originator, local, domain, nullptr, c.spoolFile, copyRecipient,
                               c.rewriteTo, nullptr, nullptr, &received) >= 0)
      return true;
    NoteFailure();
    Log(1, routeName.empty()
               ? "Cannot save message file for <" + toValue + ">; Cannot create message file\r\n"
               : "Cannot save message file for route '" + routeName + "'; Cannot create message file\r\n");
    return false;
  }

  const MailboxRouter& router_;
  const MailboxRouterRules& rules_;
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

bool MailboxRouter::Route(const RouteRequest& request, RouteReport* report) const {
  if (report) {
    bool* outer = t_failed;
    t_failed = &report->failed;
    const bool handled = RouteTokens(request, &report->unhandled);
    t_failed = outer;
    return handled;
  }
  return RouteTokens(request, nullptr);
}

bool MailboxRouter::RouteTokens(const RouteRequest& request, std::vector<std::string>* unhandled) const {
  Routing services(*this);
  if (request.depth > kMaxRouterDepth) {
    services.Log(1, "Message delivery interupted; Too many hops\r\n");
    return false;
  }
  if (request.originator == nullptr || request.spoolFile < 0 || request.recipients.empty()) return false;
  RouterDepthScope scope(request.depth);
  std::string ownServed;
  std::string& served = request.served ? *request.served : ownServed;
  std::string ruleText;
  if (request.ruleFlag) ruleText = BuildRuleText(request.spoolFile, nullptr, 2048);
  std::string list = request.recipients;
  bool handled = false;
  for (const std::string& token : SplitRecipientList(list)) {
    bool tokenHandled = false;
    if (request.local || request.ruleFlag) {
      bool stop = false, delivered = false;
      tokenHandled = RouteLocalRecipient(request, token, ruleText, served, services, rules_.policy, stop, &delivered);
      tokenHandled |= delivered;
      // A route that took the token over (or dropped the message) decides
      // for the rest of the list too.
      if (stop) return handled | tokenHandled;
    } else {
      tokenHandled = services.QueueRemote(request, token);
    }
    handled |= tokenHandled;
    if (!tokenHandled && unhandled) unhandled->push_back(token);
    if (request.fullProcessing) RouteOriginatorCopyOut(request, served, services, rules_.policy);
  }
  return handled;
}
