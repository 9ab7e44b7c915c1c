/*
 * Both delivery calls go through one router holding the POP3 rules; the plain one returns only
 * whether a recipient was handled, the other also collects failures and unhandled recipients.
 */
#include "pop3/router.h"

#include "mailproc/mailbox_router.h"
#include "pop3/session.h"

namespace {

const MailboxRouter& Pop3Router() {
  static const MailboxRouter router = [] {
    MailboxRouterRules rules;
    rules.policy = MailboxServicePolicy("p");
    rules.policy.forwardUnknownOnlyElsewhere = true;
    rules.routeQueueVersion = kPop3Version;
    rules.queueVersion = kPop3Version;
    // The written address of a recipient is not carried into the queue file.
    return MailboxRouter(rules);
  }();
  return router;
}

}  // namespace

bool Pop3RouteRecipients(const RouteRequest& request) { return Pop3Router().Route(request); }

DeliveryOutcome Pop3DeliverMessage(const RouteRequest& request) {
  RouteReport report;
  DeliveryOutcome outcome;
  // Route fills the report, so it runs before the fields are copied. One request can be both
  // handled and failed, when one copy is written and another is not.
  outcome.handled = Pop3Router().Route(request, &report);
  outcome.failed = report.failed;
  outcome.unhandled = std::move(report.unhandled);
  return outcome;
}

void RegisterPop3Router() { RegisterRouter(&Pop3RouteRecipients); }
