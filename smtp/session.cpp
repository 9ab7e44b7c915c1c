#include "smtp/session.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <memory>

#include "common/ascii.h"
#include "common/eventlog.h"
#include "common/settings.h"
#include "mailproc/delivery_parts.h"
#include "mailproc/notices.h"
#include "mailproc/recipient_codec.h"
#include "platform/files.h"
#include "platform/program_run.h"
#include "platform/shortage.h"
#include "smtp/accept_journal.h"
#include "smtp/router.h"
#include "smtp/session_hooks.h"
#include "smtp/session_internal.h"

namespace smtp_internal {

void LogSession(const SmtpSession& s, int32_t level, const char* marker, const std::string& text) {
  WriteLogLine(level, s.connection, s.clientAddress.c_str(), s.listenAddress.c_str(), marker,
               text.c_str(), static_cast<int32_t>(text.size()), "s", nullptr, false);
}

std::string CommandArgument(std::string_view line) {
  size_t p = line.size() < 4 ? line.size() : 4;
  while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
  return std::string(line.substr(p));
}

namespace {

// The session holds no message file any more: its spool is closed, and
// what names it is forgotten. Its claim and journal place stay.
void LetGoOfSpool(SmtpSession& s) {
  s.spool.reset();
  s.envelopeName.clear();
  s.acceptedSize = -1;
  s.spoolName.clear();
  s.recordedState.clear();
  s.decoder.Reset();
  s.spoolFailed = false;
}

// The recipients and progress of the message in hand, once its delivery
// is over or left to another attempt.
void ForgetRecipients(SmtpSession& s) {
  s.deferredWrites.clear();
  s.doneParts.clear();
  s.localList.clear();
  s.remoteList.clear();
  s.recipientUsers.clear();
}

}  // namespace

// Closes the spool but leaves it and its envelope for the next start (or
// the retry: the claim goes with the names).
void KeepSpoolForRecovery(SmtpSession& s) {
  LetGoOfSpool(s);
  s.claim.reset();
}

void ReadyForNextMail(SmtpSession& s) {
  LetGoOfSpool(s);
  ForgetRecipients(s);
  s.originatorUser = {};
  s.originator.clear();
  s.state = SmtpStateGreeted;
}

void DiscardSpool(SmtpSession& s) {
  // Delivered (the mailbox files are synced) or never accepted: the journal
  // need not keep it. Settled before its files go: a kill in between
  // leaves the envelope with what its delivery recorded, where the journal
  // would bring the whole message back.
  JournalSettle(s.journal);
  if (!s.envelopeName.empty()) ::unlink(s.envelopeName.c_str());
  if (!s.spoolName.empty()) ::unlink(s.spoolName.c_str());
  KeepSpoolForRecovery(s);
}

namespace {

// What the envelope of a message in delivery holds of its progress: its
// last whole state and the blocks added behind it since, so that each
// recipient's step adds only what it did and left owed.
class ProgressRecord {
 public:
  ProgressRecord(SmtpSession& s, DeliveryContext& context, const std::vector<DeferredWrite>& fresh,
                 std::vector<std::string> owed)
      : s_(s), context_(context), fresh_(fresh), owed_(std::move(owed)), doneOnDisk_(s.doneParts.size()) {}

  // Adds the parts done and the writes kept for later since the last
  // record (`durable`: synced).
  void More(bool durable) {
    std::vector<std::string> deferred;
    for (size_t i = freshOnDisk_; i < fresh_.size(); ++i) deferred.push_back(EncodeDeferredWrite(fresh_[i]));
    const size_t from = std::min(doneOnDisk_, s_.doneParts.size());
    const std::vector<std::string> done(s_.doneParts.begin() + static_cast<std::ptrdiff_t>(from), s_.doneParts.end());
    if (deferred.empty() && done.empty() && !failed_) return;
    bool ok = !failed_ && AppendPendingMore(s_.envelopeName, deferred, done);
    if (ok) {
      s_.recordedState.clear();  // no longer what the envelope ends with
    } else {
      // Past its room, or an earlier record failed: the envelope anew.
      s_.deferredWrites = owed_;
      s_.deferredWrites.insert(s_.deferredWrites.end(), deferred.begin(), deferred.end());
      ok = WriteDeliveryEnvelope(s_);
      s_.deferredWrites.clear();
    }
    if (ok && durable) ok = platform::SyncPath(s_.envelopeName);
    failed_ = !ok;
    if (!ok) {
      LogSession(s_, 1, "***", "Cannot record the delivery state of " + s_.spoolName + "\r\n");
      return;
    }
    owed_.insert(owed_.end(), deferred.begin(), deferred.end());
    freshOnDisk_ = fresh_.size();
    doneOnDisk_ = s_.doneParts.size();
  }

  // A pass over the message's recipients ended, or the attempt did: the
  // envelope is told what is still owed (`earlier` and what the attempt
  // kept for later) as a new state, whenever something is, and the steps
  // that brought it there are forgotten. A crash or a stop then never
  // serves them again. (A failed record leaves an earlier state, which
  // serves some twice rather than lose any.)
  bool Pass(const std::vector<std::string>& earlier) {
    std::vector<std::string> owed = earlier;
    for (const DeferredWrite& w : fresh_) owed.push_back(EncodeDeferredWrite(w));
    // Nothing is left to record as a new state: the steps that brought it
    // here are recorded instead (unsynced, as each is), so that a crash
    // before the envelope goes repeats none of them.
    const bool nothingOwed = s_.localList.empty() && s_.remoteList.empty() && owed.empty();
    if (nothingOwed) More(false);
    s_.deferredWrites = std::move(owed);
    ForgetFinishedSteps(context_, s_.doneParts);
    owed_ = s_.deferredWrites;
    freshOnDisk_ = fresh_.size();
    doneOnDisk_ = s_.doneParts.size();
    if (nothingOwed) return true;
    failed_ = !RecordOwed(s_);
    if (!failed_) return true;
    LogSession(s_, 1, "***", "Cannot record the delivery state of " + s_.spoolName + "\r\n");
    return false;
  }

  // A flag that is true while what the delivery did since its last record
  // cannot be recorded (DeliveryParts::unrecorded): the next record writes
  // the envelope anew.
  const bool* unrecorded() const { return &failed_; }

 private:
  SmtpSession& s_;
  DeliveryContext& context_;
  const std::vector<DeferredWrite>& fresh_;
  std::vector<std::string> owed_;  // the deferred writes the envelope holds
  size_t freshOnDisk_ = 0;         // of `fresh_`, in the envelope
  size_t doneOnDisk_;              // of the session's done parts, in the envelope
  bool failed_ = false;            // the last record failed
};

// The service's stop ended the delivery between two of its steps
// (EndAtStop, mailproc/delivery_parts.h): the envelope keeps what the
// message owes and what its steps did, as after a kill between two steps,
// and the next start does the rest, serving nobody twice.
DeliveryEnd LeaveForTheNextStart(SmtpSession& s, DeliveryContext& context, ProgressRecord& progress) {
  progress.More(true);
  CollectDeferredWrites(context, nullptr);
  TrackDeliveryParts(context, nullptr);
  // Once its files are synced the journal need not keep it; else the
  // journal gives the next start the envelope as it stands.
  if (platform::SyncPath(s.envelopeName) && platform::SyncFile(s.spool.get())) JournalSettle(s.journal);
  s.journal = {};
  LogSession(s, 3, "***", "Delivery of " + s.spoolName + " left for the next start: the service stops\r\n");
  ReadyForNextMail(s);
  s.claim.reset();
  return DeliveryEnd::LeftForTheNextStart;
}

// The delivery's turn ended (DeliveryContext::turnOver) between two of its
// steps, and the envelope keeps what its steps did, as at a stop: the
// message waits for its next turn with its claim and its journal place
// (the caller takes them). Unsynced, as every step's record is: a kill
// keeps it.
DeliveryEnd PauseForAnotherTurn(SmtpSession& s, bool due) {
  if (due) StartSmtpQueuePass();
  LogSession(s, 4, "***", "Delivery of " + s.spoolName + " paused; it goes on in turn\r\n");
  ReadyForNextMail(s);
  return DeliveryEnd::Paused;
}

// What the delivery's steps did cannot be recorded (a full disk), and it
// ended between two of them, as at a stop: going on, it would serve again
// after a kill every member since the envelope's last record. What it
// owes and what it did wait in this process's memory with the message
// (RememberOwed) for the retry, which records them before it serves anyone
// more (LoadPendingMessage) and so serves nobody twice; a kill meanwhile
// repeats at most the step whose record failed. The claim goes: the retry
// takes the message up.
DeliveryEnd WaitUntilRecorded(SmtpSession& s, const std::vector<std::string>& earlier,
                              const std::vector<DeferredWrite>& fresh, bool due) {
  // As at a stop: once its files are synced the journal need not keep it
  // (the envelope as it stands is what a kill leaves).
  if (platform::SyncPath(s.envelopeName) && platform::SyncFile(s.spool.get())) JournalSettle(s.journal);
  OwedInMemory owed{.localList = std::move(s.localList),
                    .remoteList = std::move(s.remoteList),
                    .deferredWrites = earlier,
                    .doneParts = std::move(s.doneParts),
                    .journal = std::move(s.journal)};
  for (const DeferredWrite& w : fresh) owed.deferredWrites.push_back(EncodeDeferredWrite(w));
  s.journal = {};
  RememberOwed(s.spoolName, std::move(owed));
  if (due) StartSmtpQueuePass();
  LogSession(s, 3, "***", "Delivery of " + s.spoolName + " waits until its state can be recorded\r\n");
  ReadyForNextMail(s);
  s.claim.reset();
  return DeliveryEnd::Ended;
}

}  // namespace

DeliveryEnd RunPendingDelivery(SmtpSession& s, bool atClose, const std::function<bool()>& pauseDue) {
  // Only a message that was answered with 250 has an envelope; a spool
  // without one is a message whose data never ended, and is dropped.
  const bool accepted = s.spool && !s.envelopeName.empty();
  if (!accepted) {
    ForgetRecipients(s);
    DiscardSpool(s);
    s.originator.clear();
    s.state = SmtpStateGreeted;
    return DeliveryEnd::Ended;
  }
  bool due = false;
  const int spool = s.spool.get();
  // What an earlier attempt left owed (a recovered envelope), and the files
  // that cannot be written now: kept with the message, so a full disk never
  // loses what was answered with 250.
  std::vector<std::string> earlier = std::move(s.deferredWrites);
  s.deferredWrites.clear();
  std::vector<DeferredWrite> fresh;
  // The delivery's context: everything its routing needs to know of it
  // goes down the call chain from here, and nothing stays behind with the
  // thread when it ends or pauses.
  DeliveryContext context;
  CollectDeferredWrites(context, &fresh, spool);
  // Each recipient's step is recorded as it ends, with what it kept for
  // later, before the next begins; a part done in the middle of one (a
  // program alias's mailbox copy, stored before its program runs; the end
  // of its run) at once, synced. Should the delivery not end (a stop, a
  // crash), the next attempt passes over what was done and serves only
  // what was under way.
  ProgressRecord progress(s, context, fresh, earlier);
  context.turnOver = pauseDue;
  bool stopped = false;
  DeliveryParts parts{.done = &s.doneParts,
                      .record = [&] { progress.More(true); },
                      // A recipient the stop cut off is kept as a deferred
                      // write, like one the user database did not answer for.
                      .owe = {},
                      .steps = true,
                      .recordSteps = [&] { progress.More(false); },
                      .stopped = &stopped,
                      .unrecorded = progress.unrecorded()};
  // Ended between two steps: by the stop for the next start; by its turn
  // for the next one, once what it did is recorded; or, while that cannot
  // be recorded, for the retry.
  auto leave = [&] {
    if (platform::ServiceStopCame()) return LeaveForTheNextStart(s, context, progress);
    // The tracking's end records the steps that ended since the last
    // record, unless that record failed (then it failed for them too).
    CollectDeferredWrites(context, nullptr);
    TrackDeliveryParts(context, nullptr);
    if (!*progress.unrecorded()) progress.More(false);
    if (*progress.unrecorded()) return WaitUntilRecorded(s, earlier, fresh, due);
    return PauseForAnotherTurn(s, due);
  };
  TrackDeliveryParts(context, &parts, spool);
  if (!s.localList.empty()) {
    {
      DeliveryStep pass(&context, spool, DeliveryStep::Kind::Pass, "local");
      due |= RouteRecipients({.recipients = s.localList,
                              .originator = s.originator.c_str(),
                              .spoolName = s.spoolName.c_str(),
                              .spoolFile = spool,
                              .local = true,
                              .fullProcessing = true,
                              .ruleFlag = true,
                              .peer = s.peerText.c_str(),
                              .envelopeRecipient = s.envelopeRecipient.c_str(),
                              .originatorUser = &s.originatorUser,
                              .recipientUsers = &s.recipientUsers,
                              .origin = MailOrigin::Outside,
                              .context = &context});
    }
    if (stopped) return leave();
    s.localList.clear();
    s.recipientUsers.clear();
    progress.Pass(earlier);
  }
  if (atClose) {
    int32_t info = GetSmtpSettings()->InfoExtRecipients;
    if (info > 0 && s.remoteList.size() >= static_cast<size_t>(info)) {
      DeliveryStep notice(&context, spool, DeliveryStep::Kind::Part, "too many recipients");
      if (!notice.doneBefore()) {
        std::string extra = EncodeRecipients(s.remoteList);
        WriteSystemNotice(NoticeTooManyRecipients, s.originator.c_str(), "", &extra, spool);
        notice.Done();
      }
    }
  }
  if (!s.remoteList.empty()) {
    {
      DeliveryStep pass(&context, spool, DeliveryStep::Kind::Pass, "remote");
      due |= RouteRecipients({.recipients = s.remoteList,
                              .originator = s.originator.c_str(),
                              .spoolName = s.spoolName.c_str(),
                              .spoolFile = spool,
                              .fullProcessing = true,
                              .ruleFlag = true,
                              .peer = s.peerText.c_str(),
                              .envelopeRecipient = s.envelopeRecipient.c_str(),
                              .originatorUser = &s.originatorUser,
                              .origin = MailOrigin::Outside,
                              .context = &context});
    }
    if (stopped) return leave();
    s.remoteList.clear();
    progress.Pass(earlier);
  }
  // What an earlier attempt could not write: each written one is owed no
  // more, and is recorded so as it is written.
  std::vector<std::string> stillOwed;
  for (const std::string& line : earlier) {
    if (stopped) break;
    DeliveryStep step(&context, spool, DeliveryStep::Kind::Owed, line);
    if (step.doneBefore()) continue;
    DeferredWrite w;
    if (!DecodeDeferredWrite(line, w)) continue;
    if (RetryDeferredWrite(w, spool, &context) == 0) stillOwed.push_back(line);
    else step.Done();
  }
  if (stopped) return leave();
  CollectDeferredWrites(context, nullptr);
  TrackDeliveryParts(context, nullptr);
  s.queuePassDue = due;
  if (atClose && due) StartSmtpQueuePass();
  if (stillOwed.empty() && fresh.empty()) {
    s.doneParts.clear();
    DiscardSpool(s);
  } else {
    const bool recorded = progress.Pass(stillOwed);
    // Kept for later on its own files: once they are synced the journal
    // need not keep it. If not, the retry records first what is kept in
    // memory, journal place and all, and goes on from there (and a start
    // before it succeeds restores the message from the journal, which may
    // serve a recipient again rather than lose one).
    if (recorded && platform::SyncPath(s.envelopeName) && platform::SyncFile(s.spool.get()))
      JournalSettle(s.journal);
    else
      RememberOwed(s.spoolName, {.localList = {},
                                 .remoteList = {},
                                 .deferredWrites = s.deferredWrites,
                                 .doneParts = s.doneParts,
                                 .journal = std::move(s.journal)});
    s.deferredWrites.clear();
    s.doneParts.clear();
    s.journal = {};
    KeepSpoolForRecovery(s);
  }
  s.originator.clear();
  s.state = SmtpStateGreeted;
  return DeliveryEnd::Ended;
}

}  // namespace smtp_internal

using namespace smtp_internal;

namespace smtp_internal {

// Messages that mail processing generates (notices, list copies, replies)
// reach the router mail processing calls; a service that forgot to install
// it would lose them silently, so the first session installs it.
void EnsureSmtpRouter() {
  static std::once_flag once;
  std::call_once(once, [] { RegisterSmtpRouter(); });
}

}  // namespace smtp_internal

std::unique_ptr<SmtpSession> NewSmtpSession(const char* clientAddress, const char* listenAddress,
                                            int32_t connection) {
  EnsureSmtpRouter();
  auto s = std::make_unique<SmtpSession>();
  s->clientAddress = clientAddress ? clientAddress : "";
  s->listenAddress = listenAddress ? listenAddress : "";
  s->heloName = s->clientAddress;
  s->connection = connection;
  LogSession(*s, 3, "***", "SMTP-User " + s->clientAddress + " connect\r\n");
  return s;
}

namespace {

struct CommandEntry {
  const char* word;
  ReplyAction (*handler)(SmtpSession&, std::string_view, std::string&);
  // The argument is an address (or a node name) that goes into the
  // session's records, file names and replies as it is.
  bool takesAddress;
};

// Compared by their first four characters, in this order.
const CommandEntry kCommands[] = {
    {"HELO", SmtpCmdHelo, false}, {"EHLO", SmtpCmdEhlo, false}, {"MAIL", SmtpCmdMail, true},
    {"RCPT", SmtpCmdRcpt, true},  {"DATA", SmtpCmdData, false}, {"RSET", SmtpCmdRset, false},
    {"VRFY", SmtpCmdVrfy, true},  {"EXPN", SmtpCmdExpn, true},  {"HELP", SmtpCmdHelp, false},
    {"NOOP", SmtpCmdNoop, false}, {"QUIT", SmtpCmdQuit, false}, {"TURN", SmtpCmdTurn, false},
    {"ETRN", SmtpCmdEtrn, true},  {"SEND", SmtpCmdMail, true},  {"SAML", SmtpCmdMail, true},
    {"SOML", SmtpCmdMail, true},
};

// A refusal given while the process ran short of descriptors or memory
// rests on what could not be read (a list's members, the server's own
// addresses, a host name): a 5xx would make the sending server return the
// message for good. It is a failure of the moment (451), which the client
// did nothing to earn.
ReplyAction TemporaryIfShort(std::string& reply, ReplyAction action, const platform::ShortageWatch& watch) {
  if (!watch.seen() || reply.empty() || reply[0] != '5') return action;
  reply = std::string("451 Requested action aborted; ") + platform::kShortOfResources + "\r\n";
  return ReplyActionOk;
}

}  // namespace

bool SmtpCommandMayWait(std::string_view line) {
  if (line.size() < 4) return false;
  std::string_view word = line.substr(0, 4);
  for (const CommandEntry& c : kCommands) {
    if (!AsciiEqualNoCase(word, c.word)) continue;
    if (c.takesAddress) return true;  // looked up in the user database
    return (c.handler == SmtpCmdHelo || c.handler == SmtpCmdEhlo) && HeloLooksUpTheClient();
  }
  return false;
}

ReplyAction DispatchSmtpCommand(SmtpSession& session, std::string_view line, std::string& reply) {
  // The line end the client sent counts toward the limit of a command line.
  std::string_view text = line;
  if (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n") text.remove_suffix(2);
  if (text.size() + 2 > kSmtpMaxCommandLine) return Reply(reply, "500 Line too long\r\n", ReplyActionError);
  while (!line.empty() &&
         (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  if (line.size() >= 4) {
    std::string_view word = line.substr(0, 4);
    for (const CommandEntry& c : kCommands) {
      if (!AsciiEqualNoCase(word, c.word)) continue;
      // A NUL, CR or LF inside an address would cut it for one reader and
      // not for the next ("<x\0/../.." taken for "<x>"): such an argument
      // is refused as a whole.
      if (c.takesAddress && line.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos)
        return Reply(reply, kSyntax, ReplyActionError);
      // Elsewhere a NUL ends the command, as it always did for the C string
      // handlers.
      size_t nul = line.find('\0');
      if (nul != std::string_view::npos) line = line.substr(0, nul);
      const platform::ShortageWatch watch;
      const ReplyAction action = c.handler(session, line, reply);
      return TemporaryIfShort(reply, action, watch);
    }
  }
  return Reply(reply, kSyntax, ReplyActionError);
}

void CloseSmtpSession(std::unique_ptr<SmtpSession> session) {
  if (!session) return;
  RunPendingDelivery(*session, true);
}
