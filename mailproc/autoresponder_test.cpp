#include "mailproc/autoresponder.h"

#include <unistd.h>

#include "common/address.h"
#include "common/eventlog.h"
#include "mailproc/maildb.h"
#include "mailproc/testkit_test.h"
#include "tests/support/planted_records.h"
#include "platform/clock.h"
#include "userdb/tvr_db.h"

namespace mailproc_test {
namespace {

constexpr const char* kMe = "joe@dom.test";
constexpr const char* kSender = "ann@far.example";

class ResponderTest : public MailprocTest {
 protected:
  AUTOSTRUCT Responder(const std::string& name, const std::string& domain, int32_t flags,
                       const std::string& text = "", const std::string& file = "") {
    AUTOSTRUCT a{};
    CopyBounded(a.Name, name.c_str(), sizeof a.Name);
    CopyBounded(a.Domain, domain.c_str(), sizeof a.Domain);
    CopyBounded(a.ResText, text.c_str(), sizeof a.ResText);
    CopyBounded(a.FileName, file.c_str(), sizeof a.FileName);
    CopyBounded(a.LogFile, (name + ".log").c_str(), sizeof a.LogFile);
    a.Flags = flags | AutoFlagLog;
    Save(a);
    return a;
  }
  void Save(AUTOSTRUCT& a) { ASSERT_GE(TVR_DB_SaveAuto(MailDb(), &a), 0) << TVR_DB_GetLastRefusal(MailDb()); }
  bool Answer(const char* sender, const std::string& name, const char* header,
              std::string domain = "dom.test") {
    return SendAutoResponse(Delivery(sender), kMe, domain, name.c_str(), header);
  }
  std::string ResponderLog(const std::string& name) {
    return tavrin_test::ReadTestFile(ConfigPath() + "/" + name + ".log");
  }
  // Today and now as the DOS words the records carry.
  static int32_t Today() {
    platform::LocalTime t = platform::ToLocalTime(platform::Now());
    return (t.year - 1980) * 512 + t.month * 32 + t.day;
  }
  static int32_t Now() {
    platform::LocalTime t = platform::ToLocalTime(platform::Now());
    return t.hour * 2048 + t.minute * 32 + t.second / 2;
  }
};

TEST_F(ResponderTest, InlineTextWithPlaceholdersGoesBackToTheSender) {
  Responder("away", "dom.test", AutoFlagText, "Your mail '%%Subject:%%' will wait.");
  ASSERT_TRUE(Answer(kSender, "away", "From: Ann <ann@far.example>\r\nSubject: Lunch?"));
  ASSERT_TRUE(Answer("bob@far.example", "away", "From: Bob <bob@far.example>"));
  ASSERT_EQ(routed.size(), 2u);
  std::string date = FormatLocalDate();
  auto head = [&](const std::string& to) {
    return "Date: " + date + "\r\nTo: <" + to +
           ">\r\nFrom: <joe@dom.test>\r\nSubject: Reply from joe@dom.test\r\nAuto-Submitted: auto-replied\r\n\r\n";
  };
  EXPECT_EQ(routed[0].content, head("ann@far.example") + "Your mail 'Lunch?' will wait.");
  // Without the field the placeholder vanishes and the sentence closes up.
  EXPECT_EQ(routed[1].content, head("bob@far.example") + "Your mail '' will wait.");
  const RoutedMessage& m = routed[0];
  EXPECT_EQ(m.list, kSender);
  EXPECT_EQ(m.originator, kMe);
  EXPECT_TRUE(m.local && m.fullProcessing && m.ruleFlag && !m.rewriteTo && !m.servedGiven);
  EXPECT_EQ(ResponderLog("away"), date + "   Preparing responder 'away' for <ann@far.example>\r\n" +
                                      date + "   Preparing responder 'away' for <bob@far.example>\r\n");
  EXPECT_NE(EventLog().find("Preparing responder 'away' for <ann@far.example>"), std::string::npos);
}

TEST_F(ResponderTest, NoReplyToEmptySendersToHimselfOrToMaskedSenders) {
  AUTOSTRUCT a = Responder("away", "dom.test", AutoFlagText, "away");
  CopyBounded(a.Mask, "nobody@*;*@quiet.example", sizeof a.Mask);
  Save(a);
  EXPECT_FALSE(Answer("", "away", nullptr));
  EXPECT_FALSE(Answer("x", "away", nullptr));
  EXPECT_FALSE(Answer("JOE@dom.test", "away", nullptr));
  EXPECT_FALSE(Answer("ann@quiet.example", "away", nullptr));
  EXPECT_FALSE(Answer("away", "", nullptr));
  EXPECT_TRUE(routed.empty());
  EXPECT_EQ(ResponderLog("away"), std::string(FormatLocalDate()) +
                                      "   No responder created for <ann@quiet.example>; "
                                      "Address does not match with responder mask\r\n");
}

TEST_F(ResponderTest, ActivePeriodByDateAndTime) {
  struct Case {
    const char* name;
    int32_t flags;
    int32_t date;
    int32_t time;
    bool answers;
  };
  const int32_t today = Today(), now = Now();
  const Case cases[] = {
      {"expired yesterday", AutoFlagExpire, today - 1, 0, false},
      {"expires today later", AutoFlagExpire, today, now + 1, true},
      {"expires today at this moment", AutoFlagExpire, today, now, true},
      {"expired today earlier", AutoFlagExpire, today, now - 1, false},
      {"expires tomorrow", AutoFlagExpire, today + 1, 0, true},
      {"begins tomorrow", AutoFlagBegin, today + 1, 0, false},
      {"begins today later", AutoFlagBegin, today, now + 1, false},
      {"began today earlier", AutoFlagBegin, today, now - 1, true},
      {"began yesterday", AutoFlagBegin, today - 1, 0x7fff, true},
  };
  AUTOSTRUCT a = Responder("timed", "dom.test", AutoFlagText, "away");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A sender of its own: one is answered once in a period.
    const std::string sender = "s" + std::to_string(++n) + "@far.example";
    a.Flags = AutoFlagText | c.flags;
    a.BeginDate = a.ExpireDate = c.date;
    a.BeginTime = a.ExpireTime = c.time;
    Save(a);
    routed.clear();
    EXPECT_EQ(Answer(sender.c_str(), "timed", nullptr), c.answers);
    EXPECT_EQ(routed.size(), c.answers ? 1u : 0u);
  }
}

TEST_F(ResponderTest, TextFilesWithAndWithoutAHeaderOfTheirOwn) {
  tavrin_test::WriteTestFile(ConfigPath() + "/own.txt",
                             "Subject: Out of office\r\nX-Note: %%Subject:%%\r\n\r\nBack on Monday.\r\n");
  tavrin_test::WriteTestFile(ConfigPath() + "/plain.txt", "Back on Monday.\r\nRe: %%Subject:%%\r\n");
  Responder("own", "dom.test", 0, "", "own.txt");
  Responder("plain", "dom.test", 0, "", ConfigPath() + "/plain.txt");
  ASSERT_TRUE(Answer(kSender, "own", "Subject: Plans"));
  ASSERT_TRUE(Answer("bob@far.example", "plain", "Subject: Plans"));
  ASSERT_EQ(routed.size(), 2u);
  std::string date = FormatLocalDate();
  EXPECT_EQ(routed[0].content, "Subject: Out of office\r\nX-Note: Plans\r\nTo: <ann@far.example>\r\n"
                               "Date: " + date + "\r\nFrom: <joe@dom.test>\r\nAuto-Submitted: auto-replied\r\n\r\n"
                               "Back on Monday.\r\n");
  EXPECT_EQ(routed[1].content, "To: <bob@far.example>\r\nDate: " + date +
                                   "\r\nFrom: <joe@dom.test>\r\nSubject: Reply from joe@dom.test\r\n"
                                   "Auto-Submitted: auto-replied\r\n\r\nBack on Monday.\r\nRe: Plans\r\n");
}

TEST_F(ResponderTest, GlobalResponderMissingRecordsAndFiles) {
  Responder("everyone", "", AutoFlagText, "Hello from anywhere.");
  std::string domain = "other.test";
  ASSERT_TRUE(SendAutoResponse(Delivery(kSender), "sue@other.test", domain, "everyone", nullptr));
  EXPECT_EQ(domain, "") << "the responder found is the one of all domains";
  ASSERT_EQ(routed.size(), 1u);
  EXPECT_EQ(routed[0].originator, "sue@other.test");

  routed.clear();
  EXPECT_FALSE(Answer(kSender, "ghost", nullptr));
  EXPECT_NE(EventLog().find("Auto responder 'ghost' does not exist\r\n"), std::string::npos);

  // A reply file that is missing, or that would lie outside the
  // configuration folder (as a record an older program stored may name
  // it: no save takes it now), sends nothing.
  tavrin_test::WriteTestFile(Home("secret.txt"), "not a reply\r\n");
  AUTOSTRUCT broken = Responder("broken", "dom.test", 0);
  const AUTOSTRUCT good = broken;
  for (const std::string& file : {std::string("missing.txt"), std::string("../secret.txt"),
                                  Home("secret.txt")}) {
    SCOPED_TRACE(file);
    CopyBounded(broken.FileName, file.c_str(), sizeof broken.FileName);
    tavrin_test::PlantRecord(broken, good, ConfigPath());
    EXPECT_FALSE(Answer(kSender, "broken", nullptr));
    // A relative name is read in the configuration folder.
    const std::string named = file[0] == '/' ? file : ConfigPath() + "/" + file;
    EXPECT_NE(ResponderLog("broken").find("   Cannot open responder file '" + named + "'\r\n"),
              std::string::npos);
  }
  EXPECT_TRUE(routed.empty());
  EXPECT_NE(EventLog().find("Cannot open responder file '" + ConfigPath() + "/missing.txt'"), std::string::npos);
}

// The sender came from outside: it is answered only as the one address it
// is. The reply text and the log are record files judged at use: a link in
// their place leads nowhere.
TEST_F(ResponderTest, NoReplyToAnAddressThatIsNoPlainOneNorFromALinkedText) {
  Responder("away", "dom.test", AutoFlagText, "away");
  for (const char* sender : {"[S]listserv@dom.test", "[N]ghost@dom.test", "a@far.example|joe@dom.test",
                             "a@far.example [P]x@dom.test"}) {
    SCOPED_TRACE(sender);
    EXPECT_FALSE(Answer(sender, "away", nullptr));
  }
  EXPECT_TRUE(routed.empty());
  EXPECT_NE(EventLog().find("No reply sent to <[S]listserv@dom.test>; it is no plain mail address"),
            std::string::npos);
  // A bare local name (a local client's sender) is the local user of that
  // name, as for every mail about mail.
  EXPECT_TRUE(Answer("joe", "away", nullptr));
  ASSERT_EQ(routed.size(), 1u);
  EXPECT_EQ(routed[0].list, "joe");
  routed.clear();

  // Records as an older program stored them (no save takes such files
  // now): a reply text through a link, or one that is a list's member file
  // (sent whole, it would mail the members' addresses), is not sent; a log
  // through a link is not written.
  tavrin_test::WriteTestFile(Home("secret.txt"), "not a reply\r\n");
  ASSERT_EQ(::symlink(Home("secret.txt").c_str(), (ConfigPath() + "/linked.txt").c_str()), 0);
  AddList("crew", "dom.test", {"dora@secret.example"}, 0);
  for (const char* text : {"linked.txt", "crew.mls"}) {
    SCOPED_TRACE(text);
    const std::string name = std::string("r-") + text;
    AUTOSTRUCT bad = Responder(name, "dom.test", 0, "", "reply.txt");
    const AUTOSTRUCT good = bad;
    CopyBounded(bad.FileName, text, sizeof bad.FileName);
    tavrin_test::PlantRecord(bad, good, ConfigPath());
    EXPECT_FALSE(Answer(kSender, name, nullptr));
    EXPECT_TRUE(routed.empty());
  }
  Responder("logged", "dom.test", AutoFlagText, "text");
  ASSERT_EQ(::symlink(Home("secret.txt").c_str(), (ConfigPath() + "/logged.log").c_str()), 0);
  EXPECT_TRUE(Answer(kSender, "logged", nullptr));
  EXPECT_EQ(tavrin_test::ReadTestFile(Home("secret.txt")), "not a reply\r\n");
}

// A responder answers what a person sent, and nothing an automatic process
// made: answers to answers are how responders, lists and list servers
// loop. What it passes over is logged; its own reply is marked as an
// answer, so that no responder here or elsewhere answers it in turn.
TEST_F(ResponderTest, AnswersOnlyMailAPersonSent) {
  Responder("away", "dom.test", AutoFlagText, "Joe is away.");
  AddDomain("dom.test");
  AddList("team", "dom.test", {});
  const std::string plain = "Subject: hi\r\n\r\nhello\r\n";
  const struct {
    const char* name;
    const char* sender;
    MailOrigin origin;
    std::string text;
    const char* why;  // null: answered
  } rows[] = {
      // Those answered are senders of their own: one is answered once in a
      // period.
      {"from outside", kSender, MailOrigin::Outside, plain, nullptr},
      {"web mail", "web@far.example", MailOrigin::WebMail, plain, nullptr},
      {"a person's mail copied for CopyIn", "copy@far.example", MailOrigin::Copy, plain, nullptr},
      {"a list's copy", kSender, MailOrigin::ListCopy, plain, "it is a mailing list's copy"},
      {"an auto-reply", kSender, MailOrigin::AutoReply, plain, "it is an auto-responder's reply"},
      {"a list-server message", kSender, MailOrigin::ListServer, plain, "it is a message of the list server"},
      {"a receipt", kSender, MailOrigin::Notice, plain, "it is a notice, return or receipt"},
      {"an origin nobody named", kSender, MailOrigin::ServerMade, plain, "it is mail this server made"},
      {"from the list server", "listserv@dom.test", MailOrigin::Outside, plain, "its sender is a list server"},
      {"from a list", "team@dom.test", MailOrigin::Outside, plain, "its sender is a mailing list"},
      {"marked automatic", kSender, MailOrigin::Outside, "Auto-Submitted: auto-generated\r\n" + plain,
       "it is marked Auto-Submitted"},
      {"marked \"no\"", "no@far.example", MailOrigin::Outside, "Auto-Submitted: no\r\n" + plain, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    routed.clear();
    std::string domain = "dom.test";
    EXPECT_EQ(SendAutoResponse(Delivery(row.sender, row.text, row.origin), kMe, domain, "away", nullptr), !row.why);
    if (row.why) {
      EXPECT_TRUE(routed.empty());
      EXPECT_NE(EventLog().find("No responder created for <" + std::string(row.sender) + ">; " + row.why + "\r\n"),
                std::string::npos);
      continue;
    }
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0].origin, MailOrigin::AutoReply);
    EXPECT_EQ(routed[0].content.substr(0, routed[0].content.find("\r\n\r\n") + 2),
              "Date: " + std::string(FormatLocalDate()) + "\r\nTo: <" + row.sender + ">\r\nFrom: <joe@dom.test>\r\n"
              "Subject: Reply from joe@dom.test\r\nAuto-Submitted: auto-replied\r\n");
  }
}

// A sender gets one reply from a user in each period of ResponderDays
// days, however often he writes: a robot that answers every reply gets
// one. Each message passed over is logged, in the event log and the
// responder's own.
TEST_F(ResponderTest, OneReplyToASenderInEachPeriod) {
  server().ResponderDays = 2;
  ApplySettings();
  Responder("away", "dom.test", AutoFlagText, "Joe is away.");
  const std::string first = FormatLocalDate();
  EXPECT_TRUE(Answer(kSender, "away", nullptr));
  platform::AdvanceClock(2 * 86400 - 1);
  EXPECT_FALSE(Answer(kSender, "away", nullptr));
  EXPECT_FALSE(Answer("Ann@Far.Example", "away", nullptr));
  const std::string said = "No responder created for <ann@far.example>; it was answered at " + LogTimeText(kClock) +
                           ", and a sender gets one reply in 2 days\r\n";
  EXPECT_NE(EventLog().find(said), std::string::npos) << EventLog();
  EXPECT_NE(ResponderLog("away").find(FormatLocalDate() + std::string("   ") + said), std::string::npos);
  EXPECT_TRUE(Answer("bob@far.example", "away", nullptr)) << "another sender";
  platform::AdvanceClock(1);
  EXPECT_TRUE(Answer(kSender, "away", nullptr)) << "the next period";
  EXPECT_EQ(routed.size(), 3u);
  EXPECT_EQ(ResponderLog("away").find("Preparing responder 'away' for <ann@far.example>\r\n"),
            first.size() + 3);
}

// A reply that could not be made is not counted; a record that cannot be
// kept sends no reply at all, lest a robot be answered without end.
TEST_F(ResponderTest, OnlyARecordedReplyIsMade) {
  Responder("file", "dom.test", 0, "", "later.txt");
  EXPECT_FALSE(Answer(kSender, "file", nullptr));
  tavrin_test::WriteTestFile(ConfigPath() + "/later.txt", "Back on Monday.\r\n");
  EXPECT_TRUE(Answer(kSender, "file", nullptr)) << "the failed reply was not counted";
  ASSERT_EQ(routed.size(), 1u);

  ASSERT_EQ(::rename(Home("run/answered").c_str(), Home("run/gone").c_str()), 0);
  tavrin_test::WriteTestFile(Home("run/answered"), "no folder");
  EXPECT_FALSE(Answer("bob@far.example", "file", nullptr));
  EXPECT_EQ(routed.size(), 1u);
  EXPECT_NE(EventLog().find("No responder created for <bob@far.example>; the record of answered senders cannot be "
                            "kept (cannot make the folder " + Home("run/answered")),
            std::string::npos)
      << EventLog();
}

// A user's responder is the one of that name in his own domain, else the
// global one (no Domain) - never another domain's, whatever is deleted.
TEST_F(ResponderTest, AResponderIsFoundInTheUsersOwnDomainOrGlobally) {
  AddDomain("dom.test");
  AddDomain("other.test");
  auto text = [&](const std::string& name, const std::string& domain, const std::string& reply) {
    AUTOSTRUCT a{};
    CopyBounded(a.Name, name.c_str(), sizeof a.Name);
    CopyBounded(a.Domain, domain.c_str(), sizeof a.Domain);
    CopyBounded(a.ResText, reply.c_str(), sizeof a.ResText);
    a.Flags = AutoFlagText;
    Save(a);
  };
  text("away", "dom.test", "dom.test is away.");
  text("away", "other.test", "other.test is away.");
  text("gone", "other.test", "eve's text.");
  int asked = 0;
  auto answerFor = [&](const std::string& userDomain, const std::string& name) {
    routed.clear();
    std::string domain = userDomain;
    const std::string me = "sue@" + userDomain;
    // A sender of its own each time: one is answered once in a period.
    const std::string sender = "s" + std::to_string(++asked) + "@far.example";
    const bool sent = SendAutoResponse(Delivery(sender.c_str()), me.c_str(), domain, name.c_str(), nullptr);
    return sent && routed.size() == 1 ? routed[0].content.substr(routed[0].content.find("\r\n\r\n") + 4)
                                      : std::string("(none)");
  };
  EXPECT_EQ(answerFor("dom.test", "away"), "dom.test is away.");
  EXPECT_EQ(answerFor("other.test", "away"), "other.test is away.");
  EXPECT_EQ(answerFor("dom.test", "gone"), "(none)") << "another domain's responder";
  EXPECT_NE(EventLog().find("Auto responder 'gone' does not exist\r\n"), std::string::npos);
  // Deleted in its own domain, the name reaches no other domain's.
  AUTOSTRUCT own{};
  char domainBuf[128] = "other.test";
  ASSERT_TRUE(TVR_DB_GetAuto(MailDb(), "away", domainBuf, &own));
  ASSERT_TRUE(TVR_DB_DeleteAuto(MailDb(), &own));
  EXPECT_EQ(answerFor("other.test", "away"), "(none)");
  // A global one of the name serves every domain that has none of its own.
  text("away", "", "everyone is away.");
  EXPECT_EQ(answerFor("other.test", "away"), "everyone is away.");
  EXPECT_EQ(answerFor("dom.test", "away"), "dom.test is away.");
}

}  // namespace
}  // namespace mailproc_test
