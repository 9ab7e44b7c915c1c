#include "imap4/router.h"

#include "common/eventlog.h"
#include "common/settings.h"
#include "imap4/session.h"
#include "mailproc/delivery.h"
#include "mailproc/local_routing.h"
#include "mailproc/queuefile.h"
#include "mailproc/recipients.h"

namespace {

// Trace lines of route queues carry the version of the POP3 router, whose
// code the route queue writing once came from; remote queue files carry
// this service's.
constexpr const char* kRouteQueueVersion = "3.10.08";

// The outcome of the delivery running on this thread (ImapDeliverMessage),
// or null: a collected message is let go only when no copy of it failed.
thread_local DeliveryOutcome* t_outcome = nullptr;

void NoteFailure() {
  if (t_outcome) t_outcome->failed = true;
}

void Log(int32_t level, const std::string& text) {
  WriteLogLine(level, 0, "SYSTEM", nullptr, "***", text.c_str(), -1, "i", nullptr, false);
}

std::string ReceivedBy(const char* version, const std::string& local, const std::string& domain) {
  return "Received: by " + GetServerSettings()->HostName + " with TAVRIN-SMTP/POP3/IMAP4-Server (v" + version +
         " " + kReleaseTag + ") for <" + local + "@" + domain + ">; " + FormatLocalDate() + "\r\n";
}

// One queue file; false (logged) when none could be written.
bool Queue(const RouteRequest& c, const std::string& routeName, const std::string& toValue,
           const std::string& local, const std::string& domain, const std::string& received) {
  std::string copyRecipient = local + "@" + domain;
  if (WriteOutgoingQueueFile(routeName, toValue, c.originator, local, domain, nullptr, c.spoolFile, copyRecipient,
                             c.rewriteTo, nullptr, nullptr, &received) >= 0)
    return true;
  NoteFailure();
  Log(1, routeName.empty()
             ? "Cannot save message file for <" + toValue + ">; Cannot create message file\r\n"
             : "Cannot save message file for route '" + routeName + "'; Cannot create message file\r\n");
  return false;
}

const LocalRoutingPolicy& ImapPolicy() {
  static const LocalRoutingPolicy policy = [] {
    LocalRoutingPolicy p;
    p.globalForwardUnknown = false;
    p.hostAdministrator = false;
    p.recipientInRuleText = false;
    p.forwardsWithRules = true;
    p.logPrefix = "i";
    return p;
  }();
  return policy;
}

class ImapRouterServices : public RouterServices {
 public:
  bool Route(const RouteRequest& request) override { return ImapRouteRecipients(request); }

  void StoreInMailbox(const RouteRequest& c, const std::string& box, const std::string& local,
                      const std::string& domain, int32_t limitKb) override {
    Log(3, "Saving mail for local user <" + local + "@" + domain + ">\r\n");
    if (StoreLocalMessageResult(box.c_str(), local.c_str(), domain.c_str(), c.originator, c.spoolFile, c.rewriteTo,
                                nullptr, limitKb, c.peer, nullptr) == LocalStoreResult::Failed)
      NoteFailure();
  }

  // A mail-host route whose schedule is not due at once: its queue file;
  // the SMTP service releases the queue on its own schedule.
  bool QueueForRoute(const RouteRequest& c, const RoutedRecipient& r) override {
    return Queue(c, r.target, r.rcptLocal + "@" + r.rcptDomain, r.rcptLocal, r.rcptDomain,
                 ReceivedBy(kRouteQueueVersion, r.rcptLocal, r.rcptDomain));
  }

  // The user database could not answer for this recipient: the message goes
  // into the main queue for its address, so the SMTP service sends it (to
  // this server for a local domain) and routes it again once the database
  // answers; nothing is dropped meanwhile.
  void DeferRouting(const RouteRequest& c, const std::string& token) override {
    RoutedRecipient r = ParseRoutedRecipient(token);
    if (r.targetLocal.empty() || r.targetDomain.empty()) {
      NoteFailure();
      Log(1, "Message file for <" + token + "> could not be kept; Message is lost\r\n");
      return;
    }
    const std::string to = r.targetLocal + "@" + r.targetDomain;
    if (Queue(c, "", to, r.targetLocal, r.targetDomain, ReceivedBy(kImapVersion, r.targetLocal, r.targetDomain)))
      Log(1, "Message file for <" + to + "> kept for a later delivery attempt\r\n");
  }
};

// A token routed without classifying: one queue file in the main queue.
bool QueueRemote(const RouteRequest& c, const std::string& token) {
  RoutedRecipient r = ParseRoutedRecipient(token);
  if (r.kind != RecipientKind::Open || r.targetLocal.empty() || r.targetDomain.empty()) return false;
  std::string to = r.targetLocal + "@" + r.targetDomain;
  if (!r.recipientText.empty()) to += "|" + r.recipientText;
  return Queue(c, "", to, r.targetLocal, r.targetDomain, ReceivedBy(kImapVersion, r.targetLocal, r.targetDomain));
}

}  // namespace

bool ImapRouteRecipients(const RouteRequest& request) {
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
  ImapRouterServices services;
  std::string list = request.recipients;
  bool handled = false;
  for (const std::string& token : SplitRecipientList(list)) {
    if (request.local || request.ruleFlag) {
      bool stop = false, delivered = false;
      handled |= RouteLocalRecipient(request, token, ruleText, served, services, ImapPolicy(), stop, &delivered);
      handled |= delivered;
      if (stop) return handled;
    } else {
      handled |= QueueRemote(request, token);
    }
    if (request.fullProcessing) RouteOriginatorCopyOut(request, served, services, ImapPolicy());
  }
  return handled;
}

DeliveryOutcome ImapDeliverMessage(const RouteRequest& request) {
  DeliveryOutcome outcome;
  DeliveryOutcome* outer = t_outcome;
  t_outcome = &outcome;
  outcome.handled = ImapRouteRecipients(request);
  t_outcome = outer;
  return outcome;
}

void RegisterImapRouter() { RegisterRouter(&ImapRouteRecipients); }
