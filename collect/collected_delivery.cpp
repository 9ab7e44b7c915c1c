#include "collect/collected_delivery.h"

#include <unistd.h>

#include "common/msgfiles.h"
#include "common/settings.h"
#include "mailproc/recipients.h"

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

void CollectSpool::Write(const std::string& text) {
  if (!fd_ || failed_ || text.empty()) return;
  if (!platform::WriteAll(fd_.get(), text)) failed_ = true;
  size_ += static_cast<int64_t>(text.size());
}

std::string UnhandledRecipientLine(const std::string& number, const std::string& recipient) {
  return "Message " + number + " not delivered to <" + recipient + ">; no local mailbox, list or forward takes it\r\n";
}

namespace {

RouteRequest Request(const MailboxRun& run, const CollectedMessage& m, std::string recipients) {
  RouteRequest r;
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
  return r;
}

void Add(DeliveryOutcome& sum, const DeliveryOutcome& one) {
  sum.handled |= one.handled;
  sum.failed |= one.failed;
  sum.unhandled.insert(sum.unhandled.end(), one.unhandled.begin(), one.unhandled.end());
}

// The header's addresses that are plain addresses, as a recipient list;
// the others go to `refused`.
std::string PlainAddresses(const std::string& header, std::vector<std::string>& refused) {
  std::string list = header, plain;
  for (const std::string& token : SplitRecipientList(list)) {
    RecipientToken t = ParseRecipientToken(token);
    if (t.kind != RecipientKind::Open || t.hasRecipient) {
      refused.push_back(token);
      continue;
    }
    if (!plain.empty()) plain += ' ';
    plain += token;
  }
  return plain;
}

}  // namespace

DeliveryOutcome DeliverCollectedMessage(const MailboxRun& run, const CollectedMessage& m, const CollectRouter& route,
                                        const CollectedDeliveryRules& rules) {
  if (!run.shared) return route(Request(run, m, run.userAlias + "@" + run.userDomain));
  DeliveryOutcome sum;
  const std::string recipients = PlainAddresses(m.recipients, sum.unhandled);
  if (!recipients.empty()) {
    RouteRequest r = Request(run, m, recipients);
    if (!rules.sharedPeer) r.peer = nullptr;
    Add(sum, route(r));
  }
  auto smtp = GetSmtpSettings();
  if (!sum.handled && (smtp->Flags & SmtpFlagForwardUnknown) && !smtp->ForwardUnknown.empty()) {
    // The administrator chose this address: it may be outside.
    RouteRequest r = Request(run, m, smtp->ForwardUnknown);
    r.remoteFallback = true;
    Add(sum, route(r));
  }
  return sum;
}
