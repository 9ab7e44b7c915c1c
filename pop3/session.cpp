// The session record, the command table and the dispatcher. The handlers
// live in cmd_*.cpp; the dispatcher finds the row of a command word, tests
// the session state once for all handlers, and runs it.
#include "pop3/session.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "common/service_runtime.h"
#include "common/ascii.h"
#include "common/eventlog.h"
#include "common/settings.h"
#include "mailproc/delivery.h"
#include "platform/shortage.h"
#include "pop3/session_internal.h"

namespace pop3_internal {

namespace {

constexpr uint32_t State(int32_t s) { return 1u << s; }
constexpr uint32_t kAnyState = 0xFFFFFFFFu;
constexpr uint32_t kTransaction = State(Pop3StateTransaction);

struct CommandRow {
  const char* word;
  Pop3Handler handler;
  uint32_t states;  // states the command is allowed in
  // Always may wait (the user database, removing files). RETR, TOP, LIST
  // and UIDL decide for themselves: most of them are answered at once.
  bool waits;
};

// Matched by a prefix test without regard to case, in this order (so
// "LISTX" runs LIST, and "NEWPASS" never reaches PASS).
const CommandRow kCommands[] = {
    {"HELO", CmdHelo, State(Pop3StateNoUser) | State(Pop3StateUser), false},
    {"USER", CmdUser, State(Pop3StateNoUser), false},
    {"PASS", CmdPass, State(Pop3StateUser), true},
    {"QUIT", CmdQuit, kAnyState, true},
    {"STAT", CmdStat, kTransaction, false},
    {"LIST", CmdList, kTransaction, false},
    {"RETR", CmdRetr, kTransaction, false},
    {"DELE", CmdDele, kTransaction, false},
    {"NOOP", CmdNoop, kTransaction, false},
    {"LAST", CmdLast, kTransaction, false},
    {"RSET", CmdRset, kTransaction, false},
    {"UIDL", CmdUidl, kTransaction, false},
    {"TOP", CmdTop, kTransaction, false},
    {"NEWPASS", CmdNewPass, kTransaction, true},
    {"AUTH", CmdAuth, State(Pop3StateNoUser), false},
    {"CAPA", CmdCapa, kAnyState, false},
};

bool IsBlank(char ch) { return ch == ' ' || ch == '\t'; }

// A command that failed while the process ran short of descriptors or
// memory failed for the moment, whatever its handler made of it (a message
// it could not open, a password it could not store, a login it could not
// check): the client hears it as such (RFC 3206) and asks again later.
void TemporaryIfShort(Pop3Command& c, const char* word, const platform::ShortageWatch& watch) {
  if (!watch.seen() || c.reply.wait || c.reply.result != Pop3ResultError) return;
  c.reply.text = FormatText("-ERR [SYS/TEMP] %s failure; %s\r\n", word, platform::kShortOfResources);
}

}  // namespace

void Error(Pop3Command& c, std::string text) {
  c.reply.result = Pop3ResultError;
  c.reply.text = std::move(text);
}

void Ok(Pop3Command& c, std::string text) {
  c.reply.result = Pop3ResultOk;
  c.reply.text = std::move(text);
}

void Wait(Pop3Command& c) {
  c.reply = Pop3Reply();
  c.reply.wait = true;
}

Pop3MessageEntry* LiveMessage(Pop3Session& s, long n) {
  if (n < 1 || static_cast<size_t>(n) > s.messages.size()) return nullptr;
  Pop3MessageEntry& e = s.messages[static_cast<size_t>(n) - 1];
  return e.deleted ? nullptr : &e;
}

long MessageNumber(std::string_view after) {
  size_t i = 0;
  while (i < after.size() && IsBlank(after[i])) ++i;
  std::string digits;
  if (i < after.size() && (after[i] == '-' || after[i] == '+')) digits += after[i++];
  while (i < after.size() && after[i] >= '0' && after[i] <= '9' && digits.size() < 12) digits += after[i++];
  return digits.empty() ? 0 : std::strtol(digits.c_str(), nullptr, 10);
}

}  // namespace pop3_internal

using namespace pop3_internal;

std::unique_ptr<Pop3Session> NewPop3Session(const std::string& clientAddress, const std::string& boundAddress,
                                            int32_t connection) {
  auto s = std::make_unique<Pop3Session>();
  s->clientAddress = clientAddress;
  s->boundAddress = boundAddress;
  s->connection = connection;
  std::string text = "POP3-User " + clientAddress + " connect\r\n";
  WriteLogLine(3, 0, clientAddress.c_str(), boundAddress.c_str(), "***", text.c_str(), -1, "p", nullptr, false);
  return s;
}

void FreePop3Session(std::unique_ptr<Pop3Session> session) { session.reset(); }

Pop3Reply DispatchPop3Command(Pop3Session& s, std::string_view line, bool mayWait) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  Pop3Reply reply;
  for (const auto& row : kCommands) {
    if (!AsciiStartsWithNoCase(line, row.word)) continue;
    Pop3Command c{s, line, {}, std::char_traits<char>::length(row.word), reply, mayWait};
    std::string_view args = line.substr(c.wordLength);
    while (!args.empty() && (args.front() == ' ' || args.front() == '\t')) args.remove_prefix(1);
    c.args = args;
    if ((row.states & State(s.state)) == 0) {
      Error(c, "-ERR invalid Command in this state\r\n");
      return reply;
    }
    if (row.waits && !mayWait) {
      Wait(c);
      return reply;
    }
    const platform::ShortageWatch watch;
    row.handler(c);
    TemporaryIfShort(c, row.word, watch);
    return reply;
  }
  reply.result = Pop3ResultError;
  reply.text = kUnknownMessage;
  // A client that speaks no POP3 is not served for ever.
  if (++s.badCommands >= kPop3MaxBadCommands) reply.close = true;
  return reply;
}

std::string Pop3Greeting() {
  return FormatText("+OK TAVRIN POP3-Server (v%s %s) for %s ready at %s\r\n", kPop3Version, kReleaseTag,
                GreetingSystemName(), FormatLocalDate());
}
