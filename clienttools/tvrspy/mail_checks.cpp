/*
 * Speaks POP3 and IMAP4 as a client to count mail or list mailboxes. An outer function opens a
 * connection, runs the matching dialogue on it, closes it and passes the result to Finish, which
 * turns a negative result into a box. A result of 0 or more is therefore a count, and -1 a refusal
 * whose text travels in error. Both IMAP4 dialogues share one login step and differ in their tags;
 * "4" is kept for LOGOUT, so no other command may use it.
 */
#include "clienttools/tvrspy/mail_checks.h"

#include <cstdlib>

#include "clienttools/net/client_connection.h"
#include "clienttools/tvrspy/spy_strings.h"
#include "guikit/message_box.h"

namespace tvrspy {

namespace {

using clienttools::ClientConnection;
using clienttools::ReplyStatus;

// One reply; false when it did not come whole (then `reply` is what came,
// or a text saying that nothing did).
bool Read(ClientConnection& conn, const std::function<bool(std::string_view)>& isLast, std::string& reply) {
  if (conn.ReadReply(isLast, reply) == ReplyStatus::Complete) return true;
  if (reply.empty()) reply = SpyText(109);
  return false;
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The greeting, CAPABILITY and LOGIN of both IMAP4 dialogues; false with
// `error` set after a refusal (LOGOUT already sent where it is due).
bool ImapLogin(ClientConnection& conn, const MailAccount& account, const std::string& capTag,
               const std::string& loginTag, bool logoutAfterCapability, std::string& error) {
  std::string reply;
  if (!Read(conn, clienttools::FirstLine, reply) || !Contains(reply, "* OK")) {
    error = reply;
    return false;
  }
  conn.Send(capTag + " CAPABILITY\r\n");
  bool whole = Read(conn, clienttools::ImapTaggedLine(capTag), reply);
  if (!whole || !Contains(reply, "* CAPABILITY IMAP4rev1") || Contains(reply, "AUTH=")) {
    // An AUTH= capability is refused with its own text, even though the reply came whole;
    // otherwise the server's reply is the error.
    error = whole && Contains(reply, "AUTH=") ? SpyText(106) : reply;
    // The caller chooses whether LOGOUT follows a failed capability step. The error is already
    // set, as reading the answer reuses reply.
    if (logoutAfterCapability && conn.Send("4 LOGOUT\r\n")) Read(conn, clienttools::ImapTaggedLine("4"), reply);
    return false;
  }
  conn.Send(loginTag + " LOGIN " + ImapAString(account.user) + " " + ImapAString(account.password) + "\r\n");
  whole = Read(conn, clienttools::ImapTaggedLine(loginTag), reply);
  // The tagged OK is what counts; the text after it differs between servers.
  size_t tagged = reply.rfind(loginTag + " ");
  // With tag "2" and the reply "2 OK done", tagged is 0 and the two characters compared start at 0
  // + 1 + 1 = 2.
  if (!whole || tagged == std::string::npos || reply.compare(tagged + loginTag.size() + 1, 2, "OK") != 0) {
    error = reply;
    if (conn.Send("4 LOGOUT\r\n")) Read(conn, clienttools::ImapTaggedLine("4"), reply);
    return false;
  }
  return true;
}

void Logout(ClientConnection& conn) {
  std::string reply;
  if (conn.Send("4 LOGOUT\r\n")) Read(conn, clienttools::ImapTaggedLine("4"), reply);
}

// The connection for a check; false after the box naming the server.
bool Open(ClientConnection& conn, const MailAccount& account) {
  clienttools::ConnectStatus status = conn.Connect(account.server, account.port);
  if (status == clienttools::ConnectStatus::Ok) return true;
  // NoSocket fails without a box; the callers then return 0, as for an unreachable server.
  if (status != clienttools::ConnectStatus::NoSocket)
    ShowSpyBoxUnlessBusy(SpyText(101) + " " + account.server, 201, guikit::MB_OK | guikit::MB_ICONEXCLAMATION);
  return false;
}

int Finish(int result, const std::string& error) {
  if (result >= 0) return result;
  ShowSpyBoxUnlessBusy(FormatSpyText(102, error), 201, guikit::MB_OK | guikit::MB_ICONEXCLAMATION);
  return -1;
}

}  // namespace

std::string ImapAString(const std::string& text) {
  // An empty text cannot be an atom, so it ends up as a pair of quotes.
  bool atom = !text.empty();
  for (unsigned char c : text)
    if (c <= ' ' || c >= 0x7F || std::string_view("(){%*\"\\]").find(static_cast<char>(c)) != std::string_view::npos)
      atom = false;
  if (atom) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

int RunPop3Check(ClientConnection& conn, const MailAccount& account, std::string& error) {
  std::string reply;
  auto refuse = [&](bool quit) {
    error = reply;
    if (quit && conn.Send("QUIT\r\n")) Read(conn, clienttools::FirstLine, reply);
    return -1;
  };
  if (!Read(conn, clienttools::FirstLine, reply) || !reply.starts_with("+OK")) return refuse(false);
  // A refused USER ends without QUIT, a refused PASS with it.
  if (!conn.Send("USER " + account.user + "\r\n") || !Read(conn, clienttools::FirstLine, reply) ||
      !reply.starts_with("+OK"))
    return refuse(false);
  if (!conn.Send("PASS " + account.password + "\r\n") || !Read(conn, clienttools::FirstLine, reply) ||
      !reply.starts_with("+OK"))
    return refuse(true);
  if (!conn.Send("STAT\r\n") || !Read(conn, clienttools::FirstLine, reply) || !reply.starts_with("+OK"))
    return refuse(true);
  // For "+OK 2 320" blank is 3 and atoi reads 2, stopping at the next blank; a reply without a
  // blank counts as 0.
  size_t blank = reply.find(' ');
  int count = blank == std::string::npos ? 0 : std::atoi(reply.c_str() + blank + 1);
  if (conn.Send("QUIT\r\n")) Read(conn, clienttools::FirstLine, reply);
  // A negative number must not get out, as the callers take it for a refusal.
  return count < 0 ? 0 : count;
}

int RunImap4Check(ClientConnection& conn, const MailAccount& account, const std::vector<std::string>& mailboxes,
                  std::string& error, std::vector<MissingMailbox>& missing) {
  if (!ImapLogin(conn, account, "1", "2", false, error)) return -1;
  int total = 0;
  std::string reply;
  for (const std::string& box : mailboxes) {
    conn.Send("3 EXAMINE " + ImapAString(box) + "\r\n");
    // The result is not tested: whatever came is searched for a count, and a reply without the
    // word RECENT puts the mailbox in missing instead of failing the whole check.
    Read(conn, clienttools::ImapTaggedLine("3"), reply);
    size_t recent = reply.find(" RECENT");
    if (recent != std::string::npos) {
      // In "* 2 RECENT" recent is 3; the search back from 2 finds the blank at 1, so atoi starts
      // at 2 and reads 2.
      size_t start = reply.rfind(' ', recent - 1);
      total += std::atoi(reply.c_str() + (start == std::string::npos ? 0 : start + 1));
    } else if (Contains(reply, "RECENT")) {
      break;
    } else {
      missing.push_back({box, reply});
    }
  }
  Logout(conn);
  return total;
}

int RunImap4List(ClientConnection& conn, const MailAccount& account, std::vector<std::string>& names,
                 std::string& error) {
  if (!ImapLogin(conn, account, "0", "1", true, error)) return -1;
  std::string reply;
  // The pattern % matches one hierarchy level, so nested mailboxes are left out.
  conn.Send("2 LIST \"\" %\r\n");
  if (!Read(conn, clienttools::ImapTaggedLine("2"), reply) || !Contains(reply, "OK LIST")) {
    error = reply;
    return -1;
  }
  int added = 0;
  // Each "* LIST (flags) "/" name" line: the name follows the quoted
  // hierarchy delimiter and its blank.
  for (size_t at = reply.find("\" "); at != std::string::npos; at = reply.find("\" ", at + 2)) {
    // In '* LIST () "/" INBOX' at is 12 and the name starts at 14; with end at 19 its length is 19
    // - 12 - 2 = 5.
    size_t end = reply.find("\r\n", at + 2);
    std::string name = reply.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    if (name.empty() || name.find("\" ") != std::string::npos) continue;
    names.push_back(name);
    ++added;
    if (end == std::string::npos) break;
    // The loop adds 2, so the search resumes at end + 1, past this line's name and CR.
    at = end - 1;
  }
  Logout(conn);
  return added;
}

int CheckPop3Mail(const MailAccount& account) {
  ClientConnection conn(account.waitMs);
  if (!Open(conn, account)) return 0;
  std::string error;
  int result = RunPop3Check(conn, account, error);
  conn.Close();
  return Finish(result, error);
}

int CheckImap4Mail(const MailAccount& account, const std::vector<std::string>& mailboxes) {
  ClientConnection conn(account.waitMs);
  if (!Open(conn, account)) return 0;
  std::string error;
  std::vector<MissingMailbox> missing;
  int result = RunImap4Check(conn, account, mailboxes, error, missing);
  conn.Close();
  // Shown after Close, so the session does not stay open while the user reads; these boxes leave
  // the total unchanged.
  for (const MissingMailbox& m : missing)
    ShowSpyBoxUnlessBusy(m.reply + "\n" + SpyText(101) + m.name, 202, guikit::MB_OK | guikit::MB_ICONEXCLAMATION);
  return Finish(result, error);
}

int ListImap4Mailboxes(const MailAccount& account, std::vector<std::string>& names) {
  ClientConnection conn(account.waitMs);
  if (!Open(conn, account)) return 0;
  std::string error;
  int result = RunImap4List(conn, account, names, error);
  conn.Close();
  return Finish(result, error);
}

}  // namespace tvrspy
