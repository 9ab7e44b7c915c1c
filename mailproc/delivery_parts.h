// The parts of one message's delivery that are done while the recipient
// they serve is still owed, and the steps of a delivery that ended, as
// every router keeps them. Each delivery has one owner that records them
// where its next attempt reads them: the SMTP service's recovery envelope
// for what it accepted and for what other services handed over to it, a
// collector's removal ledger for a message that stays on the remote server
// until it is delivered, and - for a delivery no owner tracks - a pending
// message that guards it (GuardedStep). The owner tracks the delivery here
// in its context; the shared routing asks whether a step was done by an
// earlier attempt, and tells each step that ends, which the owner records
// before the next one begins. So the next attempt - after a stop or a
// crash - repeats at most the one step that was under way.
//
// A program alias's mailbox copy (ExecFlagMailbox) is stored before its
// program runs and recorded at once; a stop of the service that ends the
// program leaves the recipient owed with its copy stored. A delivery whose
// owner can keep the message for another attempt of its own (a collector:
// the message stays on the remote server) leaves the steps the stop cut
// off undone, and the next attempt does them again; any other delivery
// keeps the recipient as its router does for a user database that does not
// answer, with its copy carried to where that later routing stands.
//
// A delivery that nobody tracks (web mail, a message mail processing wrote
// into a file of its own, a collected message without a removal ledger, a
// message the SMTP service delivers to itself) is guarded by a pending
// message of its own where a kill could cut it off in the middle: web
// mail's local delivery from its start, a program alias's run and a list's
// distribution from theirs (GuardedStep). It owes what it guards, in the
// form the SMTP service's recovery takes up (mailproc/pending_delivery.h),
// and each step within is recorded into it: a crash leaves it to the SMTP
// service, whose attempt passes over what was done. What such a delivery
// keeps for later is handed over to the SMTP service the same way, owing
// what is left and carrying the parts done - never a queue file, which
// would leave the server by the name servers and reach no program alias.
//
// Parts are lines of text (no line break), kept by the owner as it likes.
//
// The tracking lives in the delivery's context (mailproc/delivery_context.h),
// for one message file at a time (a guarded step and a tracked copy track
// their own and give the delivery's back afterwards); every call names the
// context of the routing it is made in (a request's `context`). A null
// context tracks nothing.
//
// Threads: those of the delivery (one at a time).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mailproc/delivery_context.h"
#include "mailproc/pending_delivery.h"
#include "platform/files.h"

struct DeliveryParts {
  // The done parts known so far: read to skip them, and added to.
  std::vector<std::string>* done = nullptr;
  // Called after each new done part that must be durable before the
  // delivery goes on (a program's copy, its run): records every done part
  // not recorded yet, synced.
  std::function<void()> record;
  // When set: the owner keeps the message for another attempt of this
  // delivery (a collector leaves it on the remote server), which routes
  // the recipient (`token`: its stored form, mailproc/recipient_codec.h),
  // whose program the stop ended, again where this one did. The steps under way are then not done
  // (DeliveryStepsCutOff): that attempt does them again and passes over
  // those that ended. False when the owner cannot: the router keeps the
  // recipient its own way.
  std::function<bool(const std::string& token)> owe;
  // The owner keeps the delivery's steps (DeliveryStep): each recipient
  // token routed and each part of one recipient's delivery is a done part
  // once it ends, recorded before the next step begins and when the
  // tracking ends, and the next attempt passes over what it finds done. A
  // step ends once what it left for later is kept where that attempt finds
  // it (the SMTP service's deferred writes, recorded with it; a pending
  // message handed over); a step under way when something failed that
  // nothing keeps is not done (DeliveryStepsCutOff). Without it only a
  // program's run is recorded, at once, as its mailbox copy is.
  bool steps = false;
  // When set, records the done parts not recorded yet instead of `record`
  // when only steps ended, as the owner records its other progress: a kill
  // keeps the record, a power cut may lose it (the steps are done again
  // then, none is lost), so it need not wait for the disk.
  std::function<void()> recordSteps;
  // Set by an owner that keeps the delivery's steps and can leave it
  // between two of them when the service stops, as its last record says,
  // for its next attempt to do the rest (a long distribution does not hold
  // up the stop): set true when the stop ended the delivery so
  // (EndAtStop). Null: the delivery runs to its end whatever comes.
  bool* stopped = nullptr;
  // Set by the owner while what ended could not be recorded (a full disk),
  // cleared by a record that succeeds: an owner that can leave the delivery
  // (`stopped`) leaves it between two steps of long work as at a stop, so
  // that a kill repeats at most the step whose record failed, and the
  // retry that takes owed work up goes on once there is room. Null: the
  // owner does not say.
  const bool* unrecorded = nullptr;
  // An owner that cannot leave its delivery for a later attempt of its own
  // and goes on with the rest of it (a collector, which lets the message go
  // from the remote server once it is delivered): the long work that the
  // stop or the end of the delivery's turn (DeliveryContext::turnOver) ends
  // is not left undone with the delivery but handed over to the SMTP
  // service as what is left of it (HandsOverTheRest).
  bool handsOverRest = false;
};

// Starts (`parts`) or ends (nullptr) the tracking of the delivery of
// message file `spoolFile` in `context`. At its end the steps that ended
// and are not recorded yet are recorded (`recordSteps`).
void TrackDeliveryParts(DeliveryContext& context, DeliveryParts* parts, int spoolFile = -1);

// The mailbox copy that program alias `address` (alias@domain, folded)
// keeps of the message in `spoolFile`, stored by an earlier attempt of the
// delivery at the recipient step under way (so an alias reached twice
// keeps two): its file's name ("" when that is unknown), or none - also
// when nobody tracks the delivery, and the copy is then stored at every
// attempt.
std::optional<std::string> ProgramCopyStored(DeliveryContext* context, int spoolFile, const std::string& address);

// The copy is stored (as `file`), before the program runs: recorded at once.
void ProgramCopyDone(DeliveryContext* context, int spoolFile, const std::string& address, const std::string& file);

// Keeps `recipient`, whose program the stop ended, for another attempt of
// the delivery of `spoolFile` (DeliveryParts::owe): the steps under way are
// not done. False when the delivery's owner keeps no recipients or could
// not keep it: the router keeps it its own way.
bool OweRecipient(DeliveryContext* context, int spoolFile, const Recipient& recipient);

// A part of the delivery of `context` failed and nothing keeps it for later
// (a copy that could not be written where the router only reports the
// failure): no step under way now is done, in any delivery tracked there.
// The owner's next attempt does them again and passes over the steps
// within them that ended.
void DeliveryStepsCutOff(DeliveryContext* context);

// A recipient of the delivery of `spoolFile` is kept for later as `owed`
// (the SMTP service's deferred write of its own message): the parts done
// at the recipient step under way (a program's copy) are added to its done
// parts where the attempt that routes `owed` again stands, to be recorded
// with it. Nothing when the delivery is not tracked.
void CarryDoneParts(DeliveryContext* context, int spoolFile, const DeferredWrite& owed);

// True when the delivery of `spoolFile` is tracked in `context`.
bool DeliveryTracked(DeliveryContext* context, int spoolFile);

// Asked between two steps of long work (a list's members): true when the
// owner of the delivery of `spoolFile` tracked in `context` leaves it
// (DeliveryParts::stopped) or hands the rest over
// (DeliveryParts::handsOverRest), and either the service's stop has come
// (platform/program_run.h, ServiceStopCame), or the delivery's turn is over
// (DeliveryContext::turnOver), or - for an owner that leaves it - what
// ended so far cannot be recorded now (DeliveryParts::unrecorded; the
// steps that ended are recorded first, so that none goes on past a record
// that failed). The caller ends its work here. Left: no step under way is
// done then (DeliveryStepsCutOff), the owner is told, and what was not
// done is owed with the delivery; the steps that ended are passed over by
// the next attempt. Handed over: the caller hands what is left to the SMTP
// service (HandsOverTheRest) and the delivery goes on. False otherwise: it
// goes on.
bool EndAtStop(DeliveryContext* context, int spoolFile);

// Whether the owner of the delivery of `spoolFile` tracked in `context`
// hands over what the stop or the end of a turn left (DeliveryParts::
// handsOverRest) rather than leave its whole delivery.
bool HandsOverTheRest(DeliveryContext* context, int spoolFile);

// Whether the delivery of `spoolFile` tracked in `context` was ended by
// EndAtStop: the rest of its recipients are left for its next attempt too.
bool DeliveryEnded(DeliveryContext* context, int spoolFile);

// After EndAtStop said true: whether it was the delivery's turn that ended
// it that time (it goes on later in this run) rather than the service's
// stop or a state that cannot be recorded.
bool EndedForATurn(const DeliveryContext* context);

// Hands what the delivery of `spoolFile` still owes (`owed`) over to the
// SMTP service: a pending message of its own with the message as the file
// holds it now, the done parts tracked for it in `context` that are no
// steps (those of the recipient step under way carried to where the SMTP
// service routes `owed`, CarryDoneParts), and `owed`.
// True when it is safe on disk (the SMTP service then delivers it, at once
// when it runs beside, else at its next start).
//
// A hand-over that takes the place of the message's source (a queue file,
// mailproc/pending_delivery.h) gives `moveAside`: called once the spool
// (name given) is safe and before the envelope makes the message owed, it
// moves the source aside and returns the name the envelope records for it
// ("replaces"); false hands nothing over. With `hold` the envelope stays
// held (taken up by nobody) until the caller, the source removed, closes it.
bool HandOverDelivery(DeliveryContext* context, int spoolFile, const DeferredWrite& owed,
                      const std::function<bool(const std::string& spool, std::string& replaces)>& moveAside = {},
                      platform::UniqueFd* hold = nullptr);

// One step of a tracked delivery, known by where it stands in it: the step
// it is within (the recipient token that led to it, and so on out to the
// delivery), its kind and name, and how many alike came before it within
// that step in this attempt. So an attempt that takes the same way names
// each step as the attempt before did, whatever that one got done: a step
// it passes over still counts. While the object lives the steps begun are
// within it. Its done part is "step", a tab, a digest of where it stands,
// a tab and what it recorded.
//
// Nothing is recorded or found when `spoolFile` is not tracked in
// `context`, nor - but for an `always` step - when its owner keeps no steps.
// An `always` step (a program's run) is recorded at once; any other before
// the next step of the delivery begins, or with the owner's next record,
// or when the tracking ends. A step under way when the delivery's steps
// were cut off (DeliveryStepsCutOff) records nothing.
class DeliveryStep {
 public:
  enum class Kind : char {
    Recipient = 'r',  // a recipient token routed
    Part = 's',       // a part of one recipient's delivery (its copy, its run, a reply)
    Pass = 'p',       // the owner's pass over a list of recipients (never recorded)
    Owed = 'd',       // one thing an earlier attempt left owed, tried again
  };
  DeliveryStep(DeliveryContext* context, int spoolFile, Kind kind, const std::string& name, bool always = false);
  ~DeliveryStep();
  DeliveryStep(const DeliveryStep&) = delete;
  DeliveryStep& operator=(const DeliveryStep&) = delete;

  // What an earlier attempt recorded when this step ended (a text without
  // line breaks, the step's own), or none: then it is to be done.
  const std::optional<std::string>& doneBefore() const { return before_; }
  // The step ended with `result` (tabs and line breaks become blanks).
  void Done(const std::string& result = std::string());

 private:
  DeliveryTracking* tracking_ = nullptr;  // the delivery's, when the step is tracked
  DeliveryParts* parts_ = nullptr;        // the owner's, then
  bool recorded_ = false;           // parts_ records this kind of step
  bool always_ = false;
  bool ended_ = false;
  uint64_t cutOff_ = 0;             // the delivery's cut-offs when it began
  std::string element_;             // where it stands
  std::optional<std::string> before_;
};

// The steps of `done` (DeliveryStep) are forgotten: the owner records what
// they left as a new state, and no attempt takes that way again.
void ForgetFinishedSteps(DeliveryContext& context, std::vector<std::string>& done);

// A copy of the message that one step of a tracked delivery makes its own
// (a list's copy, rewritten for its members): while the object lives,
// message file `copy` counts as the delivery of `spoolFile` for the parts
// done - a program alias reached through the copy finds and records its
// mailbox copy with the delivery's own, so that the next attempt, which
// makes the copy anew, stores no second one. A recipient whose program the
// stop ended there is not kept with the message, though: the owner would
// deliver it from the message as it arrived, without the step's changes;
// the router hands it over with the copy instead. Only when that cannot be
// written (a full disk) does the owner keep it, with `step`: the text by
// which the step makes the copy again from `spoolFile` (CopyOfDelivery).
// A copy of a copy (a list within a list) adds its step to the outer one's.
// Nothing changes when `spoolFile` is not tracked or `copy` is `spoolFile`
// itself.
class TrackedCopy {
 public:
  TrackedCopy(DeliveryContext* context, int spoolFile, int copy, const std::string& step);
  ~TrackedCopy();
  TrackedCopy(const TrackedCopy&) = delete;
  TrackedCopy& operator=(const TrackedCopy&) = delete;

 private:
  friend bool CopyOfDelivery(DeliveryContext* context, int file, int& delivery, std::vector<std::string>& steps);

  DeliveryContext* context_ = nullptr;
  DeliveryParts parts_;
  DeliveryParts* outerParts_ = nullptr;
  int outerSpool_ = -1;
  const TrackedCopy* outerCopy_ = nullptr;
  int copy_ = -1;
  int delivery_ = -1;               // the message file of the delivery itself
  std::vector<std::string> steps_;  // from that file to this copy, outermost first
  bool tracking_ = false;
};

// When message file `file` is a copy tracked in `context` (TrackedCopy):
// the message file of the delivery it was made for (`delivery`) and the
// steps that make it again from that file, outermost first.
bool CopyOfDelivery(DeliveryContext* context, int file, int& delivery, std::vector<std::string>& steps);

// A delivery nobody tracks, or one step of it that a kill or a stop may
// cut off in the middle (a program alias's run, a list's distribution):
// while the object lives it is guarded by a pending message of its own,
// written and held at once, owing `owed`, into which each step it takes
// is recorded as it ends (a program's copy and run at once, synced; the
// others before the next step begins, unsynced). Nothing is guarded when
// the delivery is tracked already (its owner keeps what the step leaves)
// or the message could not be written (active() false: the step runs
// unguarded). A part that cannot be recorded is logged into the event log
// of `logPrefix`, and long work within the step (a list's distribution)
// ends before its next step, as at a stop (EndAtStop): what is left is
// owed to the SMTP service, which repeats at most the step whose record
// failed.
//
// The steps within it stand as they will where the SMTP service takes up
// what it owes: within the owed routing - within its token, for a guard
// taken inside the routing of that token (`withinToken`), or before its
// tokens, for one taken before any of them is routed (web mail's local
// delivery) - so what it records is found done there, and that attempt
// repeats at most the step that was under way.
//
// A message generated within a tracked delivery (an auto-reply, a notice: a
// file of its own, routed in that delivery's context) is
// guarded so too, and the step is recorded as a done part of that delivery
// once the pending message that guards it is safe. An attempt of that
// delivery after a crash makes the message again; when it is the same (its
// text but for the Date and Message-ID lines, to the same recipient) the
// step is found done (handedBefore()): the pending message owes what is
// left of it, and it is not done once more. A message made otherwise is no
// such one, and is delivered.
class GuardedStep {
 public:
  // `context` is that of the routing the step is taken in; without one the
  // step runs unguarded.
  GuardedStep(DeliveryContext* context, int spoolFile, const DeferredWrite& owed, const char* logPrefix,
              bool withinToken = true);
  ~GuardedStep();
  GuardedStep(const GuardedStep&) = delete;
  GuardedStep& operator=(const GuardedStep&) = delete;

  bool active() const { return static_cast<bool>(held_); }
  // An earlier attempt of the delivery the message was generated in handed
  // this step over already: nothing is to be done.
  bool handedBefore() const { return handedBefore_; }
  // The step ended: nothing is owed, the pending message goes - unless the
  // service's stop ended it between two of its steps (EndAtStop): then
  // what is left is owed, as after Keep.
  void Done();
  // The step was cut off: the pending message is left to the SMTP service,
  // which does what is left of it. Also when neither was called.
  void Keep();

 private:
  // Records the done parts not on disk yet (`sync`: synced).
  void Record(bool sync);
  void EndTracking();

  DeliveryContext* context_ = nullptr;
  PendingEnvelope envelope_;
  size_t doneOnDisk_ = 0;  // of envelope_.doneParts, in the envelope
  const char* logPrefix_;
  std::string spool_;
  platform::UniqueFd held_;
  DeliveryParts parts_;
  DeliveryParts* outerParts_ = nullptr;
  int outerSpool_ = -1;
  std::vector<std::pair<std::string, char>> outerSteps_;  // where the outer delivery stood
  bool tracking_ = false;
  bool handedBefore_ = false;
  bool stopped_ = false;  // the stop ended the step (EndAtStop): kept
  bool unrecorded_ = false;  // the last record failed (DeliveryParts::unrecorded)
};
