// The transaction state's listing commands (STAT, LIST, UIDL, LAST), the
// marks (DELE, RSET), NOOP and QUIT, which removes the marked messages.
#include <cerrno>
#include <string>

#include "common/eventlog.h"
#include "common/settings.h"
#include "pop3/session_internal.h"

namespace pop3_internal {

namespace {

// "+OK count octets" with the live messages.
std::string Summary(const Pop3Session& s) {
  return FormatText("+OK %d %lld\r\n", s.currentCount, static_cast<long long>(s.currentOctets));
}

// The unique id of a message: its file name up to the first "." and the
// host name, so it never holds the extension.
std::string UniqueId(const Pop3MessageEntry& e) {
  return e.fileName.substr(0, e.fileName.find('.')) + "@" + GetServerSettings()->HostName;
}

// Listings of up to this many messages are made at once; longer ones are
// work that may keep other sessions waiting.
constexpr size_t kListedAtOnce = 4096;

// LIST and UIDL: without an argument the summary and one line per live
// message; with one the line of that message.
void Listing(Pop3Command& c, std::string (*value)(const Pop3MessageEntry&)) {
  Pop3Session& s = c.s;
  if (c.text.size() < 6) {
    if (!c.mayWait && s.messages.size() > kListedAtOnce) {
      Wait(c);
      return;
    }
    std::string out = Summary(s);
    for (size_t i = 0; i < s.messages.size(); ++i) {
      if (s.messages[i].deleted) continue;
      out += std::to_string(i + 1) + " " + value(s.messages[i]) + "\r\n";
    }
    Ok(c, out + ".\r\n");
    return;
  }
  long n = MessageNumber(c.text.substr(c.wordLength));
  Pop3MessageEntry* e = LiveMessage(s, n);
  if (e == nullptr) {
    Error(c, kUnknownMessage);
    return;
  }
  Ok(c, "+OK " + std::to_string(n) + " " + value(*e) + "\r\n");
}

std::string SizeText(const Pop3MessageEntry& e) { return std::to_string(e.size); }

}  // namespace

void CmdStat(Pop3Command& c) { Ok(c, Summary(c.s)); }

void CmdList(Pop3Command& c) { Listing(c, SizeText); }

void CmdUidl(Pop3Command& c) { Listing(c, UniqueId); }

void CmdDele(Pop3Command& c) {
  Pop3Session& s = c.s;
  long n = c.text.size() > 5 ? MessageNumber(c.text.substr(c.wordLength)) : 0;
  Pop3MessageEntry* e = LiveMessage(s, n);
  if (e == nullptr) {
    Error(c, kUnknownMessage);
    return;
  }
  e->deleted = true;
  s.currentCount -= 1;
  s.currentOctets -= e->size;
  Ok(c, "+OK\r\n");
}

void CmdNoop(Pop3Command& c) { Ok(c, "+OK\r\n"); }

void CmdLast(Pop3Command& c) { Ok(c, FormatText("+OK %u\r\n", c.s.highestRetrieved)); }

void CmdRset(Pop3Command& c) {
  Pop3Session& s = c.s;
  for (Pop3MessageEntry& e : s.messages) e.deleted = false;
  s.highestRetrieved = 0;
  s.currentCount = static_cast<int32_t>(s.messages.size());
  s.currentOctets = s.totalOctets;
  Ok(c, "+OK\r\n");
}

void CmdQuit(Pop3Command& c) {
  Pop3Session& s = c.s;
  bool purged = true;
  int moved = 0;
  if (s.state == Pop3StateTransaction) {
    s.state = Pop3StateUpdate;
    purged = PurgeDeletedMessages(s, &moved);
    s.messages.clear();
  }
  s.state = Pop3StateClosing;
  c.reply.close = true;
  if (!purged) {
    // The client must not take the messages for gone (RFC 1939 lets QUIT
    // say so); the files that could be removed are removed.
    Error(c, moved > 0 ? "-ERR some deleted messages not removed: moved to the IMAP4 inbox\r\n"
                       : "-ERR some deleted messages not removed\r\n");
    return;
  }
  Ok(c, "+OK\r\n");
}

}  // namespace pop3_internal
