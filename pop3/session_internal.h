// What the POP3 command handlers share: the command being run, the reply
// helpers and the handlers themselves (grouped by subject in cmd_*.cpp).
// Internal to the session core.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/format_text.h"
#include "common/login_guard.h"
#include "pop3/session.h"

namespace pop3_internal {

// One command as its handler sees it.
struct Pop3Command {
  Pop3Session& s;
  std::string_view text;  // the whole trimmed line
  std::string_view args;  // the text after the command word and its blanks
  size_t wordLength = 0;  // length of the command word as matched
  Pop3Reply& reply;
  bool mayWait = true;    // see DispatchPop3Command
};

using Pop3Handler = void (*)(Pop3Command& c);

void Error(Pop3Command& c, std::string text);
void Ok(Pop3Command& c, std::string text);
// The command would wait and may not (c.mayWait false): nothing is
// answered and nothing changed; it runs again where it may wait.
void Wait(Pop3Command& c);

inline constexpr const char* kUnknownMessage = "-ERR Unknown message\r\n";
inline constexpr const char* kInvalidUser = "-ERR invalid Username\r\n";

// The entry of message number `n` (1-based) when it exists and is not
// marked deleted; null otherwise.
Pop3MessageEntry* LiveMessage(Pop3Session& s, long n);

// A message number after the command word (" %d"): 0 when there is none or
// it is not a number.
long MessageNumber(std::string_view textAfterWord);

void CmdHelo(Pop3Command& c);
void CmdUser(Pop3Command& c);
void CmdPass(Pop3Command& c);
void CmdQuit(Pop3Command& c);
void CmdStat(Pop3Command& c);
void CmdList(Pop3Command& c);
void CmdRetr(Pop3Command& c);
void CmdDele(Pop3Command& c);
void CmdNoop(Pop3Command& c);
void CmdLast(Pop3Command& c);
void CmdRset(Pop3Command& c);
void CmdUidl(Pop3Command& c);
void CmdTop(Pop3Command& c);
void CmdNewPass(Pop3Command& c);
void CmdAuth(Pop3Command& c);
void CmdCapa(Pop3Command& c);

}  // namespace pop3_internal
