#include "collect/collected_delivery.h"

#include <unistd.h>

#include "common/msgfiles.h"
#include "common/settings.h"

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
  r.remoteFallback = false;
  r.peer = run.peerText.c_str();
  return r;
}

void Add(DeliveryOutcome& sum, const DeliveryOutcome& one) {
  sum.handled |= one.handled;
  sum.failed |= one.failed;
}

}  // namespace

DeliveryOutcome DeliverCollectedMessage(const MailboxRun& run, const CollectedMessage& m, const CollectRouter& route,
                                        const CollectedDeliveryRules& rules) {
  if (!run.shared) return route(Request(run, m, run.userAlias + "@" + run.userDomain));
  DeliveryOutcome sum;
  if (!m.recipients.empty()) {
    RouteRequest r = Request(run, m, m.recipients);
    r.remoteFallback = rules.sharedRemoteFallback;
    if (!rules.sharedPeer) r.peer = nullptr;
    Add(sum, route(r));
  }
  auto smtp = GetSmtpSettings();
  if (!sum.handled && (smtp->Flags & SmtpFlagForwardUnknown) && !smtp->ForwardUnknown.empty())
    Add(sum, route(Request(run, m, smtp->ForwardUnknown)));
  return sum;
}
