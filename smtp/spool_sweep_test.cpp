// What a killed service leaves of messages it never accepted is gone after
// the next start; what it accepted, or another service handed over, is
// still delivered.
#include "smtp/spool_sweep.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "mailproc/delivery_parts.h"
#include "mailproc/pending_delivery.h"
#include "mailproc/stored_recipients_test.h"
#include "platform/file_holds.h"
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
  void TearDown() override {
    platform::SetHoldHookForTest(nullptr);
    platform::SetFileHookForTest(nullptr);
    for (int fd : files_) ::close(fd);
    SmtpTest::TearDown();
  }
  // An open message file outside the spool folders.
  int MessageFile(const std::string& text) {
    const std::string path = server_.InstallPath + "/message" + std::to_string(files_.size());
    tavrin_test::WriteTestFile(path, text);
    files_.push_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return files_.back();
  }
  // What a hand-over of `fd` owes: joe, routed again.
  static DeferredWrite ToJoe(int fd) {
    RouteRequest r{.recipients = Stored("joe@dom.test"), .originator = "ann@far.example", .spoolFile = fd, .local = true};
    return DeferredRouting(r, Stored("joe@dom.test"));
  }

 private:
  std::vector<int> files_;
};

// A kill before a message's 250 leaves its spool, and its envelope under
// the temporary name it is written under until it is safe. The start
// removes both and says so; it delivers the message that was accepted, and
// reports nothing unreadable.
TEST_F(SpoolSweepTest, AStartLeavesNothingOfUnacceptedMessagesAndDeliversTheAccepted) {
  SmtpSession& s = NewSession();
  ASSERT_EQ(Send(s, "ann@far.example", {"joe@dom.test"}, "Subject: accepted\r\n\r\nkept\r\n.\r\n").substr(0, 4), "250 ");
  SmtpSession& t = Receiving();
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
  EXPECT_EQ(log.find("Cannot deliver"), std::string::npos) << log;

  // Once more: nothing is left to find.
  EXPECT_EQ(RecoverPendingDeliveries(), 0);
  EXPECT_EQ(Files("joe", "*.in").size(), 1u);
}

// An envelope in place, even an empty one, is never the sweep's (an empty
// one was damaged after its 250: the delivery keeps its message aside),
// nor is the spool a session of this process holds.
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
  ASSERT_TRUE(holder && platform::HoldFile(holder.get()));

  EXPECT_EQ(RecoverPendingDeliveries(), 0);
  EXPECT_NE(::access(left.c_str(), F_OK), 0);
  EXPECT_EQ(::access(held.c_str(), F_OK), 0);
  // What went is said, with why; what stays is not named.
  const std::string why = "', a spool without an envelope: its message was never accepted nor handed over";
  EXPECT_NE(Log().find("Removed 'tvr1010100000201.spl" + why), std::string::npos) << Log();
  EXPECT_EQ(Log().find("tvr1010100000202.spl"), std::string::npos) << Log();

  holder.reset();
  EXPECT_EQ(RecoverPendingDeliveries(), 0);
  EXPECT_NE(::access(held.c_str(), F_OK), 0);
  EXPECT_NE(Log().find("Removed 'tvr1010100000202.spl" + why), std::string::npos) << Log();
}

// A hand-over of another service (here: on a thread of its own) that puts
// its envelope in place and lets its spool go at the worst moment of a
// start's sweep - after the sweep's first look at the spool, before its
// hold - has been told that its message is safe; and it is: the message
// is delivered once. So too an envelope that takes its name in that
// moment beside a spool nobody holds.
TEST_F(SpoolSweepTest, AWriterThatFinishesInTheSweepsGapKeepsItsMessage) {
  for (const bool handOver : {true, false}) {
    SCOPED_TRACE(handOver ? "a hand-over's spool alone" : "a spool nobody holds");
    const size_t before = Files("joe", "*.in").size();
    std::string spool;
    std::thread writer;
    std::function<void()> finish;
    std::mutex m;
    std::condition_variable cv;
    bool atEnvelope = false, go = false;
    const int message = MessageFile("Subject: handed over\r\n\r\nsafe\r\n");
    if (handOver) {
      // The writer stops just before its envelope's rename: its spool is
      // written and held, and has no envelope yet.
      platform::SetFileHookForTest([&](platform::FileFault step, const std::string& path) {
        if (step != platform::FileFault::Rename || path.size() < 8 || path.substr(path.size() - 8) != ".spl.env")
          return;
        std::unique_lock<std::mutex> lock(m);
        spool = path.substr(0, path.size() - 4);
        atEnvelope = true;
        cv.notify_all();
        cv.wait(lock, [&] { return go; });
      });
      writer = std::thread([&] { EXPECT_TRUE(HandOverDelivery(nullptr, message, ToJoe(message))); });
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [&] { return atEnvelope; });
      finish = [&] {
        {
          std::lock_guard<std::mutex> lock(m);
          go = true;
        }
        cv.notify_all();
        writer.join();
      };
    } else {
      spool = server_.TempPath + "/tvr1010100000301.spl";
      tavrin_test::WriteTestFile(spool, tavrin_test::ReadOpenFile(message));
      finish = [&] {
        PendingEnvelope e;
        e.originator = "ann@far.example";
        e.client = "SYSTEM";
        e.localList = Stored("joe@dom.test");
        tavrin_test::WriteTestFile(spool + ".env", PendingEnvelopeText(e));
      };
    }
    const std::string target = spool;
    platform::SetHoldHookForTest([&](const std::string& path) {
      if (path != target || !finish) return;
      std::function<void()> now = std::move(finish);
      finish = nullptr;
      now();
    });
    SweepUnacceptedSpools(server_.TempPath);
    platform::SetHoldHookForTest(nullptr);
    platform::SetFileHookForTest(nullptr);
    const bool came = !finish;
    if (finish) finish();  // the writer ends all the same
    ASSERT_TRUE(came) << "the sweep never came to hold it";

    EXPECT_EQ(RecoverPendingDeliveries(), 1);
    EXPECT_EQ(Files("joe", "*.in").size(), before + 1);
    EXPECT_TRUE(platform::ListDir(server_.TempPath, "*.spl*").empty());
    EXPECT_EQ(Log().find("Cannot deliver pending message"), std::string::npos) << Log();
  }
}

// A hand-over whose spool or envelope a start's sweep takes between its
// making and its hold (the sweep holds it first, or has removed it) makes
// it again: the hand-over is safe and its message delivered once.
TEST_F(SpoolSweepTest, AHandOverMakesAgainWhatASweepTookBeforeItsHold) {
  const char* kinds[] = {".spl", kEnvelopeTempPrefix};
  for (const char* kind : kinds) {
    SCOPED_TRACE(kind);
    const size_t before = Files("joe", "*.in").size();
    int made = 0;
    bool sweeping = false;
    platform::SetHoldHookForTest([&](const std::string& path) {
      const std::string name = path.substr(path.find_last_of('/') + 1);
      const bool ofKind = std::string(kind) == ".spl" ? name.size() > 4 && name.substr(name.size() - 4) == ".spl"
                                                       : name.rfind(kind, 0) == 0;
      if (!ofKind || sweeping || made++ > 0) return;
      // The maker made it and holds it not yet: a start finds it so.
      sweeping = true;
      SweepUnacceptedSpools(server_.TempPath);
      sweeping = false;
      EXPECT_FALSE(std::filesystem::exists(path)) << "swept";
    });
    const int message = MessageFile("Subject: made again\r\n\r\nsafe\r\n");
    EXPECT_TRUE(HandOverDelivery(nullptr, message, ToJoe(message)));
    platform::SetHoldHookForTest(nullptr);
    EXPECT_EQ(made, 2) << "made once more";

    EXPECT_EQ(RecoverPendingDeliveries(), 1);
    EXPECT_EQ(Files("joe", "*.in").size(), before + 1);
    EXPECT_TRUE(platform::ListDir(server_.TempPath, "*.spl*").empty());
  }
}

// Real hand-overs in processes of their own, and a start's sweep at the
// same time, again and again: every message handed over is delivered,
// once. The moment before a hold is often drawn out (a millisecond, now
// and then, so that writers and the sweep do not fall into step), so that
// they meet there often.
TEST_F(SpoolSweepTest, HandOversBesideRepeatedSweepsLoseNothing) {
  constexpr int kWriters = 3;
  constexpr int kEach = 100;
  platform::SetHoldHookForTest([](const std::string&) {
    if (::random() % 2 == 0) platform::SleepMs(1);
  });
  const int message = MessageFile("Subject: raced\r\n\r\nsafe\r\n");
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Names of temporary files come from the clock, which stands still
      // in a test: each writer has moments of its own.
      platform::SetClock(kClock + (w + 1) * 10000);
      ::srandom(static_cast<unsigned>(::getpid()));
      int failed = 0;
      for (int i = 0; i < kEach; ++i) {
        platform::AdvanceClock(1);
        failed += HandOverDelivery(nullptr, message, ToJoe(message)) ? 0 : 1;
      }
      ::_exit(failed == 0 ? 0 : 1);
    }
    writers.push_back(pid);
  }
  size_t ended = 0;
  while (ended < writers.size()) {
    SweepUnacceptedSpools(server_.TempPath);
    for (pid_t& pid : writers) {
      int status = 0;
      if (pid <= 0 || ::waitpid(pid, &status, WNOHANG) != pid) continue;
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a hand-over failed";
      pid = 0;
      ++ended;
    }
  }
  EXPECT_EQ(RecoverPendingDeliveries(), kWriters * kEach);
  EXPECT_EQ(Files("joe", "*.in").size(), static_cast<size_t>(kWriters * kEach));
  EXPECT_EQ(Log().find("Cannot deliver pending message"), std::string::npos);
}

}  // namespace
}  // namespace smtp_test
