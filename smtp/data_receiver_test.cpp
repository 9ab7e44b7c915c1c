#include <random>

#include "smtp/session_testkit.h"

namespace smtp_test {
namespace {

class DataReceiverTest : public SmtpTest {
 protected:
  void SetUp() override {
    SmtpTest::SetUp();
    AddDomain("dom.test");
    AddUser("joe", "dom.test", "joe");
  }
  SmtpSession& Ready() {
    SmtpSession& s = NewSession();
    Cmd(s, "EHLO c");
    Cmd(s, "MAIL FROM:<ann@far.example>");
    Cmd(s, "RCPT TO:<joe@dom.test>");
    ReplyAction a;
    Cmd(s, "DATA", &a);
    EXPECT_EQ(a, ReplyActionData);
    return s;
  }
  std::string Spool(const SmtpSession& s) { return Read(s.spoolName); }
};

// The spool holds the message as its sender wrote it: the doubled dots of
// the wire are single again, whatever the split of the reads.
TEST_F(DataReceiverTest, SameSpoolWhateverTheSplit) {
  const std::string wire =
      "Subject: split\r\n\r\nline one\r\n..stuffed\r\n..\r\nbare\n.\nstill text\r\n.x\r\nend\r\n.\r\n";
  const std::string stored =
      "Subject: split\r\n\r\nline one\r\n.stuffed\r\n.\r\nbare\n.\nstill text\r\nx\r\nend\r\n";
  std::mt19937 rng(42);
  std::vector<size_t> steps = {0, 1, 2, 3, 5, 7};
  for (size_t step : steps) {
    SmtpSession& s = Ready();
    std::string reply = Feed(s, wire, step);
    ASSERT_EQ(reply.substr(0, 4), "250 ") << "step " << step << ": " << reply;
    EXPECT_EQ(Spool(s), stored) << "step " << step;
    EXPECT_EQ(s.state, SmtpStateReceived);
  }
  // Random splits, the marker included.
  for (int round = 0; round < 20; ++round) {
    SmtpSession& s = Ready();
    size_t p = 0;
    SmtpDataResult r;
    while (p < wire.size()) {
      size_t n = std::min<size_t>(1 + rng() % 9, wire.size() - p);
      r = ReceiveMessageData(s, wire.data() + p, n);
      p += n;
      if (r.complete) break;
    }
    ASSERT_TRUE(r.complete) << round;
    EXPECT_EQ(p, wire.size());
    EXPECT_EQ(Spool(s), stored) << round;
  }
}

TEST_F(DataReceiverTest, BytesAfterTheMarkerAreTheNextCommand) {
  SmtpSession& s = Ready();
  std::string rest;
  std::string reply = Feed(s, "hello\r\n.\r\nQUIT\r\n", 0, &rest);
  EXPECT_EQ(reply.substr(0, 4), "250 ");
  EXPECT_EQ(rest, "QUIT\r\n");
  EXPECT_EQ(Spool(s), "hello\r\n");
  // Split so the marker ends inside a later block.
  SmtpSession& t = Ready();
  EXPECT_EQ(Feed(t, "a\r", 0), "");
  SmtpDataResult r = ReceiveMessageData(t, "\n.\r\nMAIL FROM:<x@y>\r\n", 21);
  ASSERT_TRUE(r.complete);
  EXPECT_EQ(r.consumed, 4u);
  EXPECT_EQ(Spool(t), "a\r\n");
}

TEST_F(DataReceiverTest, SpoolIsFlushedAndEnvelopeWrittenBeforeTheReply) {
  SmtpSession& s = Ready();
  ASSERT_EQ(Feed(s, "x\r\n.\r\n").substr(0, 4), "250 ");
  std::string env = Read(s.envelopeName);
  EXPECT_NE(env.find("originator ann@far.example\n"), std::string::npos) << env;
  EXPECT_NE(env.find("local [U]joe@dom.test|joe@dom.test\n"), std::string::npos) << env;
  struct stat st {};
  ASSERT_EQ(stat(s.envelopeName.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DataReceiverTest, MessageOverTheLimitIsRefusedAndNotDelivered) {
  smtp_.ESMTPMaxMsgSize = 100;
  Apply();
  SmtpSession& s = Ready();
  std::string big(150, 'x');
  std::string reply = Feed(s, big + "\r\n.\r\nNOOP\r\n", 16);
  EXPECT_EQ(reply, "552 Message size exceeds fixed maximium message size of 100 bytes\r\n");
  EXPECT_EQ(s.state, SmtpStateGreeted);
  EXPECT_FALSE(s.spool);
  Close(s);
  EXPECT_TRUE(Files("joe", "*.in").empty());
  EXPECT_TRUE(platform::ListDir(server_.TempPath, "*.spl*").empty());

  // Within the limit (the marker included) the message goes through.
  SmtpSession& t = Ready();
  EXPECT_EQ(Feed(t, std::string(90, 'y') + "\r\n.\r\n").substr(0, 4), "250 ");
  // Without the size flag the limit is not enforced.
  smtp_.Flags = SmtpFlagEsmtp;
  Apply();
  SmtpSession& u = Ready();
  EXPECT_EQ(Feed(u, big + "\r\n.\r\n").substr(0, 4), "250 ");
}

TEST_F(DataReceiverTest, NulBytesAreDroppedNotTheRestOfTheBlock) {
  SmtpSession& s = Ready();
  std::string data("\0a\0b\r\n.\r\n", 9);
  EXPECT_EQ(Feed(s, data).substr(0, 4), "250 ");
  EXPECT_EQ(Spool(s), "ab\r\n");
}

// A NUL right after a line end is text between CRLF and ".": the data goes
// on, and what follows never runs as commands. Also when the NUL and the
// dot arrive in different blocks.
TEST_F(DataReceiverTest, NulAfterALineEndIsNoEndMarker) {
  const std::string smuggled("a\r\n\0.\r\nMAIL FROM:<x@far.example>\r\n", 34);
  for (size_t step : {size_t{0}, size_t{1}, size_t{4}}) {
    SmtpSession& s = Ready();
    std::string rest;
    EXPECT_EQ(Feed(s, smuggled, step, &rest), "") << step;
    EXPECT_EQ(Feed(s, ".\r\n", 0, &rest).substr(0, 4), "250 ") << step;
    EXPECT_EQ(rest, "");
    EXPECT_EQ(Spool(s), "a\r\n.\r\nMAIL FROM:<x@far.example>\r\n") << step;
  }
}

// A message with no text (the end marker alone) is refused at its end
// instead of being accepted and then dropped by the store; the session can
// send the next message.
TEST_F(DataReceiverTest, EmptyMessageIsRefusedAndTheSessionGoesOn) {
  SmtpSession& s = Ready();
  EXPECT_EQ(Feed(s, ".\r\n"), "554 Transaction failed; Message is empty\r\n");
  EXPECT_EQ(s.state, SmtpStateGreeted);
  EXPECT_FALSE(s.spool);
  EXPECT_TRUE(s.spoolName.empty());
  EXPECT_TRUE(s.localList.empty());
  Cmd(s, "MAIL FROM:<ann@far.example>");
  Cmd(s, "RCPT TO:<joe@dom.test>");
  ReplyAction a;
  Cmd(s, "DATA", &a);
  EXPECT_EQ(a, ReplyActionData);
  EXPECT_EQ(Feed(s, "x\r\n.\r\n").substr(0, 4), "250 ");
  EXPECT_EQ(Spool(s), "x\r\n");
}

// A message that has passed so many servers that ours would be one too
// many is refused at its end (a loop between servers); one below the limit
// is stored with our trace field as the limit's last; the next transaction
// of the session counts afresh.
TEST_F(DataReceiverTest, MessageAtTheHopLimitIsRefusedAndTheSessionGoesOn) {
  auto withHops = [](int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "Received: from h" + std::to_string(i) + ".test\r\n\tby x.test\r\n";
    return text + "Subject: round " + std::to_string(n) + "\r\n\r\nReceived: body text\r\n.\r\n";
  };
  SmtpSession& s = Ready();
  EXPECT_EQ(Feed(s, withHops(kMaxReceivedFields), 7),
            "554 Transaction failed; Too many hops, the message is looping\r\n");
  EXPECT_EQ(s.state, SmtpStateGreeted);
  EXPECT_TRUE(s.spoolName.empty());
  EXPECT_TRUE(platform::ListDir(server_.TempPath, "*.spl*").empty());
  EXPECT_NE(Log().find("Message refused; Too many hops (100 Received lines)"), std::string::npos);

  Cmd(s, "MAIL FROM:<ann@far.example>");
  Cmd(s, "RCPT TO:<joe@dom.test>");
  Cmd(s, "DATA");
  EXPECT_EQ(Feed(s, withHops(kMaxReceivedFields - 1)).substr(0, 4), "250 ");
  Close(s);
  std::vector<std::string> stored = Files("joe", "*.in");
  ASSERT_EQ(stored.size(), 1u);
  ReceivedFieldCounter counted;
  counted.Feed(Read(stored[0]));
  EXPECT_EQ(counted.count(), kMaxReceivedFields);
}

// Without a temporary folder the spool is refused, never created at the
// file system root; the session goes on.
TEST_F(DataReceiverTest, NoTemporaryFolderRefusesTheMessage) {
  server_.TempPath.clear();
  server_.MailPath.clear();  // the temporary file's fallback folder
  Apply();
  SmtpSession& s = Ready();
  EXPECT_EQ(Feed(s, "x\r\n.\r\n"), "451 Requested action aborted; Message could not be stored\r\n");
  EXPECT_EQ(s.state, SmtpStateGreeted);
  EXPECT_TRUE(s.spoolName.empty());
}

}  // namespace
}  // namespace smtp_test
