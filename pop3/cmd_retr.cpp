// RETR and TOP: a stored message (or its header and first body lines) on
// the wire, dot-stuffed and ended by ".".
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "common/dotstuff.h"
#include "common/msgfiles.h"
#include "common/settings.h"
#include "common/stored_message.h"
#include "platform/files.h"
#include "platform/home.h"
#include "pop3/message_text.h"
#include "pop3/session_internal.h"

namespace pop3_internal {

namespace {

// Answers up to this size are kept in memory; larger ones go to a file.
constexpr size_t kReplyInMemory = 256 * 1024;
// RETR logs this much of the message at the data level.
constexpr size_t kRetrLogPiece = 2048;
// TOP logs at most this much.
constexpr size_t kTopLogLimit = 64 * 1024;

std::string GeneralFailure(int err) { return FormatText("-ERR General failure on server (%ld)\r\n", static_cast<long>(err)); }

// The wire form of the message, in memory until it grows large, then in an
// unlinked file in TempPath.
class WireOutput {
 public:
  bool Append(const std::string& wire) {
    if (!file_ && text_.size() + wire.size() <= kReplyInMemory) {
      text_ += wire;
      return true;
    }
    if (!file_) {
      std::string dir = GetServerSettings()->TempPath, name;
      int fd = CreateTempFile(dir, name, "tmp");
      if (fd < 0) return false;
      file_.reset(fd);
      unlink(name.c_str());
      if (!platform::WriteAll(file_.get(), text_)) return false;
      std::string().swap(text_);
    }
    return platform::WriteAll(file_.get(), wire);
  }
  std::string& text() { return text_; }
  platform::UniqueFd& file() { return file_; }

 private:
  std::string text_;
  platform::UniqueFd file_;
};

// Sends message `n` whole (lines < 0) or its header and `lines` body lines.
void SendMessage(Pop3Command& c, long n, int32_t lines, std::string statusLine, Pop3DispatchResult result) {
  Pop3Session& s = c.s;
  Pop3MessageEntry* e = LiveMessage(s, n);
  if (e == nullptr) {
    Error(c, kUnknownMessage);
    return;
  }
  // A message that may not fit in memory goes through a file: writing it
  // may wait for the disk.
  if (!c.mayWait && e->size > static_cast<int64_t>(kReplyInMemory / 2)) {
    Wait(c);
    return;
  }
  // Listed as a stored message; whatever was put in its place since is
  // served only if it is one too (common/stored_message.h).
  platform::UniqueFd file = OpenStoredMessage(AT_FDCWD, platform::JoinPath(s.mailboxDir, e->fileName));
  int err = file ? 0 : errno;
  // Renamed by an IMAP4 client that changed its flags: the same message.
  for (int tries = 0; tries < 3 && err == ENOENT && FindMessageNow(s.mailboxDir, *e); ++tries) {
    file = OpenStoredMessage(AT_FDCWD, platform::JoinPath(s.mailboxDir, e->fileName));
    err = file ? 0 : errno;
  }
  if (!file) {
    // The user became an IMAP4 user meanwhile: the message went into his
    // inbox, which a new session serves.
    Error(c, err == ENOENT && MovedToImapInbox(s.mailboxDir, *e)
                 ? "-ERR [SYS/TEMP] Message moved to the IMAP4 inbox; log in again to read it\r\n"
                 : GeneralFailure(err));
    return;
  }
  const bool logData = GetServerSettings()->LogLevel >= 5;
  const size_t logLimit = lines < 0 ? kRetrLogPiece : kTopLogLimit;
  // Where the session may not wait, only text already in memory is read.
  MessageTextReader reader(file.get(), !c.mayWait);
  TopCounter top(lines);
  DotStuffer stuffer;
  WireOutput out;
  std::string wire, logText;
  int64_t sent = 0;
  char buf[16384];
  for (;;) {
    ssize_t got = reader.Read(buf, sizeof buf);
    if (got < 0 && errno == EAGAIN && !c.mayWait) {
      Wait(c);
      return;
    }
    if (got < 0) {
      Error(c, GeneralFailure(errno));
      return;
    }
    if (got == 0) break;
    size_t take = lines < 0 ? static_cast<size_t>(got) : top.Feed(buf, static_cast<size_t>(got));
    wire.clear();
    stuffer.Append(std::string_view(buf, take), wire);
    if (!out.Append(wire)) {
      Error(c, GeneralFailure(errno));
      return;
    }
    sent += static_cast<int64_t>(take);
    if (logData && logText.size() < logLimit) logText.append(buf, std::min(take, logLimit - logText.size()));
    if (lines >= 0 && top.Done()) break;
  }
  wire.clear();
  stuffer.Finish(wire);
  if (!out.Append(wire)) {
    Error(c, GeneralFailure(errno));
    return;
  }
  c.reply.result = result;
  c.reply.messageBytes = sent;
  c.reply.logText = std::move(logText);
  if (out.file()) {
    c.reply.file = std::move(out.file());
    c.reply.text = std::move(statusLine);
  } else {
    c.reply.text = std::move(statusLine) + out.text();
  }
  if (result == Pop3ResultMessage && static_cast<uint32_t>(n) > s.highestRetrieved)
    s.highestRetrieved = static_cast<uint32_t>(n);
}

}  // namespace

void CmdRetr(Pop3Command& c) {
  long n = c.text.size() > 5 ? MessageNumber(c.text.substr(c.wordLength)) : 0;
  Pop3MessageEntry* e = LiveMessage(c.s, n);
  if (e == nullptr) {
    Error(c, kUnknownMessage);
    return;
  }
  SendMessage(c, n, -1, FormatText("+OK %lld octets\r\n", static_cast<long long>(e->size)), Pop3ResultMessage);
}

// "TOP n [lines]": the number must be set off from the command word; a
// missing or negative line count is 0.
void CmdTop(Pop3Command& c) {
  std::string_view t = c.text;
  if (t.size() < 5 || (t[3] != ' ' && t[3] != '\t')) {
    Error(c, kUnknownMessage);
    return;
  }
  long n = MessageNumber(c.args);
  std::string_view rest = c.args;
  size_t blank = rest.find_first_of(" \t");
  long lines = blank == std::string_view::npos ? 0 : MessageNumber(rest.substr(blank));
  if (lines < 0) lines = 0;
  if (lines > 0x7FFFFFFF) lines = 0x7FFFFFFF;
  SendMessage(c, n, static_cast<int32_t>(lines), "+OK\r\n", Pop3ResultTop);
}

}  // namespace pop3_internal
