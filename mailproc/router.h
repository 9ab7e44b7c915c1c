// The one way mail processing hands a message to "the router of the service
// it is linked into". Each mail service registers its recipient router at
// start; all of them take one RouteRequest (the SMTP router reads every
// field but `remoteFallback`; the IMAP4 and POP3 routers ignore
// `envelopeRecipient` and follow `remoteFallback`). Bounces, receipts,
// auto-replies, list copies and list-server replies all go through
// CallRouter. The part of routing that is the same in every service lives
// in mailproc/local_routing.h.
//
// Loops: a generated message re-enters the router, and the router may
// generate another message (two full mailboxes bouncing to each other, a
// list that is its own member). Answers to answers end at their cause:
// nothing answers or acts on what the server made (`origin`,
// mailproc/sender_authority.h), so two auto-responders exchange one reply
// and the list server never reads its own. A
// generated message therefore never starts again at depth 0: it is routed at
// the depth of the delivery that produced it plus one (GeneratedMessageDepth),
// and CallRouter refuses every call above kMaxRouterDepth instead of calling
// the router: the "Too many hops" log line names each recipient it did not
// reach, and the message goes back to its sender (mailproc/route_limits.h).
// The depth of the routing under way is known because CallRouter (and a
// router that recurses by itself, through RouterDepthScope) records it in
// the delivery's context (mailproc/delivery_context.h) for the duration of
// the call; a generated message is routed in the context of the delivery
// that made it.
//
// The hop limit alone bounds the depth of a loop, not its width: a loop
// that fans out (a list-server help text that holds several commands and
// is sent to the list server itself) doubles its work at every hop. So one
// delivery - everything routed in its context below the outermost depth
// scope - may route at most RouterLoopBudget() messages at depth 2 or
// deeper; past that every further call is refused with the same "Too many
// hops" handling (logged once). A message distributed to a list, its
// auto-replies and notices (depth 0 and 1) never count, nor does any list's
// copy for one of its members or its owner (RouteListCopy), at whatever
// depth: a list of any size is served whole. What bounds a distribution is
// the served list (mailproc/served_list.h): each list is distributed
// once for one message and each member gets one copy, however many lists
// hold it, so one message reaches at most what the installation holds.
//
// Threads: RegisterRouter may be called at any time (normally once at start);
// CallRouter from any thread, concurrently (each delivery with a context of
// its own). The router runs on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/records.h"
#include "mailproc/delivery_context.h"
#include "mailproc/recipients.h"
#include "mailproc/mail_origin.h"

class ServedList;

// Depths above this end the delivery branch ("Too many hops").
inline constexpr int32_t kMaxRouterDepth = 49;

// What the database answered, when the sender of a message was accepted,
// for the user named by the originator's local part and domain: its
// delivery takes this answer for the same address instead of asking again.
struct OriginatorUserAnswer {
  bool looked = false;      // the fields below hold an answer
  std::string local, domain;  // the address that was looked up
  bool found = false;
  std::string copyOut;      // the user's CopyOut address when found
};

// A user the recipient check of a message found (SMTP RCPT), as it was
// read then: the delivery of the same message takes it for a recipient
// naming that user instead of reading it again (a round trip to a database
// server per recipient). Only the message's own delivery gets it: a
// delivery tried again later, a forward and a copy read the user anew.
struct RecipientUserAnswer {
  USERSTRUCT user{};  // its Alias and Domain name the recipient's target
};

// One call of a recipient router. Fields are named so that callers read
// `.local = true, .ruleFlag = true` instead of a row of positional flags;
// the texts are borrowed from the caller for the length of the call. The
// recipients are typed (mailproc/recipients.h): address text reaches a
// router only as the open recipients OpenRecipients judged it to be.
struct RouteRequest {
  int32_t depth = 0;                     // recursion depth, 0 from outside
  Recipients recipients;                 // in order
  const char* originator = nullptr;      // envelope originator; null: nothing is routed
  const char* spoolName = nullptr;       // path of the message file
  int spoolFile = -1;                    // the open message file, read from its start
  bool local = false;        // classify each recipient; false: queue files for remote delivery
  bool fullProcessing = false;  // copy-in, responder, add-to-list, the originator's copy-out
  bool rewriteTo = false;       // the "To:" header names each copy's recipient
  bool ruleFlag = false;        // rule routes and filter plug-ins; classifies like `local`
  bool remoteFallback = false;  // IMAP4, POP3: queue recipients of domains that are not local
  ServedList* served = nullptr;          // what got the message already (in/out); null: this call's own
  const char* peer = nullptr;            // "Received: from" text, or null
  const char* envelopeRecipient = nullptr;  // the address the message was sent to, or null
  const OriginatorUserAnswer* originatorUser = nullptr;  // known answer for the originator, or null
  const std::vector<RecipientUserAnswer>* recipientUsers = nullptr;  // users the recipient check read, or null
  // Where the message comes from (mailproc/mail_origin.h): set by the
  // server's own code only. Left unnamed it is mail the server made, on
  // which nothing acts as its sender.
  MailOrigin origin = MailOrigin::ServerMade;
  // Of a list's copy (MailOrigin::ListCopy): the sender whose post it
  // carries, judged by every list it goes into (mailproc/sender_authority.h,
  // PostingSender) - its envelope names the list's owner or that sender;
  // "<>" when it was nobody's post (mail the server made). Null: its
  // originator.
  const char* postedBy = nullptr;
  // The delivery this routing belongs to (mailproc/delivery_context.h),
  // borrowed from its owner; every further request of it carries the same
  // one. Null: the routing starts a delivery of its own (the router makes
  // a context for the call).
  DeliveryContext* context = nullptr;
};

// The recipient router of a service. For the SMTP router the result is true
// when a queue file of a class that is due at once was written; the IMAP4
// and POP3 routers return whether any recipient was handled.
using RecipientRouter = std::function<bool(const RouteRequest& request)>;

// Installs the service's router (an empty function removes it). Returns the
// router that was installed before, so tests can restore it.
RecipientRouter RegisterRouter(RecipientRouter router);

// Calls the registered router. Returns false without calling it when no
// router is registered, when `depth` is above kMaxRouterDepth (the
// recipients are named in the log and the message goes back to its sender,
// StopAtHopLimit in mailproc/route_limits.h: a list's copy that deep is
// one of lists nested past the limit, a message generated that deep one of
// a loop of generated messages) or when the originator is null. A routing
// that goes past the limit itself (a forward loop) is ended by the router
// the same way.
bool CallRouter(const RouteRequest& request);
// The same; `routed` (may be null) tells whether the router took the
// message (false: refused as above), whatever it returned.
bool CallRouter(const RouteRequest& request, bool* routed);

// A list's copy of a message for one of its members or its owner: as
// CallRouter, but never counted against the loop budget.
bool RouteListCopy(const RouteRequest& request);

// Messages one delivery may route at depth 2 or deeper (default 20000).
// Set returns the previous value (tests use a small budget).
int32_t RouterLoopBudget();
int32_t SetRouterLoopBudget(int32_t budget);

// What one delivery may keep for a later attempt: the copies and
// recipients it could not write or route now (kept with the message, or
// handed over as pending messages of their own), together (default
// 20000). Past it a further one goes back to its sender at once:
// a store that keeps failing never makes the kept list of one message grow
// without bound. Set returns the previous value (tests use a small one).
int32_t RouterKeptBudget();
int32_t SetRouterKeptBudget(int32_t budget);
// Takes one from the kept budget of the delivery of `context`; false when
// it is used up. Outside any routing (null, or no depth scope) a fresh
// budget counts.
bool TakeKept(DeliveryContext* context);

// The sender of the delivery of `context` gets one return for `recipient`
// that reached the hop limit: true the first time for it in this delivery,
// and for at most a few recipients; false after (the log still names
// each). Outside any routing always true.
bool FirstHopLimitReturn(DeliveryContext* context, const std::string& recipient);

// Writes the "Too many hops" line (level 1, host "SYSTEM", marker "***")
// into the log of the service `logPrefix` names. For routers that test the
// depth themselves.
void LogTooManyHops(const char* logPrefix = "s");

// Depth of the routing under way in `context`, or -1 outside any router
// (also for null).
int32_t CurrentRouterDepth(const DeliveryContext* context);

// Depth for a message generated in `context`: one more than the routing
// that produced it, 0 outside any router (also for null).
int32_t GeneratedMessageDepth(const DeliveryContext* context);

// Marks the depth of the routing under way in `context` for the life of
// the object (restores the previous value afterwards); the outermost one
// starts the delivery's budgets afresh. CallRouter sets one itself. A
// service's router opens one at its entry (`RouterDepthScope scope(ctx,
// depth);`), so that a call from the session (not through CallRouter) and
// each level of its own recursion count for the messages generated below
// them.
class RouterDepthScope {
 public:
  RouterDepthScope(DeliveryContext& context, int32_t depth);
  ~RouterDepthScope();
  RouterDepthScope(const RouterDepthScope&) = delete;
  RouterDepthScope& operator=(const RouterDepthScope&) = delete;

 private:
  DeliveryContext& context_;
  int32_t previous_;
};

// The request with its own context, or with `own` when it names none: the
// request a router routes, with the context it routes in.
RouteRequest InContext(const RouteRequest& request, DeliveryContext& own);
