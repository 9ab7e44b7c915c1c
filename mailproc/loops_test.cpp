// Generated messages that feed themselves: answers to answers end at
// their cause; the loops that remain (a list holding itself, forwards) end
// at the hop limit with the "Too many hops" line, after a bounded amount
// of work.
#include <algorithm>

#include "common/address.h"
#include "common/eventlog.h"
#include "mailproc/maildb.h"
#include "mailproc/router.h"
#include "mailproc/stored_recipients_test.h"
#include "mailproc/testkit_test.h"
#include "userdb/tvr_db.h"

namespace mailproc_test {
namespace {

class LoopTest : public MailprocTest {
 protected:
  void SetUp() override {
    MailprocTest::SetUp();
    dispatch = true;
    tick = true;
    AddDomain("dom.test");
  }

  // Routes one message from outside (depth 0) like a session would.
  void Send(const std::string& from, const std::string& to, const std::string& text) {
    std::string name;
    int fd = MessageFile(text, &name);
    CallRouter({.recipients = Stored(to),
                .originator = from.c_str(),
                .spoolName = name.c_str(),
                .spoolFile = fd,
                .local = true,
                .fullProcessing = true,
                .ruleFlag = true,
                .remoteFallback = true,
                .origin = MailOrigin::Outside});
  }

  int32_t MaxDepth() const {
    int32_t d = -1;
    for (const RoutedMessage& m : routed) d = std::max(d, m.depth);
    return d;
  }

  size_t TooManyHopsLines() {
    std::string log = EventLog();
    size_t n = 0;
    for (size_t p = 0; (p = log.find("Message delivery interupted; Too many hops", p)) != std::string::npos; ++p)
      ++n;
    return n;
  }

  void Responder(const std::string& name, const std::string& text) {
    AUTOSTRUCT a{};
    CopyBounded(a.Name, name.c_str(), sizeof a.Name);
    CopyBounded(a.Domain, "dom.test", sizeof a.Domain);
    CopyBounded(a.ResText, text.c_str(), sizeof a.ResText);
    a.Flags = AutoFlagText;
    ASSERT_GE(TVR_DB_SaveAuto(MailDb(), &a), 0);
  }
};

// A reply is never answered: two users whose responders would answer each
// other exchange one reply, long before any hop limit.
TEST_F(LoopTest, TwoAutoRespondersExchangeOneReply) {
  Responder("away-a", "Ann is away");
  Responder("away-b", "Bob is away");
  USERSTRUCT ann = AddUser("ann", "dom.test", "ann", UserFlagResponder);
  CopyBounded(ann.Responder, "away-a", sizeof ann.Responder);
  SaveUser(ann);
  USERSTRUCT bob = AddUser("bob", "dom.test", "bob", UserFlagResponder);
  CopyBounded(bob.Responder, "away-b", sizeof bob.Responder);
  SaveUser(bob);

  Send("bob@dom.test", "ann@dom.test", "Subject: hello\r\n\r\nhi\r\n");

  ASSERT_EQ(routed.size(), 2u) << "the message and ann's reply";
  EXPECT_EQ(routed[1].list, "bob@dom.test");
  EXPECT_EQ(routed[1].originator, "ann@dom.test");
  EXPECT_EQ(MailboxFiles("ann").size(), 1u);
  EXPECT_EQ(MailboxFiles("bob").size(), 1u);
  EXPECT_EQ(TooManyHopsLines(), 0u);
  EXPECT_NE(EventLog().find("No responder created for <ann@dom.test>; it is an auto-responder's reply\r\n"),
            std::string::npos);
}

// A list's copy is never answered: members whose responders are on, of a
// list whose copies go out under the list's own address, store one copy
// each and send nothing back to the list.
TEST_F(LoopTest, AListsCopiesAreNeverAnswered) {
  Responder("away", "Away");
  AddList("self", "dom.test", {"ann@dom.test", "bob@dom.test"}, ListFlagOwnerToFrom);
  LISTSTRUCT self{};
  char domainBuf[128] = "dom.test";
  ASSERT_TRUE(TVR_DB_GetList(MailDb(), "self", domainBuf, &self));
  CopyBounded(self.OwnerAlias, "self", sizeof self.OwnerAlias);
  SaveList(self);
  for (const char* who : {"ann", "bob"}) {
    USERSTRUCT u = AddUser(who, "dom.test", who, UserFlagResponder);
    CopyBounded(u.Responder, "away", sizeof u.Responder);
    SaveUser(u);
  }

  Send("mallory@far.example", "self@dom.test", "Subject: hello\r\n\r\nhi\r\n");

  ASSERT_EQ(routed.size(), 3u) << "the message and the two copies";
  EXPECT_EQ(MailboxFiles("ann").size(), 1u);
  EXPECT_EQ(MailboxFiles("bob").size(), 1u);
  EXPECT_EQ(TooManyHopsLines(), 0u);
}

// A return comes from the null sender: the second full mailbox has nobody
// to return it to, so two full mailboxes never bounce back and forth.
TEST_F(LoopTest, TwoFullMailboxesStopAfterOneReturn) {
  for (const char* who : {"ann", "bob"}) {
    USERSTRUCT u = AddUser(who, "dom.test", who, UserFlagLimit);
    u.Limit = 1;
    SaveUser(u);
    tavrin_test::WriteTestFile(MailPath() + "/" + who + "/full.in", std::string(2048, 'x'));
  }

  Send("bob@dom.test", "ann@dom.test", "Subject: hello\r\n\r\nhi\r\n");

  // The message, then its one return.
  ASSERT_EQ(routed.size(), 2u);
  EXPECT_EQ(routed[1].list, "bob@dom.test");
  EXPECT_EQ(routed[1].originator, "");
  EXPECT_EQ(TooManyHopsLines(), 0u);
  // Nothing was stored: both mailboxes stayed as they were.
  EXPECT_EQ(MailboxFiles("ann").size(), 1u);
  EXPECT_EQ(MailboxFiles("bob").size(), 1u);
}

TEST_F(LoopTest, ListThatIsItsOwnMemberStopsAtTheHopLimit) {
  AddUser("carl", "dom.test", "carl");
  AddList("loop", "dom.test", {"loop@dom.test", "carl@dom.test"});

  Send("ann@far.example", "loop@dom.test", "Subject: round\r\n\r\nagain\r\n");

  EXPECT_EQ(MaxDepth(), kMaxRouterDepth);
  EXPECT_EQ(TooManyHopsLines(), 2u) << "one per copy refused at the limit";
  // Each level hands one copy to the list itself and one to carl; the two
  // copies past the limit go back to the sender, each naming its recipient.
  ASSERT_EQ(routed.size(), static_cast<size_t>(2 * kMaxRouterDepth + 1 + 2));
  EXPECT_EQ(MailboxFiles("carl").size(), static_cast<size_t>(kMaxRouterDepth));
  for (const char* target : {"loop@dom.test", "carl@dom.test"}) {
    SCOPED_TRACE(target);
    auto back = std::find_if(routed.begin(), routed.end(), [&](const RoutedMessage& m) {
      return m.list == "ann@far.example" && m.content.find(std::string("\r\n  ") + target + "\r\n") != std::string::npos;
    });
    ASSERT_NE(back, routed.end());
    EXPECT_EQ(back->originator, "");
    EXPECT_EQ(back->origin, MailOrigin::Notice);
    EXPECT_NE(back->content.find("Subject: round"), std::string::npos);
    EXPECT_NE(EventLog().find(std::string("Message for <") + target +
                              "> not delivered; Too many hops; Message returned to the sender\r\n"),
              std::string::npos);
  }
}

// The list server never reads mail from its own address: a request forged
// from it (whose replies it would read as new requests) is passed over.
TEST_F(LoopTest, RequestForgedFromTheListServersOwnAddressIsPassedOver) {
  // The help text holds a command word itself, so every reply to the list
  // server would ask for the next one.
  tavrin_test::WriteTestFile(ConfigPath() + "/LISTHELP.TXT",
                             "Write HELP for this text.\r\n");

  Send("listserv@dom.test", "listserv@dom.test", "Subject: x\r\n\r\nHELP\r\n");

  ASSERT_EQ(routed.size(), 1u);
  EXPECT_EQ(TooManyHopsLines(), 0u);
  EXPECT_NE(EventLog().find("Message from <listserv@dom.test> to <listserv@dom.test> not taken as commands; its "
                            "sender is a list server\r\n"),
            std::string::npos);

  // A person's HELP is answered once, and that answer is not read again.
  routed.clear();
  Send("ann@far.example", "listserv@dom.test", "Subject: x\r\n\r\nHELP\r\n");
  ASSERT_EQ(routed.size(), 2u);
  EXPECT_EQ(routed[1].list, "ann@far.example");
}

}  // namespace
}  // namespace mailproc_test
