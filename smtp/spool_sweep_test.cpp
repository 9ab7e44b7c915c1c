// What a killed service leaves of messages it never accepted is gone after
// the next start; what it accepted is still delivered.
#include "smtp/spool_sweep.h"

#include <fcntl.h>
#include <unistd.h>

#include "mailproc/pending_delivery.h"
#include "platform/files.h"
#include "smtp/session.h"
#include "smtp/session_testkit.h"

namespace smtp_test {
namespace {

class SpoolSweepTest : public SmtpTest {
 protected:
  void SetUp() override {
    SmtpTest::SetUp();
    AddDomain("dom.test");
    AddUser("joe", "dom.test", "joe");
  }
  // A session in the middle of its data: its spool exists.
  SmtpSession& Receiving() {
    SmtpSession& t = NewSession();
    Cmd(t, "MAIL FROM:<ann@far.example>");
    Cmd(t, "RCPT TO:<joe@dom.test>");
    Cmd(t, "DATA");
    Feed(t, "Subject: never ended\r\n\r\nhalf\r\n");
    EXPECT_TRUE(t.spool);
    return t;
  }
  static void Dies(SmtpSession& s) {
    s.spool.reset();
    s.claim.reset();
  }
};

// A kill between the creation of a message's envelope and its text, before
// the 250, leaves an empty envelope beside the spool; a kill while an
// envelope is written under its temporary name leaves that. The start
// removes both (the spool with them) and says so; it delivers the message
// that was accepted, and reports nothing unreadable.
TEST_F(SpoolSweepTest, AStartLeavesNothingOfUnacceptedMessagesAndDeliversTheAccepted) {
  SmtpSession& s = NewSession();
  ASSERT_EQ(Send(s, "ann@far.example", {"joe@dom.test"}, "Subject: accepted\r\n\r\nkept\r\n.\r\n").substr(0, 4), "250 ");
  SmtpSession& t = Receiving();
  tavrin_test::WriteTestFile(t.spoolName + ".env", "");
  tavrin_test::WriteTestFile(server_.TempPath + "/.tmp.env.k1Ll3d", "TAVRIN-SMTP-ENVELOPE 1\noriginator a");
  Dies(s);
  Dies(t);

  EXPECT_EQ(RecoverPendingDeliveries(), 1);
  std::vector<std::string> in = Files("joe", "*.in");
  ASSERT_EQ(in.size(), 1u);
  EXPECT_NE(Read(in[0]).find("Subject: accepted"), std::string::npos);
  EXPECT_TRUE(platform::ListDir(server_.TempPath, "*.spl*").empty());
  EXPECT_NE(::access((server_.TempPath + "/.tmp.env.k1Ll3d").c_str(), F_OK), 0);
  const std::string log = Log();
  EXPECT_NE(log.find("of a message that was never accepted"), std::string::npos);
  EXPECT_EQ(log.find("Invalid file format"), std::string::npos) << log;

  // Once more: nothing is left to find.
  EXPECT_EQ(RecoverPendingDeliveries(), 0);
  EXPECT_EQ(Files("joe", "*.in").size(), 1u);
}

// An empty envelope a delivery of this process holds (its session is
// writing it) is that delivery's: the sweep leaves it.
TEST_F(SpoolSweepTest, AnEnvelopeADeliveryHoldsIsLeftToIt) {
  SmtpSession& t = Receiving();
  tavrin_test::WriteTestFile(t.spoolName + ".env", "");
  EXPECT_EQ(SweepUnacceptedSpools(server_.TempPath), 0);
  EXPECT_EQ(::access((t.spoolName + ".env").c_str(), F_OK), 0);
  EXPECT_EQ(::access(t.spoolName.c_str(), F_OK), 0);
  ::unlink((t.spoolName + ".env").c_str());
}

// A spool without an envelope goes at a start, unless its writer holds it
// (a hand-over at work, whose envelope comes next); once its holder let go
// without one, the next start removes it too.
TEST_F(SpoolSweepTest, AStartLeavesASpoolItsWriterHolds) {
  const std::string left = server_.TempPath + "/tvr1010100000201.spl";
  const std::string held = server_.TempPath + "/tvr1010100000202.spl";
  for (const std::string& path : {left, held}) tavrin_test::WriteTestFile(path, "Subject: handed over\r\n\r\nx\r\n");
  platform::UniqueFd holder = platform::OpenFile(held, O_RDWR);
  ASSERT_TRUE(holder && HoldPendingFile(holder.get()));

  EXPECT_EQ(RecoverPendingDeliveries(), 0);
  EXPECT_NE(::access(left.c_str(), F_OK), 0);
  EXPECT_EQ(::access(held.c_str(), F_OK), 0);

  holder.reset();
  EXPECT_EQ(RecoverPendingDeliveries(), 0);
  EXPECT_NE(::access(held.c_str(), F_OK), 0);
}

// A list's copy a process left when it ended in the middle of a
// distribution goes at the next start; one that its process still holds
// stays, and so does any other temporary file.
TEST_F(SpoolSweepTest, AStartRemovesTheListCopiesNobodyHolds) {
  auto file = [&](const std::string& name) {
    const std::string path = server_.TempPath + "/" + name;
    tavrin_test::WriteTestFile(path, "Subject: a list's copy\r\n\r\nbody\r\n");
    return path;
  };
  const std::string left = file("tvr1010100000101.copy");
  const std::string held = file("tvr1010100000102.copy");
  const std::string other = file("tvr1010100000103.tmp");
  platform::UniqueFd holder = platform::OpenFile(held, O_RDWR);
  ASSERT_TRUE(holder && HoldPendingFile(holder.get()));

  EXPECT_EQ(RecoverPendingDeliveries(), 0);
  EXPECT_NE(::access(left.c_str(), F_OK), 0);
  for (const std::string& kept : {held, other}) EXPECT_EQ(::access(kept.c_str(), F_OK), 0) << kept;
  EXPECT_NE(Log().find("Removed 'tvr1010100000101.copy', a list's copy left by an earlier run"), std::string::npos);

  // Its holder ended: the next start removes it too.
  holder.reset();
  EXPECT_EQ(SweepAbandonedListCopies(server_.TempPath), 1);
  EXPECT_NE(::access(held.c_str(), F_OK), 0);
  EXPECT_EQ(::access(other.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace smtp_test
