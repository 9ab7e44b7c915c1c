// The server side of one IMAP4 conversation, free of sockets: the
// connection layer hands in command lines and the bytes of APPEND literals
// and gets back the reply and what to do next, so a whole dialogue can be
// driven by calling these functions (imap4/session_test.cpp does).
//
// Flow per connection:
//   session = NewImapSession(client, local, rule, connection)
//   for each command line:   reply = DispatchImapCommand(*session, line)
//       write reply.file (when there is one), then reply.text;
//       reply.next == ImapNextLiteral: the bytes that follow belong to a
//       literal: hand them to ReceiveLiteral;
//       reply.next == ImapNextClose: close once the reply is written
//   for each block of literal bytes:  r = ReceiveLiteral(*session, data, n)
//       r.complete: write r.reply (it may ask for another literal through
//       r.reply.next); data[r.consumed..n) is what follows
//   at the end (LOGOUT, error, lost connection, service stop): the session
//       is destroyed (FreeImapSession); nothing is pending then - an APPEND
//       whose literal never ended stores nothing.
//
// Replies that may grow large (LIST, FETCH, STORE) are kept in memory up to
// a limit and otherwise written into a reply file in TempPath that is
// unlinked at once: the descriptor is all there is, so a connection that
// ends never leaves a file behind. What a client makes the server write for
// it - a reply file it may never read, an APPEND's message, a COPY - never
// takes the store below the room kept for arriving mail
// (common/disk_room.h): such a command is refused ("NO [UNAVAILABLE]")
// rather than fill the disk, and an APPEND is judged by its announced size
// before the client is asked for its bytes.
//
// The folder store (imapstore/) is shared with the other sessions of the
// user and with local delivery without locks; see imapstore/folder_store.h.
//
// Threads: a session is used by one thread at a time (the connection has one
// outstanding I/O). Different sessions run concurrently on different threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/disk_room.h"
#include "common/name_turns.h"
#include "imap4/literal_room.h"
#include "imapstore/store_types.h"
#include "mailproc/mailbox_claims.h"
#include "platform/files.h"

// Session states.
enum ImapSessionState : int32_t {
  ImapStateNotAuthenticated = 0,
  ImapStateAuthenticated = 1,
  ImapStateSelected = 2,
  ImapStateAppendAnnounced = 3,  // "+ Send data now" sent, the literal is awaited
  ImapStateAppendLiteral = 4,    // literal bytes are arriving
  ImapStateLoggedOut = 6,
};

// What a reply is (the connection layer's view of DispatchResult).
enum ImapDispatchResult : int32_t {
  ImapResultNone = 0,          // nothing to send
  ImapResultRefusal = 1,       // a refusal in memory
  ImapResultReply = 2,         // any other reply in memory
  ImapResultReplyFile = 3,     // a reply file followed by the reply text
  ImapResultContinuation = 5,  // the APPEND continuation request; a literal follows
};

// What the connection does once the reply has been written.
enum class ImapNext {
  Command,  // read the next command line
  Literal,  // the following bytes are a literal (ReceiveLiteral)
  Close,    // close the connection (after LOGOUT, or too many bad commands)
};

struct ImapReply {
  ImapDispatchResult result = ImapResultNone;
  std::string text;        // written after `file`; CRLF-terminated lines
  platform::UniqueFd file; // untagged lines, written first (rewound); may be empty
  ImapNext next = ImapNext::Command;
  int32_t delayMs = 0;     // hold the reply back this long (a failed login)
  // The command was tried where nothing may wait and would have waited:
  // nothing is to be sent; it is to be run again where waiting is allowed.
  bool wait = false;
  // The command waits for something another writer holds (a folder's
  // names) without holding a thread: nothing is to be sent yet; after this
  // pause, in milliseconds, ResumeImapCommand carries it on.
  int32_t retryAfterMs = 0;
};

inline constexpr const char* kImapVersion = "3.10.14";

// What a command that adds messages to the mailbox (APPEND, COPY) holds
// until it ends: room on the disk (common/disk_room.h), its share of the
// mailbox's limit, counted with every other writer's
// (mailproc/mailbox_claims.h), and for a literal not yet in, its client
// address's share of the disk (imap4/literal_room.h).
struct AddClaim {
  RoomClaim disk;
  mailbox_claims::Claim mailbox;
  LiteralHold literal;
};

// An APPEND whose literal is being received.
struct ImapAppend {
  std::string folder;        // target folder name
  int32_t flags = 0;         // message flag mask given with APPEND
  std::string date;          // date text given with APPEND ("" when none)
  int64_t size = 0;          // bytes of the literal
  int64_t remaining = 0;     // literal bytes still expected
  bool lineEnd = false;      // the literal is in; the rest of the command line is awaited
  std::string tail;          // text after the literal before its CRLF
  int32_t stateBefore = ImapStateAuthenticated;  // restored once the message is stored
  platform::UniqueFd spool;  // the literal as received (an unlinked file in TempPath)
  bool spoolFailed = false;  // a spool write failed: the APPEND is refused at its end
  // The room the message takes while it arrives (TempPath) and once it is
  // stored (MailPath, and the mailbox's limit), claimed before the client
  // sent a byte and held until the APPEND ends.
  AddClaim room;
  // An APPEND refused before its literal came whose client sends the
  // literal without waiting (non-synchronizing): its bytes are read and
  // dropped, then this is the reply.
  std::string refusal;
  // Its place among the writers waiting for the folder's names, while the
  // folder has none free.
  std::shared_ptr<name_turns::Ticket> turn;
};

// A command whose string arguments come as literals ("{n}" at the end of a
// line, then n bytes): its text is kept as it came, lines and literal bytes,
// until its last line has arrived. The APPEND message itself is the one
// literal that is not kept here (ImapAppend spools it).
struct ImapPendingCommand {
  bool active = false;
  std::string text;        // the command so far, literals inline ("{n}" CRLF and the bytes)
  size_t literalEnd = 0;   // end of the last literal's bytes in `text`
  int64_t remaining = 0;   // bytes of the current literal still expected
  bool lineEnd = false;    // the literal is in; the rest of its line is awaited
  bool tooLong = false;    // the line after a literal grew beyond the limit
};

// A command with its literals may hold this many bytes in all; a literal
// that would make it longer is refused before any of it is sent.
inline constexpr size_t kMaxCommandText = 64 * 1024;

// The command being run, as its reply may need to name it.
struct ImapRunningCommand {
  std::string name;        // its words: "SELECT", "UID FETCH"
  bool readsOnly = false;  // it changes nothing, so a client may ask again
};

struct ImapSession {
  int32_t state = ImapStateNotAuthenticated;
  std::string tag;            // tag of the APPEND in progress
  std::string user;           // login name given with LOGIN; written into the session's log lines
  std::string clientAddress;  // dotted client address
  std::string localAddress;   // address the listener is bound to ("0.0.0.0" or the special address)
  std::string firewallRule;   // text of the firewall rule that admitted the client
  int32_t connection = 0;     // connection number for the event log
  int32_t badCommands = 0;    // unknown or malformed commands so far
  int32_t loginFailures = 0;  // failed LOGIN commands so far
  // Mailbox, selected folder and its table. A command that finds the
  // selected folder changed or gone under the session (store.lost) ends it
  // with "* BYE" before its tagged reply.
  ImapStoreSession store;
  // The user's mailbox limit in KBytes as the user record gave it at LOGIN
  // (0: none).
  int32_t mailboxLimitKb = 0;
  ImapAppend append;
  ImapPendingCommand pending;
  // What a command that waits without a thread (ImapReply::retryAfterMs)
  // does when it is carried on; it may leave itself here again.
  std::function<ImapReply(ImapSession&)> resume;
  // The command last begun; an APPEND's literal and a command carried on
  // later still belong to it.
  ImapRunningCommand running;
  // When the literal being received must have come whole: set whenever a
  // reply asks for a literal (ImapLiteralSeconds from then).
  std::chrono::steady_clock::time_point literalDeadline{};
};

// The seconds a client may take to send one literal in all, however it
// paces its bytes: the IMAP4 key's LiteralTimeout, or the idle limit when
// that is 0. A session whose literal is not in by then ends.
int32_t ImapLiteralSeconds();

// A new session in state 0; logs "IMAP4-User %s connect" (client address)
// at level 3. The first call also installs the IMAP4 router for the
// messages mail processing generates inside this service.
std::unique_ptr<ImapSession> NewImapSession(const std::string& clientAddress,
                                            const std::string& localAddress,
                                            const std::string& firewallRule, int32_t connection = 0);

// Ends a session: drops an unfinished APPEND and the message table. A
// session ended within a literal past its deadline (a client silent for
// the literal's whole time limit) logs so, as ReceiveLiteral does.
void FreeImapSession(std::unique_ptr<ImapSession> session);

// A command that fails while the system is short of what it gives the
// process (descriptors, memory: platform/shortage.h), and one that only
// reads and ran short (it may have left out what it could not open), is
// answered "<tag> NO [UNAVAILABLE] <command> failure; ..." (RFC 5530), a
// temporary failure, instead of what it would say otherwise ("invalid
// mailbox"), which a client would take as the truth. This holds for every
// reply below.
//
// Runs one command line (its CRLF and trailing blanks and tabs are ignored;
// text after a first CRLF is not looked at). A line that ends in a literal
// announcement ("{n}", "{n+}") is kept until its literals and last line
// have come through ReceiveLiteral (the reply asks for the first literal);
// an APPEND's message literal goes to the APPEND itself.
//
// With `mayWait` false the command is tried where nothing may wait (a
// thread that serves other sessions too; imapstore/waiting.h): only the
// commands that are quick once their folder is in memory are tried (a
// SELECT, EXAMINE or STATUS of a folder scanned before, a FETCH of a few
// messages, NOOP and the like). Any other command, and one that would
// wait, gives a reply with `wait` set and nothing else: run it again with
// waiting allowed. A try that would wait leaves the session as it was.
ImapReply DispatchImapCommand(ImapSession& session, std::string_view line, bool mayWait = true);

struct ImapLiteralResult {
  bool complete = false;  // the APPEND ended; `reply` is its tagged reply
  size_t consumed = 0;    // bytes of the block that belonged to the APPEND
  ImapReply reply;
};

// Consumes one block of a literal: exactly the announced number of bytes
// (NUL and 8-bit bytes kept) and then the rest of the command line up to its
// CRLF. Until then the whole block is consumed and `complete` is false. A
// block that comes after the literal's deadline (ImapSession::
// literalDeadline) ends the session instead: `complete`, the whole block
// consumed, and a reply of "* BYE" that closes the connection. At
// the end of an APPEND the message is stored and the reply given; at the
// end of any other command's line it runs, or, when that line announces
// another literal, the reply asks for it. With `mayWait` false neither
// is done at the end: `reply` has `wait` set, and FinishLiteral does it
// where waiting is allowed.
ImapLiteralResult ReceiveLiteral(ImapSession& session, const char* data, size_t length, bool mayWait = true);
// What ReceiveLiteral left undone when its literal ended.
ImapReply FinishLiteral(ImapSession& session);

// Carries on the command that asked to wait (ImapReply::retryAfterMs): its
// reply, or another such request.
ImapReply ResumeImapCommand(ImapSession& session);

// Greeting of an admitted client, and the refusal of one the firewall turns
// away (the connection is closed after it).
std::string ImapGreeting();
inline constexpr const char* kImapRefusal = "BAD Permission denied\r\n";
