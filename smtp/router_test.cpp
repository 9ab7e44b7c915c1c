#include "smtp/router.h"


#include "common/eventlog.h"
#include "common/msgfiles.h"
#include "common/schedule.h"
#include "common/scramble.h"
#include "mailproc/delivery.h"
#include "mailproc/notices.h"
#include "mailproc/queuefile.h"
#include "mailproc/stored_recipients_test.h"
#include "smtp/session_hooks.h"
#include "smtp/session_testkit.h"

namespace smtp_test {
namespace {

class RouterTest : public SmtpTest {
 protected:
  void SetUp() override {
    SmtpTest::SetUp();
    AddDomain("dom.test", DomainFlagInfoAdmin);
    AddUser("joe", "dom.test", "joe");
    AddUser("joseph", "dom.test", "joe");  // a second alias of the same mailbox
    AddUser("ima", "dom.test", "ima", UserFlagImap4);
  }
  std::string Deliver(const std::vector<std::string>& to, const std::string& message,
                      const char* client = "127.0.0.1") {
    SmtpSession& s = NewSession(client);
    Cmd(s, "HELO client");
    std::string r = Send(s, "ann@far.example", to, message);
    Close(s);
    return r;
  }
  // A schedule entry that is due whenever it is asked.
  static std::string DueAtOnce() {
    SCHEDULESTRUCT due{};
    due.days = ScheduleAllDays;
    std::string text;
    FormatSchedule(due, text);
    return text;
  }
};

TEST_F(RouterTest, LocalMailboxesServedOnceAndImapInbox) {
  ASSERT_EQ(Deliver({"joe@dom.test", "joseph@dom.test", "ima@dom.test"},
                    "Subject: hi\r\n\r\nbody\r\n.\r\n")
                .substr(0, 4),
            "250 ");
  std::vector<std::string> joe = Files("joe", "*.in");
  ASSERT_EQ(joe.size(), 1u);
  std::string text = Read(joe[0]);
  EXPECT_EQ(text.rfind("Received: from client (127.0.0.1)\r\n          by mail.test with", 0), 0u) << text;
  EXPECT_NE(text.find("\r\nSubject: hi\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n\r\nbody"), std::string::npos);
  EXPECT_EQ(Files("ima/inbox", "*.in").size(), 1u);
  // Each copy names its own recipient, not the last one of the envelope.
  EXPECT_NE(text.find("for <joe@dom.test>"), std::string::npos) << text;
  EXPECT_EQ(text.find("ima@dom.test"), std::string::npos) << text;
  // The spool and its envelope are gone once delivered.
  EXPECT_TRUE(platform::ListDir(server_.TempPath, "*.spl*").empty());
}

TEST_F(RouterTest, RemoteRecipientBecomesAQueueFileWithItsLayout) {
  ASSERT_EQ(Deliver({"bob@far.example"}, "Subject: out\r\n\r\nhello\r\n.\r\n").substr(0, 4), "250 ");
  std::vector<std::string> q = Files("forward", "*.ou*");
  ASSERT_EQ(q.size(), 1u);
  std::string base = q[0].substr(q[0].rfind('/') + 1);
  // Creation time, uniquifier, attempt counter "00", class.
  ASSERT_EQ(base.size(), 20u) << base;
  EXPECT_EQ(base.find_first_not_of("0123456789"), 16u) << base;
  EXPECT_EQ(base.substr(14), "00.out") << base;
  std::string text = Read(q[0]);
  std::string head = "To: bob@far.example|bob@far.example\r\nFrom: ann@far.example\r\nOrigin: outside\r\n" +
                     FormatReceivedLine("client (127.0.0.1)", "bob@far.example");
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_NE(text.find("Subject: out\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n\r\nhello"), std::string::npos);

  int fd = ::open(q[0].c_str(), O_RDONLY);
  QueueEnvelope env;
  EXPECT_EQ(ReadQueueEnvelope(fd, env), 0);
  ::close(fd);
  EXPECT_EQ(env.target, "bob@far.example");
  EXPECT_EQ(env.recipient, "bob@far.example");
  EXPECT_EQ(env.originator, "ann@far.example");
  EXPECT_EQ(env.from.origin, MailOrigin::Outside);
  EXPECT_EQ(text.substr(static_cast<size_t>(env.messageOffset), 9), "Received:");
}

TEST_F(RouterTest, ScrambledQueueFileReadsLikeThePlainOne) {
  ASSERT_EQ(Deliver({"bob@far.example"}, "Subject: s\r\n\r\nx\r\n.\r\n").substr(0, 4), "250 ");
  std::string plain = Read(Files("forward", "*.ou*")[0]);
  ::unlink(Files("forward", "*.ou*")[0].c_str());
  server_.Flags |= SysFlagScrambleMessages;
  Apply();
  ASSERT_EQ(Deliver({"bob@far.example"}, "Subject: s\r\n\r\nx\r\n.\r\n").substr(0, 4), "250 ");
  std::vector<std::string> q = Files("forward", "*.ou*");
  ASSERT_EQ(q.size(), 1u);
  std::string scrambled = Read(q[0]);
  ASSERT_FALSE(scrambled.empty());
  EXPECT_EQ(scrambled[0], '\0');
  std::string back = scrambled.substr(1);
  for (char& c : back) c = static_cast<char>(ScrambleByte(static_cast<unsigned char>(c)));
  // Same content apart from the message id, which follows the file name.
  auto strip = [](std::string t) {
    size_t p = t.find("Message-Id: <");
    if (p != std::string::npos) t.erase(p, t.find('>', p) + 1 - p);
    return t;
  };
  EXPECT_EQ(strip(back), strip(plain));
  int fd = ::open(q[0].c_str(), O_RDONLY);
  QueueEnvelope env;
  EXPECT_EQ(ReadQueueEnvelope(fd, env), 0);
  ::close(fd);
  EXPECT_TRUE(env.scrambled);
  EXPECT_EQ(env.target, "bob@far.example");
}

TEST_F(RouterTest, HighPriorityClassAndQueuePassWhenDueAtOnce) {
  smtp_.SMTPScheduleHigh = DueAtOnce();
  Apply();
  int passes = 0;
  SetSmtpQueuePassStarter([&] { ++passes; });
  ASSERT_EQ(Deliver({"bob@far.example"}, "X-Priority: 1\r\nSubject: urgent\r\n\r\nx\r\n.\r\n")
                .substr(0, 4),
            "250 ");
  SetSmtpQueuePassStarter(nullptr);
  EXPECT_EQ(Files("forward", "*.ou+").size(), 1u);
  EXPECT_EQ(passes, 1);
}

// A return the queue makes (here the return of a failed delivery) leaves
// at once when the schedule sends mail on arrival, as a session's mail
// does, instead of waiting for the periodic pass; otherwise it waits.
TEST_F(RouterTest, MailTheServiceComposesStartsTheQueuePassWhenDueAtOnce) {
  for (bool dueAtOnce : {true, false}) {
    smtp_.SMTPSchedule = dueAtOnce ? DueAtOnce() : std::string();
    Apply();
    int passes = 0;
    SetSmtpQueuePassStarter([&] { ++passes; });
    std::string original = server_.TempPath + "/original";
    tavrin_test::WriteTestFile(original, "Subject: lost\r\n\r\nbody\r\n");
    int fd = ::open(original.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Taken by the router either way; the pass starts only when due.
    EXPECT_TRUE(ReturnDeliveryProblem("ann@far.example", "bob@gone.example", "No such host.\r\n", fd));
    ::close(fd);
    SetSmtpQueuePassStarter(nullptr);
    std::vector<std::string> queued = Files("forward", "*.ou*");
    ASSERT_EQ(queued.size(), 1u) << dueAtOnce;
    EXPECT_EQ(passes, dueAtOnce ? 1 : 0) << dueAtOnce;
    for (const std::string& f : queued) ::unlink(f.c_str());
  }
}

// A message whose local recipient queued a file due at once and whose
// remote list queued nothing: the pass the local list asked for starts.
// (The result of the remote list once replaced that of the local list.)
TEST_F(RouterTest, QueuePassDueFromTheLocalListIsNotLostToTheRemoteList) {
  smtp_.SMTPSchedule = DueAtOnce();
  Apply();
  AddUser("away", "dom.test", "away@far.example", UserFlagRemote);
  // Drops the remote recipient once the header is known (a missing Subject
  // as last term does not hold, so RCPT accepts it).
  ROUTESTRUCT r{};
  CopyBounded(r.Name, "drop", sizeof r.Name);
  CopyBounded(r.Filter, "Recip:='bob@*' AND Subject:='*drop*'", sizeof r.Filter);
  r.Flags = RouteFlagDelete;
  AddRoute(r);
  int passes = 0;
  SetSmtpQueuePassStarter([&] { ++passes; });
  ASSERT_EQ(Deliver({"away@dom.test", "bob@far.example"}, "Subject: drop\r\n\r\nx\r\n.\r\n")
                .substr(0, 4),
            "250 ");
  SetSmtpQueuePassStarter(nullptr);
  ASSERT_EQ(Files("forward", "*.ou*").size(), 1u);  // away's forward only
  EXPECT_EQ(passes, 1);
}

// A rule route that takes over a later token keeps what earlier tokens of
// the same list reported (it once replaced it).
TEST_F(RouterTest, RuleRouteOnALaterTokenKeepsTheEarlierDueResult) {
  smtp_.SMTPSchedule = DueAtOnce();
  Apply();
  AddUser("away", "dom.test", "away@far.example", UserFlagRemote);
  ROUTESTRUCT r{};
  CopyBounded(r.Name, "inhouse", sizeof r.Name);
  CopyBounded(r.Filter, "Recip:='carl@*'", sizeof r.Filter);
  CopyBounded(r.Destination, "dom.test", sizeof r.Destination);
  r.Type = RouteTypeDomain;
  AddRoute(r);
  std::string spool = server_.TempPath + "/m.spl";
  tavrin_test::WriteTestFile(spool, "Subject: x\r\n\r\nbody");
  int fd = ::open(spool.c_str(), O_RDWR);
  EXPECT_TRUE(RouteRecipients({.recipients = Stored("away@dom.test carl@far.example"),
                               .originator = "ann@far.example",
                               .spoolName = spool.c_str(),
                               .spoolFile = fd,
                               .local = true,
                               .ruleFlag = true}));
  ::close(fd);
  EXPECT_EQ(Files("forward", "*.ou*").size(), 1u);
  EXPECT_NE(Log().find("Executing static route 'inhouse' for <carl@far.example>"), std::string::npos);
}

TEST_F(RouterTest, RouteQueueFileAndUnsafeRouteNames) {
  ROUTESTRUCT r{};
  CopyBounded(r.Name, "hub", sizeof r.Name);
  CopyBounded(r.Filter, "Recip=*@hub.example", sizeof r.Filter);
  r.Type = RouteTypeHost;
  AddRoute(r);
  ASSERT_EQ(Deliver({"ann@hub.example"}, "Subject: r\r\n\r\nx\r\n.\r\n", "192.0.2.9").substr(0, 4),
            "250 ");
  std::vector<std::string> q = Files("forward/hub", "*.out");
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(Read(q[0]).rfind("To: ann@hub.example\r\nFrom: ann@far.example\r\nOrigin: outside\r\nReceived: ", 0), 0u);

  int fd = ::open(q[0].c_str(), O_RDONLY);
  for (const char* bad : {"../escape", "..", "a/b", "a\\b"})
    EXPECT_EQ(WriteOutgoingQueueFile(bad, "x@y", "a@b", {MailOrigin::Outside, ""}, "x", "y", nullptr, fd, "x@y", false,
                                     nullptr, nullptr),
              -1)
        << bad;
  ::close(fd);
  EXPECT_FALSE(FileExists(server_.MailPath + "/escape"));
}

TEST_F(RouterTest, UnknownUserTellsTheAdministratorAndLoopsStopAtTheHopLimit) {
  // Direct router call for a plain address: nobody@ a local domain.
  std::string spool = server_.TempPath + "/m.spl";
  tavrin_test::WriteTestFile(spool, "Subject: x\r\n\r\nbody");
  int fd = ::open(spool.c_str(), O_RDWR);
  RouteRecipients({.recipients = Stored("nobody@dom.test"),
                   .originator = "ann@far.example",
                   .spoolName = spool.c_str(),
                   .spoolFile = fd,
                   .local = true,
                   .fullProcessing = true});
  // Notices go to the administrator of the originator's domain, here the host's.
  EXPECT_EQ(Files("postmaster", "*.in").size(), 1u);

  // Two users forwarding to each other.
  AddUser("ping", "dom.test", "pong@dom.test", UserFlagRemote);
  AddUser("pong", "dom.test", "ping@dom.test", UserFlagRemote);
  EXPECT_FALSE(RouteRecipients({.recipients = Stored("ping@dom.test"),
                                .originator = "ann@far.example",
                                .spoolName = spool.c_str(),
                                .spoolFile = fd,
                                .local = true,
                                .fullProcessing = true}));
  ::close(fd);
  EXPECT_NE(Log().find("Message delivery interupted; Too many hops"), std::string::npos);
}

TEST_F(RouterTest, ListsProgramsForwardsAndCopies) {
  ASSERT_NO_FATAL_FAILURE(AddOpenList("team", "dom.test", {"ima@dom.test"}));

  EXECSTRUCT e{};
  CopyBounded(e.Alias, "robot", sizeof e.Alias);
  CopyBounded(e.Domain, "dom.test", sizeof e.Domain);
  CopyBounded(e.Name, "Robot", sizeof e.Name);
  CopyBounded(e.Application, "/bin/true", sizeof e.Application);
  ASSERT_GE(TVR_DB_SaveExec(MailDb(), &e), 0);

  AddUser("away", "dom.test", "away@far.example", UserFlagRemote);
  USERSTRUCT copy = AddUser("copied", "dom.test", "copied");
  CopyBounded(copy.CopyIn, "joe@dom.test", sizeof copy.CopyIn);
  SaveUser(copy);

  ASSERT_EQ(Deliver({"team@dom.test", "robot@dom.test", "away@dom.test", "copied@dom.test"},
                    "Subject: all\r\n\r\nx\r\n.\r\n")
                .substr(0, 4),
            "250 ");
  EXPECT_EQ(Files("ima/inbox", "*.in").size(), 1u);   // list member
  EXPECT_NE(Log().find("Execution of 'Robot' succesful; Return code 0"), std::string::npos);
  std::vector<std::string> q = Files("forward", "*.ou*");  // forward of the remote user
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(Read(q[0]).rfind("To: away@far.example", 0), 0u);
  EXPECT_EQ(Files("copied", "*.in").size(), 1u);
  EXPECT_EQ(Files("joe", "*.in").size(), 1u);          // the copy-in address
}

}  // namespace
}  // namespace smtp_test
