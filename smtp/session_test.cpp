/*
 * Drives SMTP sessions one command at a time and checks replies, and in the scripted dialogues
 * also the action and the state left behind. A test takes a session from the fixture, which has
 * already stored the domain dom.test and the user joe, and sends lines through Cmd and message
 * data through Feed or Send. A test that changes smtp_ calls Apply before the commands that depend
 * on it. Delivery is judged by files on disk: an accepted message stays in the spool until the
 * next MAIL, RSET or close, and only then appears as an *.in file in the mailbox folder.
 */
#include "smtp/session.h"
#include "smtp/session_hooks.h"

#include "smtp/session_testkit.h"

#include <cerrno>

#include "mailproc/recipient_codec.h"
#include "platform/files.h"

namespace smtp_test {
namespace {

// One line of a scripted dialogue, written without its CRLF because Cmd adds it. The steps of a
// list share one session, so the state after one step is the state the next one starts from.
struct Step {
  const char* line;
  const char* reply;  // exact reply
  ReplyAction action;
  int32_t state;      // state afterwards
};

class SessionDialogueTest : public SmtpTest {
 protected:
  // The base set-up has to run first, since it opens the user database these records go to. joe
  // gets a full name because the replies to VRFY and RCPT show it.
  void SetUp() override {
    SmtpTest::SetUp();
    AddDomain("dom.test");
    AddUser("joe", "dom.test", "joe", 0, "Joe Bloggs");
  }
  // Uses EXPECT, so a failing step is reported with its line and the rest still run. After a wrong
  // state, later failures may only be consequences of the first.
  void RunSteps(SmtpSession& s, const std::vector<Step>& steps) {
    for (const Step& st : steps) {
      ReplyAction a;
      std::string r = Cmd(s, st.line, &a);
      EXPECT_EQ(r, st.reply) << st.line;
      EXPECT_EQ(a, st.action) << st.line;
      EXPECT_EQ(s.state, st.state) << st.line;
    }
  }
};

TEST_F(SessionDialogueTest, GreetingsAndExtensions) {
  SmtpSession& s = NewSession();
  RunSteps(s, {
      {"HELO client.example", "250 mail.test Hello 127.0.0.1\r\n", ReplyActionOk, 0},
      {"ehlo client.example",
       "250-mail.test Hello 127.0.0.1\r\n250-EXPN\r\n250-SIZE 2000000\r\n250-ETRN\r\n250 HELP\r\n",
       ReplyActionOk, 0},
      {"NOOP", "250 OK\r\n", ReplyActionOk, 0},
      {"TURN", "502 No need to change roles\r\n", ReplyActionError, 0},
      {"XYZZY", "501 Syntax Error\r\n", ReplyActionError, 0},
      {"QU", "501 Syntax Error\r\n", ReplyActionError, 0},
  });
  // The text joins the name from the last greeting with the client's address; the refused commands
  // after it changed neither this nor the ESMTP mark.
  EXPECT_EQ(s.peerText, "client.example (127.0.0.1)");
  EXPECT_EQ(s.esmtp, 1);

  // Plain assignment also drops SmtpFlagMaxSize, which the fixture had set. ESMTPMaxMsgSize is
  // still 2000000, so it is the flag that decides whether the number is shown.
  smtp_.Flags = SmtpFlagEsmtp;  // no size limit: SIZE without a number
  Apply();
  // The session is the one opened before the change: settings take effect at the next command, not
  // only for new connections.
  EXPECT_EQ(Cmd(s, "EHLO x"),
            "250-mail.test Hello 127.0.0.1\r\n250-EXPN\r\n250-SIZE\r\n250-ETRN\r\n250 HELP\r\n");
  smtp_.Flags = 0;  // no ESMTP at all
  Apply();
  EXPECT_EQ(Cmd(s, "EHLO x"), "502 Not implemented\r\n");
}

// The HELO name ends up in a Received field: a CR or LF of the client's
// cannot open a header line of its own there.
TEST_F(SessionDialogueTest, LineBreaksInTheHeloNameBecomeBlanks) {
  SmtpSession& s = NewSession();
  EXPECT_EQ(Cmd(s, "HELO evil\nX-Forged: yes\rZ"), "250 mail.test Hello 127.0.0.1\r\n");
  EXPECT_EQ(s.peerText, "evil X-Forged: yes Z (127.0.0.1)");
  EXPECT_EQ(Cmd(s, "EHLO a\r\nb").substr(0, 4), "250-");
  // CR and LF are replaced one for one, so the pair leaves two blanks between a and b.
  EXPECT_EQ(s.peerText, "a  b (127.0.0.1)");
}

// The state goes from 0 to 1 with MAIL and to 2 with the first accepted RCPT. A refused command
// leaves it as it was, which is why the wrong steps can be mixed in between the right ones.
TEST_F(SessionDialogueTest, WholeTransactionAndWrongSequences) {
  SmtpSession& s = NewSession();
  RunSteps(s, {
      {"RCPT TO:<joe@dom.test>", "501 invalid Command in this state\r\n", ReplyActionError, 0},
      {"DATA", "501 invalid Command in this state\r\n", ReplyActionError, 0},
      {"HELO c", "250 mail.test Hello 127.0.0.1\r\n", ReplyActionOk, 0},
      {"MAIL", "501 Syntax Error\r\n", ReplyActionError, 0},
      {"MAIL FROM:<ann@far.example>", "250 <ann@far.example>, sender ok\r\n", ReplyActionOk, 1},
      {"MAIL FROM:<ann@far.example>", "501 invalid Command in this state\r\n", ReplyActionError, 1},
      {"DATA", "501 invalid Command in this state\r\n", ReplyActionError, 1},
      {"RCPT TO:", "501 Syntax Error\r\n", ReplyActionError, 1},
      {"RCPT TO:<joe@dom.test>", "250 Joe Bloggs <joe@dom.test>\r\n", ReplyActionOk, 2},
      {"HELO c", "501 invalid Command in this state\r\n", ReplyActionError, 2},
      {"VRFY joe@dom.test", "501 invalid Command in this state\r\n", ReplyActionError, 2},
      {"DATA", "354 Start mail input, terminate with '<CRLF>.<CRLF>'\r\n", ReplyActionData, 2},
  });
  // The data reply is not compared whole, only its code at the very start and one fixed phrase.
  std::string reply = Feed(s, "Subject: hi\r\n\r\nbody\r\n.\r\n");
  EXPECT_EQ(reply.rfind("250 ", 0), 0u) << reply;
  EXPECT_NE(reply.find("bytes received in"), std::string::npos) << reply;
  EXPECT_EQ(s.state, SmtpStateReceived);
  // Delivery waits for the next MAIL.
  EXPECT_TRUE(Files("joe", "*.in").empty());
  // The empty sender is accepted, and this MAIL is also what sets off delivery of the message
  // received before it.
  RunSteps(s, {{"MAIL FROM:<>", "250 <>, sender ok\r\n", ReplyActionOk, 1}});
  EXPECT_EQ(Files("joe", "*.in").size(), 1u);
  RunSteps(s, {
      {"RSET", "250 Reset State\r\n", ReplyActionOk, 0},
      {"QUIT", "221 127.0.0.1 closing connection\r\n", ReplyActionOk, 4},
  });
}

// MAIL straight after MAIL is refused, as the dialogue above shows, but after a RCPT it is
// accepted and starts the envelope over. Nothing is delivered at that point because no data had
// been received.
TEST_F(SessionDialogueTest, MailAgainDropsRecipientsAndRsetDelivers) {
  SmtpSession& s = NewSession();
  Cmd(s, "MAIL FROM:<ann@far.example>");
  Cmd(s, "RCPT TO:<joe@dom.test>");
  EXPECT_FALSE(s.localList.empty());
  Cmd(s, "MAIL FROM:<bob@far.example>");
  EXPECT_TRUE(s.localList.empty());
  EXPECT_EQ(s.state, SmtpStateOriginator);
  EXPECT_TRUE(Files("joe", "*.in").empty());

  EXPECT_EQ(Send(s, "ann@far.example", {"joe@dom.test"}, "a\r\n.\r\n").substr(0, 4), "250 ");
  // The envelope that makes the message recoverable is on disk before delivery.
  EXPECT_FALSE(s.envelopeName.empty());
  EXPECT_EQ(access(s.envelopeName.c_str(), F_OK), 0);
  // Both paths are copied before RSET, so the checks below do not depend on what the session holds
  // afterwards.
  std::string spool = s.spoolName, env = s.envelopeName;
  EXPECT_EQ(Cmd(s, "RSET"), "250 Reset State\r\n");
  EXPECT_EQ(Files("joe", "*.in").size(), 1u);
  // Once the message is in the mailbox, its spool file and envelope must both be gone; a leftover
  // pair would describe a message already delivered.
  EXPECT_NE(access(spool.c_str(), F_OK), 0);
  EXPECT_NE(access(env.c_str(), F_OK), 0);
}

TEST_F(SessionDialogueTest, MailOptionsAndAddressForms) {
  SmtpSession& s = NewSession("10.1.2.3");
  Cmd(s, "EHLO c");
  // One byte over the limit of 2000000 is refused on the announced size alone, before data is
  // sent. The session stays ready for the next MAIL.
  EXPECT_EQ(Cmd(s, "MAIL FROM:<ann@far.example> SIZE=2000001"),
            "552 Message size exceeds fixed maximium message size of 2000000 bytes\r\n");
  EXPECT_EQ(Cmd(s, "MAIL FROM:<ann@far.example> SIZE=100 BODY=8BITMIME"),
            "250 <ann@far.example>, sender ok\r\n");
  EXPECT_EQ(Cmd(s, "RSET"), "250 Reset State\r\n");
  // A sender without a domain is completed with the client's address in brackets, while the reply
  // still repeats the address as it was typed. Such a sender counts as not local.
  EXPECT_EQ(Cmd(s, "MAIL FROM:<ann>"), "250 <ann>, sender ok\r\n");
  EXPECT_EQ(s.originator, "ann@[10.1.2.3]");
  EXPECT_EQ(s.senderNotLocal, 1);
  Cmd(s, "RSET");
  EXPECT_EQ(Cmd(s, "MAIL FROM:<joe@dom.test>"), "250 <joe@dom.test>, sender ok\r\n");
  EXPECT_EQ(s.senderNotLocal, 0);
  EXPECT_EQ(s.senderDomainNotLocal, 0);
  Cmd(s, "RSET");
  // Nor a sender a return could not go back to: a mail host of its own.
  for (const char* bad : {"a|b@far.example", "../../x@dom.test", "[U]joe@dom.test", "x@#evil.example"}) {
    EXPECT_EQ(Cmd(s, std::string("MAIL FROM:<") + bad + ">"), "501 Syntax Error\r\n") << bad;
    // The state must not move, or the next address would be refused for its place in the dialogue
    // and not for its form.
    EXPECT_EQ(s.state, SmtpStateGreeted);
  }
}

TEST_F(SessionDialogueTest, VrfyExpnHelpEtrn) {
  // For a user with the remote flag the mailbox field holds the address to forward to, which VRFY
  // then names.
  USERSTRUCT fw = AddUser("fwd", "dom.test", "elsewhere@far.example", UserFlagRemote);
  (void)fw;
  SmtpSession& s = NewSession();
  RunSteps(s, {
      {"VRFY joe@dom.test", "250 Joe Bloggs <joe@dom.test>\r\n", ReplyActionOk, 0},
      {"VRFY fwd@dom.test", "250 User not local; will forward to <elsewhere@far.example>\r\n",
       ReplyActionOk, 0},
      {"VRFY nobody@far.example", "550 Recipient not here\r\n", ReplyActionError, 0},
      {"VRFY", "501 Syntax Error\r\n", ReplyActionError, 0},
      {"EXPN joe@dom.test", "550 That is a user name, not a mailing list\r\n", ReplyActionError, 0},
      // Every line but the last is a continuation line a client can read.
      {"HELP", "214-Commands:\r\n214-          HELO    MAIL    RCPT    DATA    RSET    VRFY\r\n"
               "214-          EXPN    SEND    SAML    SOML    NOOP    QUIT\r\n"
               "214-          For more info use 'HELP <topic>'.\r\n214 End of Help\r\n",
       ReplyActionOk, 0},
      {"HELP mail", "214-MAIL FROM: <sender>\r\n214-    Specifies the sender.\r\n214 End of Help\r\n",
       ReplyActionOk, 0},
      {"HELP etrn", "214-Command unknown\r\n214 End of Help\r\n", ReplyActionOk, 0},
      {"ETRN", "501 Syntax Error\r\n", ReplyActionError, 0},
      {"ETRN two words", "501 Syntax Error\r\n", ReplyActionError, 0},
      {"ETRN node1", "459 Invalid node name node1\r\n", ReplyActionError, 0},
  });
  smtp_.Flags |= SmtpFlagDenyVrfy;
  Apply();
  EXPECT_EQ(Cmd(s, "VRFY joe@dom.test"), "550 Permission denied\r\n");

  ROUTESTRUCT r{};
  // The two names have different uses: node1 is what a client gives to ETRN, hub names the folder
  // below forward and is what the releaser receives.
  CopyBounded(r.Name, "hub", sizeof r.Name);
  CopyBounded(r.EtrnNode, "node1", sizeof r.EtrnNode);
  r.Type = RouteTypeHost;
  r.Flags = RouteFlagWaitEtrn;
  AddRoute(r);
  // The node is found whatever its letter case, and the reply repeats the client's spelling. With
  // no file in the hub folder the answer is 251 and nothing is released.
  EXPECT_EQ(Cmd(s, "ETRN NODE1"), "251 No messages waiting for node NODE1\r\n");
  tavrin_test::WriteTestFile(server_.MailPath + "/forward/hub/26121400000000.out", "To: a@b\r\n");
  std::vector<std::string> released;
  // The callback refers to the local vector, so it has to be taken out again before the test
  // returns.
  SetSmtpRouteReleaser([&](const std::string& n) { released.push_back(n); });
  EXPECT_EQ(Cmd(s, "ETRN node1"), "250 Queuing for node node1 started\r\n");
  SetSmtpRouteReleaser(nullptr);
  EXPECT_EQ(released, std::vector<std::string>{"hub"});
}

// A lookup that could not read what it rests on because the process ran
// out of descriptors refuses nothing: a list whose member file cannot be
// opened is no list without members, and no sender of it a stranger.
TEST_F(SessionDialogueTest, ALookupThatRanShortOfDescriptorsIsATemporaryFailure) {
  AddOpenList("team", "dom.test", {"ann@far.example"});
  // AddOpenList lets anyone send, so the stored record is loaded, narrowed and saved again.
  LISTSTRUCT l{};
  char domain[128] = "dom.test";
  ASSERT_TRUE(TVR_DB_GetList(MailDb(), "team", domain, &l));
  l.AllPerm = 0;  // only its members may send to it
  ASSERT_GE(TVR_DB_SaveList(MailDb(), &l), 0);
  SmtpSession& s = NewSession();
  Cmd(s, "HELO c");
  struct Case {
    const char* before;  // what the client said first
    const char* line;
    const char* served;  // its answer once there is room again
  } cases[] = {
      {"NOOP", "EXPN team@dom.test", "250  <ann@far.example>\r\n"},
      {"MAIL FROM:<ann@far.example>", "RCPT TO:<team@dom.test>", "250 Team <team@dom.test>\r\n"},
  };
  for (const Case& c : cases) {
    Cmd(s, c.before);
    // Only opening the member file fails; the rest of the lookup runs as usual.
    platform::SetFileFaultForTest(platform::FileFault::Open, EMFILE, 0, "team.mls");
    ReplyAction action;
    const std::string reply = Cmd(s, c.line, &action);
    // Cleared before the checks, because the same line is sent again below and must then succeed.
    platform::ClearFileFaultForTest();
    EXPECT_EQ(reply.substr(0, 4), "451 ") << c.line << ": " << reply;
    // The action stays Ok despite the 451, and the repeated line is served in the same session:
    // the failure cost the client neither its connection nor its place in the dialogue.
    EXPECT_EQ(action, ReplyActionOk) << c.line;
    EXPECT_EQ(Cmd(s, c.line), c.served);
  }
}

// Command lines up to 512 octets (CRLF included) are served; a longer one
// is answered 500 and not run. An address argument holding a NUL, CR or LF
// is refused as a whole instead of being cut at that byte.
TEST_F(SessionDialogueTest, LongLinesAndControlBytesInAddresses) {
  // The length is given because a string built from the bare literal would end at the NUL and be
  // empty.
  const std::string nul("\0", 1);
  // "NOOP " is 5 bytes and 505 letters follow, 510 in all; the CRLF brings the line to exactly
  // 512.
  const std::string longest = "NOOP " + std::string(kSmtpMaxCommandLine - 7, 'n');
  struct Step {
    std::string line;
    const char* reply;
  } steps[] = {
      {longest, "250 OK\r\n"},
      {longest + "n", "500 Line too long\r\n"},
      {"MAIL FROM:<x" + nul + "/../..@far.example>", "501 Syntax Error\r\n"},
      {"MAIL FROM:<x" + nul + "/../..>", "501 Syntax Error\r\n"},
      {"MAIL FROM:<x\r/../..@far.example>", "501 Syntax Error\r\n"},
      {"MAIL FROM:<x\n@far.example>", "501 Syntax Error\r\n"},
      {"VRFY joe" + nul + "x@dom.test", "501 Syntax Error\r\n"},
      {"ETRN no" + nul + "de", "501 Syntax Error\r\n"},
      // Elsewhere a NUL still ends the command.
      {"NOOP" + nul + "junk", "250 OK\r\n"},
      {"MAIL FROM:<ann@far.example>", "250 <ann@far.example>, sender ok\r\n"},
      {"RCPT TO:<joe@dom.test" + nul + ">", "501 Syntax Error\r\n"},
      {"RCPT TO:<joe@dom.test\r>", "501 Syntax Error\r\n"},
      // A long address with parameters fits the limit.
      {"RCPT TO:<joe@dom.test> " + std::string(480, 'p'), "250 Joe Bloggs <joe@dom.test>\r\n"},
  };
  SmtpSession& s = NewSession();
  Cmd(s, "EHLO c");
  // The steps share one session, so a refused MAIL must leave the state open for the valid one
  // further down.
  for (const Step& step : steps)
    EXPECT_EQ(Cmd(s, step.line), step.reply) << testing::PrintToString(step.line.substr(0, 40));
  // The limit counts the CRLF whether or not the caller passes it.
  std::string reply;
  // Sent without Cmd, hence without CRLF: 511 bytes are counted as 513 and refused, while the 510
  // below count as 512 and pass.
  DispatchSmtpCommand(s, longest + "n", reply);
  EXPECT_EQ(reply, "500 Line too long\r\n");
  DispatchSmtpCommand(s, longest, reply);
  EXPECT_EQ(reply, "250 OK\r\n");
  // The refused lines left no trace: the sender is the one accepted, and joe is in the list once.
  EXPECT_EQ(s.originator, "ann@far.example");
  EXPECT_EQ(EncodeRecipients(s.localList), "[U]joe@dom.test|joe@dom.test");
}

TEST_F(SessionDialogueTest, TooManyRemoteRecipientsClosesTheSession) {
  // Two remote recipients fit; the third is refused and ends the dialogue.
  smtp_.MaxExtRecipients = 2;
  Apply();
  SmtpSession& s = NewSession();
  Cmd(s, "MAIL FROM:<joe@dom.test>");
  EXPECT_EQ(Cmd(s, "RCPT TO:<a@far.example>"), "250 User not local; will forward to <a@far.example>\r\n");
  Cmd(s, "RCPT TO:<b@far.example>");
  ReplyAction a;
  EXPECT_EQ(Cmd(s, "RCPT TO:<c@far.example>", &a), "550 Too many recipients\r\n");
  EXPECT_EQ(s.state, SmtpStateClosing);
}

TEST_F(SessionDialogueTest, ClosingDeliversAnAcceptedMessageButNotAnUnfinishedOne) {
  SmtpSession& a = NewSession();
  ASSERT_EQ(Send(a, "ann@far.example", {"joe@dom.test"}, "one\r\n.\r\n").substr(0, 4), "250 ");
  // Close gives the session away, so the reference must not be used after this.
  Close(a);
  EXPECT_EQ(Files("joe", "*.in").size(), 1u);

  SmtpSession& b = NewSession();
  Cmd(b, "MAIL FROM:<ann@far.example>");
  Cmd(b, "RCPT TO:<joe@dom.test>");
  Cmd(b, "DATA");
  // Without the end marker Feed returns an empty string, and the message counts as unfinished.
  EXPECT_EQ(Feed(b, "half a message\r\n"), "");
  std::string spool = b.spoolName;
  Close(b);  // connection lost during the data phase
  // Still the one file from the first session.
  EXPECT_EQ(Files("joe", "*.in").size(), 1u);
  EXPECT_NE(access(spool.c_str(), F_OK), 0);
}

TEST_F(SessionDialogueTest, ManyRemoteRecipientsTellTheAdministratorAtTheEnd) {
  // The three remote recipients below just reach this number.
  smtp_.InfoExtRecipients = 3;
  Apply();
  SmtpSession& s = NewSession();
  ASSERT_EQ(Send(s, "joe@dom.test", {"a@far.example", "b@far.example", "c@far.example"},
                 "Subject: many\r\n\r\nx\r\n.\r\n")
                .substr(0, 4),
            "250 ");
  EXPECT_TRUE(Files("admin", "*.in").empty());
  Close(s);
  EXPECT_EQ(Files("forward", "*.ou*").size(), 3u);
  // The sender's domain administrator gets the notice.
  EXPECT_EQ(Files("admin", "*.in").size(), 1u);
}

}  // namespace
}  // namespace smtp_test
