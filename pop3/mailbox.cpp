// The mailbox of a POP3 session: its listing at login, the removal of the
// marked messages at QUIT, and how much of a message TOP sends.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "common/eventlog.h"
#include "common/mailpaths.h"
#include "common/msgfiles.h"
#include "common/scramble.h"
#include "common/stored_message.h"
#include "platform/home.h"
#include "platform/shortage.h"
#include "pop3/message_text.h"
#include "pop3/session.h"

namespace {

struct Listed {
  Pop3MessageEntry entry;
  int64_t mtimeNs = 0;
};

}  // namespace

bool OpenPop3Mailbox(const std::string& mailbox, Pop3Session& s) {
  std::string dir;
  if (!MailboxPath(mailbox, dir)) {
    errno = EACCES;
    return false;
  }
  struct stat st{};
  if (stat(dir.c_str(), &st) != 0) {
    platform::MakeDirs(dir);
    if (stat(dir.c_str(), &st) != 0) return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  std::vector<Listed> listed;
  const platform::ShortageWatch watch;
  const std::vector<std::string> names = platform::ListDir(dir, "*.in");
  if (watch.seen()) {
    // Not read for want of a descriptor: no empty mailbox.
    errno = EMFILE;
    return false;
  }
  for (const std::string& name : names) {
    // Only a stored message is listed (common/stored_message.h): a link
    // of either kind could lead to any file the service can read (another
    // mailbox, the user database).
    struct stat fst{};
    if (lstat(platform::JoinPath(dir, name).c_str(), &fst) != 0 || !IsStoredMessage(fst)) continue;
    Listed l;
    l.entry.fileName = name;
    l.entry.size = static_cast<int64_t>(fst.st_size);
    l.mtimeNs = static_cast<int64_t>(fst.st_mtim.tv_sec) * 1000000000 + fst.st_mtim.tv_nsec;
    listed.push_back(std::move(l));
  }
  // Oldest first: the order a reader expects, fixed for the session.
  std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
    if (a.mtimeNs != b.mtimeNs) return a.mtimeNs < b.mtimeNs;
    return a.entry.fileName < b.entry.fileName;
  });
  s.mailboxDir = dir;
  s.messages.clear();
  s.totalOctets = 0;
  for (Listed& l : listed) {
    s.totalOctets += l.entry.size;
    s.messages.push_back(std::move(l.entry));
  }
  s.currentCount = static_cast<int32_t>(s.messages.size());
  s.currentOctets = s.totalOctets;
  s.highestRetrieved = 0;
  return true;
}

bool FindMessageNow(const std::string& dir, Pop3MessageEntry& e) {
  const size_t dot = e.fileName.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string stem = e.fileName.substr(0, dot + 1);
  for (const std::string& name : platform::ListDir(dir, stem + "i*")) {
    // The wildcard takes names without regard to case; the base name is
    // the message's identity as written.
    if (name.compare(0, stem.size(), stem) != 0) continue;
    struct stat st{};
    if (lstat(platform::JoinPath(dir, name).c_str(), &st) != 0 || !IsStoredMessage(st)) continue;
    e.fileName = name;
    return true;
  }
  return false;
}

bool MovedToImapInbox(const std::string& dir, const Pop3MessageEntry& e) {
  Pop3MessageEntry there = e;
  return FindMessageNow(platform::JoinPath(dir, "inbox"), there);
}

bool PurgeDeletedMessages(Pop3Session& s, int* moved) {
  if (moved != nullptr) *moved = 0;
  bool ok = true;
  for (Pop3MessageEntry& e : s.messages) {
    if (!e.deleted) continue;
    std::string path = platform::JoinPath(s.mailboxDir, e.fileName);
    bool removed = false;
    // An IMAP4 session may rename the message (its flags) at any moment:
    // it is looked for under its name of now, a few times at most.
    for (int tries = 0; tries < 3 && !removed; ++tries) {
      if (unlink(path.c_str()) == 0) {
        removed = true;
      } else if (errno != ENOENT) {
        break;
      } else if (!FindMessageNow(s.mailboxDir, e)) {
        // Gone: another session removed it, unless the user became an
        // IMAP4 user and it went with the rest into the inbox, which this
        // session does not serve; it stays there.
        if (!MovedToImapInbox(s.mailboxDir, e)) removed = true;
        else if (moved != nullptr) ++*moved;
        break;
      } else {
        path = platform::JoinPath(s.mailboxDir, e.fileName);
      }
    }
    if (removed) continue;
    ok = false;
    std::string text = "Cannot delete message file '" + path + "'" +
                       (MovedToImapInbox(s.mailboxDir, e) ? "; it was moved to the IMAP4 inbox" : "") + "\r\n";
    WriteLogLine(1, s.connection, s.clientAddress.c_str(), s.boundAddress.c_str(), "***", text.c_str(), -1, "p",
                 nullptr, false);
  }
  return ok;
}

int64_t TopByteCount(int file, int32_t n) {
  if (n < 0) return 0;
  MessageTextReader reader(file);
  TopCounter counter(n);
  char buf[8192];
  int64_t count = 0;
  for (;;) {
    ssize_t got = reader.Read(buf, sizeof buf);
    if (got <= 0) break;
    size_t take = counter.Feed(buf, static_cast<size_t>(got));
    count += static_cast<int64_t>(take);
    if (counter.Done()) break;
  }
  return count;
}
