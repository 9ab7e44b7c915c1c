// A full disk is told to the client before it sends its message: MAIL and
// RCPT answer 452 while the spool or the mail folder lacks room, and the
// same session goes on once there is room again.
#include "common/disk_room.h"

#include <gtest/gtest.h>

#include "smtp/session_testkit.h"

namespace smtp_test {
namespace {

class DiskRoomTest : public SmtpTest {
 protected:
  void SetUp() override {
    SmtpTest::SetUp();
    AddDomain("dom.test");
    AddUser("joe", "dom.test", "joe");
    AddUser("ann", "dom.test", "ann");
    SetFreeSpaceProbe([this](const std::string& path) {
      return path == server_.MailPath ? mailFree_ : tempFree_;
    });
  }
  void TearDown() override {
    SetFreeSpaceProbe(nullptr);
    SmtpTest::TearDown();
  }
  int64_t tempFree_ = int64_t{1} << 30;
  int64_t mailFree_ = int64_t{1} << 30;
};

TEST_F(DiskRoomTest, MailAndRcptWaitForRoom) {
  SmtpSession& s = NewSession();
  Cmd(s, "EHLO client.test");
  // Either folder short of room refuses the transaction's start.
  for (int64_t* full : {&tempFree_, &mailFree_}) {
    *full = 4096;
    EXPECT_EQ(Cmd(s, "MAIL FROM:<bob@far.example>").substr(0, 4), "452 ");
    EXPECT_EQ(s.state, SmtpStateGreeted);
    *full = int64_t{1} << 30;
  }
  ASSERT_EQ(Cmd(s, "MAIL FROM:<bob@far.example>").substr(0, 4), "250 ");
  ASSERT_EQ(Cmd(s, "RCPT TO:<joe@dom.test>").substr(0, 4), "250 ");
  // The disk fills during the transaction: the next recipient waits, the
  // one taken stays, and the message reaches it.
  mailFree_ = 0;
  EXPECT_EQ(Cmd(s, "RCPT TO:<ann@dom.test>").substr(0, 4), "452 ");
  mailFree_ = int64_t{1} << 30;
  ReplyAction a{};
  Cmd(s, "DATA", &a);
  ASSERT_EQ(a, ReplyActionData);
  ASSERT_EQ(Feed(s, "Subject: room\r\n\r\nx\r\n.\r\n").substr(0, 4), "250 ");
  Close(s);
  EXPECT_EQ(Files("joe", "*.in").size(), 1u);
  EXPECT_TRUE(Files("ann", "*.in").empty());
}

// A declared size the disk cannot hold is refused at once; a smaller one passes.
TEST_F(DiskRoomTest, ADeclaredSizeNeedsItsRoom) {
  smtp_.Flags |= SmtpFlagMaxSize | SmtpFlagEsmtp;
  smtp_.ESMTPMaxMsgSize = 100 << 20;
  Apply();
  tempFree_ = kMinRoomForMail + (1 << 20);
  SmtpSession& s = NewSession();
  Cmd(s, "EHLO client.test");
  EXPECT_EQ(Cmd(s, "MAIL FROM:<bob@far.example> SIZE=5000000").substr(0, 4), "452 ");
  EXPECT_EQ(Cmd(s, "MAIL FROM:<bob@far.example> SIZE=500000").substr(0, 4), "250 ");

  // A size past what a number holds, from a client that never said EHLO (so
  // no size limit stops it first), needs more room than any disk has.
  SmtpSession& plain = NewSession();
  Cmd(plain, "HELO client.test");
  EXPECT_EQ(Cmd(plain, "MAIL FROM:<bob@far.example> SIZE=99999999999999999999999").substr(0, 4), "452 ");
}

}  // namespace
}  // namespace smtp_test
