#include "smtp/accept_journal.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <cerrno>
#include <thread>

#include "platform/files.h"
#include "smtp/delivery_lanes.h"
#include "smtp/delivery_queue.h"
#include "smtp/session.h"
#include "smtp/session_testkit.h"

namespace smtp_test {
namespace {

using smtp_internal::JournalCommit;
using smtp_internal::JournalSettle;
using smtp_internal::JournalTicket;
using smtp_internal::ReplayAcceptJournal;

class AcceptJournalTest : public SmtpTest {
 protected:
  void SetUp() override {
    SmtpTest::SetUp();
    AddDomain("dom.test");
    AddUser("joe", "dom.test", "joe");
  }

  // Runs `body` in a child process that then ends the way a killed one
  // does: nothing flushed, nothing delivered, no clean-up.
  template <typename F>
  void InAKilledProcess(F body) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      body();
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a check of the killed process failed";
  }

  std::vector<std::string> Journals() { return platform::ListDir(server_.TempPath, "tvrjournal.*.jnl"); }
};

// What a power cut does to files that were never synced: the envelopes and
// spools of accepted messages are gone or cut short. The journal brings
// them back, and the messages are delivered; one that was delivered before
// the cut is not delivered again.
TEST_F(AcceptJournalTest, AcceptedMessagesSurviveTheLossOfTheirUnsyncedFiles) {
  InAKilledProcess([&] {
    SmtpSession& done = NewSession();
    if (Send(done, "ann@far.example", {"joe@dom.test"}, "Subject: delivered before\r\n\r\nx\r\n.\r\n")
            .substr(0, 4) != "250 ")
      ::_exit(1);
    Cmd(done, "RSET");  // delivers it
    for (const char* subject : {"first", "second"}) {
      SmtpSession& s = NewSession();
      std::string body = std::string("Subject: ") + subject + "\r\n\r\n" + std::string(3000, 'b') + "\r\n.\r\n";
      if (Send(s, "ann@far.example", {"joe@dom.test"}, body).substr(0, 4) != "250 ") ::_exit(1);
    }
  });
  ASSERT_EQ(Files("joe", "*.in").size(), 1u);
  std::vector<std::string> envelopes = platform::ListDir(server_.TempPath, "*.spl.env");
  ASSERT_EQ(envelopes.size(), 2u);
  ASSERT_EQ(Journals().size(), 1u);
  const std::string journal = Journals()[0];
  // One message lost both files, the other kept a short spool.
  const std::string lost = server_.TempPath + "/" + envelopes[0];
  ::unlink(lost.c_str());
  ::unlink(lost.substr(0, lost.size() - 4).c_str());
  const std::string cut = server_.TempPath + "/" + envelopes[1];
  ASSERT_EQ(::truncate(cut.substr(0, cut.size() - 4).c_str(), 10), 0);

  EXPECT_EQ(RecoverPendingDeliveries(), 2);
  std::vector<std::string> in = Files("joe", "*.in");
  ASSERT_EQ(in.size(), 3u);
  // Whole, headers added by the delivery.
  int whole = 0;
  for (const std::string& f : in) {
    std::string text = Read(f);
    if (text.find("Subject: delivered before") != std::string::npos) continue;
    EXPECT_TRUE(text.find("Subject: first") != std::string::npos || text.find("Subject: second") != std::string::npos);
    if (text.find("\r\n\r\n" + std::string(3000, 'b') + "\r\n") != std::string::npos) ++whole;
  }
  EXPECT_EQ(whole, 2);
  EXPECT_TRUE(Journals().empty());
  EXPECT_NE(Log().find("Removed '" + journal + "', an accept journal of an earlier run; its messages are in place"),
            std::string::npos)
      << Log();
  EXPECT_TRUE(platform::ListDir(server_.TempPath, "*.spl*").empty());
  EXPECT_EQ(RecoverPendingDeliveries(), 0);
}

// A record cut short by the cut (its sync never returned, so it was never
// answered 250) ends the file: what comes before it is restored.
TEST_F(AcceptJournalTest, ATornLastRecordIsIgnored) {
  const std::string spool = server_.TempPath + "/tvr1.spl";
  InAKilledProcess([&] {
    JournalTicket t;
    if (!JournalCommit(server_.TempPath, spool, "envelope text\n", "message data", t)) ::_exit(1);
  });
  ASSERT_EQ(Journals().size(), 1u);
  const std::string journal = server_.TempPath + "/" + Journals()[0];
  ASSERT_TRUE(platform::AppendToFile(journal, "C 2 40 14 5000 0123456789abcdef\n" + server_.TempPath, 0600));
  EXPECT_EQ(ReplayAcceptJournal(server_.TempPath), 1);
  EXPECT_EQ(Read(spool), "message data");
  EXPECT_EQ(Read(spool + ".env"), "envelope text\n");
  EXPECT_TRUE(Journals().empty());
}

// Sessions finishing together share syncs; every one of them is settled
// and none is restored at the next start. A failed sync refuses the
// messages it was to cover, and the journal goes on in a new file.
TEST_F(AcceptJournalTest, ConcurrentCommitsAndAFailedSync) {
  InAKilledProcess([&] {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        for (int m = 0; m < 20; ++m) {
          JournalTicket t;
          std::string name = server_.TempPath + "/tvr" + std::to_string(i * 100 + m) + ".spl";
          if (!JournalCommit(server_.TempPath, name, "env\n", std::string(2000, 'm'), t)) ++failures;
          JournalSettle(t);
        }
      });
    }
    for (auto& t : threads) t.join();
    if (failures.load() != 0) ::_exit(1);

    platform::SetFileFaultForTest(platform::FileFault::Sync, EIO, 0, "tvrjournal");
    JournalTicket refused;
    if (JournalCommit(server_.TempPath, server_.TempPath + "/tvrx.spl", "env\n", "refused", refused) || refused)
      ::_exit(2);
    platform::ClearFileFaultForTest();
    JournalTicket kept;
    if (!JournalCommit(server_.TempPath, server_.TempPath + "/tvry.spl", "env\n", "kept", kept)) ::_exit(3);
  });
  EXPECT_EQ(ReplayAcceptJournal(server_.TempPath), 1);
  EXPECT_EQ(Read(server_.TempPath + "/tvry.spl"), "kept");
  EXPECT_TRUE(Journals().empty());
}

// A full disk when a message is delivered: the journal cannot grow by a
// byte, yet the delivered message is not restored at the next start.
TEST_F(AcceptJournalTest, AMessageDeliveredOnAFullDiskIsNotRestored) {
  InAKilledProcess([&] {
    SmtpSession& s = NewSession();
    if (Send(s, "ann@far.example", {"joe@dom.test"}, "Subject: once\r\n\r\nx\r\n.\r\n").substr(0, 4) != "250 ")
      ::_exit(1);
    platform::SetFileFaultForTest(platform::FileFault::Write, ENOSPC, 0, "tvrjournal");
    Cmd(s, "RSET");  // delivers it
    platform::ClearFileFaultForTest();
  });
  ASSERT_EQ(Files("joe", "*.in").size(), 1u);
  ASSERT_EQ(Journals().size(), 1u);  // the journal file stays: it was still being written
  EXPECT_EQ(RecoverPendingDeliveries(), 0);
  EXPECT_EQ(Files("joe", "*.in").size(), 1u);
  EXPECT_TRUE(Journals().empty());
}

// Killed between the steps of a delivery (after the local recipient was
// served, before the remote one): the next start restores the message from
// the journal but keeps what its delivery recorded, and serves only the
// remote recipient.
TEST_F(AcceptJournalTest, ARestartServesOnlyWhatTheKilledDeliveryStillOwed) {
  InAKilledProcess([&] {
    SmtpSession& s = NewSession();
    if (Send(s, "ann@far.example", {"joe@dom.test", "carl@far.example"}, "Subject: halfway\r\n\r\nx\r\n.\r\n")
            .substr(0, 4) != "250 ")
      ::_exit(1);
    // The first queue file is where the process dies.
    platform::SetFileHookForTest([](platform::FileFault, const std::string& path) {
      if (path.find("/forward/") != std::string::npos) ::_exit(0);
    });
    Cmd(s, "RSET");
    ::_exit(2);
  });
  ASSERT_EQ(Files("joe", "*.in").size(), 1u);
  ASSERT_TRUE(Files("forward", "*.ou*").empty());
  ASSERT_EQ(Journals().size(), 1u);

  EXPECT_EQ(RecoverPendingDeliveries(), 1);
  EXPECT_EQ(Files("joe", "*.in").size(), 1u);
  EXPECT_EQ(Files("forward", "*.ou*").size(), 1u);
  EXPECT_TRUE(platform::ListDir(server_.TempPath, "*.spl*").empty());
  EXPECT_TRUE(Journals().empty());
}

// A message the delivery lanes cannot read at its turn (no descriptor
// left to open its spool), or find damaged then: whatever attempt of the
// run ends it - the retry that delivers it, the keeping aside - ends its
// journal place too, so the next start brings nothing back and nobody gets
// it twice. One whose files might still be lost keeps its place: a power
// cut after the failed turn, before any retry, loses no message.
TEST_F(AcceptJournalTest, AMessageItsTurnCouldNotReadIsRestoredOnlyUntilItIsDelivered) {
  enum class Then { Retried, KeptAside, PowerCut };
  struct Case {
    const char* what;
    Then then;
    size_t deliveredBefore, restored, deliveredAfter;
  };
  for (const Case& c : {Case{"delivered by the retry", Then::Retried, 1, 0, 1},
                        Case{"kept aside as damaged", Then::KeptAside, 0, 0, 0},
                        Case{"lost to a power cut before the retry", Then::PowerCut, 0, 1, 1}}) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(server_.MailPath);
    std::filesystem::remove_all(server_.TempPath);
    std::filesystem::create_directories(server_.MailPath);
    std::filesystem::create_directories(server_.TempPath);
    const size_t logBefore = Log().size();
    InAKilledProcess([&] {
      SmtpSession& s = NewSession();
      if (Send(s, "ann@far.example", {"joe@dom.test"}, "Subject: once\r\n\r\nx\r\n.\r\n").substr(0, 4) != "250 ")
        ::_exit(1);
      const std::string spool = s.spoolName;
      if (c.then == Then::KeptAside) {
        if (!platform::AppendToFile(spool, "grown after its 250\r\n", 0600)) ::_exit(2);
      } else {
        const std::string name = spool.substr(spool.find_last_of('/') + 1);
        platform::SetFileFaultForTest(platform::FileFault::Open, EMFILE, 0, name);
      }
      DeliveryLanes lanes({.expressThreads = 1, .bulkThreads = 1});
      DeliverInBackground(s, lanes);
      lanes.Drain();
      platform::ClearFileFaultForTest();
      if (!Files("joe", "*.in").empty()) ::_exit(3);
      if (c.then == Then::Retried && RetryKeptDeliveries() != 1) ::_exit(4);
      ::_exit(0);
    });
    EXPECT_EQ(Files("joe", "*.in").size(), c.deliveredBefore) << Log();
    if (c.then == Then::KeptAside) {
      EXPECT_EQ(platform::ListDir(server_.TempPath + "/unreadable", "*.spl*").size(), 2u) << Log();
    } else {
      EXPECT_NE(Log().find("its files cannot be read", logBefore), std::string::npos) << Log();
    }
    if (c.then == Then::PowerCut) {
      // Never synced: a power cut may leave nothing of them.
      for (const std::string& name : platform::ListDir(server_.TempPath, "*.spl*"))
        ::unlink((server_.TempPath + "/" + name).c_str());
    }

    EXPECT_EQ(RecoverPendingDeliveries(), static_cast<int>(c.restored)) << Log();
    EXPECT_EQ(Files("joe", "*.in").size(), c.deliveredAfter) << Log();
    EXPECT_TRUE(platform::ListDir(server_.TempPath, "*.spl*").empty());
    EXPECT_TRUE(Journals().empty());
  }
}

}  // namespace
}  // namespace smtp_test
