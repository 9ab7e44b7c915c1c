#include "collect/collected_delivery.h"

#include <unistd.h>

#include "common/ascii.h"
#include "common/msgfiles.h"
#include "common/settings.h"
#include "mailproc/recipient_codec.h"
#include "mailproc/served_list.h"

CollectSpool::CollectSpool() {
  std::string dir = GetServerSettings()->TempPath;
  int fd = CreateTempFile(dir, name_, "tmp");
  if (fd >= 0) fd_.reset(fd);
}

CollectSpool::~CollectSpool() {
  if (fd_) {
    fd_.reset();
    unlink(name_.c_str());
  }
}

void CollectSpool::Write(std::string_view text) {
  if (!fd_ || failed_ || text.empty()) return;
  if (!platform::WriteAll(fd_.get(), text)) failed_ = true;
  size_ += static_cast<int64_t>(text.size());
}

std::string UnhandledRecipientLine(const std::string& number, const std::string& recipient) {
  return "Message " + number + " not delivered to <" + recipient + ">; no local mailbox, list or forward takes it\r\n";
}

namespace {

RouteRequest Request(const MailboxRun& run, const CollectedMessage& m, Recipients recipients,
                     DeliveryContext& context) {
  RouteRequest r;
  r.context = &context;
  r.depth = 0;
  r.recipients = std::move(recipients);
  r.originator = m.originator.c_str();
  r.spoolName = m.spool->name().c_str();
  r.spoolFile = m.spool->fd();
  r.local = true;
  r.fullProcessing = true;
  r.rewriteTo = false;
  r.ruleFlag = true;
  r.remoteFallback = false;  // what a header names never goes out again
  r.peer = run.peerText.c_str();
  r.origin = MailOrigin::Outside;
  return r;
}

bool Holds(const std::set<std::string>& served, const std::string& recipient) {
  for (const std::string& s : served)
    if (AsciiEqualNoCase(s, recipient)) return true;
  return false;
}

}  // namespace

DeliveryOutcome DeliverCollectedMessage(const MailboxRun& run, const CollectedMessage& m, const CollectRouter& route,
                                        const CollectedDeliveryRules& rules, const std::set<std::string>& servedBefore,
                                        const std::set<std::string>& owedBefore, DeliveryContext* within) {
  DeliveryOutcome sum;
  sum.handled = !servedBefore.empty();
  // Only plain addresses: a header naming "[N]..." or "x|y" names nobody
  // (reported unhandled), and so does a run's user that is no address.
  Recipients recipients =
      OpenRecipients(run.shared ? m.recipients : run.userAlias + "@" + run.userDomain,
                     run.shared ? AddressCount::List : AddressCount::One, sum.unhandled);
  std::set<std::string> listed;
  for (const Recipient& r : recipients) listed.insert(AsciiLowerCopy(EncodeRecipient(r)));
  // An older ledger's recipients are the router's stored form: read as
  // such, and one that is no recipient is reported, never routed.
  for (const std::string& word : owedBefore) {
    std::optional<Recipient> owed = DecodeRecipient(word);
    if (!owed)
      sum.unhandled.push_back(word);
    else if (listed.insert(AsciiLowerCopy(word)).second)
      recipients.push_back(std::move(*owed));
  }
  // One call per recipient, sharing the mailboxes served, so that what one
  // recipient's copy came to is known for it alone - and one delivery, with
  // one budget of what it may keep for later (mailproc/router.h).
  ServedList served;
  DeliveryContext own;
  DeliveryContext& context = within ? *within : own;
  RouterDepthScope oneDelivery(context, 0);
  for (const Recipient& recipient : recipients) {
    const std::string token = EncodeRecipient(recipient);
    if (Holds(servedBefore, token)) continue;
    RouteRequest r = Request(run, m, {recipient}, context);
    if (Holds(owedBefore, token)) r.fullProcessing = false;
    if (run.shared && !rules.sharedPeer) r.peer = nullptr;
    r.served = &served;
    DeliveryOutcome one = route(r);
    if (one.failed) {
      sum.failed = true;  // tried again at the next run
    } else if (one.handled) {
      sum.handled = true;
      sum.served.push_back(token);
    } else {
      sum.unhandled.push_back(token);
    }
  }
  auto smtp = GetSmtpSettings();
  if (run.shared && !sum.handled && !sum.failed && (smtp->Flags & SmtpFlagForwardUnknown) &&
      !smtp->ForwardUnknown.empty()) {
    // The administrator chose this address: it may be outside.
    RouteRequest r =
        Request(run, m, OpenRecipients(smtp->ForwardUnknown, AddressCount::One, sum.unhandled, true), context);
    r.remoteFallback = true;
    DeliveryOutcome one = r.recipients.empty() ? DeliveryOutcome() : route(r);
    sum.handled |= one.handled;
    sum.failed |= one.failed;
    if (!one.failed) sum.unhandled.insert(sum.unhandled.end(), one.unhandled.begin(), one.unhandled.end());
  }
  return sum;
}
