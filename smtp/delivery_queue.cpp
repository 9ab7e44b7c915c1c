#include "smtp/delivery_queue.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mailproc/maildb.h"
#include "mailproc/pending_delivery.h"
#include "platform/files.h"
#include "smtp/service_state.h"
#include "smtp/session_internal.h"

using namespace smtp_internal;

namespace {

// The users its RCPT commands read go with a message for its first turn
// only when they are few: a waiting message stays small.
constexpr size_t kAnswersKept = 4;

// The lane a message's recipients call for: what may take long (a list's
// members, a program's run, the list server's commands, and whatever an
// earlier attempt left for later) in the bulk lane, the rest in express.
DeliveryLane LaneFor(const Recipients& local, bool owesEarlier) {
  if (owesEarlier) return DeliveryLane::Bulk;
  for (const Recipient& r : local) {
    switch (r.kind()) {
      case RecipientKind::List:
      case RecipientKind::Program:
      case RecipientKind::ListServer: return DeliveryLane::Bulk;
      default: break;
    }
  }
  return DeliveryLane::Express;
}

// One accepted message between its turns: its envelope's name, the claim
// that keeps every other delivery of this process off it, and - for a
// message of a session - its place in the accept journal and what names
// the session in the log. Each turn reads what it owes from the envelope.
class MessageJob : public LaneJob {
 public:
  // The message a session accepted; the session is left ready for its next MAIL.
  explicit MessageJob(SmtpSession& s)
      : envelope_(s.envelopeName),
        claim_(std::move(s.claim)),
        journal_(std::move(s.journal)),
        party_(s.clientAddress),
        listenAddress_(s.listenAddress),
        connection_(s.connection),
        originatorUser_(std::move(s.originatorUser)) {
    if (s.recipientUsers.size() <= kAnswersKept) recipientUsers_ = std::move(s.recipientUsers);
  }

  // A message taken up from its files (`client` as its envelope names it).
  MessageJob(PendingMessage m, std::string client)
      : envelope_(std::move(m.envelope)), claim_(std::move(m.claim)), party_(std::move(client)), takenUp_(true) {}

  const std::string& party() const override { return party_; }

  TurnEnd Run(const std::function<bool()>& pauseDue) override {
    // The journal place goes where the load puts it: to this turn, or -
    // should the files not be readable now - to whichever attempt of this
    // run loads the message next, so that the end of the one that delivers
    // it settles it, never a start after it.
    ParkJournalPlace(spoolPath(), std::move(journal_));
    journal_ = {};
    SmtpSession s;
    if (LoadPendingMessage(envelope_, s) != PendingLoad::Ready) return TurnEnd::Done;
    if (takenUp_) {
      TakeUpForSystem(s);
      takenUp_ = false;
    } else {
      s.clientAddress = party_;
      s.listenAddress = listenAddress_;
      s.connection = connection_;
    }
    s.claim = std::move(claim_);
    s.originatorUser = std::move(originatorUser_);
    s.recipientUsers = std::move(recipientUsers_);
    originatorUser_ = {};
    recipientUsers_.clear();
    if (RunPendingDelivery(s, true, pauseDue) != DeliveryEnd::Paused) return TurnEnd::Done;
    claim_ = std::move(s.claim);
    journal_ = std::move(s.journal);
    return TurnEnd::Paused;
  }

  // No room in the lanes: the message waits on disk alone. Its spool and
  // envelope are synced so that the journal need not keep it, and the
  // claim goes. False when that could not be done (it stays in memory).
  bool LeaveOnDisk() {
    if (journal_) {
      if (!platform::SyncPath(spoolPath()) || !platform::SyncPath(envelope_)) return false;
      JournalSettle(journal_);
    }
    claim_.reset();
    return true;
  }

 private:
  std::string spoolPath() const { return envelope_.substr(0, envelope_.size() - 4); }

  std::string envelope_;
  MessageClaim claim_;
  JournalTicket journal_;
  std::string party_;
  std::string listenAddress_;
  int32_t connection_ = 0;
  bool takenUp_ = false;  // from the spool folder: logged as such
  OriginatorUserAnswer originatorUser_;
  std::vector<RecipientUserAnswer> recipientUsers_;
};

DeliveryLanes& Lanes() {
  DeliveryLanes& lanes = SmtpState().deliveries;
  static std::once_flag once;
  std::call_once(once, [&] { lanes.SetTakeUp([] { TakeUpWaitingMessages(); }); });
  return lanes;
}

}  // namespace

void DeliverInBackground(SmtpSession& s) { DeliverInBackground(s, Lanes()); }

void TakeUpWaitingMessages() {
  // What the stop leaves on disk is the next start's.
  if (SmtpState().ServiceStopping.load()) return;
  TakeUpWaitingMessages(Lanes());
}

void DeliverInBackground(SmtpSession& s, DeliveryLanes& lanes) {
  if (s.state != SmtpStateReceived || !s.spool || s.envelopeName.empty()) return;
  const DeliveryLane lane = LaneFor(s.localList, !s.deferredWrites.empty());
  std::unique_ptr<LaneJob> job = std::make_unique<MessageJob>(s);
  // The session is ready for its next MAIL; the files are the job's.
  ReadyForNextMail(s);
  if (lanes.Add(job, lane)) return;
  if (!static_cast<MessageJob*>(job.get())->LeaveOnDisk()) lanes.Add(job, lane, true);
}

void TakeUpWaitingMessages(DeliveryLanes& lanes) {
  for (PendingMessage& m : ClaimUnheldMessages()) {
    std::string text;
    PendingEnvelope e;
    if (!platform::ReadFile(m.envelope, text) || !ParsePendingEnvelope(text, e)) {
      // Its attempt says what is wrong with it.
      e = PendingEnvelope();
      e.client = "SYSTEM";
    }
    const DeliveryLane lane = LaneFor(e.localList, !e.deferredWrites.empty());
    std::unique_ptr<LaneJob> job = std::make_unique<MessageJob>(std::move(m), e.client);
    // No room: the rest stays on disk until there is (its claim goes with
    // the job).
    if (!lanes.Add(job, lane)) break;
  }
}

void WaitForBackgroundDeliveries() { Lanes().Drain(); }
