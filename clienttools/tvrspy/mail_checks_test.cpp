/*
 * Runs the POP3 and IMAP4 conversations against a scripted peer on a socket pair, with no network.
 * Talk plays a Script on the peer's thread while the client function under test runs on the
 * calling thread, and returns the result, the error text and the command lines the peer read. The
 * tests compare these with what is expected, which pins down both the wording and the order of the
 * commands.
 */
#include "clienttools/tvrspy/mail_checks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "clienttools/net/client_connection.h"
#include "tests/support/socket_pair_peer.h"

namespace tvrspy {
namespace {

// A scripted server: the greeting, then one answer per command line.
struct Script {
  std::string greeting;
  // An empty entry still reads and records one command but sends nothing back.
  std::vector<std::string> answers;
  // Silent servers: the greeting (and any replies before the silence) is
  // in the socket before the client starts, and the client waits briefly.
  bool silent = false;
};

struct Outcome {
  int result;
  std::string error;
  std::vector<std::string> commands;
};

// The peer's thread writes only out.commands, the caller only result and error, and Join comes
// before the return, so the Outcome needs no lock. A command is recorded only if the script has an
// entry for it.
template <typename Run>
Outcome Talk(const Script& script, Run run) {
  tavrin_test::SocketPairPeer peer;
  Outcome out;
  if (script.silent) peer.Send(script.greeting);
  peer.Start([&peer, &script, &out] {
    if (!script.silent) peer.SendBytewise(script.greeting);
    std::string line;
    for (const std::string& a : script.answers) {
      if (!peer.ReadLine(line)) return;
      out.commands.push_back(line);
      peer.Send(a);
    }
  });
  clienttools::ClientConnection conn(script.silent ? 300 : 30000);
  conn.Adopt(dup(peer.client()));
  out.result = run(conn, out.error);
  conn.Close();
  peer.Join();
  return out;
}

// The space in the password matters: POP3 sends it bare after PASS, IMAP4 has to quote it in
// LOGIN.
const MailAccount kAccount{"mail.test", "joe", "se cret", 110, 30000};

// A refused USER ends the talk without QUIT, but a refused or unanswered PASS is still followed by
// one. In the silent row the greeting already holds the +OK for USER, so the silence starts at
// PASS.
TEST(Pop3Check, CountsAllMessagesAndRefusals) {
  struct Row {
    const char* name;
    Script script;
    int result;
    std::vector<std::string> commands;
    std::string error;
  } rows[] = {
      {"three", {"+OK ready\r\n", {"+OK\r\n", "+OK\r\n", "+OK 3 1200\r\n", "+OK bye\r\n"}}, 3,
       {"USER joe", "PASS se cret", "STAT", "QUIT"}, ""},
      {"wrong password", {"+OK ready\r\n", {"+OK\r\n", "-ERR invalid password\r\n", "+OK bye\r\n"}}, -1,
       {"USER joe", "PASS se cret", "QUIT"}, "-ERR invalid password"},
      {"no user", {"+OK ready\r\n", {"-ERR who?\r\n"}}, -1, {"USER joe"}, "-ERR who?"},
      {"refused greeting", {"-ERR busy\r\n", {}}, -1, {}, "-ERR busy"},
      {"silent after PASS", {"+OK ready\r\n+OK\r\n", {"", "", ""}, true}, -1, {"USER joe", "PASS se cret", "QUIT"},
       "No reply from the server"},
  };
  for (const Row& r : rows) {
    Outcome o = Talk(r.script, [](clienttools::ClientConnection& c, std::string& e) { return RunPop3Check(c, kAccount, e); });
    EXPECT_EQ(o.result, r.result) << r.name;
    EXPECT_EQ(o.commands, r.commands) << r.name;
    EXPECT_EQ(o.error, r.error) << r.name;
  }
}

// The sum is 2 from INBOX, nothing from Gone and 1 from My Sent; the EXISTS figures do not count.
// A NO for one mailbox lands in missing and does not end the check.
TEST(Imap4Check, AddsRecentCountsOfEachMailboxOnce) {
  Script script{"* OK IMAP4rev1 ready\r\n",
                {"* CAPABILITY IMAP4rev1\r\n1 OK CAPABILITY completed\r\n", "2 OK LOGIN completed\r\n",
                 "* 5 EXISTS\r\n* 2 RECENT\r\n3 OK [READ-ONLY] EXAMINE completed\r\n",
                 "3 NO no such mailbox\r\n",
                 "* 4 EXISTS\r\n* 1 RECENT\r\n3 OK [READ-ONLY] EXAMINE completed\r\n", "* BYE\r\n4 OK LOGOUT\r\n"}};
  std::vector<MissingMailbox> missing;
  Outcome o = Talk(script, [&missing](clienttools::ClientConnection& c, std::string& e) {
    return RunImap4Check(c, kAccount, {"INBOX", "Gone", "My Sent"}, e, missing);
  });
  EXPECT_EQ(o.result, 3);
  EXPECT_EQ(o.commands, (std::vector<std::string>{"1 CAPABILITY", "2 LOGIN joe \"se cret\"", "3 EXAMINE INBOX",
                                                  "3 EXAMINE Gone", "3 EXAMINE \"My Sent\"", "4 LOGOUT"}));
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].name, "Gone");
  EXPECT_EQ(missing[0].reply, "3 NO no such mailbox");
}

// An unsuitable CAPABILITY answer stops the check before the password is sent. A two-line reply
// keeps its inner line break in the error and loses only the last one.
TEST(Imap4Check, Refusals) {
  struct Row {
    const char* name;
    Script script;
    std::vector<std::string> commands;
    std::string error;
  } rows[] = {
      {"offers AUTH=",
       {"* OK ready\r\n", {"* CAPABILITY IMAP4rev1 AUTH=CRAM-MD5\r\n1 OK done\r\n"}},
       {"1 CAPABILITY"},
       "Acces denied.\nNo authenticate !"},
      {"no IMAP4rev1", {"* OK ready\r\n", {"* CAPABILITY IMAP2\r\n1 OK done\r\n"}}, {"1 CAPABILITY"},
       "* CAPABILITY IMAP2\r\n1 OK done"},
      {"wrong password",
       {"* OK ready\r\n", {"* CAPABILITY IMAP4rev1\r\n1 OK done\r\n", "2 NO LOGIN failed\r\n", "4 OK LOGOUT\r\n"}},
       {"1 CAPABILITY", "2 LOGIN joe \"se cret\"", "4 LOGOUT"},
       "2 NO LOGIN failed"},
      {"greeting", {"* BYE busy\r\n", {}}, {}, "* BYE busy"},
  };
  for (const Row& r : rows) {
    std::vector<MissingMailbox> missing;
    Outcome o = Talk(r.script, [&missing](clienttools::ClientConnection& c, std::string& e) {
      return RunImap4Check(c, kAccount, {"INBOX"}, e, missing);
    });
    EXPECT_EQ(o.result, -1) << r.name;
    EXPECT_EQ(o.commands, r.commands) << r.name;
    EXPECT_EQ(o.error, r.error) << r.name;
  }
}

// Tags start at 0 here, one lower than in the check.
TEST(Imap4List, TakesTheNamesAfterTheDelimiter) {
  Script script{"* OK ready\r\n",
                {"* CAPABILITY IMAP4rev1\r\n0 OK done\r\n", "1 OK LOGIN completed\r\n",
                 "* LIST (\\HasNoChildren) \"/\" INBOX\r\n* LIST () \"/\" \"Old Mail\"\r\n"
                 "2 OK LIST completed\r\n",
                 "4 OK LOGOUT\r\n"}};
  std::vector<std::string> names;
  Outcome o = Talk(script, [&names](clienttools::ClientConnection& c, std::string& e) {
    return RunImap4List(c, kAccount, names, e);
  });
  EXPECT_EQ(o.result, 2);
  EXPECT_EQ(names, (std::vector<std::string>{"INBOX", "Old Mail"}));
  EXPECT_EQ(o.commands, (std::vector<std::string>{"0 CAPABILITY", "1 LOGIN joe \"se cret\"", "2 LIST \"\" %",
                                                  "4 LOGOUT"}));
}

// Quotes appear only when needed: for a space, a quote, a backslash or an empty name. Inside them
// a backslash goes before each quote and backslash, so the three characters of the third case
// become seven.
TEST(Imap4List, AStrings) {
  EXPECT_EQ(ImapAString("INBOX"), "INBOX");
  EXPECT_EQ(ImapAString("a b"), "\"a b\"");
  EXPECT_EQ(ImapAString("q\"\\"), "\"q\\\"\\\\\"");
  EXPECT_EQ(ImapAString(""), "\"\"");
}

}  // namespace
}  // namespace tvrspy
