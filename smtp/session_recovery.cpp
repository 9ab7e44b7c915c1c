// The recovery envelope of an accepted message and the delivery of what a
// stopped or killed service left behind.
//
// Scheme: the spool of a message being received is "<TempPath>/tvr....spl".
// When its end marker arrives the envelope "<spool>.env" (0600) is written
// next to it, and both are made safe from a power cut before the 250 reply:
// by one sync of the accept journal (smtp/accept_journal.h) shared with
// other sessions, or for a message too large for the journal by syncing
// the spool and writing the envelope with temp + fsync + rename. Delivery
// writes every mailbox and queue file (each synced and renamed into
// place), then removes the envelope, then the spool. So at any moment:
//   spool + envelope  accepted, not (completely) delivered: deliver again
//   spool alone       data never ended (or the reply was not sent): drop
//
// What a delivery still owes. The envelope starts with what the session
// collected (the local and the remote recipients); after each step of its
// delivery that leaves something to do, the delivery appends a block with
// what is still owed: the lists not yet routed, and the mailbox and queue
// files that could not be written (a full disk) as "deferred" lines. The
// last complete block counts; a block cut short is ignored. The room for
// these blocks is set aside (fallocate, past the end of the file) when the
// envelope is written, before the 250: appending into it never fails for
// want of room, and a full disk can neither make a delivery forget what it
// did (a recipient served twice) nor what it owes. A crash in the middle of
// a step may serve that step's recipients twice, never lose them.
//
// A part of one recipient's delivery that is done while the rest is still
// owed (the mailbox copy of a program alias, stored before its program
// runs) is recorded as soon as it is stored, as a "done" line of a block
// (synced): the next attempt serves that recipient without it. Only a
// crash between the copy's store and that record stores it twice.
//
// Envelope text:
//   TAVRIN-SMTP-ENVELOPE 1
//   originator / peer / recipient / client <value>
//   local <list> / remote <list> / deferred <write>... / done <part>...
//   then blocks: "state", local, remote, deferred lines, "state-end"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <sstream>
#include <vector>

#include "common/eventlog.h"
#include "common/service_skeleton.h"
#include "common/settings.h"
#include "mailproc/maildb.h"
#include "platform/files.h"
#include "platform/home.h"
#include "smtp/accept_journal.h"
#include "smtp/session.h"
#include "smtp/session_internal.h"
#include "smtp/spool_sweep.h"

namespace smtp_internal {

namespace {

constexpr const char* kEnvelopeMagic = "TAVRIN-SMTP-ENVELOPE 1";
constexpr const char* kStateStart = "state";
constexpr const char* kStateEnd = "state-end";

void AddField(std::string& text, const char* key, const std::string& value) {
  std::string v = value;
  for (char& c : v)
    if (c == '\n' || c == '\r') c = ' ';
  text += key;
  text += ' ';
  text += v;
  text += '\n';
}

// What the message still owes, as envelope lines.
std::string StateText(const SmtpSession& s) {
  std::string text;
  AddField(text, "local", s.localList);
  AddField(text, "remote", s.remoteList);
  for (const std::string& write : s.deferredWrites) AddField(text, "deferred", write);
  for (const std::string& part : s.doneParts) AddField(text, "done", part);
  return text;
}

std::string EnvelopeText(const SmtpSession& s) {
  std::string text = std::string(kEnvelopeMagic) + "\n";
  AddField(text, "originator", s.originator);
  AddField(text, "peer", s.peerText);
  AddField(text, "recipient", s.envelopeRecipient);
  AddField(text, "client", s.clientAddress);
  return text + StateText(s);
}

// The room set aside behind an envelope for what its delivery records
// later: a few blocks of its own size and a deferred line per recipient,
// with a floor of a few disk blocks.
int64_t EnvelopeReserve(const SmtpSession& s, size_t textSize) {
  int64_t recipients = CountListWords(s.localList) + CountListWords(s.remoteList) +
                       static_cast<int64_t>(s.deferredWrites.size());
  int64_t room = 16384 + 3 * static_cast<int64_t>(textSize) + 1024 * recipients;
  return room < (int64_t{1} << 20) ? room : int64_t{1} << 20;
}

// Sets aside `room` bytes past the end of `fd` (the file's size does not
// change). False only when the disk has no room for it; a file system
// that cannot set room aside is let be (its appends may then find the disk
// full, and the delivery falls back as for any failed record).
bool ReserveRoom(int fd, int64_t size, int64_t room) {
  int r;
  do {
    r = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size + room));
  } while (r != 0 && errno == EINTR);
  return r == 0 || (errno != ENOSPC && errno != EDQUOT && errno != EFBIG);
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
  const std::string name = s.spoolName + ".env";
  const std::string text = EnvelopeText(s);
  const std::string dir = DirectoryOfPath(name);
  // Not "*.spl.env" until renamed: no reader takes it half-written.
  std::string temp;
  platform::UniqueFd fd = platform::CreateUniqueFile(dir, kEnvelopeTempPrefix, temp);
  if (!fd) return false;
  bool ok = ReserveRoom(fd.get(), static_cast<int64_t>(text.size()), EnvelopeReserve(s, text.size())) &&
            platform::WriteAll(fd.get(), text) && platform::SyncFile(fd.get());
  ok = fd.Close() && ok;
  if (!ok || !platform::RenameFile(temp, name)) {
    ::unlink(temp.c_str());
    return false;
  }
  platform::SyncPath(dir);
  s.envelopeName = name;
  s.recordedState = StateText(s);
  return true;
}

bool CommitAcceptedMessage(SmtpSession& s) {
  std::string data;
  if (ReadSpoolForJournal(s.spool.get(), data)) {
    // Written in one go and unsynced: the journal holds the synced copy.
    const std::string name = s.spoolName + ".env";
    const std::string text = EnvelopeText(s);
    platform::UniqueFd fd = platform::OpenFile(name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    bool ok = fd &&
              ReserveRoom(fd.get(), static_cast<int64_t>(text.size()), EnvelopeReserve(s, text.size())) &&
              platform::WriteAll(fd.get(), text) && fd.Close();
    ok = ok && JournalCommit(DirectoryOfPath(s.spoolName), s.spoolName, text, data, s.journal);
    if (!ok) {
      ::unlink(name.c_str());
      return false;
    }
    s.envelopeName = name;
    s.recordedState = StateText(s);
    return true;
  }
  return platform::SyncFile(s.spool.get()) && WriteDeliveryEnvelope(s);
}

bool RecordOwed(SmtpSession& s) {
  if (s.envelopeName.empty()) return false;
  const std::string state = StateText(s);
  if (state == s.recordedState) return true;
  // The leading line end closes whatever an earlier append left cut short.
  const std::string block = "\n" + std::string(kStateStart) + "\n" + state + kStateEnd + "\n";
  platform::UniqueFd fd = platform::OpenFile(s.envelopeName, O_WRONLY | O_APPEND);
  bool ok = fd && platform::WriteAll(fd.get(), block);
  ok = fd.Close() && ok;
  // Past its room: the envelope is written anew (with fresh room), should
  // the disk have that.
  if (!ok) return WriteDeliveryEnvelope(s);
  s.recordedState = state;
  return true;
}

}  // namespace smtp_internal

using namespace smtp_internal;

namespace {

// The envelope's fields; what is owed comes from its last complete block.
bool ReadEnvelope(const std::string& path, SmtpSession& s) {
  std::string text;
  if (!platform::ReadFile(path, text)) return false;
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kEnvelopeMagic) return false;
  bool inBlock = false;
  SmtpSession block;
  while (std::getline(in, line)) {
    if (line == kStateStart) {
      inBlock = true;
      block.localList.clear();
      block.remoteList.clear();
      block.deferredWrites.clear();
      block.doneParts.clear();
      continue;
    }
    if (line == kStateEnd && inBlock) {
      inBlock = false;
      s.localList = block.localList;
      s.remoteList = block.remoteList;
      s.deferredWrites = block.deferredWrites;
      s.doneParts = block.doneParts;
      continue;
    }
    size_t sp = line.find(' ');
    std::string key = line.substr(0, sp);
    std::string value = sp == std::string::npos ? std::string() : line.substr(sp + 1);
    SmtpSession& owed = inBlock ? block : s;
    if (key == "local") owed.localList = value;
    else if (key == "remote") owed.remoteList = value;
    else if (key == "deferred") owed.deferredWrites.push_back(value);
    else if (key == "done") owed.doneParts.push_back(value);
    else if (inBlock) continue;
    else if (key == "originator") s.originator = value;
    else if (key == "peer") s.peerText = value;
    else if (key == "recipient") s.envelopeRecipient = value;
    else if (key == "client") s.clientAddress = value;
  }
  s.recordedState = StateText(s);
  return true;
}

// Delivers the message of the envelope `envPath`, whose claim is held, to
// what the envelope still owes. False when the user database could not
// answer meanwhile.
bool DeliverClaimed(const std::string& envPath, MessageClaim claim) {
  const std::string env = envPath.substr(envPath.find_last_of('/') + 1);
  const std::string spoolPath = envPath.substr(0, envPath.size() - 4);
  SmtpSession s;
  s.clientAddress = "SYSTEM";
  platform::UniqueFd fd = platform::OpenFile(spoolPath, O_RDWR);
  if (!fd || !ReadEnvelope(envPath, s)) {
    // Delivered meanwhile (its files are gone) or never readable.
    if (!fd && ::access(envPath.c_str(), F_OK) != 0) return true;
    std::string text = "Cannot deliver pending message " + env + "; Invalid file format\r\n";
    WriteLogLine(1, 0, "SYSTEM", nullptr, "***", text.c_str(), -1, kSmtpSkeleton.logPrefix, nullptr, false);
    if (!fd) ::unlink(envPath.c_str());
    return true;
  }
  // What this process's delivery owed but could not record.
  OwedInMemory owed;
  if (TakeRememberedOwed(spoolPath, owed)) {
    s.localList.clear();
    s.remoteList.clear();
    s.deferredWrites = std::move(owed.deferredWrites);
    s.doneParts = std::move(owed.doneParts);
    s.journal = std::move(owed.journal);
  }
  std::string client = s.clientAddress;
  s.clientAddress = "SYSTEM";
  s.spool = std::move(fd);
  s.spoolName = spoolPath;
  s.envelopeName = envPath;
  s.claim = std::move(claim);
  s.state = SmtpStateReceived;
  std::string text = "Delivering pending message from " + client + "\r\n";
  WriteLogLine(3, 0, "SYSTEM", nullptr, "***", text.c_str(), -1, kSmtpSkeleton.logPrefix, nullptr, false);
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
    // A message a session or a delivery thread holds is theirs.
    m.claim = ClaimMessage(m.envelope.substr(0, m.envelope.size() - 4));
    if (m.claim) found.push_back(std::move(m));
  }
  return found;
}

// Spools without an envelope were never accepted. Only at a start: a
// session's spool has none until its message is accepted.
void RemoveUnacceptedSpools(const std::string& dir) {
  if (dir.empty()) return;
  for (const std::string& spl : platform::ListDir(dir, "*.spl")) {
    std::string path = dir + "/" + spl;
    if (::access((path + ".env").c_str(), F_OK) != 0) ::unlink(path.c_str());
  }
}

// The spool folders: TempPath, and MailPath when it differs (where spools
// go when TempPath cannot be used).
std::vector<std::string> SpoolFolders() {
  auto server = GetServerSettings();
  std::vector<std::string> folders{server->TempPath};
  if (server->MailPath != server->TempPath) folders.push_back(server->MailPath);
  return folders;
}

}  // namespace

int RetryKeptDeliveries() {
  // One retry at a time: two would deliver the same kept file twice.
  static std::mutex running;
  std::unique_lock<std::mutex> lock(running, std::try_to_lock);
  if (!lock.owns_lock()) return 0;
  EnsureSmtpRouter();
  int n = 0;
  for (const std::string& dir : SpoolFolders()) {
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
  const std::vector<std::string> folders = SpoolFolders();
  // What only the journal holds is written back first; then what no 250
  // ever covered is let go (smtp/spool_sweep.h).
  for (const std::string& dir : folders) ReplayAcceptJournal(dir);
  for (const std::string& dir : folders) SweepUnacceptedSpools(dir);
  for (const std::string& dir : folders) RemoveUnacceptedSpools(dir);
  std::vector<PendingMessage> pending;
  for (const std::string& dir : folders)
    for (PendingMessage& m : ClaimEnvelopes(dir)) pending.push_back(std::move(m));
  return pending;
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
