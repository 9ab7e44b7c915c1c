// What the IMAP4 command handlers share: the command being run, the reply
// helpers, and the handlers themselves (one file each, imap4/cmd_*.cpp).
// Internal to the session core.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/format_text.h"
#include "common/login_guard.h"
#include "imap4/session.h"
#include "imapstore/folder_store.h"

class ReplyOutput;

namespace imap_internal {

// One command as its handler sees it.
struct ImapCommand {
  ImapSession& s;
  std::string tag;
  std::string_view args;  // the text after the command word and its blanks
  std::string word;       // the command word as the client wrote it, upper-cased
  bool uid = false;       // came through UID
  ImapReply& reply;
};


using ImapHandler = void (*)(ImapCommand& c);

// Sets the reply: `result` and its text (a format whose first "%s" is the
// tag, the rest as the format says).
void Answer(ImapCommand& c, ImapDispatchResult result, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The untagged lines of `out` (memory or reply file) followed by `tagged`.
// A reply that could not be written answers as AnswerFailure.
void AnswerWithLines(ImapCommand& c, ReplyOutput& out, std::string tagged, std::string failure);
// A command whose reply went to `out` failed: `failure` (result 2), or
// NoRoomReply when the store had no room for its reply file.
void AnswerFailure(ImapCommand& c, const ReplyOutput& out, std::string failure);

// "<tag> NO [UNAVAILABLE] <command> failure; insufficient system storage,
// try again later": what the client made the server write would take the
// room kept for arriving mail (common/disk_room.h). A temporary failure.
std::string NoRoomReply(const ImapCommand& c);

// Why a command that adds messages to the user's mailbox may not: one
// message larger than the installation takes (`largest`), the mailbox
// past the user's limit with `total` more bytes (beside what other
// sessions and deliveries claimed and have not yet written), the store
// below the room kept for mail once `spool` bytes in TempPath and `total`
// in MailPath are written, or - for a literal not yet sent (`spool` above
// 0) - its client address holding more of the room than it leaves others
// (imap4/literal_room.h; refused as NoRoom). Judged in that order;
// SizeUnknown when the mailbox's size cannot be read (a temporary
// failure); None with `claim` holding the room until the caller ends its
// writing (empty otherwise).
enum class AddRefusal { None, TooBig, OverQuota, NoRoom, SizeUnknown, ClientShare };
AddRefusal ClaimRoomToAdd(const ImapSession& s, int64_t largest, int64_t total, int64_t spool, AddClaim& claim);
// The tagged refusal of `c` for a refusal other than None.
std::string AddRefusalReply(const ImapCommand& c, AddRefusal why);

// Replies of a reply file are kept in memory below this size.
inline constexpr size_t kReplyInMemory = 256 * 1024;

// "UID " for the UID forms, "" otherwise.
inline const char* UidWord(const ImapCommand& c) { return c.uid ? "UID " : ""; }

// Rescans the selected folder into the session. The untagged lines a client
// must learn first go to `out`: "* n EXPUNGE" for every message of the old
// table that is gone (numbers valid when each is sent), so sequence numbers
// stay in step with the client. False (session unchanged) when the folder
// cannot be scanned, or when it is no longer the folder of the table (the
// session then ends after this reply: see ImapStoreSession::lost).
bool RescanSelectedFolder(ImapSession& s, std::string& out);

// A message this session just stored into the folder directory
// `folderPath`: when that is the selected folder the client learns of it at
// once ("* n EXISTS" to `out`), so a UID FETCH or SEARCH that follows finds
// it. It joins the end of the table when its UID is above all others; else
// the folder is scanned again.
void NoteStoredMessage(ImapSession& s, const std::string& folderPath, const std::string& messagePath,
                       std::string& out);

// "* n EXISTS", "* n RECENT", "* OK [UNSEEN n]", "* OK [UIDVALIDITY n]",
// "* OK [UIDNEXT n]" and "* FLAGS (...)" of the selected folder.
std::string FolderStatusLines(const ImapSession& s);

// The bytes of an APPEND literal (session state 3 or 4), as ReceiveLiteral;
// the message is left for FinishAppendLiteral.
ImapLiteralResult ReceiveAppendLiteral(ImapSession& s, const char* data, size_t length);
// Stores an APPEND whose literal and line have all come, and gives its reply.
ImapReply FinishAppendLiteral(ImapSession& s);

// The handlers, by command word.
void CmdCapability(ImapCommand& c);
void CmdNoop(ImapCommand& c);
void CmdCheck(ImapCommand& c);
void CmdLogin(ImapCommand& c);
void CmdLogout(ImapCommand& c);
void CmdAuthenticate(ImapCommand& c);
void CmdSelect(ImapCommand& c);  // SELECT and EXAMINE
void CmdCreate(ImapCommand& c);
void CmdDelete(ImapCommand& c);
void CmdRename(ImapCommand& c);
void CmdList(ImapCommand& c);  // LIST and LSUB
void CmdStatus(ImapCommand& c);
void CmdExpunge(ImapCommand& c);  // CLOSE and EXPUNGE
void CmdSubscribe(ImapCommand& c);
void CmdUnsubscribe(ImapCommand& c);
void CmdCopy(ImapCommand& c);
void CmdAppend(ImapCommand& c);
void CmdSearch(ImapCommand& c);
void CmdFetch(ImapCommand& c);
void CmdStore(ImapCommand& c);
void CmdUid(ImapCommand& c);

// Runs the handler of the table row `word` names for `c`, after the state
// test of its row (the UID forms test the states of their UID column).
// False when no row takes the word.
bool RunHandler(ImapCommand& c, const char* word);

}  // namespace imap_internal
