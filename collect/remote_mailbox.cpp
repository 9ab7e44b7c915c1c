#include "collect/remote_mailbox.h"

#include "common/ascii.h"
#include "common/msgfiles.h"
#include "mailproc/delivery_parts.h"

namespace {

std::string LedgerFile(const ACCOUNTSTRUCT& a, bool keep) {
  if (!keep) return std::string();
  std::string path = CollectionLedgerFile(a);
  return TakeOverCollectionFile(a, path) ? path : std::string();
}

}  // namespace

RemoteMailbox::RemoteMailbox(const MailboxRun& run, CollectorProtocol protocol, bool ledgerIds, LogLine log)
    : run_(run),
      log_(std::move(log)),
      deleteMode_((run.account->Flags & AccountFlagDelete) != 0),
      unreadMode_((run.account->Flags & AccountFlagUnread) && !deleteMode_),
      uidKnown_(protocol == CollectorProtocol::Imap4 ? ImapUidKnown : Pop3UidKnown),
      rememberUid_(protocol == CollectorProtocol::Imap4 ? ImapRememberUid : Pop3RememberUid),
      qualifier_(run.shared ? std::string() : run.userDomain),
      ledger_(LedgerFile(*run.account, ledgerIds && (deleteMode_ || unreadMode_)), run.login) {}

RemoteMailbox::Next RemoteMailbox::Look(const std::string& uid, const std::string& id, const std::string& number) {
  if (unreadMode_ && (uid.empty() || uidKnown_(*run_.account, qualifier_, uid))) {
    // Let go before; what the ledger still knows of it may go.
    if (!id.empty()) ledger_.Settle(id);
    return Next::Skip;
  }
  if (deleteMode_ && !id.empty() && ledger_.Holds(id)) {
    log_(3, "Message " + number + " was delivered before; only its removal is asked for again\r\n");
    return Next::RemoveOnly;
  }
  return Next::Fetch;
}

bool RemoteMailbox::WithinLimit(int64_t size, const std::string& number) {
  if (run_.sizeLimit <= 0 || size <= run_.sizeLimit) return true;
  log_(3, "Message " + number + " of " + std::to_string(size) + " bytes is over the size limit; it stays on the server\r\n");
  return false;
}

DeliveryOutcome RemoteMailbox::Deliver(const std::string& id, const std::string& number, const CollectedMessage& m,
                                       const CollectRouter& route, const CollectedDeliveryRules& rules) {
  // What an older ledger kept: the recipients served, and those whose
  // program the stop ended.
  const std::set<std::string> before = id.empty() ? std::set<std::string>() : ledger_.Served(id);
  const std::set<std::string> owedBefore = id.empty() ? std::set<std::string>() : ledger_.Owed(id);
  // The ledger records each step of the delivery as it ends (a program's
  // copy and run synced, before the delivery goes on; the others before the
  // next step begins), and the message stays on the server until the
  // delivery is whole: the next run - after a stop, a failed copy or a
  // crash - delivers it again and passes over what was done.
  std::vector<std::string> done = id.empty() ? std::vector<std::string>() : ledger_.Done(id);
  size_t onDisk = done.size();
  bool owed = false;
  // The collection does not wait for a long distribution: past its turn
  // the rest of a list goes to the SMTP service (safe on disk first), and
  // the collection goes on.
  DeliveryContext context;
  context.turnOver = TurnOfSteps(kWaitedForMembers);
  DeliveryParts parts;
  const bool track = ledger_.usable() && !id.empty();
  if (track) {
    auto record = [&](bool sync) {
      const std::vector<std::string> added(done.begin() + static_cast<std::ptrdiff_t>(onDisk), done.end());
      if (ledger_.AddDone(id, added, sync))
        onDisk = done.size();
      else
        log_(1, "Cannot remember the delivery state of message " + number + "\r\n");
    };
    parts.done = &done;
    parts.record = [&] { record(true); };
    parts.steps = true;
    parts.recordSteps = [&] { record(false); };
    // A recipient whose program the stop ended keeps the message here: the
    // next run routes it again where this one did.
    parts.owe = [&](const std::string&) { return owed = true; };
    parts.handsOverRest = true;
    TrackDeliveryParts(context, &parts, m.spool->fd());
  }
  DeliveryOutcome outcome = DeliverCollectedMessage(run_, m, route, rules, before, owedBefore, &context);
  if (track) TrackDeliveryParts(context, nullptr);
  outcome.owed = outcome.owed || owed;
  for (const std::string& r : outcome.unhandled) log_(3, UnhandledRecipientLine(number, r));
  return outcome;
}

bool RemoteMailbox::LetGo(const std::string& uid, const std::string& id, const std::string& number,
                          const DeliveryOutcome& outcome) {
  if (!outcome.MayLetGo()) {
    log_(1, outcome.owed && !outcome.failed
                ? "Message " + number + " waits for a program the stop ended; it stays on the server\r\n"
                : "Message " + number + " could not be delivered; it stays on the server\r\n");
    return false;
  }
  if (unreadMode_) {
    if (!rememberUid_(*run_.account, qualifier_, uid))
      log_(1, "Cannot remember the UID of message " + number + "\r\n");
    if (!id.empty()) ledger_.Settle(id);
  }
  if (!deleteMode_) return false;
  if (!id.empty() && !ledger_.Add(id)) log_(1, "Cannot remember the delivery of message " + number + "\r\n");
  return true;
}

void RemoteMailbox::Confirmed() {
  if (ledger_.usable() && !ledger_.Confirm(listedAll_)) log_(1, "Cannot update the record of delivered messages\r\n");
}
