// The session record, the command table and the dispatcher. The handlers
// live one per file (cmd_*.cpp); the dispatcher finds the row of a command
// word, tests the session state once for all handlers, and runs it.
#include "imap4/session.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>

#include "common/service_runtime.h"
#include "common/ascii.h"
#include "common/eventlog.h"
#include "common/settings.h"
#include "imap4/imap_args.h"
#include "imap4/router.h"
#include "imap4/session_internal.h"
#include "imapstore/reply_output.h"
#include "imapstore/waiting.h"
#include "mailproc/delivery.h"
#include "platform/shortage.h"

namespace imap_internal {

namespace {

constexpr uint32_t State(int32_t s) { return 1u << s; }
constexpr uint32_t kAnyState = 0xFFFFFFFFu;
constexpr uint32_t kLoggedIn = State(ImapStateAuthenticated) | State(ImapStateSelected);
constexpr uint32_t kSelected = State(ImapStateSelected);

struct CommandRow {
  const char* word;
  ImapHandler handler;
  uint32_t states;     // states the command is allowed in
  uint32_t uidStates;  // through UID (0: no UID form)
  // Tried where nothing may wait (DispatchImapCommand): quick once its
  // folder is in memory, and says itself when it would wait.
  bool tried = false;
  // Only reads, so a client may simply ask again: when the system ran short
  // while it ran (a folder or message it could not open, left out of its
  // answer), it is answered as a temporary failure even where it found
  // nothing to refuse (UnavailableIfShort).
  bool readsOnly = false;
};

// Matched by a prefix test without regard to case, in this order (so
// "LOGINX" runs LOGIN).
const CommandRow kCommands[] = {
    {"CAPABILITY", CmdCapability, kAnyState, 0, true},
    {"NOOP", CmdNoop, kAnyState, 0, true},
    {"CHECK", CmdCheck, kAnyState, 0, true},
    {"LOGIN", CmdLogin, State(ImapStateNotAuthenticated), 0},
    {"LOGOUT", CmdLogout, kAnyState, 0, true},
    {"AUTHENTICATE", CmdAuthenticate, State(ImapStateNotAuthenticated), 0},
    {"SELECT", CmdSelect, kLoggedIn, 0, true},
    {"EXAMINE", CmdSelect, kLoggedIn, 0, true},
    {"CREATE", CmdCreate, kLoggedIn, 0},
    {"DELETE", CmdDelete, kLoggedIn, 0},
    {"RENAME", CmdRename, kLoggedIn, 0},
    {"LIST", CmdList, kLoggedIn, 0, false, true},
    {"LSUB", CmdList, kLoggedIn, 0, false, true},
    {"STATUS", CmdStatus, kLoggedIn, 0, true, true},
    {"CLOSE", CmdExpunge, kSelected, 0},
    {"EXPUNGE", CmdExpunge, kSelected, kSelected},
    {"SUBSCRIBE", CmdSubscribe, kLoggedIn, 0},
    {"UNSUBSCRIBE", CmdUnsubscribe, kLoggedIn, 0},
    {"COPY", CmdCopy, kSelected, kLoggedIn},
    {"APPEND", CmdAppend, kLoggedIn, 0},
    {"SEARCH", CmdSearch, kSelected, kLoggedIn, false, true},
    {"FETCH", CmdFetch, kSelected, kLoggedIn, true, true},
    {"STORE", CmdStore, kSelected, kLoggedIn},
    {"UID", CmdUid, kLoggedIn, 0, true},
};

const CommandRow* FindRow(std::string_view word, bool uidForm) {
  for (const CommandRow& row : kCommands) {
    if (uidForm && row.uidStates == 0) continue;
    if (AsciiStartsWithNoCase(word, row.word)) return &row;
  }
  return nullptr;
}

// The tag field of the session record holds this many characters.
constexpr size_t kMaxTag = 31;
// Unknown commands after which the connection is closed.
constexpr int32_t kMaxBadCommands = 20;

void BadCommand(ImapSession& s, ImapReply& reply, std::string text) {
  reply.result = ImapResultRefusal;
  reply.text = std::move(text);
  if (++s.badCommands >= kMaxBadCommands) {
    reply.text += "* BYE Too many invalid commands\r\n";
    reply.next = ImapNext::Close;
  }
}

}  // namespace

void Answer(ImapCommand& c, ImapDispatchResult result, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  c.reply.text = VFormatText(format, ap);
  va_end(ap);
  c.reply.result = result;
}

std::string NoRoomReply(const ImapCommand& c) {
  return FormatText("%s NO [UNAVAILABLE] %s failure; insufficient system storage, try again later\r\n",
                    c.tag.c_str(), c.s.running.name.c_str());
}

void AnswerFailure(ImapCommand& c, const ReplyOutput& out, std::string failure) {
  c.reply.result = ImapResultReply;
  c.reply.text = out.outOfRoom() ? NoRoomReply(c) : std::move(failure);
}

void AnswerWithLines(ImapCommand& c, ReplyOutput& out, std::string tagged, std::string failure) {
  platform::UniqueFd file = out.TakeFile();
  if (!out.ok()) {
    AnswerFailure(c, out, std::move(failure));
    return;
  }
  if (file) {
    c.reply.result = ImapResultReplyFile;
    c.reply.file = std::move(file);
    c.reply.text = std::move(tagged);
    return;
  }
  c.reply.result = ImapResultReply;
  c.reply.text = out.TakeText() + tagged;
}

bool RunHandler(ImapCommand& c, const char* word) {
  const CommandRow* row = FindRow(word, c.uid);
  if (row == nullptr) return false;
  if (!row->tried && WouldWait()) return true;
  uint32_t allowed = c.uid ? row->uidStates : row->states;
  if ((allowed & State(c.s.state)) == 0) {
    Answer(c, ImapResultRefusal, "%s BAD invalid Command in this state\r\n", c.tag.c_str());
    return true;
  }
  // UID runs the row of the word after it, which names the command.
  c.s.running.name = std::string(c.uid ? "UID " : "") + row->word;
  c.s.running.readsOnly = row->readsOnly;
  row->handler(c);
  return true;
}

}  // namespace imap_internal

using namespace imap_internal;

namespace {

void LogSession(const ImapSession& s, int32_t level, const std::string& text) {
  WriteLogLine(level, s.connection, s.clientAddress.c_str(), s.localAddress.c_str(), "***", text.c_str(),
               static_cast<int32_t>(text.size()), "i", s.user.empty() ? nullptr : s.user.c_str(), false);
}

bool InLiteral(const ImapSession& s) {
  return s.pending.active || s.state == ImapStateAppendAnnounced || s.state == ImapStateAppendLiteral;
}

void LogSlowLiteral(const ImapSession& s) {
  LogSession(s, 1, "Literal not received within " + std::to_string(ImapLiteralSeconds()) +
                       " seconds; connection closed\r\n");
}

// Messages that mail processing generates inside this service (notices,
// list copies, replies) reach the router it calls; a service that forgot to
// install it would lose them silently, so the first session installs it.
void EnsureImapRouter() {
  static std::once_flag once;
  std::call_once(once, [] { RegisterImapRouter(); });
}

}  // namespace

std::string ImapGreeting() {
  return FormatText("* OK TAVRIN IMAP4-Server (v%s %s) for %s ready at %s\r\n", kImapVersion, kReleaseTag,
                GreetingSystemName(), FormatLocalDate());
}

std::unique_ptr<ImapSession> NewImapSession(const std::string& clientAddress, const std::string& localAddress,
                                            const std::string& firewallRule, int32_t connection) {
  EnsureImapRouter();
  auto s = std::make_unique<ImapSession>();
  s->clientAddress = clientAddress;
  s->localAddress = localAddress;
  s->firewallRule = firewallRule;
  s->connection = connection;
  LogSession(*s, 3, "IMAP4-User " + clientAddress + " connect\r\n");
  return s;
}

void FreeImapSession(std::unique_ptr<ImapSession> session) {
  // The connection layer ends a client that stays silent within a literal
  // for the literal's whole time limit: it, too, ran past its deadline.
  if (session && InLiteral(*session) && std::chrono::steady_clock::now() >= session->literalDeadline)
    LogSlowLiteral(*session);
  session.reset();
}

namespace {

// Runs one whole command: `text` holds its lines and literals as they came
// (without the last CRLF); trailing blanks are dropped, never from inside
// the last literal (it ends at `literalEnd`).
ImapReply RunCommand(ImapSession& session, std::string_view line, size_t literalEnd) {
  ImapReply reply;
  reply.result = ImapResultReply;
  while (line.size() > literalEnd &&
         (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);

  size_t blank = line.find(' ');
  if (blank == std::string_view::npos) {
    BadCommand(session, reply, "BAD Command unknown\r\n");
    return reply;
  }
  std::string tag(line.substr(0, blank));
  if (tag.size() > kMaxTag) {
    BadCommand(session, reply, tag + " BAD tag too long\r\n");
    return reply;
  }
  size_t p = blank;
  while (p < line.size() && line[p] == ' ') ++p;
  size_t wordEnd = line.find_first_of(" \r\n", p);
  if (wordEnd == std::string_view::npos) wordEnd = line.size();
  std::string_view word = line.substr(p, wordEnd - p);
  while (wordEnd < line.size() && line[wordEnd] == ' ') ++wordEnd;

  ImapCommand c{session, tag, line.substr(wordEnd), AsciiUpperCopy(std::string(word)), false, reply};
  if (!RunHandler(c, c.word.c_str())) BadCommand(session, reply, tag + " BAD Command unknown\r\n");
  return reply;
}

// An APPEND's message literal is any literal after its first argument (the
// folder name, which may itself come as a literal).
bool IsAppendMessage(std::string_view text, size_t announcement) {
  size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return false;
  size_t p = text.find_first_not_of(' ', blank);
  if (p == std::string_view::npos) return false;
  size_t wordEnd = text.find_first_of(" \r\n", p);
  if (wordEnd == std::string_view::npos) return false;
  const CommandRow* row = FindRow(text.substr(p, wordEnd - p), false);
  if (row == nullptr || row->handler != CmdAppend) return false;
  size_t args = text.find_first_not_of(' ', wordEnd);
  return args != std::string_view::npos && args < announcement;
}

// The pending command's text up to a line end is complete: it either
// announces one more literal (asked for here) or runs.
ImapReply ContinueCommand(ImapSession& s) {
  ImapPendingCommand& pc = s.pending;
  std::string text = std::move(pc.text);
  const size_t literalEnd = pc.literalEnd;
  const bool tooLong = pc.tooLong;
  pc = ImapPendingCommand();
  while (text.size() > literalEnd && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  const std::string tag = text.substr(0, std::min(text.find(' '), kMaxTag + 1));
  ImapReply reply;
  if (tooLong) {
    BadCommand(s, reply, tag + " BAD command line too long\r\n");
    return reply;
  }
  int64_t size = 0;
  bool synchronizing = true;
  size_t at = 0;
  std::string_view last = std::string_view(text).substr(literalEnd);
  while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
  if (!ParseLiteralAnnouncement(last, size, synchronizing, at) || IsAppendMessage(text, literalEnd + at))
    return RunCommand(s, text, literalEnd);
  if (text.size() + static_cast<size_t>(size) > kMaxCommandText) {
    // The bytes would be read as commands: a client that does not wait
    // sends them anyway, and one that was told to wait may send them all
    // the same. So the connection ends, whichever kind of literal it was.
    BadCommand(s, reply, tag + " BAD literal too long\r\n");
    reply.text += "* BYE literal too long\r\n";
    reply.next = ImapNext::Close;
    return reply;
  }
  text.resize(literalEnd + last.size());
  text += "\r\n";
  pc.active = true;
  pc.text = std::move(text);
  pc.remaining = size;
  reply.result = ImapResultContinuation;
  reply.text = synchronizing ? "+ Send data now\r\n" : "";
  reply.next = ImapNext::Literal;
  return reply;
}

// The bytes of a literal of the pending command, then the rest of its line
// (FinishLiteral runs it).
ImapLiteralResult ReceiveArgumentData(ImapSession& s, const char* data, size_t length) {
  ImapLiteralResult r;
  ImapPendingCommand& pc = s.pending;
  size_t used = 0;
  if (!pc.lineEnd) {
    size_t take = static_cast<int64_t>(length) < pc.remaining ? length : static_cast<size_t>(pc.remaining);
    pc.text.append(data, take);
    pc.remaining -= static_cast<int64_t>(take);
    used = take;
    if (pc.remaining > 0) {
      r.consumed = length;
      return r;
    }
    pc.literalEnd = pc.text.size();
    pc.lineEnd = true;
  }
  while (used < length) {
    char ch = data[used++];
    if (ch == '\n') {
      r.complete = true;
      break;
    }
    if (pc.text.size() < kMaxCommandText) pc.text += ch;
    else pc.tooLong = true;
  }
  r.consumed = used;
  return r;
}

// The command line at the start of what the connection handed over: the
// text before its first line end, or all of it when it has none (with
// SysFlagDenyTelnet each read is one command). The connection keeps what
// follows for the next command.
std::string_view TakeCommandLine(std::string_view received) {
  size_t eol = received.find('\n');
  return eol == std::string_view::npos ? received : received.substr(0, eol);
}

// A session whose selected folder changed or went under it ends with the
// command that found so (which touched no message of it): a client must
// select the folder again to learn what its UIDs mean now. The BYE comes
// before the tagged reply, so that a client takes the command's outcome
// as the session's end.
ImapReply EndIfViewLost(ImapSession& session, ImapReply reply) {
  if (session.store.lost != FolderView::Changed && session.store.lost != FolderView::Gone) return reply;
  if (reply.result == ImapResultNone) reply.result = ImapResultReply;
  const char* bye = session.store.lost == FolderView::Changed
                        ? "* BYE the folder's UIDVALIDITY changed; select it again\r\n"
                        : "* BYE the selected folder no longer exists\r\n";
  // The tagged reply is the text's last line (a reply file holds only
  // untagged lines).
  std::string& text = reply.text;
  const size_t last = text.size() < 2 ? std::string::npos : text.rfind('\n', text.size() - 2);
  text.insert(last == std::string::npos ? 0 : last + 1, bye);
  reply.next = ImapNext::Close;
  return reply;
}

// The reply of a command that ran short (session.h): its tagged line
// becomes the temporary failure; the untagged lines before it stay.
ImapReply UnavailableIfShort(const ImapSession& session, const platform::ShortageWatch& watch, ImapReply reply) {
  if (!watch.seen() || reply.wait || reply.retryAfterMs > 0) return reply;
  std::string& text = reply.text;
  const size_t last = text.size() < 2 ? std::string::npos : text.rfind('\n', text.size() - 2);
  const size_t start = last == std::string::npos ? 0 : last + 1;
  const std::string_view line = std::string_view(text).substr(start);
  const size_t blank = line.find(' ');
  if (line.empty() || line[0] == '*' || line[0] == '+' || blank == std::string_view::npos) return reply;
  const std::string_view status = line.substr(blank + 1);
  const bool failed = status.substr(0, 3) == "NO ";
  if (!failed && !(session.running.readsOnly && status.substr(0, 3) == "OK ")) return reply;
  const std::string tag(line.substr(0, blank));
  text.resize(start);
  text += FormatText("%s NO [UNAVAILABLE] %s failure; %s\r\n", tag.c_str(), session.running.name.c_str(),
                     platform::kShortOfResources);
  return reply;
}

// Every reply that asks for a literal starts its clock: the literal must be
// in within the time limit whatever pace the client keeps, so a client that
// sends a byte now and then cannot hold its literal's room for ever.
ImapReply ArmLiteralDeadline(ImapSession& session, ImapReply reply) {
  if (reply.next == ImapNext::Literal)
    session.literalDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(ImapLiteralSeconds());
  return reply;
}

// A block of a literal that came past its deadline: the session ends, and
// what it received of the literal goes at once.
ImapLiteralResult EndSlowLiteral(ImapSession& session, size_t length) {
  LogSlowLiteral(session);
  session.append = ImapAppend();
  session.pending = ImapPendingCommand();
  session.state = ImapStateLoggedOut;
  ImapLiteralResult r;
  r.complete = true;
  r.consumed = length;
  r.reply.result = ImapResultReply;
  r.reply.text = "* BYE literal not received in time\r\n";
  r.reply.next = ImapNext::Close;
  return r;
}

}  // namespace

int32_t ImapLiteralSeconds() {
  auto imap = GetImap4Settings();
  if (imap->LiteralTimeout > 0) return imap->LiteralTimeout;
  return std::max(imap->IdleTimeout, kImap4MinIdleTimeout) * 60;
}

ImapReply DispatchImapCommand(ImapSession& session, std::string_view line, bool mayWait) {
  platform::ShortageWatch watch;
  std::optional<NoWaiting> tried;
  if (!mayWait) tried.emplace();
  session.pending = ImapPendingCommand();
  session.pending.text.assign(TakeCommandLine(line));
  ImapReply reply = ContinueCommand(session);
  if (tried && tried->waited()) {
    ImapReply later;
    later.wait = true;
    return later;
  }
  return ArmLiteralDeadline(session, EndIfViewLost(session, UnavailableIfShort(session, watch, std::move(reply))));
}

ImapLiteralResult ReceiveLiteral(ImapSession& session, const char* data, size_t length, bool mayWait) {
  if (std::chrono::steady_clock::now() > session.literalDeadline) return EndSlowLiteral(session, length);
  ImapLiteralResult r = session.pending.active ? ReceiveArgumentData(session, data, length)
                                               : ReceiveAppendLiteral(session, data, length);
  if (r.complete && !mayWait) r.reply.wait = true;
  else if (r.complete) r.reply = FinishLiteral(session);
  return r;
}

ImapReply ResumeImapCommand(ImapSession& session) {
  std::function<ImapReply(ImapSession&)> resume = std::move(session.resume);
  session.resume = nullptr;
  if (!resume) return ImapReply();
  platform::ShortageWatch watch;
  ImapReply reply = resume(session);
  return EndIfViewLost(session, UnavailableIfShort(session, watch, std::move(reply)));
}

ImapReply FinishLiteral(ImapSession& session) {
  platform::ShortageWatch watch;
  ImapReply reply = session.pending.active ? ContinueCommand(session) : FinishAppendLiteral(session);
  return ArmLiteralDeadline(session, EndIfViewLost(session, UnavailableIfShort(session, watch, std::move(reply))));
}
