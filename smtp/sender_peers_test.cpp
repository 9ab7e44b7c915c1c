// The sender and the queue pass against a real SMTP server: the aiosmtpd
// sink of the test support on loopback, which refuses some recipients for a
// while ("tempfail-N@") or for good ("perm@") and records every message it
// accepts. The test starts it and stops it by its process id.
#include <gtest/gtest.h>

#include <cstdio>

#include "smtp/queuepass.h"
#include "smtp/sender.h"
#include "smtp/session_testkit.h"
#include "smtp/smtpclient.h"
#include "smtp/timers.h"
#include "tests/support/smtp_sink.h"

namespace smtp_test {
namespace {

class RealPeerTest : public SmtpTest {
 protected:
  void SetUp() override {
    SmtpTest::SetUp();
    std::string error;
    ASSERT_TRUE(peer_.Start(home_.path(), "127.0.0.5", error)) << error;
    // The sink answers at once; the limits only end a wedged run.
    server_.ConnectTimeout = 60;
    server_.CommandTimeout = 60;
    smtp_.Flags = SmtpFlagEsmtp | SmtpFlagSendEsmtp | SmtpFlagSendSize | SmtpFlagDnsLookup;
    smtp_.Port = 25;
    smtp_.PortEx = peer_.port();
    smtp_.ReturnTimer = 259200;
    smtp_.WarnTimer = 259200;
    smtp_.MaxThreads = 4;
    Apply();
    SetSmtpClientTimings({20, 0, 100, 20});
    SetQueuePassTimings({0, 20, 10000});
    forward_ = server_.MailPath + "/forward";
    platform::MakeDirs(forward_);
    SmtpState().ServiceStopping.store(false);
  }
  void TearDown() override {
    StopQueueWork(10000);
    SmtpState().ServiceStopping.store(false);
    SetSmtpClientTimings(SmtpClientTimings());
    SetQueuePassTimings(QueuePassTimings());
    SmtpTest::TearDown();
  }
  std::string Queued(const std::string& recipient) {
    char name[64];
    std::snprintf(name, sizeof name, "/2612131000%02d0000.out", next_++);
    tavrin_test::WriteTestFile(forward_ + name, "To: x@#127.0.0.5|" + recipient +
                                                    "\r\nFrom: <ann@far.example>\r\n" + message_);
    return forward_ + name;
  }
  std::vector<std::string> Queue() { return platform::ListDir(forward_, "*"); }
  std::string QueueText() {
    std::string all;
    for (const std::string& n : Queue()) all += tavrin_test::ReadTestFile(forward_ + "/" + n);
    return all;
  }

  tavrin_test::SmtpSink peer_;
  std::string forward_;
  int next_ = 0;
  // Stored as its author wrote it: lines that begin with a dot, one of them
  // a lone dot.
  const std::string message_ = "Subject: to a real peer\r\n\r\nfirst line\r\n.a dotted line\r\n.\r\nlast";
};

TEST_F(RealPeerTest, DeliversTemporaryFailureLaterAndReturnsPermanentAtOnce) {
  Queued("bob@remote.test");
  Queued("tempfail-1@remote.test");
  Queued("perm@remote.test");

  RunOutgoingQueue(kQueueClassesAll);
  std::string got = peer_.Received();
  EXPECT_NE(got.find("RCPT bob@remote.test\n"), std::string::npos) << got;
  // The wire doubles the dots and aiosmtpd removes them again: the lines
  // arrive as their author wrote them, the lone dot ending nothing.
  EXPECT_NE(got.find("first line\r\n.a dotted line\r\n.\r\nlast"), std::string::npos) << got;
  EXPECT_EQ(got.find("tempfail-1"), std::string::npos);

  // The 4xx recipient waits as ".out" with one attempt counted; the 5xx one
  // is gone and its originator gets the transcript.
  std::vector<std::string> queue = Queue();
  std::string text = QueueText();
  ASSERT_EQ(queue.size(), 2u) << text;
  EXPECT_EQ(queue[0], "2612131000010001.out");
  EXPECT_NE(text.find("To: ann@far.example"), std::string::npos);
  EXPECT_NE(text.find("--> RCPT TO:<perm@remote.test>\r\n<-- 550 5.1.1 No such user\r\n"), std::string::npos)
      << text;
  for (const std::string& n : queue)
    if (n != "2612131000010001.out") ::unlink((forward_ + "/" + n).c_str());

  // The next pass delivers it.
  RunOutgoingQueue(kQueueClassesAll);
  EXPECT_NE(peer_.Received().find("RCPT tempfail-1@remote.test\n"), std::string::npos);
  EXPECT_TRUE(Queue().empty()) << QueueText();
}

}  // namespace
}  // namespace smtp_test
