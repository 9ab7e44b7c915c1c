#include "mailproc/mailbox_kind.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "common/eventlog.h"
#include "common/mailbox_names.h"
#include "common/mailpaths.h"
#include "common/stored_message.h"
#include "mailproc/mailbox_size.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/home.h"

namespace {

// A stored message of the other kind's place: its file name, base name
// (its name word) and the extension it takes where it goes.
struct StoredMessage {
  std::string name;
  uint32_t word = 0;
};

// The stored messages of `dir`: regular files of one link under a message
// name ("<word>.i<flags>"). Nothing else found there moves, whoever put it
// there: a hidden name (a file being written), a folder, a symbolic link
// (never followed), a second link to a file elsewhere (moved into the inbox
// it would be served as mail), a file of another name ("notes.ini").
std::vector<StoredMessage> StoredMessages(const std::string& dir) {
  std::vector<StoredMessage> out;
  for (const std::string& name : platform::ListDir(dir, "*.i*")) {
    uint32_t word = 0;
    if (!mailbox_names::MessageWord(name.c_str(), word)) continue;
    struct stat st {};
    if (::lstat((dir + "/" + name).c_str(), &st) != 0 || !IsStoredMessage(st)) continue;
    out.push_back({name, word});
  }
  return out;
}

// Folders found holding nothing to move, as they were then. A folder's
// change time moves with every name made, renamed or removed in it, so
// while it reads the same the folder still holds nothing to move and is
// not read again: a delivery costs one look at the folder's status, not a
// listing. Only a folder last changed well before it was read is noted: a
// name made in the same tick as the reading could leave the time as it
// was, and the next settler must not take it for unchanged.
class NothingToMove {
 public:
  bool Known(const std::string& dir, const struct stat& st) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = seen_.find(dir);
    return it != seen_.end() && mailbox_size::SameFolderState(it->second, st);
  }
  // `st` was looked at before the folder was read, at `readFrom` (the
  // clock, seconds since 1970).
  void Note(const std::string& dir, const struct stat& st, int64_t readFrom) {
    if (st.st_mtim.tv_sec + kSettleSeconds > readFrom || st.st_ctim.tv_sec + kSettleSeconds > readFrom) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (seen_.size() >= kMaxFolders) seen_.clear();
    seen_[dir] = st;
  }

 private:
  static constexpr int64_t kSettleSeconds = 2;
  static constexpr size_t kMaxFolders = 16384;
  std::mutex mutex_;
  std::unordered_map<std::string, struct stat> seen_;
};

NothingToMove& Settled() {
  static auto* known = new NothingToMove;  // settlers may run during static destruction
  return *known;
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
  // The usual case costs one look at the folder's status: a POP3 user
  // without an inbox folder, or an IMAP4 user whose mailbox folder holds
  // folders only and has not changed since it was last read.
  struct stat fromStat {};
  if (::stat(from.c_str(), &fromStat) != 0 || !S_ISDIR(fromStat.st_mode)) return 0;
  if (Settled().Known(from, fromStat)) return 0;
  const int64_t readFrom = platform::Now();
  if (StoredMessages(from).empty()) {
    Settled().Note(from, fromStat, readFrom);
    return 0;
  }
  platform::MakeDirs(to);

  mailbox_names::FolderRecord source;
  mailbox_names::ReadFolderRecord(from, source);
  std::vector<StoredMessage> found;
  int failed = 0;
  bool renewed = false;
  const int moved = mailbox_names::PlaceUnderOwnNames(
      to,
      [&] {
        // Read under the lock of where they go: a settler that waited for
        // it finds only what the one before left.
        found = StoredMessages(from);
        std::vector<mailbox_names::NamedArrival> arrivals;
        for (const StoredMessage& m : found)
          // Into the inbox a message keeps its flags; a POP3 mailbox holds
          // messages without any.
          arrivals.push_back({m.word, imap4 ? m.name.substr(m.name.rfind('.') + 1) : std::string("in")});
        return arrivals;
      },
      source.rotation,
      [&](size_t i, const std::string& path) {
        const std::string sourcePath = from + "/" + found[i].name;
        if (platform::RenameNoReplace(sourcePath, path)) return mailbox_names::Place::Done;
        const int err = errno;
        if (err == EEXIST) return mailbox_names::Place::Taken;
        // Moved by another settler meanwhile, or deleted by its reader.
        if (err == ENOENT && ::access(sourcePath.c_str(), F_OK) != 0) return mailbox_names::Place::Failed;
        ++failed;
        Log(logPrefix, 1, "Cannot move message '" + sourcePath + "' to '" + to + "'; " + std::strerror(err) + "\r\n");
        return mailbox_names::Place::Failed;
      },
      &renewed);
  if (moved < 0) {
    Log(logPrefix, 1, "Cannot move the messages of mailbox '" + mailbox + "' to '" + to + "'; " +
                          std::strerror(errno) + "\r\n");
    return -1;
  }
  if (moved > 0) {
    platform::SyncPath(from);
    platform::SyncPath(to);
    Log(logPrefix, 3,
        "Moved " + std::to_string(moved) + " messages of mailbox '" + mailbox + "' " +
            (imap4 ? "into its IMAP4 inbox" : "out of its IMAP4 inbox") +
            (renewed ? "; the folder's UIDs are given anew" : "") + "\r\n");
  }
  return failed > 0 ? -1 : moved;
}
