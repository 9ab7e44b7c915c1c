// APPEND: the command announces a literal of a counted number of bytes;
// the literal is received into a spool file exactly as it comes (NUL and
// 8-bit bytes included, in as many reads as it takes), then the rest of the
// command line up to its CRLF is read, and only then the message is stored.
// The CRLF that ends the command is not part of the message: the message is
// stored byte for byte as the client counted it, so its size and text are
// what the client appended.
//
// The announced size is judged before the client is asked for a byte
// (ClaimRoomToAdd): a message over the size setting, a mailbox that would
// pass its limit, or a store that would fall below the room kept for
// arriving mail is refused at once, and a client that waits for the
// continuation sends nothing. One that does not wait (a non-synchronizing
// literal) sends it anyway: a small one is read and dropped and the
// refusal follows; past the size of a whole command the connection ends,
// as for any other literal that large. The room granted is held until the
// APPEND ends, and the literal must be in within its time limit
// (ImapLiteralSeconds).
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/eventlog.h"
#include "common/msgfiles.h"
#include "common/settings.h"
#include "imap4/imap_args.h"
#include "imap4/session_internal.h"
#include "imapstore/folder_path.h"
#include "imapstore/folder_store.h"
#include "imapstore/imap_date.h"
#include "mailproc/mailbox_size.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace imap_internal {

namespace {

// Text after the literal before the line end: more than this ends the
// connection's patience like an over-long command line.
constexpr size_t kMaxTail = 8192;

void Log(const ImapSession& s, int32_t level, const char* marker, const char* text, size_t length,
         bool data) {
  WriteLogLine(level, s.connection, s.clientAddress.c_str(), s.localAddress.c_str(), marker, text,
               static_cast<int32_t>(length), "i", s.user.empty() ? nullptr : s.user.c_str(), data);
}

void Log(const ImapSession& s, int32_t level, const char* marker, const std::string& text) {
  Log(s, level, marker, text.c_str(), text.size(), false);
}

// The message file's content from the spool: as received, or scrambled
// behind a 0 byte when the control Flags ask for scrambled messages.
bool WriteMessage(int spool, int fd) {
  const bool scramble = (GetServerSettings()->Flags & SysFlagScrambleMessages) != 0;
  if (!scramble) return platform::CopyFileData(spool, 0, fd);
  if (!platform::WriteAll(fd, "\0", 1)) return false;
  char buf[4096];
  int64_t offset = 0;
  for (;;) {
    ssize_t n = pread(spool, buf, sizeof buf, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    int32_t written = 0;
    if (!WriteFileScrambled(fd, buf, static_cast<int32_t>(n), &written, true) || written != n) return false;
    offset += n;
  }
}

// The time an APPEND date text names (0: none, or not a date).
int64_t AppendTime(const std::string& date) {
  platform::LocalTime t;
  if (date.empty() || !ParseImapDate(date, t)) return 0;
  int64_t v = platform::FromUtcTime(t);
  return v > 0 ? v : 0;
}

// "[APPENDUID <uidvalidity> <uid>] " of a stored message: the client learns
// the new message's UID without searching for it (a search some clients get
// wrong).
std::string AppendUid(const ImapSession& s, const std::string& path) {
  uint32_t validity = 0;
  std::vector<uint32_t> uid;
  if (!ImapStoredMessageUids(s.store.mailbox, {path}, validity, uid)) return "";
  return FormatText("[APPENDUID %u %u] ", validity, uid[0]);
}

// Stores the received message and gives the tagged reply.
void FinishAppend(ImapSession& s, ImapReply& reply) {
  ImapAppend& ap = s.append;
  const char* tag = s.tag.c_str();
  reply.result = ImapResultReply;
  std::string tail = ap.tail;
  while (!tail.empty() && (tail.back() == ' ' || tail.back() == '\t')) tail.pop_back();
  std::string folder;
  if (!ap.refusal.empty()) {
    reply.text = ap.refusal;
  } else if (!tail.empty()) {
    reply.result = ImapResultRefusal;
    reply.text = FormatText("%s BAD APPEND failure; unexpected text after the message\r\n", tag);
  } else if (!ImapFolderPath(s.store.mailbox, ap.folder, folder)) {
    reply.text = FormatText("%s NO [TRYCREATE] APPEND failure; mailbox name does not exists\r\n", tag);
  } else {
    std::string path;
    const int spool = ap.spool.get();
    // A folder whose names are used up is waited for, in turn with the
    // other writers, without holding a thread: the command is carried on
    // later, and the client told to try again once it has waited as long
    // as a writer may.
    if (!ap.turn) ap.turn = std::make_shared<name_turns::Ticket>();
    // The size this process keeps of a limited mailbox takes the message
    // in as it is named, so the next APPEND or delivery need not read the
    // folder again (mailproc/mailbox_size.h).
    int64_t storedBytes = 0;
    PlacedInFolder placed;
    if (s.mailboxLimitKb > 0)
      placed = [&](const struct stat& before, const struct stat& after) {
        mailbox_size::Added(folder, before, after, storedBytes);
      };
    const NewFileResult stored =
        ap.spoolFailed ? NewFileResult::WriteFailed
                       : ImapSaveMessage(
                             folder, ap.flags, AppendTime(ap.date),
                             [spool, &storedBytes](int fd) {
                               return WriteMessage(spool, fd) && (storedBytes = ::lseek(fd, 0, SEEK_CUR)) >= 0;
                             },
                             &path, NameWait::Never, ap.turn.get(), placed);
    const int32_t retry = stored == NewFileResult::NoName ? ap.turn->RetryInMs() : -1;
    if (retry >= 0) {
      reply.result = ImapResultNone;
      reply.retryAfterMs = retry > 0 ? retry : 1;
      s.resume = [](ImapSession& session) {
        ImapReply later;
        FinishAppend(session, later);
        return later;
      };
      return;
    }
    if (stored == NewFileResult::NoName) {
      reply.text = FormatText("%s NO [UNAVAILABLE] APPEND failure; the folder takes no more messages just now, "
                              "try again later\r\n", tag);
    } else if (stored != NewFileResult::Written) {
      reply.text = FormatText("%s NO APPEND failure; cannot store the message\r\n", tag);
    } else {
      std::string lines;
      s.state = ap.stateBefore;
      NoteStoredMessage(s, folder, path, lines);
      reply.text = lines + FormatText("%s OK %sAPPEND completed\r\n", tag, AppendUid(s, path).c_str());
    }
  }
  s.state = ap.stateBefore;
  s.append = ImapAppend();
}

}  // namespace

void CmdAppend(ImapCommand& c) {
  ImapSession& s = c.s;
  const char* tag = c.tag.c_str();
  ImapArgs a(c.args);
  ImapAppend ap;
  a.Next(ap.folder);
  std::string list;
  bool unkept = false;  // keywords are not kept (PERMANENTFLAGS), the message is
  if (a.NextIs('(') && (!a.NextList(list) || !ParseFlagList(list, ap.flags, unkept))) {
    Answer(c, ImapResultRefusal, "%s BAD APPEND failure; invalid flag list\r\n", tag);
    return;
  }
  if (a.NextIs('"')) a.Next(ap.date);
  int64_t size = 0;
  bool synchronizing = true;
  size_t at = 0;
  std::string_view rest = a.Rest();
  if (ap.folder.empty() || !ParseLiteralAnnouncement(rest, size, synchronizing, at) || at != 0) {
    Answer(c, ImapResultRefusal, "%s BAD APPEND failure; invalid arguments\r\n", tag);
    return;
  }
  const AddRefusal why = ClaimRoomToAdd(s, size, size, size, ap.room);
  if (why != AddRefusal::None) {
    Answer(c, ImapResultReply, "%s", AddRefusalReply(c, why).c_str());
    if (synchronizing) return;
    if (static_cast<uint64_t>(size) > kMaxCommandText) {
      c.reply.text += "* BYE literal too long\r\n";
      c.reply.next = ImapNext::Close;
      return;
    }
    ap.refusal = std::move(c.reply.text);
    c.reply = ImapReply();
  } else {
    // The literal goes to a spool file that nobody else can see: unlinked
    // at once, it vanishes with the descriptor however the APPEND ends.
    std::string dir = GetServerSettings()->TempPath, name;
    ap.spool = platform::UniqueFd(CreateTempFile(dir, name, "apd"));
    if (!ap.spool) {
      // A client that does not wait for the continuation sends the literal
      // anyway; it would be read as commands, so the connection ends.
      Answer(c, ImapResultReply, "%s NO APPEND failure; cannot store the message\r\n", tag);
      if (!synchronizing) c.reply.next = ImapNext::Close;
      return;
    }
    unlink(name.c_str());
  }
  ap.size = size;
  ap.remaining = size;
  ap.stateBefore = s.state;
  s.append = std::move(ap);
  s.tag = c.tag;
  s.state = ImapStateAppendAnnounced;
  c.reply.result = ImapResultContinuation;
  c.reply.text = synchronizing ? "+ Send data now\r\n" : "";
  c.reply.next = ImapNext::Literal;
}

ImapLiteralResult ReceiveAppendLiteral(ImapSession& s, const char* data, size_t length) {
  ImapLiteralResult r;
  ImapAppend& ap = s.append;
  size_t used = 0;
  if (!ap.lineEnd) {
    s.state = ImapStateAppendLiteral;
    size_t take = static_cast<int64_t>(length) < ap.remaining ? length : static_cast<size_t>(ap.remaining);
    if (take > 0) {
      Log(s, 5, "<DATA>", data, take, false);
      if (ap.refusal.empty() && !ap.spoolFailed) {
        if (!platform::WriteAll(ap.spool.get(), data, take)) ap.spoolFailed = true;
        ap.room.disk.Spent(RoomFolder::Temp, static_cast<int64_t>(take));
      }
      ap.remaining -= static_cast<int64_t>(take);
      used = take;
    }
    if (ap.remaining > 0) {
      r.consumed = length;
      return r;
    }
    ap.lineEnd = true;
    ap.room.literal.Release();  // the literal is in: its client holds no room for it now
    Log(s, 3, ("<BYTES>" + std::to_string(ap.size)).c_str(),
        "Transfer of " + std::to_string(ap.size) + " bytes completed");
  }
  while (used < length) {
    char ch = data[used++];
    if (ch == '\n') {
      r.complete = true;
      break;
    }
    if (ch != '\r' && ap.tail.size() <= kMaxTail) ap.tail += ch;
  }
  r.consumed = used;
  return r;
}

ImapReply FinishAppendLiteral(ImapSession& s) {
  ImapReply reply;
  FinishAppend(s, reply);
  return reply;
}

}  // namespace imap_internal
