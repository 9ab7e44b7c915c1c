// The recovery envelope of an accepted message and the delivery of what a
// stopped or killed service left behind (the form: mailproc/pending_delivery.h).
//
// Scheme: the spool of a message being received is "<TempPath>/tvr....spl".
// When its end marker arrives the envelope "<spool>.env" (0600) is written
// next to it, and both are made safe from a power cut before the 250 reply:
// by one sync of the accept journal (smtp/accept_journal.h) shared with
// other sessions, or for a message too large for the journal by syncing
// the spool and writing the envelope with temp + fsync + rename. Either
// way the envelope takes its name only once it is safe: one in place is
// whole, and one found cut short or empty was damaged after its 250 (its
// message is kept aside, smtp/kept_aside.h). Delivery writes every
// mailbox and queue file (each synced and renamed into place), then
// removes the envelope, then the spool.
//
// What a delivery still owes is appended as a block after each step of its
// delivery that leaves something to do, into the room set aside when the
// envelope was written: a full disk can neither make a delivery forget
// what it did (a recipient served twice) nor what it owes. Within a step,
// each recipient's delivery (a list's member, a forward's address, each
// part of one recipient's delivery) is added as a "done" line with what
// it kept for later before the next one begins (mailproc/delivery_parts.h,
// DeliveryStep): a crash in the middle serves again at most the one that
// was under way, never loses it. A part of one recipient's delivery that
// is done while the rest is still owed (the mailbox copy of a program
// alias, stored before its program runs; the end of its run) is recorded
// as soon as it is done (synced): the next attempt serves that recipient
// without it. Only a crash between the copy's store (the run's end) and
// that record does it twice. The last step is recorded too before the
// message is let go, so a crash between the journal's settle and the
// envelope's removal repeats nothing. Where even the room set aside is used
// up and no new envelope can be made, long work (a list's distribution)
// stops before its next step and what the delivery did waits in memory
// (smtp/message_claims.h) for the retry, which records it before it serves
// anyone more: a kill meanwhile repeats at most the step whose record
// failed.
//
// The same folders hold what other services handed over (pending messages
// of their own, mailproc/delivery_parts.h): taken up like the rest, once
// their writer no longer holds them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <sstream>
#include <vector>

#include "common/eventlog.h"
#include "common/service_skeleton.h"
#include "mailproc/maildb.h"
#include "mailproc/pending_delivery.h"
#include "mailproc/temp_folders.h"
#include "platform/file_holds.h"
#include "platform/files.h"
#include "platform/home.h"
#include "smtp/accept_journal.h"
#include "smtp/kept_aside.h"
#include "smtp/session.h"
#include "smtp/session_internal.h"
#include "smtp/spool_sweep.h"

namespace smtp_internal {

namespace {

// The session's message as its envelope names it.
PendingEnvelope EnvelopeOf(const SmtpSession& s) {
  PendingEnvelope e;
  e.originator = s.originator;
  e.peer = s.peerText;
  e.recipient = s.envelopeRecipient;
  e.client = s.clientAddress;
  e.localList = s.localList;
  e.remoteList = s.remoteList;
  e.deferredWrites = s.deferredWrites;
  e.doneParts = s.doneParts;
  e.size = s.acceptedSize;
  return e;
}

// The spool's size as it is accepted: every envelope of the message says it.
void NoteAcceptedSize(SmtpSession& s) {
  struct stat st {};
  s.acceptedSize = ::fstat(s.spool.get(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// The whole spool, read without moving its position; false when it is
// larger than the journal takes or cannot be read.
bool ReadSpoolForJournal(int fd, std::string& data) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size > kJournalMaxMessage) return false;
  data.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::pread(fd, data.data() + got, data.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

std::string DirectoryOfPath(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool WriteDeliveryEnvelope(SmtpSession& s) {
  const PendingEnvelope e = EnvelopeOf(s);
  if (!WritePendingEnvelope(s.spoolName, e, PendingEnvelopeText(e))) return false;
  s.envelopeName = s.spoolName + ".env";
  s.recordedState = PendingStateText(e);
  return true;
}

bool CommitAcceptedMessage(SmtpSession& s) {
  std::string data;
  NoteAcceptedSize(s);
  if (ReadSpoolForJournal(s.spool.get(), data)) {
    // Written in one go and unsynced: the journal holds the synced copy.
    // Named "*.spl.env" only once the journal holds it: no kill leaves an
    // envelope in place that is empty or cut short before its 250, so one
    // found so at a start was damaged after it, and is kept
    // (smtp/kept_aside.h) rather than taken for a message never accepted.
    const std::string name = s.spoolName + ".env";
    const std::string dir = DirectoryOfPath(s.spoolName);
    const PendingEnvelope e = EnvelopeOf(s);
    const std::string text = PendingEnvelopeText(e);
    std::string temp;
    platform::UniqueFd fd = platform::CreateHeldFile(
        [&](std::string& made) { return platform::CreateUniqueFile(dir, kEnvelopeTempPrefix, made); }, temp);
    bool ok = fd && ReserveEnvelopeRoom(fd.get(), e, text.size()) && platform::WriteAll(fd.get(), text);
    ok = ok && JournalCommit(dir, s.spoolName, text, data, s.journal);
    if (ok && !platform::RenameFile(temp, name)) {
      // Answered 451: the journal must not bring it back at a start.
      JournalSettle(s.journal);
      ok = false;
    }
    if (!ok) {
      if (!temp.empty()) ::unlink(temp.c_str());
      return false;
    }
    s.envelopeName = name;
    s.recordedState = PendingStateText(e);
    return true;
  }
  return platform::SyncFile(s.spool.get()) && WriteDeliveryEnvelope(s);
}

bool RecordOwed(SmtpSession& s) {
  if (s.envelopeName.empty()) return false;
  const std::string state = PendingStateText(EnvelopeOf(s));
  if (state == s.recordedState) return true;
  // Past its room: the envelope is written anew (with fresh room), should
  // the disk have that.
  if (!AppendPendingState(s.envelopeName, state)) return WriteDeliveryEnvelope(s);
  s.recordedState = state;
  return true;
}

}  // namespace smtp_internal

using namespace smtp_internal;

namespace {

// The envelope's fields; what is owed comes from its last complete block.
// False when it cannot be read whole (`why` says what); `readable` is false
// when the file could not be read at all (an error that may pass).
bool ReadEnvelope(const std::string& path, SmtpSession& s, std::string& why, bool& readable) {
  std::string text;
  PendingEnvelope e;
  readable = platform::ReadFile(path, text);
  if (!readable || !ParsePendingEnvelope(text, e, &why)) return false;
  s.originator = e.originator;
  s.peerText = e.peer;
  s.envelopeRecipient = e.recipient;
  s.clientAddress = e.client;
  s.localList = e.localList;
  s.remoteList = e.remoteList;
  s.deferredWrites = e.deferredWrites;
  s.doneParts = e.doneParts;
  s.acceptedSize = e.size;
  s.recordedState = PendingStateText(e);
  return true;
}

// The message of `spoolPath` went where no attempt of this run takes it up
// again (delivered meanwhile, kept aside): nothing of it waits in memory
// any more, and its journal place - the one its caller brought, or the one
// remembered with what it owed - is settled when `durable`; else it is
// dropped as it is, and the next start restores the message from the
// journal.
void LetGoOfMessage(const std::string& spoolPath, JournalTicket journal, bool durable) {
  OwedInMemory owed;
  if (TakeRememberedOwed(spoolPath, owed) && !journal) journal = std::move(owed.journal);
  if (durable) JournalSettle(journal);
}

// Keeps the message aside (smtp/kept_aside.h). Its files are synced first:
// moved aside as they are, they are then the message's for good, and the
// journal need not bring it back (a spool already missing is not, and the
// journal still may). Files that could not be moved stay, and the journal
// place waits with them for the next attempt.
void KeepAside(const std::string& envPath, const std::string& spoolPath, const std::string& why,
               JournalTicket journal) {
  const bool durable = platform::SyncPath(spoolPath) && platform::SyncPath(envPath);
  if (KeepPendingMessageAside(envPath, why))
    LetGoOfMessage(spoolPath, std::move(journal), durable);
  else
    ParkJournalPlace(spoolPath, std::move(journal));
}

}  // namespace

namespace smtp_internal {

PendingLoad LoadPendingMessage(const std::string& envPath, SmtpSession& s) {
  const std::string env = envPath.substr(envPath.find_last_of('/') + 1);
  const std::string spoolPath = envPath.substr(0, envPath.size() - 4);
  // The journal place an earlier attempt of this run left: this attempt
  // takes it, so that whichever attempt delivers the message settles it.
  JournalTicket journal = TakeJournalPlace(spoolPath);
  platform::UniqueFd fd = platform::OpenFile(spoolPath, O_RDWR);
  int err = fd ? 0 : errno;
  const bool spoolMissing = err == ENOENT;
  std::string why;
  bool readable = true;
  if (!fd || !ReadEnvelope(envPath, s, why, readable)) {
    if (!readable) err = errno;
    // Delivered meanwhile: its files are gone.
    if (spoolMissing && ::access(envPath.c_str(), F_OK) != 0) {
      LetGoOfMessage(spoolPath, std::move(journal), true);
      return PendingLoad::Gone;
    }
    if ((!fd && !spoolMissing) || (fd && !readable)) {
      // A file that cannot be opened or read now (no descriptors left, an
      // I/O error) may be read at the next attempt.
      std::string text = "Cannot deliver pending message " + env + " now; its files cannot be read (" +
                         std::strerror(err) + ")\r\n";
      WriteLogLine(1, 0, "SYSTEM", nullptr, "***", text.c_str(), -1, kSmtpSkeleton.logPrefix, nullptr, false);
      ParkJournalPlace(spoolPath, std::move(journal));
      return PendingLoad::Later;
    }
    // What is left of it goes where no attempt takes it up again.
    KeepAside(envPath, spoolPath,
              spoolMissing ? "its message file " + env.substr(0, env.size() - 4) + " is missing" : why,
              std::move(journal));
    return PendingLoad::Gone;
  }
  // A spool of another size than was accepted was cut short or changed
  // after its 250: delivered so, its recipients would get other mail than
  // was sent, without a word. It goes where the damaged envelopes go.
  struct stat st {};
  if (s.acceptedSize >= 0 && ::fstat(fd.get(), &st) == 0 && static_cast<int64_t>(st.st_size) != s.acceptedSize) {
    fd.reset();
    KeepAside(envPath, spoolPath,
              "its message file holds " + std::to_string(st.st_size) + " bytes, " +
                  std::to_string(s.acceptedSize) + " were accepted",
              std::move(journal));
    return PendingLoad::Gone;
  }
  s.spool = std::move(fd);
  s.spoolName = spoolPath;
  s.envelopeName = envPath;
  s.journal = std::move(journal);
  // What this process's delivery owed and did but could not record is
  // recorded before anyone more is served: served past a state the
  // envelope does not hold, a kill would serve them all again. While it
  // cannot be, the message waits as it is.
  OwedInMemory owed;
  if (TakeRememberedOwed(spoolPath, owed)) {
    s.localList = std::move(owed.localList);
    s.remoteList = std::move(owed.remoteList);
    s.deferredWrites = std::move(owed.deferredWrites);
    s.doneParts = std::move(owed.doneParts);
    if (owed.journal) s.journal = std::move(owed.journal);
    if (!RecordOwed(s)) {
      RememberOwed(spoolPath, {.localList = std::move(s.localList),
                               .remoteList = std::move(s.remoteList),
                               .deferredWrites = std::move(s.deferredWrites),
                               .doneParts = std::move(s.doneParts),
                               .journal = std::move(s.journal)});
      s.journal = {};
      const std::string text = "Cannot record the delivery state of " + spoolPath + "\r\n";
      WriteLogLine(1, 0, "SYSTEM", nullptr, "***", text.c_str(), -1, kSmtpSkeleton.logPrefix, nullptr, false);
      return PendingLoad::Later;
    }
  }
  s.state = SmtpStateReceived;
  return PendingLoad::Ready;
}

void TakeUpForSystem(SmtpSession& s) {
  const std::string text = "Delivering pending message from " + s.clientAddress + "\r\n";
  WriteLogLine(3, 0, "SYSTEM", nullptr, "***", text.c_str(), -1, kSmtpSkeleton.logPrefix, nullptr, false);
  s.clientAddress = "SYSTEM";
}

}  // namespace smtp_internal

namespace {

// Delivers the message of the envelope `envPath`, whose claim is held, to
// what the envelope still owes. False when the user database could not
// answer meanwhile.
bool DeliverClaimed(const std::string& envPath, MessageClaim claim) {
  SmtpSession s;
  const PendingLoad load = LoadPendingMessage(envPath, s);
  if (load != PendingLoad::Ready) return true;
  TakeUpForSystem(s);
  s.claim = std::move(claim);
  MailDbWatch watch;
  RunPendingDelivery(s, true);
  return !watch.Unanswered();
}

// The envelopes of `dir` whose messages nobody holds, claimed.
std::vector<PendingMessage> ClaimEnvelopes(const std::string& dir) {
  std::vector<PendingMessage> found;
  if (dir.empty()) return found;
  for (const std::string& env : platform::ListDir(dir, "*.spl.env")) {
    PendingMessage m;
    m.envelope = dir + "/" + env;
    // A message a session or a delivery thread holds is theirs, and so is
    // one its writer holds (a hand-over still at work, here or in another
    // service).
    m.claim = ClaimMessage(m.envelope.substr(0, m.envelope.size() - 4));
    if (m.claim && !PendingHeldElsewhere(m.envelope)) found.push_back(std::move(m));
  }
  return found;
}

}  // namespace

namespace smtp_internal {

std::vector<PendingMessage> ClaimUnheldMessages() {
  std::vector<PendingMessage> found;
  for (const std::string& dir : TempFolders())
    for (PendingMessage& m : ClaimEnvelopes(dir)) found.push_back(std::move(m));
  return found;
}

}  // namespace smtp_internal

int RetryKeptDeliveries() {
  // One retry at a time: two would deliver the same kept file twice.
  static std::mutex running;
  std::unique_lock<std::mutex> lock(running, std::try_to_lock);
  if (!lock.owns_lock()) return 0;
  EnsureSmtpRouter();
  int n = 0;
  for (const std::string& dir : TempFolders()) {
    for (PendingMessage& m : ClaimEnvelopes(dir)) {
      ++n;
      // The database is still away: the rest is tried later.
      if (!DeliverClaimed(m.envelope, std::move(m.claim))) return n;
    }
  }
  return n;
}

std::vector<PendingMessage> TakeUpPendingDeliveries() {
  EnsureSmtpRouter();
  const std::vector<std::string> folders = TempFolders();
  // What only the journal holds is written back first; then what no 250
  // ever covered is let go (smtp/spool_sweep.h). Spools without an envelope
  // go only here, at a start: a session's spool has none until its message
  // is accepted.
  for (const std::string& dir : folders) ReplayAcceptJournal(dir);
  for (const std::string& dir : folders) SweepUnacceptedSpools(dir);
  return ClaimUnheldMessages();
}

int DeliverPendingMessages(std::vector<PendingMessage>& pending, const std::function<bool()>& stop) {
  int delivered = 0;
  for (PendingMessage& m : pending) {
    if (stop && stop()) break;
    if (!m.claim) continue;
    DeliverClaimed(m.envelope, std::move(m.claim));
    ++delivered;
  }
  return delivered;
}

int RecoverPendingDeliveries() {
  std::vector<PendingMessage> pending = TakeUpPendingDeliveries();
  return DeliverPendingMessages(pending, nullptr);
}
