// The sender's copy-out through a whole SMTP transaction, and the one user
// lookup of the sender a message costs: the delivery takes what MAIL found.
#include "smtp/delivery_queue.h"
#include "smtp/session_testkit.h"

namespace smtp_test {
namespace {

class SenderCopyTest : public SmtpTest {
 protected:
  void SetUp() override {
    SmtpTest::SetUp();
    AddDomain("dom.test");
    AddUser("joe", "dom.test", "joe");
    AddUser("copies", "dom.test", "copies");
  }
  void GiveCopyOut(const std::string& alias, const std::string& domain) {
    USERSTRUCT u = AddUser(alias, domain, alias);
    CopyBounded(u.CopyOut, "copies@dom.test", sizeof u.CopyOut);
    SaveUser(u);
  }
  // One message from `from` to joe, delivered when the session closes.
  void SendToJoe(const std::string& from) {
    SmtpSession& s = NewSession();
    ASSERT_EQ(Send(s, from, {"joe@dom.test"}, "Subject: x\r\n\r\nbody\r\n.\r\n").substr(0, 4), "250 ");
    Close(s);
  }
};

TEST_F(SenderCopyTest, ALocalSenderKeepsACopyAndOthersDoNot) {
  GiveCopyOut("ann", "dom.test");
  SendToJoe("ann@dom.test");
  EXPECT_EQ(Files("joe", "*.in").size(), 1u);
  EXPECT_EQ(Files("copies", "*.in").size(), 1u);

  SendToJoe("bob@far.example");
  EXPECT_EQ(Files("joe", "*.in").size(), 2u);
  EXPECT_EQ(Files("copies", "*.in").size(), 1u);
}

// The delivery does not ask the database about the sender again, whether
// the session delivers the message itself or hands it to a delivery thread
// and goes on with the next one: a record that appears between MAIL and the
// end of the data counts from the next message on.
TEST_F(SenderCopyTest, TheDeliveryTakesTheSenderAsMailFoundIt) {
  for (const bool background : {false, true}) {
    SCOPED_TRACE(background ? "delivered by a delivery thread" : "delivered by the session");
    USERSTRUCT bob{};
    char d[128] = "far.example";
    if (TVR_DB_GetUser(MailDb(), "bob", d, &bob)) {
      ASSERT_EQ(TVR_DB_DeleteUser(MailDb(), &bob), 1);
    }
    const size_t copies = Files("copies", "*.in").size();
    SmtpSession& s = NewSession();
    ASSERT_EQ(Cmd(s, "MAIL FROM:<bob@far.example>").substr(0, 4), "250 ");
    GiveCopyOut("bob", "far.example");
    ASSERT_EQ(Cmd(s, "RCPT TO:<joe@dom.test>").substr(0, 4), "250 ");
    ReplyAction a;
    Cmd(s, "DATA", &a);
    ASSERT_EQ(a, ReplyActionData);
    ASSERT_EQ(Feed(s, "Subject: x\r\n\r\nbody\r\n.\r\n").substr(0, 4), "250 ");
    if (background) {
      DeliverInBackground(s);
      WaitForBackgroundDeliveries();
    }
    Close(s);
    EXPECT_EQ(Files("copies", "*.in").size(), copies);

    SendToJoe("bob@far.example");
    EXPECT_EQ(Files("copies", "*.in").size(), copies + 1);
  }
}

}  // namespace
}  // namespace smtp_test
