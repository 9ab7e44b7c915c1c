// The new-mail notifier's three short client dialogues: the number of
// messages of a POP3 mailbox, the recent messages of chosen IMAP4
// mailboxes, and the names of the top-level IMAP4 mailboxes.
//
// Each reply is read to its end (POP3: the first line; IMAP4: the line with
// the command's tag, or the greeting's first line), so a split or
// multi-line reply never shifts the dialogue. A server that says nothing
// within the wait refuses. The password is sent in the LOGIN or PASS line
// only; nothing here logs.
//
// The Run* functions speak on a connected connection and report through
// their results; the Check* functions connect, run them and show what the
// user must see in message boxes (unless the notifier's busy mark is set).
//
// One thread (the notifier's).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace clienttools {
class ClientConnection;
}

namespace tvrspy {

struct MailAccount {
  std::string server;
  std::string user;
  std::string password;
  uint16_t port = 0;
  int waitMs = 60000;
};

// -1 on a refusal (`error` = the refusing reply or a text), else the count.
int RunPop3Check(clienttools::ClientConnection& conn, const MailAccount& account, std::string& error);
// `missing` receives the mailboxes whose EXAMINE answer held no RECENT
// count, each with the server's reply.
struct MissingMailbox {
  std::string name;
  std::string reply;
};
int RunImap4Check(clienttools::ClientConnection& conn, const MailAccount& account,
                  const std::vector<std::string>& mailboxes, std::string& error, std::vector<MissingMailbox>& missing);
int RunImap4List(clienttools::ClientConnection& conn, const MailAccount& account, std::vector<std::string>& names,
                 std::string& error);

// The whole checks: 0 also when the server cannot be reached (after a box
// naming it), -1 after a box with the refusal.
int CheckPop3Mail(const MailAccount& account);
int CheckImap4Mail(const MailAccount& account, const std::vector<std::string>& mailboxes);
int ListImap4Mailboxes(const MailAccount& account, std::vector<std::string>& names);

// An IMAP4 astring: the text itself when it is a plain atom, else a quoted
// string with '"' and '\' escaped.
std::string ImapAString(const std::string& text);

}  // namespace tvrspy
