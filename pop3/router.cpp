#include "pop3/router.h"

#include "common/eventlog.h"
#include "common/settings.h"
#include "mailproc/delivery.h"
#include "mailproc/local_routing.h"
#include "mailproc/queuefile.h"
#include "mailproc/recipients.h"
#include "pop3/session.h"

namespace {

// The outcome of the delivery running on this thread (Pop3DeliverMessage),
// or null.
thread_local DeliveryOutcome* t_outcome = nullptr;

void NoteFailure() {
  if (t_outcome) t_outcome->failed = true;
}

void Log(int32_t level, const std::string& text) {
  WriteLogLine(level, 0, "SYSTEM", nullptr, "***", text.c_str(), -1, "p", nullptr, false);
}

// The trace line of every queue file this router writes.
std::string ReceivedBy(const std::string& local, const std::string& domain) {
  return "Received: by " + GetServerSettings()->HostName + " with TAVRIN-SMTP/POP3/IMAP4-Server (v" +
         kPop3Version + " " + kReleaseTag + ") for <" + local + "@" + domain + ">; " + FormatLocalDate() + "\r\n";
}

// One queue file; false (logged) when none could be written.
bool Queue(const RouteRequest& c, const std::string& routeName, const std::string& toValue,
           const std::string& local, const std::string& domain) {
  std::string copyRecipient = local + "@" + domain;
  const std::string received = ReceivedBy(local, domain);
  if (WriteOutgoingQueueFile(routeName, toValue, c.originator, local, domain, nullptr, c.spoolFile, copyRecipient,
                             c.rewriteTo, nullptr, nullptr, &received) >= 0)
    return true;
  NoteFailure();
  Log(1, routeName.empty()
             ? "Cannot save message file for <" + toValue + ">; Cannot create message file\r\n"
             : "Cannot save message file for route '" + routeName + "'; Cannot create message file\r\n");
  return false;
}

const LocalRoutingPolicy& Pop3Policy() {
  static const LocalRoutingPolicy policy = [] {
    LocalRoutingPolicy p;
    p.globalForwardUnknown = false;
    p.hostAdministrator = false;
    p.recipientInRuleText = false;
    p.forwardsWithRules = true;
    p.logPrefix = "p";
    p.forwardUnknownOnlyElsewhere = true;
    return p;
  }();
  return policy;
}

class Pop3RouterServices : public RouterServices {
 public:
  bool Route(const RouteRequest& request) override { return Pop3RouteRecipients(request); }

  void StoreInMailbox(const RouteRequest& c, const std::string& box, const std::string& local,
                      const std::string& domain, int32_t limitKb) override {
    Log(3, "Saving mail for local user <" + local + "@" + domain + ">\r\n");
    switch (StoreLocalMessageResult(box.c_str(), local.c_str(), domain.c_str(), c.originator, c.spoolFile,
                                    c.rewriteTo, nullptr, limitKb, c.peer, nullptr)) {
      case LocalStoreResult::Stored:
      case LocalStoreResult::Returned:  // the sender has it back: done
      case LocalStoreResult::Refused:
        break;
      case LocalStoreResult::Failed:
        NoteFailure();
        break;
    }
  }

  // A route whose host is not sent to at once: its queue file; the SMTP
  // service releases the queue on its own schedule.
  bool QueueForRoute(const RouteRequest& c, const RoutedRecipient& r) override {
    return Queue(c, r.target, r.rcptLocal + "@" + r.rcptDomain, r.rcptLocal, r.rcptDomain);
  }

  // The user database could not answer for this recipient: the message goes
  // into the main queue for its address, so the SMTP service sends it (to
  // this server for a local domain) and routes it again once the database
  // answers. Only a queue file that could not be written fails the delivery.
  void DeferRouting(const RouteRequest& c, const std::string& token) override {
    RoutedRecipient r = ParseRoutedRecipient(token);
    if (r.targetLocal.empty() || r.targetDomain.empty()) {
      NoteFailure();
      return;
    }
    const std::string to = r.targetLocal + "@" + r.targetDomain;
    if (Queue(c, "", to, r.targetLocal, r.targetDomain))
      Log(1, "Message file for <" + to + "> kept for a later delivery attempt\r\n");
  }
};

// A token routed without classifying: one queue file in the main queue,
// only when the call allows remote mail. The recipient address of the
// token is not carried into the queue file.
bool QueueRemote(const RouteRequest& c, const std::string& token) {
  if (!c.remoteFallback) return false;
  RoutedRecipient r = ParseRoutedRecipient(token);
  if (r.kind != RecipientKind::Open || r.targetLocal.empty() || r.targetDomain.empty()) return false;
  return Queue(c, "", r.targetLocal + "@" + r.targetDomain, r.targetLocal, r.targetDomain);
}

}  // namespace

bool Pop3RouteRecipients(const RouteRequest& request) {
  if (request.depth > kMaxRouterDepth) {
    Log(1, "Message delivery interupted; Too many hops\r\n");
    return false;
  }
  if (request.originator == nullptr || request.spoolFile < 0 || request.recipients.empty()) return false;
  RouterDepthScope scope(request.depth);
  std::string ownServed;
  std::string& served = request.served ? *request.served : ownServed;
  std::string ruleText;
  if (request.ruleFlag) ruleText = BuildRuleText(request.spoolFile, nullptr, 2048);
  Pop3RouterServices services;
  bool handled = false;
  std::string list = request.recipients;
  for (const std::string& token : SplitRecipientList(list)) {
    if (request.local || request.ruleFlag) {
      bool stop = false, delivered = false;
      handled |= RouteLocalRecipient(request, token, ruleText, served, services, Pop3Policy(), stop, &delivered);
      handled |= delivered;
      if (stop) return handled;
    } else {
      handled |= QueueRemote(request, token);
    }
    if (request.fullProcessing) RouteOriginatorCopyOut(request, served, services, Pop3Policy());
  }
  return handled;
}

DeliveryOutcome Pop3DeliverMessage(const RouteRequest& request) {
  DeliveryOutcome outcome;
  DeliveryOutcome* outer = t_outcome;
  t_outcome = &outcome;
  outcome.handled = Pop3RouteRecipients(request);
  t_outcome = outer;
  return outcome;
}

void RegisterPop3Router() { RegisterRouter(&Pop3RouteRecipients); }
