#include "imap4/router.h"

#include "imap4/session.h"
#include "mailproc/mailbox_router.h"

namespace {

const MailboxRouter& ImapRouter() {
  static const MailboxRouter router = [] {
    MailboxRouterRules rules;
    rules.policy = MailboxServicePolicy("i");
    // Trace lines of route queues carry the version of the POP3 router, whose
    // code the route queue writing once came from; remote queue files carry
    // this service's.
    rules.routeQueueVersion = "3.10.08";
    rules.queueVersion = kImapVersion;
    rules.remoteKeepsRecipientText = true;
    return MailboxRouter(rules);
  }();
  return router;
}

}  // namespace

bool ImapRouteRecipients(const RouteRequest& request) { return ImapRouter().Route(request); }

DeliveryOutcome ImapDeliverMessage(const RouteRequest& request) {
  RouteReport report;
  DeliveryOutcome outcome;
  outcome.handled = ImapRouter().Route(request, &report);
  outcome.failed = report.failed;
  outcome.unhandled = std::move(report.unhandled);
  return outcome;
}

void RegisterImapRouter() { RegisterRouter(&ImapRouteRecipients); }
