// The SMTP client against a scripted peer on loopback: which replies deliver,
// which leave the message queued, which bounce it with a transcript.
#include "smtp/smtpclient.h"

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/msgfiles.h"
#include "smtp/session_testkit.h"
#include "smtp/smtpclient_testpeer.h"

namespace smtp_test {
namespace {

class SmtpClientTest : public SmtpTest {
 protected:
  void SetUp() override {
    SmtpTest::SetUp();
    ASSERT_TRUE(peer_.ok());
    // A peer that answers is never given up on, however slow the machine;
    // the case that waits out a silent peer sets a short limit itself.
    server_.ConnectTimeout = 1;
    server_.CommandTimeout = 60;
    smtp_.Flags = SmtpFlagEsmtp | SmtpFlagSendEsmtp;
    smtp_.Port = 25;
    smtp_.PortEx = peer_.port();
    Apply();
    SetSmtpClientTimings({10, 0, 100, 10});
  }
  void TearDown() override {
    SetSmtpClientTimings(SmtpClientTimings());
    SmtpTest::TearDown();
  }

  // A message file holding `prefix` then `message`; returns the descriptor.
  int MessageFile(const std::string& message, bool scrambled = false) {
    std::string path = home_ / ("msg" + std::to_string(files_++));
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    int32_t written = 0;
    if (scrambled) {
      char marker = 0;
      WriteFileScrambled(fd, &marker, 1, &written, false);
    }
    WriteFileScrambled(fd, message.data(), static_cast<int32_t>(message.size()), &written, scrambled);
    fds_.push_back(fd);
    return fd;
  }

  // The bounce files the router queued for the originator.
  std::vector<std::string> Bounces() {
    std::vector<std::string> out;
    for (const std::string& f : Files("forward", "*.ou*")) out.push_back(Read(f));
    return out;
  }

  ~SmtpClientTest() override {
    for (int fd : fds_) ::close(fd);
  }

  ScriptedSmtpPeer peer_;
  std::vector<int> fds_;
  int files_ = 0;
  const std::string message_ = "Subject: hello\r\n\r\nline one\r\n..dotted line\r\nlast line";
};

TEST_F(SmtpClientTest, RepliesDecideDeliveredQueuedOrBounced) {
  struct Case {
    const char* name;
    std::string PeerScript::*field;
    const char* reply;
    int result;
    bool bounced;
  };
  const Case cases[] = {
      {"all accepted", &PeerScript::rcpt, "250 ok\r\n", 1, false},
      {"4xx to RCPT stays queued", &PeerScript::rcpt, "452 4.2.2 Mailbox full, try later\r\n", 0, false},
      {"4xx to MAIL stays queued", &PeerScript::mail, "451 local error\r\n", 0, false},
      {"4xx to DATA stays queued", &PeerScript::data, "421 closing\r\n", 0, false},
      {"4xx after the data stays queued", &PeerScript::end, "452 no room\r\n", 0, false},
      {"greeting other than 220", &PeerScript::greeting, "421 busy\r\n", 0, false},
      {"5xx to RCPT bounces", &PeerScript::rcpt, "550 5.1.1 No such user\r\n", 1, true},
      {"5xx to MAIL bounces", &PeerScript::mail, "553 bad sender\r\n", 1, true},
      {"5xx to DATA bounces", &PeerScript::data, "554 no data\r\n", 1, true},
      {"55x after the data bounces", &PeerScript::end, "552 too big\r\n", 1, true},
      {"other final reply is retried", &PeerScript::end, "521 odd\r\n", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& f : Files("forward", "*.ou*")) ::unlink(f.c_str());
    PeerScript script;
    script.*(c.field) = c.reply;
    peer_.SetScript(script);
    int fd = MessageFile(message_);
    EXPECT_EQ(SmtpClientSend("bob@remote.test", "ann@far.example", "127.0.0.1", fd, 0, ""), c.result);
    std::vector<std::string> bounces = Bounces();
    ASSERT_EQ(bounces.size(), c.bounced ? 1u : 0u);
    if (c.bounced) {
      EXPECT_NE(bounces[0].find("To: ann@far.example"), std::string::npos) << bounces[0];
      EXPECT_NE(bounces[0].find("---------------\r\nPart of transaction follows:\r\n--> "),
                std::string::npos);
      EXPECT_NE(bounces[0].find("Original Message:\r\n" + message_), std::string::npos) << bounces[0];
    }
    std::vector<std::string> commands = peer_.Commands();
    ASSERT_FALSE(commands.empty());
    if (c.field != &PeerScript::greeting) {
      EXPECT_EQ(commands.back(), "QUIT\r\n");
    }
  }
}

TEST_F(SmtpClientTest, DeliveredMessageArrivesByteForByteScrambledOrNot) {
  // A message whose last line is complete (here ending in a dot) gets no
  // extra empty line; one without a final line end gets one ahead of the
  // end marker. The store holds text as written: lines of a lone "." (or
  // "." and more) travel doubled and arrive as they were, never as the end
  // of the data followed by commands.
  const std::string whole = "Subject: dot\r\n\r\n.\r\nQUIT\r\n.\r\n..two\r\nEnds with a dot.\r\n";
  for (bool scrambled : {false, true}) {
    for (const std::string* text : {&message_, &whole}) {
      SCOPED_TRACE(scrambled ? "scrambled" : "plain");
      const std::string envelope = "To: bob@remote.test\r\nFrom: ann@far.example\r\n";
      int fd = MessageFile(envelope + *text, scrambled);
      int64_t offset = (scrambled ? 1 : 0) + static_cast<int64_t>(envelope.size());
      EXPECT_EQ(SmtpClientSend("bob@remote.test", "ann@far.example", "127.0.0.1", fd, offset, ""),
                1);
    }
  }
  std::vector<std::string> messages = peer_.Messages();
  ASSERT_EQ(messages.size(), 4u);
  for (size_t i : {size_t{0}, size_t{2}}) {
    EXPECT_EQ(messages[i], message_ + "\r\n");
    EXPECT_EQ(messages[i + 1], whole);
  }
  std::vector<std::string> commands = peer_.Commands();
  ASSERT_GE(commands.size(), 6u);
  EXPECT_EQ(commands[0], "EHLO mail.test\r\n");
  EXPECT_EQ(commands[1], "MAIL FROM:<ann@far.example>\r\n");
  EXPECT_EQ(commands[2], "RCPT TO:<bob@remote.test>\r\n");
  EXPECT_EQ(commands[3], "DATA\r\n");
  // Each delivery ends with QUIT; the peer serves each connection on its own
  // thread, so one session's QUIT and the next one's EHLO may be recorded in
  // either order.
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "QUIT\r\n"), 4);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "EHLO mail.test\r\n"), 4);
}

// The return shows the command that was refused and the refusal: for a
// refusal of the data, the end marker and the reply to it (not the 354
// before it), so the sender reads why (a loop, a size, a filter).
TEST_F(SmtpClientTest, TranscriptNamesTheRefusedCommandAndReply) {
  struct Case {
    std::string PeerScript::*field;
    const char* reply;
    const char* transcript;
  };
  const Case cases[] = {
      {&PeerScript::rcpt, "550 5.1.1 No such user\r\n",
       "--> RCPT TO:<bob@remote.test>\r\n<-- 550 5.1.1 No such user\r\n"},
      {&PeerScript::end, "554 Transaction failed; Too many hops, the message is looping\r\n",
       "--> .\r\n<-- 554 Transaction failed; Too many hops, the message is looping\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    for (const std::string& f : Files("forward", "*.ou*")) ::unlink(f.c_str());
    PeerScript script;
    script.*(c.field) = c.reply;
    peer_.SetScript(script);
    EXPECT_EQ(SmtpClientSend("bob@remote.test", "ann@far.example", "127.0.0.1", MessageFile(message_), 0, ""),
              1);
    std::vector<std::string> bounces = Bounces();
    ASSERT_EQ(bounces.size(), 1u);
    EXPECT_NE(bounces[0].find("The following address has delivery problems:\r\n  bob@remote.test\r\n\r\n"
                              "---------------\r\nPart of transaction follows:\r\n" +
                              std::string(c.transcript) +
                              "\r\n---------------\r\n\r\nOriginal Message:\r\n"),
              std::string::npos)
        << bounces[0];
  }
}

TEST_F(SmtpClientTest, EhloRefusedFallsBackToHelo) {
  PeerScript script;
  script.ehlo = "502 command not implemented\r\n";
  peer_.SetScript(script);
  EXPECT_EQ(SmtpClientSend("bob@remote.test", "ann@far.example", "127.0.0.1", MessageFile(message_), 0, ""), 1);
  std::vector<std::string> commands = peer_.Commands();
  ASSERT_GE(commands.size(), 2u);
  EXPECT_EQ(commands[0], "EHLO mail.test\r\n");
  EXPECT_EQ(commands[1], "HELO mail.test\r\n");
  EXPECT_EQ(peer_.Messages().size(), 1u);
}

TEST_F(SmtpClientTest, SizeLimitOfTheServer) {
  std::string big = "Subject: big\r\n\r\n" + std::string(5000, 'x');
  PeerScript script;
  script.ehlo = "250-peer.test\r\n250 SIZE 1000\r\n";
  peer_.SetScript(script);
  // Too big for the server: QUIT at once, the message stays queued.
  EXPECT_EQ(SmtpClientSend("bob@remote.test", "ann@far.example", "127.0.0.1", MessageFile(big), 0, ""), 0);
  std::vector<std::string> commands = peer_.Commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[1], "QUIT\r\n");
  EXPECT_TRUE(Bounces().empty());

  // Small enough, with SmtpFlagSendSize: MAIL carries the size.
  smtp_.Flags |= SmtpFlagSendSize;
  Apply();
  EXPECT_EQ(SmtpClientSend("bob@remote.test", "ann@far.example", "127.0.0.1", MessageFile(message_), 0, ""), 1);
  commands = peer_.Commands();
  EXPECT_EQ(commands[3], "MAIL FROM:<ann@far.example> SIZE=" + std::to_string(message_.size()) + "\r\n");
}

TEST_F(SmtpClientTest, MultiLineGreetingAndRepliesAreReadWhole) {
  PeerScript script;
  script.greeting = "220-peer.test first\r\n220-second\r\n220 ready\r\n";
  script.rcpt = "250-fine\r\n250 really\r\n";
  peer_.SetScript(script);
  EXPECT_EQ(SmtpClientSend("bob@remote.test", "ann@far.example", "127.0.0.1", MessageFile(message_), 0, ""), 1);
  EXPECT_EQ(peer_.Messages().size(), 1u);
}

TEST_F(SmtpClientTest, NoAnswerOrNoServerIsTemporary) {
  server_.CommandTimeout = 1;
  Apply();
  PeerScript script;
  script.silent = true;
  peer_.SetScript(script);
  EXPECT_EQ(SmtpClientSend("bob@remote.test", "ann@far.example", "127.0.0.1", MessageFile(message_), 0, ""), 0);

  // Nobody listens on the port of 127.0.0.2: retried until ConnectTimeout.
  EXPECT_EQ(SmtpClientSend("bob@remote.test", "ann@far.example", "127.0.0.2", MessageFile(message_), 0, ""), 0);
  EXPECT_EQ(SmtpClientSend("bob@remote.test", "ann@far.example", "no.such.host.invalid", MessageFile(message_), 0, ""), 0);
  EXPECT_TRUE(Bounces().empty());
}

TEST_F(SmtpClientTest, MailForThisServerIsDeliveredLocally) {
  AddDomain("mail.test");
  AddUser("bob", "mail.test", "bob");
  smtp_.PortEx = smtp_.Port;
  Apply();
  EXPECT_EQ(SmtpClientSend("bob@remote.test", "ann@far.example", "127.0.0.1", MessageFile(message_), 0, ""), 1);
  EXPECT_EQ(peer_.Connections(), 0);
  std::vector<std::string> delivered = Files("bob", "*.in");
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_NE(Read(delivered[0]).find("line one\r\n..dotted line\r\nlast line"), std::string::npos);
}

}  // namespace
}  // namespace smtp_test
