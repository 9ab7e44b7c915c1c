// What one message fans out to: each target gets one copy of each distinct
// delivery however often and by whatever way the message reaches it (a
// list named again, a list within a list or within itself, a forward to a
// user named as well, a program or a remote address named again), and the
// copies the lists of one message hand out are bounded.
#include <filesystem>

#include "mailproc/router.h"
#include "smtp/session_testkit.h"
#include "tests/support/test_programs.h"

namespace smtp_test {
namespace {

class FanOutTest : public SmtpTest {
 protected:
  void SetUp() override {
    SmtpTest::SetUp();
    AddDomain("mail.test");
    for (const char* user : {"ann", "u1", "u2", "u3"}) AddUser(user, "mail.test", user);
    AddUser("fw", "mail.test", "u1@mail.test", UserFlagRemote);
    EXECSTRUCT e = tavrin_test::ProgramAliasRecord("pa", "mail.test", programs_.Add("pa"));
    EXPECT_GE(TVR_DB_SaveExec(MailDb(), &e), 0);
    AddOpenList("team", "mail.test", {"u1@mail.test", "far@remote.test"});
    AddOpenList("outer", "mail.test", {"u2@mail.test", "team@mail.test"});
    AddOpenList("self", "mail.test", {"self@mail.test", "u3@mail.test"});
  }

  std::string Deliver(const std::vector<std::string>& to, const std::string& from = "out@far.example") {
    SmtpSession& s = NewSession();
    std::string r = Send(s, from, to, "Subject: once\r\n\r\nbody\r\n.\r\n");
    Close(s);
    return r;
  }

  size_t Count(const std::string& folder) { return Files(folder, "*.ou*").size() + Files(folder, "*.in").size(); }

  tavrin_test::TestPrograms programs_;
};

TEST_F(FanOutTest, EachTargetGetsOneCopyOfOneMessage) {
  const struct {
    const char* what;
    std::vector<std::string> to;
    std::vector<std::pair<std::string, size_t>> copies;  // folder below MailPath, copies found
  } cases[] = {
      {"a list named five times", {"team@mail.test", "team@mail.test", "TEAM@mail.test", "team@mail.test", "team@mail.test"},
       {{"u1", 1}, {"forward", 1}}},
      {"a list within a list, and named itself", {"outer@mail.test", "team@mail.test"},
       {{"u1", 1}, {"u2", 1}, {"forward", 1}}},
      {"a list that holds itself", {"self@mail.test"}, {{"u3", 1}}},
      {"a user and his forward to him", {"fw@mail.test", "u1@mail.test"}, {{"u1", 1}}},
      {"a remote address named again", {"bob@remote.test", "bob@remote.test", "BOB@remote.test"}, {{"forward", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* folder : {"u1", "u2", "u3", "forward"}) std::filesystem::remove_all(server_.MailPath + "/" + folder);
    ASSERT_EQ(Deliver(c.to).substr(0, 4), "250 ");
    for (const auto& [folder, n] : c.copies) EXPECT_EQ(Count(folder), n) << folder << "\n" << Log();
  }
  // A program named three times runs once.
  ASSERT_EQ(Deliver({"pa@mail.test", "pa@mail.test", "PA@mail.test"}).substr(0, 4), "250 ");
  EXPECT_EQ(programs_.Runs("pa").size(), 1u);
}

// The lists of one message may hand out so many copies: a list that would
// take it past that is given to nobody, and the sender is told; another
// message starts with the whole budget again.
TEST_F(FanOutTest, AListPastTheFanOutBudgetIsRefusedWholeAndItsSenderTold) {
  const int32_t previous = SetRouterFanOutBudget(3);
  AddOpenList("big", "mail.test", {"u1@mail.test", "u2@mail.test", "u3@mail.test", "far@remote.test"});
  AddOpenList("small", "mail.test", {"u1@mail.test", "u2@mail.test"});
  ASSERT_EQ(Deliver({"small@mail.test", "big@mail.test"}, "ann@mail.test").substr(0, 4), "250 ");
  EXPECT_EQ(Count("u1"), 1u);  // small's copy
  EXPECT_EQ(Count("u2"), 1u);
  EXPECT_EQ(Count("u3"), 0u);
  EXPECT_EQ(Count("forward"), 0u);
  std::vector<std::string> back = Files("ann", "*.in");
  ASSERT_EQ(back.size(), 1u) << Log();
  const std::string text = Read(back[0]);
  EXPECT_NE(text.find("Message not distributed to mailing list <big@mail.test>: its 4 copies would take one "
                      "message past 3 copies"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Subject: once"), std::string::npos) << text;

  // The next message has the budget whole: small alone fits.
  ASSERT_EQ(Deliver({"small@mail.test"}).substr(0, 4), "250 ");
  EXPECT_EQ(Count("u1"), 2u);
  SetRouterFanOutBudget(previous);
}

}  // namespace
}  // namespace smtp_test
