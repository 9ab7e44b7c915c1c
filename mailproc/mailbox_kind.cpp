#include "mailproc/mailbox_kind.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/ascii.h"
#include "common/eventlog.h"
#include "common/msgfiles.h"
#include "common/mailpaths.h"
#include "platform/files.h"
#include "platform/home.h"

namespace {

struct StoredMessage {
  std::string name;
  int64_t mtimeNs = 0;
};

// The stored messages of `dir` ("*.i*": every extension that begins with
// "i"), oldest first. Hidden names (a file being written) and anything but
// a regular file (a folder, a link) are no messages.
std::vector<StoredMessage> StoredMessages(const std::string& dir) {
  std::vector<StoredMessage> out;
  for (const std::string& name : platform::ListDir(dir, "*.i*")) {
    if (name.empty() || name[0] == '.') continue;
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 >= name.size() || AsciiLower(name[dot + 1]) != 'i') continue;
    struct stat st {};
    if (::lstat((dir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    out.push_back({name, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec});
  }
  std::sort(out.begin(), out.end(), [](const StoredMessage& a, const StoredMessage& b) {
    return a.mtimeNs != b.mtimeNs ? a.mtimeNs < b.mtimeNs : a.name < b.name;
  });
  return out;
}

void Log(const char* prefix, int32_t level, const std::string& text) {
  WriteLogLine(level, 0, "SYSTEM", nullptr, "***", text.c_str(), -1, prefix, nullptr, false);
}

}  // namespace

int SettleMailboxKind(const std::string& mailbox, bool imap4, const char* logPrefix) {
  std::string dir;
  if (mailbox.empty() || !MailboxPath(mailbox, dir)) return 0;
  const std::string inbox = dir + "/inbox";
  const std::string& from = imap4 ? dir : inbox;
  const std::string& to = imap4 ? inbox : dir;
  // The usual case costs one look: a POP3 user without an inbox folder, or
  // an IMAP4 user whose mailbox folder holds folders only.
  std::vector<StoredMessage> found = StoredMessages(from);
  if (found.empty()) return 0;
  platform::MakeDirs(to);

  int moved = 0, waiting = 0;
  bool failed = false;
  for (size_t i = 0; i < found.size(); ++i) {
    const StoredMessage& m = found[i];
    const std::string source = from + "/" + m.name;
    // Into the inbox a message keeps its flags; a POP3 mailbox holds
    // messages without any.
    const std::string extension = imap4 ? m.name.substr(m.name.rfind('.') + 1) : std::string("in");
    // Never waiting for names: the one who settles is a login or a
    // delivery that others wait for. What finds none free stays where it
    // is for the next settling, which comes with the next mail or login.
    if (MoveIntoMailboxFolder(source, to, extension, NameWait::Never)) {
      ++moved;
      continue;
    }
    const int err = errno;
    if (err == EWOULDBLOCK) {
      waiting = static_cast<int>(found.size() - i);
      break;
    }
    // Moved by another settler meanwhile, or deleted by its reader.
    if (err == ENOENT && ::access(source.c_str(), F_OK) != 0) continue;
    failed = true;
    Log(logPrefix, 1, "Cannot move message '" + source + "' to '" + to + "'; " + std::strerror(err) + "\r\n");
  }
  if (moved > 0) {
    platform::SyncPath(from);
    Log(logPrefix, 3,
        "Moved " + std::to_string(moved) + " messages of mailbox '" + mailbox + "' " +
            (imap4 ? "into its IMAP4 inbox" : "out of its IMAP4 inbox") + "\r\n");
  }
  if (waiting > 0)
    Log(logPrefix, 3,
        std::to_string(waiting) + " messages of mailbox '" + mailbox + "' wait for free names to be moved\r\n");
  return failed ? -1 : moved;
}
