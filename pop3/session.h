// The server side of one POP3 conversation, free of sockets: the connection
// layer hands in command lines and gets back the reply and what to do next,
// so a whole dialogue can be driven by calling these functions
// (pop3/session_test.cpp does).
//
// Flow per connection:
//   session = NewPop3Session(client, bound, connection)
//   for each command line:   reply = DispatchPop3Command(*session, line)
//       write reply.text, then reply.file when there is one;
//       reply.close: close gracefully once the reply is written (QUIT)
//       reply.wait: the command was not run (it would wait, and waiting
//       was not allowed): run the line again where waiting holds up
//       nobody else
//   at the end (QUIT, error, lost connection, service stop):
//       FreePop3Session(session) - nothing is deleted unless QUIT ran in
//       the transaction state.
//
// The mailbox is listed once, at login: message numbers are positions in
// that listing (oldest first) and do not move for the whole session, and
// files that arrive later are not seen. Messages marked with DELE are
// removed only by QUIT. There is no mailbox lock: a second session lists
// the same files, and a file removed by one is gone for the other (its
// RETR then fails with "-ERR General failure on server"). A message an
// IMAP4 client flags meanwhile (a user of the IMAP4 folder store reads his
// inbox with either kind of client) is renamed, not removed: RETR, TOP and
// QUIT find it under its new name.
//
// The store holds every message as its sender wrote it; RETR and TOP put
// it on the wire dot-stuffed and ended by "." (common/dotstuff.h), and a
// scrambled file is sent unscrambled. Small answers are kept in memory; a
// large one is written into a file in TempPath that is unlinked at once,
// so a connection that breaks off never leaves a file behind.
//
// Threads: a session is used by one thread at a time (the connection has one
// outstanding I/O). Different sessions run concurrently on different threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

enum Pop3SessionState : int32_t {
  Pop3StateNoUser = 0,       // initial; after HELO and refused logins
  Pop3StateUser = 1,         // USER given
  Pop3StateTransaction = 2,  // logged in, mailbox listed
  Pop3StateUpdate = 3,       // QUIT is removing the marked messages
  Pop3StateClosing = 4,      // the QUIT reply is the last
};

// What a reply is (the connection layer's view).
enum Pop3DispatchResult : int32_t {
  Pop3ResultNone = 0,     // nothing to send
  Pop3ResultError = 1,    // an "-ERR" reply in memory
  Pop3ResultOk = 2,       // a "+OK" reply in memory
  Pop3ResultMessage = 3,  // RETR: status line and message
  Pop3ResultTop = 4,      // TOP: status line, header and body lines
};

inline constexpr const char* kPop3Version = "3.10.08";
inline constexpr int32_t kPop3MaxBadCommands = 20;

struct Pop3Reply {
  Pop3DispatchResult result = Pop3ResultNone;
  // The reply; for RETR and TOP the status line, followed by the message
  // when it is small.
  std::string text;
  // RETR and TOP of a large message: the message in wire form (stuffed,
  // terminator included), written after `text`; positioned at 0.
  platform::UniqueFd file;
  // The command would wait (below) and was not run; nothing else is set
  // and the session did not change.
  bool wait = false;
  bool close = false;        // close the connection once the reply is written
  int32_t delayMs = 0;       // hold the reply back this long (a failed login)
  int64_t messageBytes = 0;  // RETR/TOP: bytes of the stored text sent
  // RETR/TOP with LogLevel 5 or more: the stored text sent, for the event
  // log (RETR: its first 2,048 bytes).
  std::string logText;
};

struct Pop3MessageEntry {
  bool deleted = false;   // marked by DELE
  int64_t size = 0;       // file size as listed (a scrambled file counts its marker byte)
  std::string fileName;   // name without directory
};

struct Pop3Session {
  int32_t state = Pop3StateNoUser;
  std::string userName;       // the name given with USER
  std::string clientAddress;  // dotted client address
  std::string boundAddress;   // "0.0.0.0" or the special address; for the log
  int32_t connection = 0;     // connection number for the event log
  int32_t badCommands = 0;    // unknown commands so far
  int32_t loginFailures = 0;  // failed PASS commands so far
  // The database user logged in (empty after a system-account login).
  std::string userAlias;
  std::string userDomain;
  uint32_t highestRetrieved = 0;  // highest number retrieved with RETR (LAST)
  int64_t totalOctets = 0;        // sum of the sizes of all listed files
  int32_t currentCount = 0;       // listed messages not marked deleted
  int64_t currentOctets = 0;      // their sizes
  std::string mailboxDir;         // full path of the mailbox directory
  std::vector<Pop3MessageEntry> messages;
};

// A new session in state 0; logs "POP3-User %s connect" (client address)
// at level 3.
std::unique_ptr<Pop3Session> NewPop3Session(const std::string& clientAddress, const std::string& boundAddress,
                                            int32_t connection = 0);

// Ends a session; deletes nothing.
void FreePop3Session(std::unique_ptr<Pop3Session> session);

// Runs one command line: its trailing CR, LF, blanks and tabs are ignored,
// the command word is matched by prefix without regard to case. After
// kPop3MaxBadCommands unknown commands the connection is closed after the
// reply. A command that fails while the process is short of descriptors or
// memory (platform/shortage.h) is answered "-ERR [SYS/TEMP] <command>
// failure; ..." (RFC 3206), never with a text the client would take as the
// truth about its mailbox or its password.
//
// Without `mayWait` a command that may wait is not run but answered with
// `wait` set: a login or a new password (the user database may be locked
// by another program), QUIT (it removes files), a listing of a large
// mailbox, RETR and TOP of a large message or of one not in memory yet.
// The same line run again with `mayWait` gives the command's answer.
Pop3Reply DispatchPop3Command(Pop3Session& session, std::string_view line, bool mayWait = true);

// Greeting of an admitted client, and the answer to one the firewall turns
// away (the connection is closed after it).
std::string Pop3Greeting();
inline constexpr const char* kPop3Refusal = "-ERR Permission denied\r\n";
// What a client is told whose address holds as many connections as it may
// (MaxClientConnections) before the connection is closed.
inline constexpr const char* kPop3Busy =
    "-ERR [SYS/TEMP] Too many connections from your address; try again later\r\n";
// What a client is told before the connection is closed when the service
// cannot take it now (it is out of descriptors).
inline constexpr const char* kPop3Unavailable = "-ERR [SYS/TEMP] Service not available; try again later\r\n";

// ---- The mailbox (pop3/mailbox.cpp) ----

// Lists the "*.in" files of mailbox directory `mailbox` below MailPath
// (created with its parents when missing) into the session, oldest first
// (by modification time, then name). False for a mailbox name that would
// leave MailPath or a directory that cannot be read.
bool OpenPop3Mailbox(const std::string& mailbox, Pop3Session& session);

// The name a listed message has now, into `entry.fileName`: an IMAP4 client
// that changes its flags renames it from "<base>.in" to "<base>.i<flags>",
// but the base name is the message's identity in its folder and stays.
// False when no file of that base name is left (the message was removed).
bool FindMessageNow(const std::string& mailboxDir, Pop3MessageEntry& entry);

// Whether the listed message of mailbox directory `dir` that is gone from
// it was moved, under its own name, into the folder "inbox" below: the
// user became an IMAP4 user while the session was open
// (mailproc/mailbox_kind.h); only a new session serves it there.
bool MovedToImapInbox(const std::string& dir, const Pop3MessageEntry& entry);

// QUIT: removes the files of the entries marked deleted, each under its name
// of now (FindMessageNow). False when a file that is still there could not
// be removed, or when one was moved to the IMAP4 inbox (counted in `moved`,
// may be null); one otherwise gone counts as removed: another session took
// it.
bool PurgeDeletedMessages(Pop3Session& session, int* moved = nullptr);

// The number of bytes of a stored message text (unscrambled) that TOP with
// `n` body lines sends: the header up to and including the empty line that
// ends it, then the first `n` body lines with their line ends. 0 for n < 0
// (the whole text). A text without an empty line, or with fewer lines, is
// sent whole (its whole length is returned). The text is read from the
// message file `file` (unscrambled when it is scrambled; the marker byte
// does not count) with pread: the file position does not move.
int64_t TopByteCount(int file, int32_t n);
