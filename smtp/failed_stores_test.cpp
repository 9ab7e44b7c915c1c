// What becomes of a copy no mailbox takes, on every way a message reaches
// a mailbox: a folder no store can take (outside the mail store, whatever
// its record says) sends the message back to its sender with the reason; a
// folder that cannot take it now (a file in its place) keeps the copy for
// a later attempt, which stores it once, or - past the queue's return
// time - sends it back. The log names the recipient each time.
#include <filesystem>

#include "mailproc/pending_delivery.h"
#include "smtp/failed_copy_testkit.h"
#include "smtp/router.h"
#include "tests/support/test_programs.h"

namespace smtp_test {
namespace {

class FailedStoreTest : public FailedCopyTest {
 protected:
  void AddProgram(const std::string& alias, const std::string& keepIn) {
    EXECSTRUCT e = tavrin_test::ProgramAliasRecord(alias, "mail.test", programs_.Add(alias), keepIn);
    ASSERT_GE(TVR_DB_SaveExec(MailDb(), &e), 0);
  }

  // A record naming a folder that leaves the mail store, as one written
  // before the user database judged its fields, or edited by hand: the
  // table file is changed where `placeholder` stands.
  void NameOutside(const std::string& table, const std::string& placeholder) {
    const std::string file = server_.ConfigPath + "/" + table + ".dat";
    std::string data = Read(file);
    const size_t at = data.find(placeholder);
    ASSERT_NE(at, std::string::npos);
    std::string outside = "../outside";
    outside.resize(placeholder.size(), '\0');
    data.replace(at, placeholder.size(), outside);
    tavrin_test::WriteTestFile(file, data);
  }

  // From ann@mail.test.
  std::string Deliver(const std::vector<std::string>& to, const std::string& subject) {
    return FailedCopyTest::Deliver("ann@mail.test", to, subject);
  }

  tavrin_test::TestPrograms programs_;
};

// A user's folder and a program alias's copy folder outside the mail
// store: the message was answered 250, so it goes back to its sender with
// the reason, and nothing is kept or written outside. The program runs.
TEST_F(FailedStoreTest, ACopyNoStoreCanTakeGoesBackToItsSender) {
  AddUser("boxbad", "mail.test", "placeholderbox");
  ASSERT_NO_FATAL_FAILURE(NameOutside("tvruser", "placeholderbox"));
  AddProgram("pa", "placeholderpa");
  ASSERT_NO_FATAL_FAILURE(NameOutside("tvrexec", "placeholderpa"));
  ASSERT_NO_FATAL_FAILURE(AddOpenList("team", "mail.test", {"u1@mail.test", "boxbad@mail.test"}));
  const struct {
    const char* to;
    const char* named;
  } cases[] = {{"boxbad@mail.test", "boxbad@mail.test"},
               {"pa@mail.test", "pa@mail.test"},
               {"team@mail.test", "boxbad@mail.test"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    std::filesystem::remove_all(server_.MailPath + "/ann");
    ASSERT_EQ(Deliver({c.to}, "lost?").substr(0, 4), "250 ");
    std::vector<std::string> back = Returned();
    ASSERT_EQ(back.size(), 1u) << Log();
    EXPECT_NE(back[0].find(std::string("\r\n  ") + c.named + "\r\n"), std::string::npos) << back[0];
    EXPECT_NE(back[0].find("Cannot save message file for local user " + std::string(c.named) +
                           "; Invalid mailbox directory"),
              std::string::npos)
        << back[0];
    EXPECT_NE(back[0].find("Subject: lost?"), std::string::npos) << back[0];
    EXPECT_EQ(Envelopes(), 0u);
  }
  EXPECT_EQ(programs_.Runs("pa").size(), 1u);
  EXPECT_EQ(Files("u1", "*.in").size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(home_.path() + "/outside"));
  EXPECT_FALSE(std::filesystem::exists(server_.MailPath + "/../outside"));
}

// A folder that cannot take the message now (a file stands in its place):
// the copy is kept with the message however it was reached - the user
// named, a list's member, a user's forward, a program alias's copy (its
// program runs now, once) - and stored once by the retry that finds the
// folder usable again.
TEST_F(FailedStoreTest, ACopyTheFolderCannotTakeNowIsKeptAndStoredOnce) {
  AddProgram("pa", "u2");
  ASSERT_NO_FATAL_FAILURE(AddOpenList("team", "mail.test", {"u1@mail.test"}));
  AddUser("fw", "mail.test", "u1@mail.test", UserFlagRemote);
  const struct {
    const char* to;
    const char* folder;
    const char* named;  // in the log
  } cases[] = {{"u1@mail.test", "u1", "u1@mail.test"},
               {"team@mail.test", "u1", "u1@mail.test"},
               {"fw@mail.test", "u1", "u1@mail.test"},
               {"pa@mail.test", "u2", "pa@mail.test"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    const std::string folder = Block(c.folder);
    const size_t runs = programs_.Runs("pa").size();
    ASSERT_EQ(Deliver({c.to}, "keep me").substr(0, 4), "250 ");
    EXPECT_EQ(Envelopes(), 1u) << Log();
    EXPECT_NE(Log().find("Message file for <" + std::string(c.named) + "> kept for a later delivery attempt"),
              std::string::npos)
        << Log();
    EXPECT_NE(StoredOnceUnblocked(folder, c.folder).find("Subject: keep me"), std::string::npos);
    EXPECT_EQ(Envelopes(), 0u);
    EXPECT_EQ(programs_.Runs("pa").size(), runs + (std::string(c.to) == "pa@mail.test" ? 1 : 0));
    EXPECT_TRUE(Returned().empty());
  }
}

// A copy kept for later has the queue's bound: once it has been kept
// longer than ReturnTimer and still cannot be stored, it goes back to its
// sender with the reason, and nothing of it is kept any more.
TEST_F(FailedStoreTest, AKeptCopyGoesBackToItsSenderAfterTheReturnTime) {
  smtp_.ReturnTimer = 3600;
  Apply();
  Block("u1");
  ASSERT_EQ(Deliver({"u1@mail.test", "u2@mail.test"}, "wait or return").substr(0, 4), "250 ");
  EXPECT_EQ(Files("u2", "*.in").size(), 1u);
  EXPECT_EQ(Envelopes(), 1u);

  platform::AdvanceClock(3600);
  EXPECT_EQ(RetryKeptDeliveries(), 1);
  EXPECT_EQ(Envelopes(), 1u);
  EXPECT_TRUE(Returned().empty());

  platform::AdvanceClock(1);
  EXPECT_EQ(RetryKeptDeliveries(), 1);
  EXPECT_EQ(Envelopes(), 0u) << Log();
  std::vector<std::string> back = Returned();
  ASSERT_EQ(back.size(), 1u) << Log();
  EXPECT_NE(back[0].find("\r\n  u1@mail.test\r\n"), std::string::npos) << back[0];
  EXPECT_NE(back[0].find("Cannot save message file for local user u1@mail.test; Cannot create message file"),
            std::string::npos)
      << back[0];
  EXPECT_NE(back[0].find("Subject: wait or return"), std::string::npos) << back[0];
  EXPECT_NE(Log().find("Message file for <u1@mail.test> could not be written within the return time; "
                       "Message returned to the sender"),
            std::string::npos)
      << Log();
  EXPECT_EQ(Files("u2", "*.in").size(), 1u);
}

// A copy kept while the clock stood at 1970 (a machine whose clock battery
// died: its spool dated so too) has no time a true clock gave: once the
// clock is right it ages from the first retry that sees it, and goes back
// to its sender a return time later, not at once.
TEST_F(FailedStoreTest, ACopyKeptUnderAClockAt1970AgesFromTheFirstTrueClock) {
  smtp_.ReturnTimer = 3600;
  Apply();
  Block("u1");
  const int64_t y1970 = 10 * 86400;
  platform::SetClock(y1970);
  ASSERT_EQ(Deliver({"u1@mail.test"}, "kept at 1970").substr(0, 4), "250 ");
  ASSERT_EQ(Envelopes(), 1u);
  for (const std::string& name : platform::ListDir(server_.TempPath, "*.spl")) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(y1970), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (server_.TempPath + "/" + name).c_str(), times, 0), 0);
  }

  platform::SetClock(kClock);
  EXPECT_EQ(RetryKeptDeliveries(), 1);
  EXPECT_EQ(Envelopes(), 1u);
  EXPECT_TRUE(Returned().empty()) << Log();
  platform::AdvanceClock(3600);
  EXPECT_EQ(RetryKeptDeliveries(), 1);
  EXPECT_TRUE(Returned().empty()) << Log();

  platform::AdvanceClock(1);
  EXPECT_EQ(RetryKeptDeliveries(), 1);
  EXPECT_EQ(Envelopes(), 0u) << Log();
  ASSERT_EQ(Returned().size(), 1u) << Log();
  EXPECT_NE(Returned()[0].find("Subject: kept at 1970"), std::string::npos);
}

}  // namespace
}  // namespace smtp_test
