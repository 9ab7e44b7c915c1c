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
// A crash during delivery may deliver a message twice, never lose it.
// Files a delivery could not write (disk full) are named in the envelope as
// "deferred" lines, with empty recipient lists; the spool then stays, and
// only those files are written again at the next start.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <sstream>

#include "common/eventlog.h"
#include "common/settings.h"
#include "mailproc/maildb.h"
#include "platform/files.h"
#include "platform/home.h"
#include "smtp/accept_journal.h"
#include "smtp/session.h"
#include "smtp/session_internal.h"

namespace smtp_internal {

namespace {
constexpr const char* kEnvelopeMagic = "TAVRIN-SMTP-ENVELOPE 1";
}

namespace {

std::string EnvelopeText(const SmtpSession& s) {
  std::string text = std::string(kEnvelopeMagic) + "\n";
  auto field = [&text](const char* key, const std::string& value) {
    std::string v = value;
    for (char& c : v)
      if (c == '\n' || c == '\r') c = ' ';
    text += key;
    text += ' ';
    text += v;
    text += '\n';
  };
  field("originator", s.originator);
  field("peer", s.peerText);
  field("recipient", s.envelopeRecipient);
  field("client", s.clientAddress);
  field("local", s.localList);
  field("remote", s.remoteList);
  for (const std::string& write : s.deferredWrites) field("deferred", write);
  return text;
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

}  // namespace

bool WriteDeliveryEnvelope(SmtpSession& s) {
  std::string name = s.spoolName + ".env";
  if (!platform::WriteFileAtomic(name, EnvelopeText(s), 0600)) return false;
  s.envelopeName = name;
  return true;
}

bool CommitAcceptedMessage(SmtpSession& s) {
  std::string data;
  if (ReadSpoolForJournal(s.spool.get(), data)) {
    // Written in one go and unsynced: the journal holds the synced copy.
    const std::string name = s.spoolName + ".env";
    const std::string text = EnvelopeText(s);
    platform::UniqueFd fd = platform::OpenFile(name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    bool ok = fd && platform::WriteAll(fd.get(), text) && fd.Close();
    const size_t slash = s.spoolName.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : s.spoolName.substr(0, slash);
    ok = ok && JournalCommit(dir, s.spoolName, text, data, s.journal);
    if (!ok) {
      ::unlink(name.c_str());
      return false;
    }
    s.envelopeName = name;
    return true;
  }
  return platform::SyncFile(s.spool.get()) && WriteDeliveryEnvelope(s);
}

}  // namespace smtp_internal

using namespace smtp_internal;

namespace {

bool ReadEnvelope(const std::string& path, SmtpSession& s) {
  std::string text;
  if (!platform::ReadFile(path, text)) return false;
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kEnvelopeMagic) return false;
  while (std::getline(in, line)) {
    size_t sp = line.find(' ');
    std::string key = line.substr(0, sp);
    std::string value = sp == std::string::npos ? std::string() : line.substr(sp + 1);
    if (key == "originator") s.originator = value;
    else if (key == "peer") s.peerText = value;
    else if (key == "recipient") s.envelopeRecipient = value;
    else if (key == "client") s.clientAddress = value;
    else if (key == "local") s.localList = value;
    else if (key == "remote") s.remoteList = value;
    else if (key == "deferred") s.deferredWrites.push_back(value);
  }
  return true;
}

// True when the envelope only names writes left over from an earlier
// attempt: the message was routed, and no session delivers it any more.
bool OnlyDeferredWrites(const SmtpSession& s) {
  return s.localList.empty() && s.remoteList.empty() && !s.deferredWrites.empty();
}

// `onlyKept`: while the service runs, only messages whose delivery was
// routed already and left writes for later; stops at the first one the user
// database still cannot serve.
int RecoverIn(const std::string& dir, bool onlyKept = false) {
  if (dir.empty()) return 0;
  int delivered = 0;
  for (const std::string& env : platform::ListDir(dir, "*.spl.env")) {
    std::string envPath = dir + "/" + env;
    std::string spoolPath = envPath.substr(0, envPath.size() - 4);
    SmtpSession s;
    s.clientAddress = "SYSTEM";
    platform::UniqueFd fd = platform::OpenFile(spoolPath, O_RDWR);
    if (!fd || !ReadEnvelope(envPath, s)) {
      std::string text = "Cannot deliver pending message " + env + "; Invalid file format\r\n";
      WriteLogLine(1, 0, "SYSTEM", nullptr, "***", text.c_str(), -1, "s", nullptr, false);
      if (!fd) ::unlink(envPath.c_str());
      continue;
    }
    if (onlyKept && !OnlyDeferredWrites(s)) continue;
    std::string client = s.clientAddress;
    s.clientAddress = "SYSTEM";
    s.spool = std::move(fd);
    s.spoolName = spoolPath;
    s.envelopeName = envPath;
    s.state = SmtpStateReceived;
    std::string text = "Delivering pending message from " + client + "\r\n";
    WriteLogLine(3, 0, "SYSTEM", nullptr, "***", text.c_str(), -1, "s", nullptr, false);
    MailDbWatch watch;
    RunPendingDelivery(s, true);
    ++delivered;
    if (onlyKept && watch.Unanswered()) break;  // the database is still away: try the rest later
  }
  if (onlyKept) return delivered;
  // Spools without an envelope were never accepted.
  for (const std::string& spl : platform::ListDir(dir, "*.spl")) {
    std::string path = dir + "/" + spl;
    if (::access((path + ".env").c_str(), F_OK) != 0) ::unlink(path.c_str());
  }
  return delivered;
}

}  // namespace

int RetryKeptDeliveries() {
  // One retry at a time: two would deliver the same kept file twice.
  static std::mutex running;
  std::unique_lock<std::mutex> lock(running, std::try_to_lock);
  if (!lock.owns_lock()) return 0;
  EnsureSmtpRouter();
  auto server = GetServerSettings();
  int n = RecoverIn(server->TempPath, true);
  if (server->MailPath != server->TempPath) n += RecoverIn(server->MailPath, true);
  return n;
}

int RecoverPendingDeliveries() {
  EnsureSmtpRouter();
  auto server = GetServerSettings();
  // What only the journal holds is written back first.
  ReplayAcceptJournal(server->TempPath);
  if (server->MailPath != server->TempPath) ReplayAcceptJournal(server->MailPath);
  int n = RecoverIn(server->TempPath);
  if (server->MailPath != server->TempPath) n += RecoverIn(server->MailPath);
  return n;
}
