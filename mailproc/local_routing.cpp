// The shared local routing. The decisions (rule route, kind, unknown-user
// forward) are pure functions of the records and settings, so the RCPT
// check and the routers cannot drift apart; the steps that act (store,
// distribute, run, route again) are here once and reach the service only
// through RouterServices.
#include "mailproc/local_routing.h"

#include <unistd.h>

#include <cstring>
#include <optional>

#include "common/address.h"
#include "common/ascii.h"
#include "common/eventlog.h"
#include "common/msgfiles.h"
#include "common/plain_address.h"
#include "common/schedule.h"
#include "common/settings.h"
#include "mailproc/autoresponder.h"
#include "mailproc/delivery.h"
#include "mailproc/delivery_parts.h"
#include "mailproc/filterplugin.h"
#include "mailproc/hand_on.h"
#include "mailproc/listserver.h"
#include "mailproc/lists.h"
#include "mailproc/mailbox_kind.h"
#include "mailproc/maildb.h"
#include "mailproc/notices.h"
#include "mailproc/programrunner.h"
#include "mailproc/recipient_codec.h"
#include "mailproc/record_addresses.h"
#include "mailproc/routetable.h"
#include "mailproc/sender_authority.h"
#include "platform/files.h"
#include "platform/program_run.h"
#include "userdb/tvr_db.h"

namespace {

// The kind of a list's mark in a served list (FirstTimeServed).
constexpr char kListMark = 'L';

void Log(int32_t level, const std::string& text, const char* prefix = "s") {
  WriteLogLine(level, 0, "SYSTEM", nullptr, "***", text.c_str(), -1, prefix, nullptr, false);
}

void SplitAddress(const std::string& text, std::string& local, std::string& domain) {
  std::string copy = text;
  ParseHeaderAddress(copy, local, domain, nullptr);
}

bool DomainRecord(const std::string& name, DOMAINSTRUCT* d) {
  if (name.empty()) return false;
  return TVR_DB_GetDomain(MailDb(), name.c_str(), d);
}

bool UserRecord(const std::string& alias, const std::string& domain, USERSTRUCT* u) {
  char dom[128];
  CopyBounded(dom, domain.c_str(), sizeof dom);
  return TVR_DB_GetUser(MailDb(), alias.c_str(), dom, u);
}

// The user the request's recipient check read for `alias` in `domain`, or
// null when it read none (then the delivery asks the database).
const USERSTRUCT* KnownRecipientUser(const RouteRequest& c, const std::string& alias, const std::string& domain) {
  if (!c.recipientUsers) return nullptr;
  for (const RecipientUserAnswer& a : *c.recipientUsers)
    if (AsciiEqualNoCase(alias, std::string_view(a.user.Alias, strnlen(a.user.Alias, sizeof a.user.Alias))) &&
        AsciiEqualNoCase(domain, std::string_view(a.user.Domain, strnlen(a.user.Domain, sizeof a.user.Domain))))
      return &a.user;
  return nullptr;
}

// One recipient on its way through the steps; `c` is the request as this
// recipient sees it (its own envelope recipient, the delivery's served list).
struct Token {
  RouteRequest c;
  const Recipient& recipient;  // as the request listed it
  std::string token;           // its stored form, for steps, kept routings and the log
  RoutedRecipient r;
  const std::string& ruleText;
  ServedList& served;
  RouterServices& services;
  const LocalRoutingPolicy& policy;
  bool result = false;
  bool forwardOnly = false;  // the token's user forwards without a mailbox of his own
  bool programStopped = false;  // the service's stop ended its program: to be kept for later
  bool kept = false;            // kept for a later attempt already
};

bool FindRuleRoute(const Token& t, ROUTESTRUCT& route) {
  if (t.policy.recipientInRuleText) {
    std::string test = t.ruleText + "\r\nRecip: " + t.r.target;
    return FindRouteByRule(test.c_str(), &route);
  }
  if (FindRouteByRule(t.ruleText.c_str(), &route)) return true;
  std::string target = t.r.targetLocal + "@" + t.r.targetDomain;
  return FindRouteByField(target.c_str(), &route, RouteFieldRecip, nullptr);
}

bool RuleRoute(Token& t, bool& stop) {
  ROUTESTRUCT route{};
  if (!FindRuleRoute(t, route)) return false;
  LogStaticRoute(route, t.r.rcptLocal, t.r.rcptDomain, t.policy.logPrefix);
  StaticRouteDecision d = DecideStaticRoute(route, t.r.targetLocal, t.r.targetDomain, true);
  if (!d.passedOver.empty()) LogPassedOver(d.passedOver, t.policy.logPrefix);
  Recipients next;
  switch (d.action) {
    case StaticRouteAction::None:
      return false;
    case StaticRouteAction::Drop:
      stop = true;
      return true;
    case StaticRouteAction::Readdress:
      // The new address is delivered like the original recipient.
      next.push_back(Recipient::Onward(d.local + "@" + d.domain, t.r.hasRecipient ? t.r.recipientText : ""));
      break;
    case StaticRouteAction::MailHost:
      next.push_back(Recipient::Onward(d.local + "@#" + d.domain, t.r.rcptLocal + "@" + t.r.rcptDomain));
      break;
    case StaticRouteAction::RouteQueue:
      next.push_back(Recipient::Classified(
          RecipientKind::RouteQueue, route.Name,
          t.r.recipientText.empty() ? t.r.rcptLocal + "@" + t.r.rcptDomain : t.r.recipientText));
      break;
  }
  stop = true;
  RouteRequest n = FurtherRequest(t.c, std::move(next));
  n.local = true;
  n.fullProcessing = true;
  n.envelopeRecipient = t.c.envelopeRecipient;
  t.result |= t.services.Route(n);
  return true;
}

// True when a plug-in took the message away for this recipient.
bool FilterPlugins(Token& t) {
  if (t.r.kind == RecipientKind::RouteQueue) return false;
  auto table = GetRouteTable();
  bool hasPlugin = false;
  for (const RuleRow& row : table->rules) hasPlugin |= row.module != nullptr;
  if (!hasPlugin) return false;
  // A plug-in that takes the message closes the descriptor it was given
  // and removes the file: give it a duplicate so the spool the caller owns
  // stays valid for the other recipients.
  platform::UniqueFd dup(::dup(t.c.spoolFile));
  if (!dup) return false;
  std::string orig = t.c.originator;
  std::string rcpt = t.r.recipientText.empty() ? t.r.target : t.r.recipientText;
  std::string name = t.c.spoolName ? t.c.spoolName : "";
  const std::string before = rcpt;
  if (RunFilterPlugins(orig, rcpt, name, dup.get())) {
    dup.release();  // closed by the plug-in's side
    return true;
  }
  if (rcpt != before) {
    t.r.recipientText = rcpt;
    SplitAddress(rcpt, t.r.targetLocal, t.r.targetDomain);
    t.r.rcptLocal = t.r.targetLocal;
    t.r.rcptDomain = t.r.targetDomain;
  }
  return false;
}

// Every local delivery stands in the log of the service that makes it (an
// event, level 3): the SMTP service's in the SMTP log, a collector's and
// web mail's in theirs. What becomes of the copy (kept for later, refused)
// follows from the store.
void Store(Token& t, const std::string& box, const std::string& local, const std::string& domain,
           int32_t limitKb) {
  DeliveryStep step(t.c.context, t.c.spoolFile, DeliveryStep::Kind::Part, "mailbox");
  if (step.doneBefore()) return;
  Log(3, "Saving mail for local user <" + local + "@" + domain + ">\r\n", t.policy.logPrefix);
  t.services.StoreInMailbox(t.c, box, local, domain, limitKb);
  step.Done();
}

// A user record's delivery (also for a system account with a record).
void DeliverToUser(Token& t, const USERSTRUCT& user) {
  const RoutedRecipient& r = t.r;
  if (!(user.Flags & UserFlagRemote)) {
    const std::string box = UserMailboxDirectory(user, r.targetLocal);
    if (!t.served.Holds(box)) {
      t.served.AddText(box);
      SettleMailboxKind(box, (user.Flags & UserFlagImap4) != 0, t.policy.logPrefix);
      std::string dom = r.rcptDomain.empty() ? std::string(user.Domain) : r.rcptDomain;
      Store(t, UserInboxDirectory(user, r.targetLocal), r.rcptLocal, dom,
            (user.Flags & UserFlagLimit) ? user.Limit : 0);
    }
  } else {
    t.forwardOnly = true;
    // The record is read back from the store: only the plain address it
    // may hold is forwarded to (common/address_fields.h).
    Recipients forward =
        StoredAddresses(user.Mailbox, AddressShape::One, UserNamed(user), "Mailbox", t.policy.logPrefix);
    if (!forward.empty()) {
      RouteRequest n = FurtherRequest(t.c, std::move(forward));
      n.local = true;
      n.ruleFlag = t.policy.forwardsWithRules;
      t.result |= t.services.Route(n);
    }
  }
  if (!t.c.fullProcessing) return;
  // Each plain address of the copy list as the target and the address
  // written alike.
  Recipients copies;
  for (const Recipient& a : StoredAddresses(user.CopyIn, AddressShape::List, UserNamed(user), "CopyIn",
                                            t.policy.logPrefix))
    copies.push_back(Recipient::Onward(a.target(), a.target()));
  if (!copies.empty()) {
    RouteRequest n = FurtherRequest(t.c, std::move(copies));
    n.local = true;
    n.rewriteTo = t.c.rewriteTo;
    n.ruleFlag = true;
    n.served = &t.served;
    n.origin = CopyOrigin(t.c.origin);
    t.result |= t.services.Route(n);
  }
  const size_t olen = std::strlen(t.c.originator);
  if ((user.Flags & UserFlagResponder) && olen > 1) {
    DeliveryStep step(t.c.context, t.c.spoolFile, DeliveryStep::Kind::Part, "reply");
    if (!step.doneBefore()) {
      std::string dom = user.Domain;
      std::string answering = std::string(user.Alias) + "@" + user.Domain;
      SendAutoResponse(t.c, answering.c_str(), dom, user.Responder, t.ruleText.c_str());
      step.Done();
    }
  }
  if ((user.Flags & UserFlagAddToList) && olen > 1) {
    // One that could not be made now (the list's member file could not be
    // read; logged) is not recorded as done: an attempt of this delivery
    // after this one (one kept for later, one after a crash) makes it.
    DeliveryStep step(t.c.context, t.c.spoolFile, DeliveryStep::Kind::Part, "subscribe");
    if (!step.doneBefore() && SubscribeSender(t.c, user.AddToList)) step.Done();
  }
}

}  // namespace

std::string AdministratorInbox(const std::string& domain, bool hostAdministrator, int32_t* limit,
                               std::string* userMailbox) {
  if (limit) *limit = 0;
  if (userMailbox) userMailbox->clear();
  DOMAINSTRUCT d{};
  if (DomainRecord(domain, &d)) {
    std::string first;
    GetListField(d.AdminAlias, 0, ';', first);
    TrimChar(first, ' ');
    USERSTRUCT user{};
    if (first.empty() || !UserRecord(first, d.Name, &user)) return d.AdminMailbox;
    if (limit && (user.Flags & UserFlagLimit)) *limit = user.Limit;
    if (userMailbox) *userMailbox = UserMailboxDirectory(user, d.AdminMailbox);
    return UserInboxDirectory(user, d.AdminMailbox);
  }
  return hostAdministrator ? GetServerSettings()->AdministratorMailBox : std::string();
}

namespace {

void DeliverToAdministrator(Token& t) {
  const RoutedRecipient& r = t.r;
  int32_t limit = 0;
  std::string userMailbox;
  const std::string box = AdministratorInbox(r.targetDomain, t.policy.hostAdministrator, &limit, &userMailbox);
  if (!box.empty() && !t.served.Holds(box)) {
    t.served.AddText(box);
    // The administrator is a user of either kind: an inbox apart from the
    // mailbox is an IMAP4 user's.
    if (!userMailbox.empty()) SettleMailboxKind(userMailbox, box != userMailbox, t.policy.logPrefix);
    Store(t, box, r.rcptLocal, r.rcptDomain, limit);
  }
}

// The post a list refused (ListDistribution::Refused) goes back to the
// sender whose post it is, with the reason, once for one delivery of the
// message; nobody's post (mail the server made, the null sender) has
// nobody to go back to, and one whose sender is no plain address is
// logged (ReturnRecipients). False when the return could not be made now:
// the list's recipient is then kept, to be judged and returned later.
bool ReturnRefusedPost(Token& t, const std::string& listAddress, const std::optional<std::string>& poster) {
  if (!poster) return true;
  DeliveryStep step(t.c.context, t.c.spoolFile, DeliveryStep::Kind::Part, "refused");
  if (step.doneBefore()) return true;
  if (!ReturnRecipients(*poster, "return", t.policy.logPrefix).empty()) {
    ::lseek(t.c.spoolFile, 0, SEEK_SET);
    if (!ReturnDeliveryProblem(poster->c_str(), listAddress.c_str(),
                               "Permission denied; the mailing list takes no messages from this sender\r\n",
                               t.c.spoolFile, false, t.c.context)) {
      Log(1, "Cannot return the message for <" + listAddress + "> back to sender <" + *poster + "> now\r\n",
          t.policy.logPrefix);
      return false;
    }
    Log(1, "Message for <" + listAddress + "> returned to sender <" + *poster + ">; Permission denied\r\n",
        t.policy.logPrefix);
    t.services.PostReturned(t.c);
  }
  step.Done();
  return true;
}

// What is left of the recipient's delivery is kept for a later attempt
// by its guard (GuardedStep::Keep): with the pending message it guards, or
// with the delivery its owner leaves. The log says so, and `why` when
// given.
void KeptByGuard(Token& t, GuardedStep& guard, int32_t level = 1, const std::string& why = std::string()) {
  guard.Keep();
  t.kept = true;
  Log(level, "Message for <" + t.token + "> kept for a later delivery attempt" + (why.empty() ? "" : "; " + why) +
                 "\r\n",
      t.policy.logPrefix);
}

// Delivery by kind. True when the recipient is handled (an unhandled one may be
// an unknown user of a local domain).
bool DeliverByKind(Token& t, RecipientKind kind) {
  RoutedRecipient& r = t.r;
  char dom[128];
  CopyBounded(dom, r.targetDomain.c_str(), sizeof dom);
  switch (kind) {
    case RecipientKind::User: {
      if (const USERSTRUCT* known = KnownRecipientUser(t.c, r.targetLocal, r.targetDomain)) {
        DeliverToUser(t, *known);
        return true;
      }
      USERSTRUCT user{};
      if (!UserRecord(r.targetLocal, r.targetDomain, &user)) return false;
      DeliverToUser(t, user);
      return true;
    }
    case RecipientKind::List: {
      LISTSTRUCT list{};
      if (!TVR_DB_GetList(MailDb(), r.targetLocal.c_str(), dom, &list)) return false;
      // One distribution for one message: a list named again (in the
      // envelope, through another list, itself among its members) gives
      // its members no further copy.
      const std::string listAddress = std::string(list.Alias) + "@" + list.Domain;
      if (!FirstTimeServed(t.served, kListMark, listAddress)) {
        Log(3, "Mailing list <" + listAddress + "> has this message already; not distributed again\r\n",
            t.policy.logPrefix);
        return true;
      }
      // A distribution is many steps: in a delivery nobody tracks it is
      // guarded by a pending message of its own, into which each member's
      // step is recorded as it ends, so that a crash in the middle leaves
      // the rest to the SMTP service and serves nobody twice.
      GuardedStep guard(t.c.context, t.c.spoolFile, DeferredRouting(t.c, {t.recipient}), t.policy.logPrefix);
      if (guard.handedBefore()) {
        Log(3, "Message for <" + t.token + "> was handed over by an earlier attempt; not delivered again\r\n",
            t.policy.logPrefix);
        return true;
      }
      // Whose post it is decides whether the list takes it, by whatever
      // way it came (mailproc/sender_authority.h).
      const std::optional<std::string> poster = PostingSender(t.c);
      const ListDistribution distribution =
          DistributeListMessage(list, t.c.originator, t.c.spoolName, t.c.spoolFile, t.c.fullProcessing, &t.served,
                                poster ? poster->c_str() : "", t.c.context);
      if (distribution == ListDistribution::Refused) {
        if (ReturnRefusedPost(t, listAddress, poster)) {
          guard.Done();
        } else if (guard.active()) {
          KeptByGuard(t, guard);
        } else {
          t.kept = t.services.DeferRouting(t.c, t.recipient, DeferReason::ReturnOwed);
        }
        return true;
      }
      if (distribution == ListDistribution::Stopped) {
        const bool turn = !platform::ServiceStopCame() && EndedForATurn(t.c.context);
        if (HandsOverTheRest(t.c.context, t.c.spoolFile)) {
          // An owner that goes on with its delivery (a collector) hands the
          // rest over to the SMTP service: the list itself, never whatever
          // else its address might lead to, with the members served passed
          // over there.
          t.kept = t.services.DeferRouting(t.c, Recipient::Classified(RecipientKind::List, listAddress),
                                           DeferReason::TurnOver);
          return true;
        }
        // The service's stop, the end of the delivery's turn, or a state
        // that cannot be recorded ended it between two members: the rest is
        // owed where its guard keeps it, or with the delivery its owner
        // leaves for a later attempt.
        KeptByGuard(t, guard, turn ? 3 : 1,
                    platform::ServiceStopCame() ? "the service stops"
                    : turn                      ? "its turn is over"
                                                : "its state cannot be recorded now");
        return true;
      }
      if (distribution != ListDistribution::MembersUnread) {
        guard.Done();
        return true;
      }
      // Nobody was served: the list is owed whole, kept as a recipient the
      // database did not answer for (its guard keeps it where one guards
      // the distribution), and served at a later attempt.
      Log(1, "Member file of mailing list <" + std::string(list.Alias) + "@" + list.Domain + "> cannot be read\r\n",
          t.policy.logPrefix);
      if (guard.active()) {
        KeptByGuard(t, guard);
      } else {
        t.kept = t.services.DeferRouting(t.c, t.recipient, DeferReason::MembersUnread);
      }
      return true;
    }
    case RecipientKind::Program: {
      EXECSTRUCT exec{};
      if (!TVR_DB_GetExec(MailDb(), r.targetLocal.c_str(), dom, &exec)) return false;
      // Its program runs once for one message, however often it is named.
      if (!FirstTimeServed(t.served, 'X', std::string(exec.Alias) + "@" + exec.Domain)) return true;
      // A program whose message goes into a mailbox that takes no more
      // just now (a flood) is run later, when it does: waiting for the
      // mailbox here would hold a delivery thread that others' mail needs.
      if ((exec.Flags & ExecFlagMailbox) != 0 && exec.Mailbox[0] != 0 && FreeMailboxNamesOf(exec.Mailbox, 1) == 0) {
        Log(3, "Mailbox of '" + std::string(exec.Name) +
                   "' takes no more messages just now; Message kept for a later delivery attempt\r\n",
            t.policy.logPrefix);
        t.kept = t.services.DeferRouting(t.c, t.recipient, DeferReason::MailboxFull);
        return true;
      }
      // Each part of the delivery is done once: the mailbox copy an earlier
      // attempt stored (the stop ended its program) is not stored again. A
      // delivery nobody tracks is guarded by a pending message of its own
      // for the run, so that neither a stop nor a crash loses the run or
      // stores the copy twice.
      const std::string address = AsciiLowerCopy(std::string(exec.Alias) + "@" + exec.Domain);
      const int spool = t.c.spoolFile;
      GuardedStep guard(t.c.context, spool, DeferredRouting(t.c, {t.recipient}), t.policy.logPrefix);
      if (guard.handedBefore()) {
        Log(3, "Message for <" + t.token + "> was handed over by an earlier attempt; not delivered again\r\n",
            t.policy.logPrefix);
        return true;
      }
      ProgramSteps steps;
      steps.context = t.c.context;
      steps.storedBefore = ProgramCopyStored(t.c.context, spool, address);
      bool copyKept = false;  // a copy settled without a file was kept, else it went back
      steps.stored = [&](const std::string& file) {
        ProgramCopyDone(t.c.context, spool, address, file);
        if (file.empty() && copyKept) return;
        t.services.ProgramPartEnded(t.c, file.empty() ? RouterServices::ProgramPart::Returned
                                                      : RouterServices::ProgramPart::Delivered);
      };
      // Its copy kept for later is written as the runner writes it: no
      // peer, no envelope recipient, the header as it came.
      RouteRequest asCopied = t.c;
      asCopied.rewriteTo = false;
      asCopied.peer = nullptr;
      asCopied.envelopeRecipient = nullptr;
      steps.keep = [&] {
        return copyKept = t.services.KeepStore(asCopied, exec.Mailbox, exec.Alias, exec.Domain, 0);
      };
      // The copy first, as a part of its own: one that failed with nothing
      // to keep it leaves the recipient's step to be done again, and the
      // run that follows is recorded all the same, so that the next attempt
      // stores the copy and does not run the program again.
      if (exec.Application[0]) StoreProgramCopy(exec, spool, t.c.originator, steps);
      // The run is recorded as soon as it ends: a crash before the
      // delivery's own record does not run it again.
      DeliveryStep run(t.c.context, spool, DeliveryStep::Kind::Part, "run", true);
      if (run.doneBefore()) steps.ranBefore = ProgramRunFromText(*run.doneBefore());
      std::optional<ProgramRun> ranNow;
      steps.ran = [&](const ProgramRun& ended) {
        run.Done(ProgramRunText(ended));
        ranNow = ended;
      };
      // A run that failed sends the message back to its sender: told as
      // returned only once that return is stored or kept.
      const HandOnWatch returned(*t.c.context);
      if (DeliverToProgram(exec, t.c.spoolFile, t.c.originator, t.policy.logPrefix, &steps)) {
        if (ranNow) {
          using Part = RouterServices::ProgramPart;
          Part part = Part::Delivered;
          if (ranNow->outcome != ProgramRun::Outcome::Ended)
            part = returned.result() == HandOn::Settled ? Part::Returned : Part::Lost;
          t.services.ProgramPartEnded(t.c, part);
        }
        guard.Done();
      } else if (guard.active()) {
        // DeliverToProgram said why: the stop ended its program, or its return is owed.
        KeptByGuard(t, guard);
      } else {
        t.programStopped = true;
      }
      return true;
    }
    case RecipientKind::RouteQueue:
      if (FirstTimeServed(t.served, 'R', r.target + "|" + r.rcptLocal + "@" + r.rcptDomain))
        t.result |= t.services.QueueForRoute(t.c, r);
      return true;
    case RecipientKind::NtAccount: {
      USERSTRUCT user{};
      if (UserRecord(r.rcptLocal, r.rcptDomain, &user)) {
        DeliverToUser(t, user);
      } else if (!t.served.Holds(r.targetLocal)) {
        t.served.AddText(r.targetLocal);
        Store(t, r.targetLocal, r.rcptLocal, r.rcptDomain, 0);
      }
      return true;
    }
    case RecipientKind::Administrator:
      DeliverToAdministrator(t);
      return true;
    case RecipientKind::ListServer: {
      // One answer to one message's commands, whichever list-server
      // addresses it names: the list server counts the message
      // (`t.c.served`), once it has judged who sent it.
      const std::string address = r.targetLocal + "@" + r.targetDomain;
      ProcessListServerCommands(t.c, address.c_str());
      return true;
    }
    case RecipientKind::Open: {
      // Not local: routed on as a remote recipient (a queue file).
      if (t.policy.remoteNeedsFallback && !t.c.remoteFallback) return false;
      RouteRequest n = FurtherRequest(
          t.c, {Recipient::Onward(r.targetLocal + "@" + r.targetDomain, r.rcptLocal + "@" + r.rcptDomain)});
      n.remoteFallback = false;  // the queue file itself
      n.rewriteTo = t.c.rewriteTo;
      n.envelopeRecipient = t.c.envelopeRecipient;
      t.result |= t.services.Route(n);
      return false;
    }
  }
  return false;
}

// A target left over in local domain `d`.
void UnknownUser(Token& t, const DOMAINSTRUCT& d) {
  const std::string address = t.r.targetLocal + "@" + t.r.targetDomain;
  if (d.Flags & DomainFlagForwardUnknown) {
    UnknownUserForward f =
        ForwardForUnknownUser(d, t.r.targetLocal, t.r.targetDomain, t.policy.globalForwardUnknown);
    if (!f.passedOver.empty()) LogPassedOver(f.passedOver, t.policy.logPrefix);
    const bool toItself = t.policy.forwardUnknownOnlyElsewhere && f.forward.size() == 1 &&
                          f.forward.front().written().empty() && AsciiEqualNoCase(f.forward.front().target(), address);
    if (!f.forward.empty() && !toItself) {
      RouteRequest n = FurtherRequest(t.c, f.forward);
      n.local = f.toLocal;
      n.ruleFlag = t.policy.forwardsWithRules;
      n.fullProcessing = true;
      n.rewriteTo = t.c.rewriteTo;
      n.envelopeRecipient = t.c.envelopeRecipient;
      t.result |= t.services.Route(n);
    }
    if (f.inform)
      WriteSystemNotice(NoticeUnknownForwarded, t.c.originator, address.c_str(), nullptr, t.c.spoolFile);
  } else if (d.Flags & DomainFlagInfoAdmin) {
    WriteSystemNotice(NoticeUnknownUser, t.c.originator, address.c_str(), nullptr, t.c.spoolFile);
  }
}

}  // namespace

RouteRequest FurtherRequest(const RouteRequest& c, Recipients recipients) {
  RouteRequest r;
  r.depth = c.depth + 1;
  r.recipients = std::move(recipients);
  r.originator = c.originator;
  r.spoolName = c.spoolName;
  r.spoolFile = c.spoolFile;
  r.remoteFallback = true;
  r.peer = c.peer;
  r.served = c.served;
  r.origin = c.origin;
  r.postedBy = c.postedBy;
  r.context = c.context;
  return r;
}

RoutedRecipient ParseRoutedRecipient(const Recipient& recipient) {
  RoutedRecipient r;
  r.kind = recipient.kind();
  r.target = recipient.target();
  r.hasRecipient = !recipient.written().empty();
  if (r.kind == RecipientKind::RouteQueue) {
    // The route's name, and the address written.
    r.recipientText = recipient.written();
    SplitAddress(r.recipientText, r.rcptLocal, r.rcptDomain);
    return r;
  }
  SplitAddress(r.target, r.targetLocal, r.targetDomain);
  if (r.hasRecipient) {
    r.recipientText = recipient.written();
    SplitAddress(r.recipientText, r.rcptLocal, r.rcptDomain);
  } else if (r.target.find(':') != std::string::npos) {
    r.recipientText = r.target;
  }
  if (r.rcptLocal.empty()) r.rcptLocal = r.targetLocal;
  if (r.rcptDomain.empty()) r.rcptDomain = r.targetDomain;
  return r;
}

std::string UserMailboxDirectory(const USERSTRUCT& user, const std::string& local) {
  return user.Mailbox[0] ? std::string(user.Mailbox) : local;
}

std::string UserInboxDirectory(const USERSTRUCT& user, const std::string& local) {
  std::string box = UserMailboxDirectory(user, local);
  if (user.Flags & UserFlagImap4) box += "\\inbox";
  return box;
}

std::string BuildRuleText(int file, const char* originator, size_t maxBytes) {
  const bool scrambled = IsScrambledFile(file);
  ::lseek(file, scrambled ? 1 : 0, SEEK_SET);
  std::string text(maxBytes, '\0');
  int32_t got = 0;
  if (!ReadFileScrambled(file, text.data(), static_cast<int32_t>(maxBytes), &got, scrambled) ||
      got <= 0) {
    ::lseek(file, 0, SEEK_SET);
    return std::string();
  }
  text.resize(static_cast<size_t>(got));
  size_t end = text.find("\r\n\r\n");
  if (end != std::string::npos) text.resize(end);
  off_t size = ::lseek(file, 0, SEEK_END);
  ::lseek(file, 0, SEEK_SET);
  if (originator) text += "\r\nOrig:" + std::string(originator);
  text += "\r\nSIZE: " + std::to_string(static_cast<long>(size) >> 10);
  return text;
}

StaticRouteDecision DecideStaticRoute(const ROUTESTRUCT& route, const std::string& local,
                                      const std::string& domain, bool sendNowWhenDue) {
  StaticRouteDecision d;
  if (route.Flags & RouteFlagDelete) {
    d.action = StaticRouteAction::Drop;
    return d;
  }
  // A destination the route may not hold (common/address_fields.h): the
  // route is passed over.
  if (!AddressFieldsFault(route).empty()) {
    d.passedOver = AddressFieldPassedOver(RouteNamed(route), "Destination", route.Destination);
    return d;
  }
  switch (route.Type) {
    case RouteTypeAddress:
      d.action = StaticRouteAction::Readdress;
      SplitAddress(route.Destination, d.local, d.domain);
      break;
    case RouteTypeDomain:
      d.action = StaticRouteAction::Readdress;
      d.local = local;
      d.domain = route.Destination;
      break;
    case RouteTypeHost:
      d.action = StaticRouteAction::RouteQueue;
      if (sendNowWhenDue && IsScheduleDueOnArrival(route.Schedule, "!")) {
        d.action = StaticRouteAction::MailHost;
        d.local = local;
        d.domain = (route.Flags & RouteFlagDomainAsHost) ? domain : std::string(route.Destination);
      }
      break;
    default:
      break;
  }
  return d;
}

void LogStaticRoute(const ROUTESTRUCT& route, const std::string& local, const std::string& domain,
                    const char* logPrefix) {
  Log(3, "Executing static route '" + std::string(route.Name) + "' for <" + local + "@" + domain + ">",
      logPrefix);
}

RecipientKind LookUpRecipientKind(const std::string& local, std::string& domain,
                                  LocalAddressRecords* found) {
  const bool searchAll = (GetSmtpSettings()->Flags & SmtpFlagSearchOtherDomains) != 0;
  LocalAddressRecords own;
  switch (ResolveLocalAddress(local, &domain, searchAll, found ? found : &own)) {
    case AddrUser: return RecipientKind::User;
    case AddrList: return RecipientKind::List;
    case AddrExec: return RecipientKind::Program;
    case AddrNtAccount: return RecipientKind::NtAccount;
    case AddrAdministrator: return RecipientKind::Administrator;
    case AddrListServer: return RecipientKind::ListServer;
    default: return RecipientKind::Open;
  }
}

UnknownUserForward ForwardForUnknownUser(const DOMAINSTRUCT& d, const std::string& local,
                                         const std::string& domain, bool globalForward) {
  UnknownUserForward f;
  if (!(d.Flags & DomainFlagForwardUnknown)) return f;
  const std::string address = local + "@" + domain;
  // The address came from outside, and the forward is made of its parts:
  // only a plain address is forwarded.
  if (!IsPlainAddress(address)) return f;
  // `record` names where the forward's text came from, for the line that
  // passes it over when it is no plain address.
  auto toAddress = [&](const std::string& to, const std::string& record) {
    std::vector<std::string> refused;
    f.forward = OpenRecipients(to, AddressCount::One, refused, true);
    if (!refused.empty()) f.passedOver = AddressFieldPassedOver(record, "ForwardUnknown", refused.front());
    f.shown = to;
  };
  auto toHost = [&](const std::string& host, const std::string& record) {
    if (!AddressShapeFault(host, AddressShape::DomainOrHost).empty()) {
      f.passedOver = AddressFieldPassedOver(record, "ForwardUnknown", host);
      return;
    }
    f.forward = {Recipient::Onward(local + "@#" + host, address)};
    f.toLocal = false;
  };
  if (d.ForwardUnknown[0]) {
    const std::string to = d.ForwardUnknown;
    // The record is read back from the store: what its field may not hold
    // forwards nothing (common/address_fields.h).
    if (!AddressFieldsFault(d).empty()) {
      f.passedOver = AddressFieldPassedOver(DomainNamed(d), "ForwardUnknown", to);
      return f;
    }
    switch (d.Flags & DomainForwardKind) {
      case DomainForwardAddress: toAddress(to, DomainNamed(d)); break;
      case DomainForwardDomain: toAddress(local + "@" + to, DomainNamed(d)); break;
      case DomainForwardHost: toHost(to, DomainNamed(d)); f.shown = local + "@" + to; break;
      case DomainForwardOriginalHost: toHost(domain, DomainNamed(d)); f.shown = address; break;
    }
    f.inform = (d.Flags & DomainFlagInfoOriginator) != 0;
    if (f.forward.empty()) f.shown.clear();
    return f;
  }
  if (!globalForward) return f;
  auto smtp = GetSmtpSettings();
  const std::string& to = smtp->ForwardUnknown;
  const std::string settings = "the SMTP settings";
  // A forward that needs its text forwards nothing without it.
  switch (smtp->ForwardType) {
    case SmtpForwardAddress: toAddress(to, settings); break;
    case SmtpForwardDomain: if (!to.empty()) toAddress(local + "@" + to, settings); break;
    case SmtpForwardHost: if (!to.empty()) toHost(to, settings), f.shown = address; break;
    case SmtpForwardOriginalHost: toHost(domain, settings); f.shown = address; break;
    default: break;
  }
  f.inform = (smtp->Flags & SmtpFlagInfoOriginatorUnknown) != 0;
  if (f.forward.empty()) f.shown.clear();
  return f;
}

bool RouteLocalRecipient(const RouteRequest& given, const Recipient& recipient,
                         const std::string& ruleText, ServedList& served,
                         RouterServices& services, const LocalRoutingPolicy& policy, bool& stop,
                         bool* delivered) {
  // Routers route in their delivery's context; a caller without one
  // routes this recipient as a delivery of its own.
  DeliveryContext own;
  std::optional<RouteRequest> withOwn;
  if (!given.context) withOwn = InContext(given, own);
  const RouteRequest& request = withOwn ? *withOwn : given;
  stop = false;
  if (delivered) *delivered = false;
  Token t{request, recipient, EncodeRecipient(recipient), ParseRoutedRecipient(recipient), ruleText, served, services,
          policy};
  t.c.served = &served;
  // Each copy names its own recipient (the address the client wrote for
  // it), never another recipient of the same message: a blind copy must
  // not show up in the trace lines of the others.
  const std::string ownRecipient = t.r.recipientText;
  if (!ownRecipient.empty()) t.c.envelopeRecipient = ownRecipient.c_str();

  if (!ruleText.empty() && t.r.kind != RecipientKind::RouteQueue && RuleRoute(t, stop)) return t.result;
  if (FilterPlugins(t)) return t.result;

  // A lookup the user database could not answer decides nothing: the
  // recipient waits for the database instead of being taken for an unknown
  // or a remote one. Only the lookups of this recipient count; further
  // routing (a forward, a copy) defers its own recipients.
  auto kept = [&] {
    if (delivered) *delivered = true;
    services.KeptForLater(request);
  };
  auto deferred = [&](const MailDbWatch& watch) {
    if (!watch.Unanswered()) return false;
    Log(1, "User database not available for <" + t.r.targetLocal + "@" + t.r.targetDomain +
               ">; Message kept for a later delivery attempt\r\n",
        policy.logPrefix);
    if (services.DeferRouting(request, recipient, DeferReason::DatabaseAway)) kept();
    return true;
  };
  RecipientKind kind = t.r.kind;
  if (kind == RecipientKind::Open) {
    MailDbWatch watch;
    std::string dom = t.r.targetDomain;
    kind = LookUpRecipientKind(t.r.targetLocal, dom);
    if (deferred(watch)) return t.result;
    if (kind != RecipientKind::Open && !dom.empty()) t.r.targetDomain = dom;
  }
  MailDbWatch watch;
  if (DeliverByKind(t, kind)) {
    // Kept with the message where its delivery's owner can (the program
    // runs at the next attempt, its copy not stored again), else as for a
    // database that could not answer: routed again later (at the next
    // start, after a stop), its program run then.
    if (t.programStopped) {
      if (OweRecipient(request.context, request.spoolFile, recipient) ||
          services.DeferRouting(request, recipient, DeferReason::ProgramStopped))
        kept();
    } else if (t.kept) {
      kept();
    } else if (delivered) {
      *delivered = !t.forwardOnly;
    }
    return t.result;
  }
  DOMAINSTRUCT d{};
  const bool localDomain = DomainRecord(t.r.targetDomain, &d);
  // An open target has been routed on by DeliverByKind already; keeping
  // its recipient would send it twice.
  if (kind != RecipientKind::Open && deferred(watch)) return t.result;
  if (localDomain) UnknownUser(t, d);
  return t.result;
}

bool RouteOriginatorCopyOut(const RouteRequest& c, ServedList& served, RouterServices& services,
                            const LocalRoutingPolicy& policy) {
  std::string local, domain;
  SplitAddress(c.originator ? c.originator : "", local, domain);
  if (local.empty()) return false;
  std::string stored;
  const OriginatorUserAnswer* known = c.originatorUser;
  if (known && known->looked && known->local == local && known->domain == domain) {
    if (!known->found) return false;
    stored = known->copyOut;
  } else {
    USERSTRUCT user{};
    if (!UserRecord(local, domain, &user)) return false;
    stored = user.CopyOut;
  }
  if (stored.empty()) return false;
  Recipients copyOut =
      StoredAddresses(stored, AddressShape::List, "the user " + local + "@" + domain, "CopyOut", policy.logPrefix);
  if (copyOut.empty()) return false;
  DeliveryStep step(c.context, c.spoolFile, DeliveryStep::Kind::Part, "copy-out");
  if (step.doneBefore()) return false;
  RouteRequest n = FurtherRequest(c, std::move(copyOut));
  n.local = true;
  n.rewriteTo = c.rewriteTo;
  n.ruleFlag = policy.forwardsWithRules;
  n.served = &served;
  n.origin = CopyOrigin(c.origin);
  const bool due = services.Route(n);
  step.Done();
  return due;
}

RecipientStep::RecipientStep(const RouteRequest& request, const Recipient& recipient, ServedList& served)
    : step_(request.context, request.spoolFile, DeliveryStep::Kind::Recipient, EncodeRecipient(recipient)),
      served_(served),
      servedBefore_(served.Mark()) {}

bool RecipientStep::DoneBefore(bool& stop, bool* handled) {
  const std::optional<std::string>& before = step_.doneBefore();
  stop = false;
  if (!before) return false;
  // "S" when a rule route ended the list there, "N" when the recipient reached
  // nobody, else "-"; then the mailboxes it added to the served list.
  stop = !before->empty() && (*before)[0] == 'S';
  if (handled) *handled = before->empty() || (*before)[0] != 'N';
  const size_t from = before->find_first_not_of(' ', 1);
  if (from != std::string::npos) served_.AddText(std::string_view(*before).substr(from));
  return true;
}

void RecipientStep::Done(bool stop, bool handled) {
  step_.Done((stop ? "S " : handled ? "- " : "N ") + served_.TextSince(servedBefore_));
}
