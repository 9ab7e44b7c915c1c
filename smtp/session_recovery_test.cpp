#include "smtp/session.h"

#include "smtp/session_testkit.h"

namespace smtp_test {
namespace {

class RecoveryTest : public SmtpTest {
 protected:
  void SetUp() override {
    SmtpTest::SetUp();
    AddDomain("dom.test");
    AddUser("joe", "dom.test", "joe");
  }
};

TEST_F(RecoveryTest, AcceptedMessageOfAKilledServiceIsDeliveredAtStart) {
  SmtpSession& s = NewSession();
  ASSERT_EQ(Send(s, "ann@far.example", {"joe@dom.test", "bob@far.example"},
                 "Subject: survive\r\n\r\nkept\r\n.\r\n")
                .substr(0, 4),
            "250 ");
  // A second session dies in the middle of its data.
  SmtpSession& t = NewSession();
  Cmd(t, "MAIL FROM:<ann@far.example>");
  Cmd(t, "RCPT TO:<joe@dom.test>");
  Cmd(t, "DATA");
  Feed(t, "unfinished\r\n");
  ASSERT_GE(t.spoolFile, 0);
  // The process "dies": descriptors vanish, nothing is delivered.
  ::close(s.spoolFile);
  s.spoolFile = -1;
  ::close(t.spoolFile);
  t.spoolFile = -1;
  EXPECT_TRUE(Files("joe", "*.in").empty());

  EXPECT_EQ(RecoverPendingDeliveries(), 1);
  std::vector<std::string> in = Files("joe", "*.in");
  ASSERT_EQ(in.size(), 1u);
  EXPECT_NE(Read(in[0]).find("Subject: survive"), std::string::npos);
  EXPECT_EQ(Files("forward", "*.ou*").size(), 1u);
  EXPECT_TRUE(platform::ListDir(server_.TempPath, "*.spl*").empty());
  // Nothing is delivered twice.
  EXPECT_EQ(RecoverPendingDeliveries(), 0);
  EXPECT_EQ(Files("joe", "*.in").size(), 1u);
}

}  // namespace
}  // namespace smtp_test
