/*
 * Drives SMTP sessions through HELO, MAIL and RCPT and compares the replies, the recipients
 * collected in the session's local and remote lists, and often the session state with fixed
 * expectations. The fixture stores one domain with a user, two lists and a program alias, and
 * Sender hands out a session that has passed MAIL, because RCPT before MAIL gets a bad-state
 * reply. Tests that change settings assign server_ or smtp_ and call Apply before opening the
 * session. Lists are compared in their encoded text form, so a wrong kind, order or address shows
 * as a string difference.
 */
#include "smtp/rcpt_classify.h"

#include "common/msgfiles.h"
#include "mailproc/recipient_codec.h"
#include "smtp/session_testkit.h"

namespace smtp_test {
namespace {

class RcptClassifyTest : public SmtpTest {
 protected:
  void SetUp() override {
    SmtpTest::SetUp();
    AddDomain("dom.test");
    AddUser("joe", "dom.test", "joe", 0, "Joe Bloggs");
    LISTSTRUCT l{};
    CopyBounded(l.Alias, "team", sizeof l.Alias);
    CopyBounded(l.Domain, "dom.test", sizeof l.Domain);
    CopyBounded(l.Name, "The Team", sizeof l.Name);
    CopyBounded(l.MemberFile, "team.mls", sizeof l.MemberFile);
    l.OwnerPerm = l.MemberPerm = 0x7f;
    l.AllPerm = ListPermSend;
    ASSERT_GE(TVR_DB_SaveList(MailDb(), &l), 0);
    LISTSTRUCT closed = l;
    // The copy is taken after team was saved and may carry its Id; zero has it stored as a list of
    // its own.
    closed.Id = 0;
    CopyBounded(closed.Alias, "closed", sizeof closed.Alias);
    CopyBounded(closed.MemberFile, "closed.mls", sizeof closed.MemberFile);  // a file serves one list
    closed.AllPerm = 0;
    ASSERT_GE(TVR_DB_SaveList(MailDb(), &closed), 0);
    EXECSTRUCT e{};
    CopyBounded(e.Alias, "robot", sizeof e.Alias);
    CopyBounded(e.Domain, "dom.test", sizeof e.Domain);
    CopyBounded(e.Name, "Robot", sizeof e.Name);
    CopyBounded(e.Application, "/bin/true", sizeof e.Application);
    ASSERT_GE(TVR_DB_SaveExec(MailDb(), &e), 0);
  }
  // A session with MAIL done, ready for RCPT.
  SmtpSession& Sender(const char* client, const char* from) {
    // The client address is what ClientMayRelay judges; the MAIL address decides list rights and
    // the sender-based relay rules.
    SmtpSession& s = NewSession(client);
    Cmd(s, "HELO client");
    // An ASSERT macro needs a function returning void, so a failed MAIL is only recorded here and
    // the test goes on to its RCPT checks.
    EXPECT_EQ(Cmd(s, std::string("MAIL FROM:<") + from + ">").substr(0, 4), "250 ");
    return s;
  }
};

TEST_F(RcptClassifyTest, EachLocalKindGetsItsTokenAndReply) {
  struct Case {
    const char* rcpt;
    const char* reply;
    const char* token;  // appended to the local list
  } cases[] = {
      {"joe@dom.test", "250 Joe Bloggs <joe@dom.test>\r\n", "[U]joe@dom.test|joe@dom.test"},
      {"JOE@dom.test", "250 Joe Bloggs <joe@dom.test>\r\n", "[U]joe@dom.test|JOE@dom.test"},
      {"team@dom.test", "250 The Team <team@dom.test>\r\n", "[L]team@dom.test"},
      {"robot@dom.test", "250 Robot <robot@dom.test>\r\n", "[X]robot@dom.test"},
      {"postmaster@dom.test", "250 Postmaster <postmaster@dom.test>\r\n",
       "[P]postmaster@dom.test|postmaster@dom.test"},
      {"postmaster@mail.test", "250 Postmaster <postmaster@mail.test>\r\n",
       "[P]postmaster@mail.test|postmaster@mail.test"},
      {"listserv@dom.test", "250 Listserver <listserv@dom.test>\r\n",
       "[S]listserv@dom.test|listserv@dom.test"},
      {"postmaster", "250 Postmaster <postmaster@mail.test>\r\n",
       "[P]postmaster@mail.test|postmaster"},
  };
  for (const Case& c : cases) {
    // A new session for every case keeps the local list down to the one token being compared.
    SmtpSession& s = Sender("192.0.2.9", "ann@far.example");
    EXPECT_EQ(Cmd(s, std::string("RCPT TO:<") + c.rcpt + ">"), c.reply) << c.rcpt;
    EXPECT_EQ(EncodeRecipients(s.localList), c.token) << c.rcpt;
    EXPECT_TRUE(s.remoteList.empty()) << c.rcpt;
    EXPECT_EQ(s.state, SmtpStateRecipients);
  }
}

TEST_F(RcptClassifyTest, ListPermissionAndUnknownUsers) {
  SmtpSession& s = Sender("192.0.2.9", "ann@far.example");
  ReplyAction a;
  EXPECT_EQ(Cmd(s, "RCPT TO:<closed@dom.test>", &a), "550 Permission denied\r\n");
  EXPECT_EQ(a, ReplyActionError);
  EXPECT_EQ(Cmd(s, "RCPT TO:<nobody@dom.test>"), "550 Recipient not here\r\n");
  // Both commands were refused, and a refusal puts back the state the command started with, so the
  // session still waits for its first recipient.
  EXPECT_EQ(s.state, SmtpStateOriginator);

  AddDomain("fwd.test", DomainFlagForwardUnknown | 0x20, "catchall.example");
  // This client may not relay, yet the address is accepted: forwarding for an unknown user of a
  // local domain returns before the relay check. The result still goes to the remote list.
  EXPECT_EQ(Cmd(s, "RCPT TO:<who@fwd.test>"),
            "250 User unknown; will forward to <who@catchall.example>\r\n");
  EXPECT_EQ(EncodeRecipients(s.remoteList), "who@catchall.example");
}

TEST_F(RcptClassifyTest, RelayNeedsATrustedClient) {
  struct Case {
    const char* client;
    const char* from;
    int32_t flags;
    bool relayed;
  } cases[] = {
      {"192.0.2.9", "ann@far.example", 0, false},  // stranger: the default refuses
      {"192.0.2.9", "joe@dom.test", 0, false},     // a local sender name proves nothing
      {"127.0.0.1", "ann@far.example", 0, true},   // this host
      {"10.0.0.5", "ann@far.example", 0, true},    // one of our interfaces
      {"127.0.0.1", "ann@far.example", SmtpFlagNoRelayAddress, false},
      {"127.0.0.1", "joe@dom.test", SmtpFlagNoRelayAddress, true},
      {"127.0.0.1", "ann@far.example", SmtpFlagNoRelayDomain, false},
  };
  for (const Case& c : cases) {
    smtp_.Flags = SmtpFlagEsmtp | c.flags;
    Apply();
    SmtpSession& s = Sender(c.client, c.from);
    ReplyAction a;
    std::string r = Cmd(s, "RCPT TO:<bob@elsewhere.example>", &a);
    if (c.relayed) {
      EXPECT_EQ(r, "250 User not local; will forward to <bob@elsewhere.example>\r\n") << c.client << c.from;
      EXPECT_EQ(EncodeRecipients(s.remoteList), "bob@elsewhere.example|bob@elsewhere.example");
    } else {
      EXPECT_EQ(r, "550 This address is not allowed\r\n") << c.client << " " << c.from;
      // The relay refusal sends a 550 but carries ReplyActionOk, unlike the permission refusal of
      // the closed list, which keeps Refuse's default ReplyActionError.
      EXPECT_EQ(a, ReplyActionOk);
      EXPECT_TRUE(s.remoteList.empty());
    }
  }
  // The operator opens relaying for a network.
  smtp_.Flags = SmtpFlagEsmtp;
  Apply();
  platform::RegWriteString(platform::Hive::LocalMachine, kSmtpParametersKey, kRelayClientsValue,
                           "198.51.100.*;192.0.2.*");
  SmtpSession& s = Sender("192.0.2.9", "ann@far.example");
  EXPECT_EQ(Cmd(s, "RCPT TO:<bob@elsewhere.example>"),
            "250 User not local; will forward to <bob@elsewhere.example>\r\n");
  SmtpSession& t = Sender("203.0.113.1", "ann@far.example");
  EXPECT_EQ(Cmd(t, "RCPT TO:<bob@elsewhere.example>"), "550 This address is not allowed\r\n");
}

TEST_F(RcptClassifyTest, AddressesThatCouldEscapeOrForgeTokensAreRefused) {
  const char* bad[] = {
      "../../x@example.test", "..\\..\\x@dom.test", "a/b@dom.test",   "[U]joe@dom.test",
      "x|[R]../../y@dom.test", "joe@dom.test/..", "a\"b@dom.test",
  };
  for (const char* b : bad) {
    // Loopback may relay, so the relay rule cannot be what stops these addresses; the 501 has to
    // come from the character check, which runs before routes, lookups and relaying.
    SmtpSession& s = Sender("127.0.0.1", "ann@far.example");
    EXPECT_EQ(Cmd(s, std::string("RCPT TO:<") + b + ">"), "501 Syntax Error\r\n") << b;
    EXPECT_TRUE(s.localList.empty()) << b;
    EXPECT_TRUE(s.remoteList.empty()) << b;
  }
  // Nothing was written outside MailPath by any of it.
  EXPECT_FALSE(FileExists(home_.path() + "/x"));
}

TEST_F(RcptClassifyTest, SeveralAddressesLiteralsAndRoutes) {
  SmtpSession& s = Sender("127.0.0.1", "ann@far.example");
  // With two addresses answered by the local lookup, no single name fits, so the reply is a plain
  // 250 OK.
  EXPECT_EQ(Cmd(s, "RCPT TO:<joe@dom.test>;<team@dom.test>"), "250 OK\r\n");
  EXPECT_EQ(EncodeRecipients(s.localList), "[U]joe@dom.test|joe@dom.test [L]team@dom.test");
  // The last address is remote, so its own reply is sent even though joe was accepted before it.
  EXPECT_EQ(Cmd(s, "RCPT TO:<joe@dom.test>;<bob@far.example>"),
            "250 User not local; will forward to <bob@far.example>\r\n");

  // A literal of one of our own interfaces is local, and so is loopback in
  // every form a literal takes; another address is relayed.
  SmtpSession& t = Sender("127.0.0.1", "ann@far.example");
  // Brackets or the # are stripped before the address is compared, and in the last form the hop is
  // skipped as this host, leaving dom.test to decide. Only 15 characters are compared (4 for the
  // code and blank, 10 for Postmaster, 1 blank), as the domain shown may differ between forms.
  for (const char* local : {"postmaster@[10.0.0.5]", "postmaster@[127.0.0.1]", "postmaster@127.0.0.1",
                            "postmaster@#127.0.0.1", "@127.0.0.1:postmaster@dom.test"})
    EXPECT_EQ(Cmd(t, std::string("RCPT TO:<") + local + ">").substr(0, 15), "250 Postmaster ") << local;
  EXPECT_TRUE(t.remoteList.empty()) << EncodeRecipients(t.remoteList);
  // A bare dotted address that is not this host gets brackets before it is relayed, so the reply
  // differs from what was typed.
  EXPECT_EQ(Cmd(t, "RCPT TO:<bob@192.0.2.7>"),
            "250 User not local; will forward to <bob@[192.0.2.7]>\r\n");

  // A static route of type 1 queues for the route.
  ROUTESTRUCT r{};
  CopyBounded(r.Name, "hub", sizeof r.Name);
  CopyBounded(r.Filter, "Recip=*@hub.example", sizeof r.Filter);
  CopyBounded(r.Destination, "relay.hub.example", sizeof r.Destination);
  r.Type = RouteTypeHost;
  AddRoute(r);
  SmtpSession& u = Sender("192.0.2.9", "ann@far.example");
  EXPECT_EQ(Cmd(u, "RCPT TO:<ann@hub.example>"),
            "250 User not local; will forward to <ann@hub.example>\r\n");
  // The route's name stands before the bar and the written address after it. The entry is in the
  // local list, and the client needs no relay right, because the route is decided before the relay
  // check.
  EXPECT_EQ(EncodeRecipients(u.localList), "[R]hub|ann@hub.example");
}

// A literal of this host names no domain: it is read as the server's own
// domain, and where that is none of its domains, as the one domain that
// knows the name. A name two domains have is refused rather than handed
// to whichever domain comes first.
TEST_F(RcptClassifyTest, ALiteralOfThisHostMeansTheServersOwnDomain) {
  AddDomain("other.test");
  AddUser("admin", "other.test", "admin", 0, "Other Admin");
  AddUser("admin", "dom.test", "admin", 0, "Dom Admin");
  AddUser("olga", "other.test", "olga", 0, "Olga");
  const struct {
    const char* ownDomain;
    const char* rcpt;
    const char* reply;
  } cases[] = {
      {"dom.test", "admin@[127.0.0.1]", "250 Dom Admin <admin@dom.test>\r\n"},
      {"dom.test", "admin@[10.0.0.5]", "250 Dom Admin <admin@dom.test>\r\n"},
      {"other.test", "admin@127.0.0.1", "250 Other Admin <admin@other.test>\r\n"},
      {"mail.test", "admin@[127.0.0.1]", "550 Recipient not here\r\n"},
      {"mail.test", "olga@[127.0.0.1]", "250 Olga <olga@other.test>\r\n"},
      {"mail.test", "nobody@[127.0.0.1]", "550 Recipient not here\r\n"},
      {"mail.test", "postmaster@[127.0.0.1]", "250 Postmaster <postmaster@mail.test>\r\n"},
  };
  for (const auto& c : cases) {
    // mail.test is not a domain of this server, so those cases search the domains for the name:
    // admin is in two and nobody in none, which both give 550, while olga is in one. postmaster is
    // exempt from that refusal and is answered under the host name.
    server_.Domain = c.ownDomain;
    Apply();
    // This client may not relay, so each 250 below means the literal was taken as local.
    SmtpSession& s = Sender("192.0.2.9", "ann@far.example");
    EXPECT_EQ(Cmd(s, std::string("RCPT TO:<") + c.rcpt + ">"), c.reply) << c.ownDomain << " " << c.rcpt;
    EXPECT_TRUE(s.remoteList.empty()) << c.rcpt;
  }
}

// A refused address refuses the command: what the same command named
// before it is not collected (the client saw a 550 and would not know).
TEST_F(RcptClassifyTest, ARefusedAddressAddsNothingOfItsCommand) {
  const struct {
    const char* client;
    const char* sender;
    const char* value;
    const char* reply;
    int32_t state;
  } cases[] = {
      {"192.0.2.9", "ann@far.example", "<joe@dom.test>;<victim@outside.example>",
       "550 This address is not allowed\r\n", SmtpStateOriginator},
      {"127.0.0.1", "ann@far.example", "<joe@dom.test>;<../x@dom.test>", "501 Syntax Error\r\n",
       SmtpStateOriginator},
      {"127.0.0.1", "ann@far.example", "<joe@dom.test>;<closed@dom.test>", "550 Permission denied\r\n",
       SmtpStateOriginator},
      {"127.0.0.1", "ann@far.example", "<joe@dom.test>;<nobody@dom.test>", "550 Recipient not here\r\n",
       SmtpStateOriginator},
  };
  // In every case joe is accepted first and the second address fails for a different reason:
  // relaying, syntax, list permission, unknown user. Each refusal must take joe out again.
  for (const auto& c : cases) {
    SmtpSession& s = Sender(c.client, c.sender);
    EXPECT_EQ(Cmd(s, std::string("RCPT TO:") + c.value), c.reply) << c.value;
    EXPECT_EQ(EncodeRecipients(s.localList), "") << c.value;
    EXPECT_EQ(EncodeRecipients(s.remoteList), "") << c.value;
    EXPECT_EQ(s.state, c.state) << c.value;
    // What an earlier command collected stays.
    EXPECT_EQ(Cmd(s, "RCPT TO:<team@dom.test>"), "250 The Team <team@dom.test>\r\n");
    // The second run starts with team collected, so the lists are cut back to one entry rather
    // than emptied, and the state returns to SmtpStateRecipients instead of the value in the
    // table.
    EXPECT_EQ(Cmd(s, std::string("RCPT TO:") + c.value), c.reply) << c.value;
    EXPECT_EQ(EncodeRecipients(s.localList), "[L]team@dom.test") << c.value;
    EXPECT_EQ(s.state, SmtpStateRecipients) << c.value;
  }
}

TEST_F(RcptClassifyTest, ManyBadCommandsAreEachAnsweredAndTheSessionGoesOn) {
  SmtpSession& s = Sender("127.0.0.1", "ann@far.example");
  for (int i = 0; i < 30; ++i) {
    ReplyAction a;
    EXPECT_EQ(Cmd(s, "BOGUS command", &a), "501 Syntax Error\r\n");
    EXPECT_EQ(a, ReplyActionError);
  }
  // RCPT is accepted only after MAIL, so this 250 shows that thirty errors neither ended the
  // session nor dropped its transaction.
  EXPECT_EQ(Cmd(s, "RCPT TO:<joe@dom.test>"), "250 Joe Bloggs <joe@dom.test>\r\n");
}

}  // namespace
}  // namespace smtp_test
