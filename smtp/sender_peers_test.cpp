// The sender and the queue pass against a real SMTP server: a Python
// aiosmtpd instance on loopback that refuses some recipients for a while or
// for good and records every message it accepts. The test starts it and
// stops it by its process id.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "smtp/queuepass.h"
#include "smtp/sender.h"
#include "smtp/session_testkit.h"
#include "smtp/smtpclient.h"
#include "smtp/timers.h"

extern char** environ;

namespace smtp_test {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

// The peer: "tempfail-N@..." is refused with 452 for its first N attempts,
// "perm@..." with 550 always; accepted messages are appended to the record
// file as "RCPT <addresses>\n" + the data + "\n.\n".
const char* kPeerScript = R"PY(
import sys, time
from aiosmtpd.controller import Controller

host, port, record = sys.argv[1], int(sys.argv[2]), sys.argv[3]
seen = {}

class Handler:
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        local = address.split('@')[0]
        if local.startswith('tempfail-'):
            n = seen.get(address, 0)
            seen[address] = n + 1
            if n < int(local.split('-')[1]):
                return '452 4.2.2 Mailbox full, try later'
        if local == 'perm':
            return '550 5.1.1 No such user'
        envelope.rcpt_tos.append(address)
        return '250 OK'

    async def handle_DATA(self, server, session, envelope):
        with open(record, 'ab') as f:
            f.write(b'RCPT ' + ' '.join(envelope.rcpt_tos).encode() + b'\n')
            f.write(envelope.original_content + b'\n.\n')
        return '250 Message accepted'

c = Controller(Handler(), hostname=host, port=port)
c.start()
open(record + '.ready', 'w').close()
try:
    while True:
        time.sleep(1)
finally:
    c.stop()
)PY";

class AiosmtpdPeer {
 public:
  bool Start(const std::string& dir, const std::string& address, uint16_t port, std::string& error) {
    if (access(kPython, X_OK) != 0) {
      error = "/usr/bin/python3 is missing";
      return false;
    }
    script_ = dir + "/peer.py";
    record_ = dir + "/received.txt";
    tavrin_test::WriteTestFile(script_, kPeerScript);
    std::vector<std::string> args = {kPython, script_, address, std::to_string(port), record_};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, kPython, nullptr, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
      error = "cannot start python3";
      return false;
    }
    for (int i = 0; i < 500; ++i) {
      if (access((record_ + ".ready").c_str(), F_OK) == 0) return true;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        error = "aiosmtpd ended at start (Debian package python3-aiosmtpd)";
        return false;
      }
      platform::SleepMs(20);
    }
    error = "aiosmtpd did not start";
    return false;
  }
  ~AiosmtpdPeer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) platform::SleepMs(20);
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
  }
  std::string Received() const {
    FILE* f = std::fopen(record_.c_str(), "rb");
    if (!f) return std::string();
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text;
  }

 private:
  pid_t pid_ = -1;
  std::string script_, record_;
};

uint16_t FreePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

class RealPeerTest : public SmtpTest {
 protected:
  void SetUp() override {
    SmtpTest::SetUp();
    std::string error;
    uint16_t port = FreePort();
    ASSERT_TRUE(peer_.Start(home_.path(), "127.0.0.5", port, error)) << error;
    server_.ConnectTimeout = 2;
    server_.CommandTimeout = 5;
    smtp_.Flags = SmtpFlagEsmtp | SmtpFlagSendEsmtp | SmtpFlagSendSize | SmtpFlagDnsLookup;
    smtp_.Port = 25;
    smtp_.PortEx = port;
    smtp_.ReturnTimer = 259200;
    smtp_.WarnTimer = 259200;
    smtp_.MaxThreads = 4;
    Apply();
    SetSmtpClientTimings({20, 0, 100, 20});
    SetQueuePassTimings({0, 20, 10000});
    forward_ = server_.MailPath + "/forward";
    platform::MakeDirs(forward_);
    ServiceStopping.store(false);
  }
  void TearDown() override {
    StopQueueWork(10000);
    ServiceStopping.store(false);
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

  AiosmtpdPeer peer_;
  std::string forward_;
  int next_ = 0;
  const std::string message_ = "Subject: to a real peer\r\n\r\nfirst line\r\n..a dotted line\r\nlast";
};

TEST_F(RealPeerTest, DeliversTemporaryFailureLaterAndReturnsPermanentAtOnce) {
  Queued("bob@remote.test");
  Queued("tempfail-1@remote.test");
  Queued("perm@remote.test");

  RunOutgoingQueue(kQueueClassesAll);
  std::string got = peer_.Received();
  EXPECT_NE(got.find("RCPT bob@remote.test\n"), std::string::npos) << got;
  // aiosmtpd removes the transparency dot: the line arrives as sent by the author.
  EXPECT_NE(got.find("first line\r\n.a dotted line\r\nlast"), std::string::npos) << got;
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
