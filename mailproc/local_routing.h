// The protocol-neutral part of routing one recipient, written once for
// every mail service: the rule routes, the filter plug-ins, the address
// lookup, the delivery by recipient kind and the forwarding of unknown
// users.
//
// Who uses what:
//   - the recipient router of each service (SMTP today; IMAP4 and POP3 the
//     same way) hands every recipient it classifies to RouteLocalRecipient and
//     adds only what is its own through RouterServices (the SMTP router:
//     queue files, route-queue releases, keeping what a full disk refused);
//   - the SMTP RCPT check takes the same decisions before the message
//     exists: DecideStaticRoute, LookUpRecipientKind and
//     ForwardForUnknownUser, so a recipient is classified at RCPT time by the
//     rules that later deliver it.
//
// Where the services differ in these shared steps, LocalRoutingPolicy says
// so by name; a service that differs in a further step adds a field there
// rather than a copy of the step.
//
// Threads: any delivering thread; no state of its own. Reads settings
// snapshots, the route table and the user database.
#pragma once

#include <cstdint>
#include <string>

#include "common/records.h"
#include "mailproc/delivery_parts.h"
#include "mailproc/localaddr.h"
#include "mailproc/recipients.h"
#include "mailproc/router.h"
#include "mailproc/served_list.h"

// One recipient taken apart (mailproc/recipients.h).
struct RoutedRecipient {
  RecipientKind kind = RecipientKind::Open;
  std::string target;                     // the recipient's target (a route name for RouteQueue)
  std::string targetLocal, targetDomain;  // where the copy goes (empty for RouteQueue)
  std::string rcptLocal, rcptDomain;      // the address the message was sent to
  std::string recipientText;              // that address as written; "" when the recipient
                                          // names none (a source route in the target counts)
  bool hasRecipient = false;              // the recipient names a written address (recipientText)
};
RoutedRecipient ParseRoutedRecipient(const Recipient& recipient);

// A further routing of the message `from` routes (a forward, a copy): one
// level deeper, same originator, origin, spool, peer and served list (the same
// message reaches each of its targets once, however it gets there); every
// flag off and no envelope recipient until the caller names them - except
// the remote fallback, which is on: what a forward, a copy or a route names
// was chosen by this server's administrator or user, so it may go out again.
RouteRequest FurtherRequest(const RouteRequest& from, Recipients recipients);

// The rule text a router tests its rule routes with: the message header
// (the first `maxBytes` of the file, up to the empty line), with
// "\r\nOrig:<originator>" when `originator` is given, and
// "\r\nSIZE: <kilobytes>". Empty when nothing can be read. The file's
// position ends at its start.
std::string BuildRuleText(int file, const char* originator, size_t maxBytes);

// ---- Decisions shared with the SMTP RCPT check ----

enum class StaticRouteAction {
  None,        // a route type this system does not know: the recipient goes on unchanged
  Drop,        // RouteFlagDelete: the message is not delivered to the recipient
  Readdress,   // RouteTypeAddress / RouteTypeDomain: deliver to local@domain instead
  RouteQueue,  // RouteTypeHost: into the queue of the route
  MailHost,    // RouteTypeHost whose schedule is due at once: straight to the host
};

struct StaticRouteDecision {
  StaticRouteAction action = StaticRouteAction::None;
  std::string local, domain;  // Readdress: the new address; MailHost: local part and host
  std::string passedOver;     // None for a Destination the route may not hold: the line to log
};

// What the matched `route` does with the recipient whose target is
// local@domain. With `sendNowWhenDue` a host route whose schedule is due at
// once (pattern "!") sends straight to its host; without it (the RCPT
// check, which has no message yet) every host route queues. A route whose
// Destination is not what its type may hold (common/address_fields.h:
// stored before the rule, or by hand) does nothing (None), and says so in
// `passedOver`.
StaticRouteDecision DecideStaticRoute(const ROUTESTRUCT& route, const std::string& local,
                                      const std::string& domain, bool sendNowWhenDue);

// "Executing static route '<name>' for <local@domain>" at level 3, into the
// log of `logPrefix`.
void LogStaticRoute(const ROUTESTRUCT& route, const std::string& local, const std::string& domain,
                    const char* logPrefix = "s");

// The kind of a plain address by the local address resolution (the other
// domains are searched as SmtpFlagSearchOtherDomains says); Open when it is
// not local. `domain` becomes the domain the address was found in; `found`
// as for ResolveLocalAddress.
RecipientKind LookUpRecipientKind(const std::string& local, std::string& domain,
                                  LocalAddressRecords* found = nullptr);

// Where mail for an unknown user local@domain of the local domain `d` goes.
struct UnknownUserForward {
  Recipients forward;    // what to route; none when the domain forwards nothing
  std::string shown;     // the forward address, for the RCPT reply
  bool toLocal = true;   // route it as a local recipient; false: queue it for its "#host"
  bool inform = false;   // the originator gets notice 16
  std::string passedOver;  // a ForwardUnknown the domain may not hold: the line to log
};

// With DomainFlagForwardUnknown: the domain's ForwardUnknown by its
// DomainForwardKind, or, when that is empty and `globalForward` is set, the
// SMTP key's ForwardUnknown by its ForwardType (0 address, 1 domain, 2
// host, 3 the original domain as host; another value forwards nothing).
// Without the flag nothing is forwarded, nor is an address that is no
// plain one (common/plain_address.h): the forward is made of its parts;
// nor is anything when the domain's ForwardUnknown (or the SMTP key's) is
// not what its kind may hold (common/address_fields.h), which `passedOver`
// then says.
UnknownUserForward ForwardForUnknownUser(const DOMAINSTRUCT& d, const std::string& local,
                                         const std::string& domain, bool globalForward);

// The mailbox directory a user's mail is kept in: the record's Mailbox,
// else `local` (the local part the recipient names).
std::string UserMailboxDirectory(const USERSTRUCT& user, const std::string& local);
// The folder of that directory that new mail goes to: its inbox for an
// IMAP4 user, else the directory itself.
std::string UserInboxDirectory(const USERSTRUCT& user, const std::string& local);

// The folder that mail for the administrator of `domain` goes to: the
// inbox of the domain's first AdminAlias when that is a user (`limit`, when
// given, receives that user's size limit in KB, else 0), else the domain's
// AdminMailbox; for a domain without a record, the AdministratorMailBox
// setting when `hostAdministrator`, else "". `userMailbox` (when given)
// receives that user's mailbox directory when the folder is a user's inbox
// (the folder differs from it for an IMAP4 user), else "".
std::string AdministratorInbox(const std::string& domain, bool hostAdministrator, int32_t* limit,
                               std::string* userMailbox = nullptr);

// ---- The local routing of a router ----

// Why a recipient cannot be routed now and is kept for later
// (RouterServices::DeferRouting).
enum class DeferReason {
  DatabaseAway,    // the user database could not answer for it
  ProgramStopped,  // the service's stop ended its program
  MailboxFull,     // its program's mailbox takes no more messages just now
  MembersUnread,   // its list's member file cannot be read now (a list is
                   // never served as if it were smaller)
  ReturnOwed,      // its list refused the post, and the return to its
                   // sender cannot be made now
  TurnOver,        // its list's distribution was ended by the delivery's
                   // turn or the stop where its owner goes on (the rest of
                   // the list, as a list, with what was served)
};

// What a service's router adds to the shared steps. Each call runs on the
// routing thread, inside RouteLocalRecipient.
class RouterServices {
 public:
  virtual ~RouterServices() = default;
  // Routes a further list (a forward, a copy, a readdressed recipient);
  // `request.depth` is already one deeper. Returns the router's result.
  virtual bool Route(const RouteRequest& request) = 0;
  // Stores the message into mailbox `box` for local@domain (as
  // StoreLocalMessage; `limitKb` 0: no limit). A copy the store could not
  // write now is kept (KeepStore); one it refused for good went back to its
  // sender with the reason.
  virtual void StoreInMailbox(const RouteRequest& delivery, const std::string& box,
                              const std::string& local, const std::string& domain,
                              int32_t limitKb) = 0;
  // A store of the message into `box` for local@domain failed for a reason
  // that may pass (a full disk, a folder that cannot be made or written, no
  // name free): kept for a later attempt, the one way every copy of the
  // router is kept - a mailbox's, a program alias's. True when it is kept;
  // false when it could not be, or may not be (the delivery's owner then
  // keeps the whole message, told through the router's report).
  virtual bool KeepStore(const RouteRequest& delivery, const std::string& box, const std::string& local,
                         const std::string& domain, int32_t limitKb) = 0;
  // An "[R]" recipient: the message into the queue of route
  // `recipient.target`. Returns the router's result for it.
  virtual bool QueueForRoute(const RouteRequest& delivery, const RoutedRecipient& recipient) = 0;
  // A recipient that cannot be routed now (`why`): because the user
  // database could not answer (its server down or unreachable) "not found"
  // would be untrue, a program the service's stop ended has not taken the
  // message, and a list whose members cannot be read has served nobody. So
  // the router keeps `recipient` with the message and routes it again
  // later, as it keeps a copy the disk refused. True when it is kept (the
  // recipient then counts as handled).
  virtual bool DeferRouting(const RouteRequest& delivery, const Recipient& recipient, DeferReason why) = 0;
  // A recipient of `delivery` was kept for a later delivery attempt (by
  // DeferRouting, its delivery's owner or a hand-over of its own): told to
  // a router that reports what became of its recipients.
  virtual void KeptForLater(const RouteRequest& delivery) { (void)delivery; }
  // A list refused the post of `delivery` (its sender may not send to it),
  // and the message went back to him with the reason: told to a router
  // that reports what became of its recipients.
  virtual void PostReturned(const RouteRequest& delivery) { (void)delivery; }
  // A part of a program alias's delivery ended (its run, or its mailbox
  // copy; a copy kept for later is told to KeepStore instead). For a router
  // that reports what became of its tokens.
  enum class ProgramPart {
    Delivered,  // the program ended; the copy is stored
    Returned,   // went back to the sender with the reason
    Lost,       // the run failed and its return could be neither stored nor kept
  };
  virtual void ProgramPartEnded(const RouteRequest& delivery, ProgramPart part) {
    (void)delivery;
    (void)part;
  }
};

// Where the services differ inside the shared steps.
struct LocalRoutingPolicy {
  // An unknown user of a domain without a forward text of its own follows
  // the SMTP key's ForwardType (the SMTP router).
  bool globalForwardUnknown = true;
  // The administrator alias of an address whose domain has no record is
  // delivered to the global AdministratorMailBox (the SMTP router).
  bool hostAdministrator = true;
  // The rule routes see the recipient as a "Recip:" line of the rule text
  // (the SMTP router). Without it the rule text is tested as it is, and
  // when no rule matches, the routes whose field test names the recipient
  // ("Recip:") are tried with the target (the IMAP4 router).
  bool recipientInRuleText = true;
  // A user's forward address and the forward of an unknown user are routed
  // again with the rule flag, so rule routes and plug-ins see them too (the
  // IMAP4 router).
  bool forwardsWithRules = false;
  // Event log of the router's own lines (routes executed, programs run).
  const char* logPrefix = "s";
  // The forward of an unknown user is routed only when it names another
  // address than the user's own (compared without regard to case), so a
  // domain that forwards its unknown users to themselves does not loop
  // until the hop limit (the POP3 router).
  bool forwardUnknownOnlyElsewhere = false;
  // A recipient the address lookup finds outside the local domains is routed on
  // as remote mail only when its call has `remoteFallback` set (the mailbox
  // services). A collected message names its recipients in a header that
  // anyone can write; queueing those addresses would relay for anyone.
  bool remoteNeedsFallback = false;
};

// A recipient's step in a tracked delivery (DeliveryStep), named by its
// stored form (mailproc/recipient_codec.h), as each router takes its
// recipients: one that an earlier attempt ended is passed
// over, and the delivery's served list gets the mailboxes it served then.
// Within a delivery whose owner keeps its steps each part of a recipient's
// delivery is a step too (its mailbox copy, the auto-reply, the
// subscription, the originator's copy-out, the program's run), so a crash
// repeats at most the one part that was under way.
class RecipientStep {
 public:
  RecipientStep(const RouteRequest& request, const Recipient& recipient, ServedList& served);
  // True when an earlier attempt ended it (then `stop` is what its rule
  // route decided for the rest of the list, and `handled` whether the
  // recipient reached anyone): pass it over.
  bool DoneBefore(bool& stop, bool* handled = nullptr);
  // The recipient's routing ended (a recipient kept for later too: what it left
  // is owed with the delivery); `stop` as RouteLocalRecipient set it,
  // `handled` whether it reached anyone.
  void Done(bool stop, bool handled = true);

 private:
  DeliveryStep step_;
  ServedList& served_;
  size_t servedBefore_;  // the served list's mark when the step began
};

// The originator's copy-out: a local user who keeps a copy of what he
// sends gets it at his CopyOut address (routed as a local recipient with
// the delivery's served list; with policy.forwardsWithRules the rule flag
// too). Returns the router's result for it; false when there is none.
bool RouteOriginatorCopyOut(const RouteRequest& request, ServedList& served, RouterServices& services,
                            const LocalRoutingPolicy& policy);

// Routes one recipient of a list the router classifies (local flag or rule
// flag): rule route, filter plug-ins, address lookup, delivery by kind, and
// for a target left over in a local domain the unknown-user rules. Returns
// what the router returns for the recipient (results of the calls it made
// through `services`). `stop` is set when a rule route took the recipient over:
// the rest of the list is not routed. `ruleText` is "" without the rule
// flag; `served` is the delivery's served list. `delivered` (when given) is
// set when the recipient reached its kind's delivery (a mailbox, a list, a
// program, the list server, an administrator mailbox) or was kept for a
// later attempt - what a router that reports handled recipients adds to the
// results of its own calls. A user who only forwards reaches no mailbox:
// his recipient counts by what the forward handled.
//
// A program alias's run in a delivery that nobody tracks
// (mailproc/delivery_parts.h) is guarded by a pending message of its own,
// which a stop leaves to the SMTP service; in a tracked delivery a run the
// stop cut off is kept by the delivery's owner where it keeps recipients,
// else by DeferRouting.
bool RouteLocalRecipient(const RouteRequest& request, const Recipient& recipient,
                         const std::string& ruleText, ServedList& served,
                         RouterServices& services, const LocalRoutingPolicy& policy, bool& stop,
                         bool* delivered = nullptr);
