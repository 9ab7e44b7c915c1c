// The recipient router of a service that delivers into the local mailboxes
// itself (IMAP4, POP3): brings one message (an open spool file) to every
// recipient of a request - local mailboxes, lists, the list server,
// program aliases, system accounts, administrator mailboxes, static-route
// queues, or outgoing queue files that the SMTP service sends. It serves
// what such a service produces itself: mail collected from remote accounts
// and the messages mail processing generates inside that program.
//
// Thin on the shared local routing (local_routing.h); a service gives only
// its policy (which also names its event log), the versions its trace lines
// carry, and how it writes a recipient routed without classifying. A
// recipient outside the local domains met while classifying goes out again
// only with the request's remote fallback (mail processing sets it, every
// further routing of a forward or copy has it, collectors do not). A mail-host
// route writes its queue file and nothing starts a release. A recipient that
// cannot be routed now (the user database could not answer for it, the
// service's stop ended its program, its mailbox takes no more messages just
// now) is handed over to the SMTP service as a pending message of its own
// (mailproc/delivery_parts.h), which that service routes again locally
// later - only with the remote fallback, since the SMTP service may send it
// out: without it the copy fails (the caller keeps the message) and nothing
// is handed over. A mailbox copy (a user's, a program alias's) that cannot
// be stored now is kept the same way, and one no store can take goes back
// to its sender with the reason. A recipient whose queue file cannot be
// written is not handled and is logged.
//
// Threads: any delivering thread; several messages may be routed at once.
// The spool file's position moves; it is never closed here.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "mailproc/local_routing.h"
#include "mailproc/router.h"

struct MailboxRouterRules {
  LocalRoutingPolicy policy;  // policy.logPrefix is also the log of the router's own lines
  // Version in the "Received: by" line of a static-route queue file, and in
  // that of every other queue file.
  const char* routeQueueVersion = "";
  const char* queueVersion = "";
  // A recipient routed without classifying: its queue file's recipient carries the recipient's written
  // address ("address|written").
  bool remoteKeepsRecipientText = false;
};

// The policy both mailbox services route with: an unknown user follows only
// his domain's forward, the administrator alias needs its domain's record,
// rules see the rule text as it is (the routes by recipient field follow
// when none matches), forwards are routed again with the rules, and a
// recipient outside the local domains goes out only with the remote
// fallback.
// `logPrefix` names the service's event log.
LocalRoutingPolicy MailboxServicePolicy(const char* logPrefix);

// What became of one delivery, for a caller that must know whether the
// message may be let go.
struct RouteReport {
  bool failed = false;                 // a copy could not be written
  int kept = 0;                        // copies or recipients kept for a later delivery attempt
  int stored = 0;                      // copies stored or queued
  int returned = 0;                    // copies that went back to the sender with the reason
                                       // (a mailbox over its limit, or one no store can take)
  std::vector<std::string> unhandled;  // recipients of the request that reached nobody, in their
                                       // stored form (mailproc/recipient_codec.h)
};

class MailboxRouter {
 public:
  explicit MailboxRouter(MailboxRouterRules rules) : rules_(std::move(rules)) {}

  // Routes `request` (mailproc/router.h; `envelopeRecipient` is not used).
  // True when at least one recipient was handled; false at once without
  // recipients, originator or message file. With `report`, every copy of
  // the message routed on below this call that could not be written (a
  // full disk, a refused queue file) and was not kept sets report->failed
  // (a message it caused that was lost so - a return - is not its copy: the
  // copy that return was for is then kept or failed itself), what was
  // kept for a later delivery attempt counts in report->kept, each copy
  // stored or queued in report->stored and each one that went back to the
  // sender in report->returned - copies of the message or of a list's
  // copy of it (a program alias's run and its mailbox copy each count as
  // one), not the messages it caused (a return, an auto-reply) -
  // and each recipient of `request`
  // that reached no mailbox, list, program or queue is listed in
  // report->unhandled; without it, failures go to the enclosing call's
  // report, if any, in the delivery's context (request.context; without
  // one the call routes in a context of its own).
  bool Route(const RouteRequest& request, RouteReport* report = nullptr) const;

  const MailboxRouterRules& rules() const { return rules_; }

 private:
  bool RouteTokens(const RouteRequest& request, std::vector<std::string>* unhandled) const;

  MailboxRouterRules rules_;
};
