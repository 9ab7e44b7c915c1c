// What one message fans out to: each target gets one copy of each distinct
// delivery however often and by whatever way the message reaches it (a
// list named again, a list within a list or within itself, a forward to a
// user named as well, a program or a remote address named again); a member
// of several lists gets one list copy; and a list of any size is served
// whole, at whatever depth it is met.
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
    AddOpenList("pair", "mail.test", {"u1@mail.test", "u2@mail.test", "far@remote.test"});
    AddOpenList("nest", "mail.test", {"pair@mail.test", "outer@mail.test", "u2@mail.test"});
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
      // One list copy for a member however many lists hold him.
      {"two lists sharing members", {"team@mail.test", "pair@mail.test"}, {{"u1", 1}, {"u2", 1}, {"forward", 1}}},
      {"lists within lists sharing members", {"nest@mail.test"}, {{"u1", 1}, {"u2", 1}, {"forward", 1}}},
      // The message itself beside his list's copy, as before.
      {"a member named beside his list", {"team@mail.test", "u1@mail.test"}, {{"u1", 2}, {"forward", 1}}},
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

// Lists are served whole, however many members they hand the message to
// and at whatever depth they are met: the router's loop budget (three
// here) counts the messages a delivery generates, never a list's copies.
TEST_F(FanOutTest, AListIsServedWholeAtAnyDepth) {
  const int32_t previous = SetRouterLoopBudget(3);
  std::vector<std::string> members;
  for (int i = 0; i < 8; ++i) members.push_back("m" + std::to_string(i) + "@remote.test");
  AddOpenList("wide", "mail.test", members);
  AddOpenList("around", "mail.test", {"wide@mail.test", "ann@mail.test"});
  // "around" at depth 0 hands "wide" its copy at depth 1; wide's members
  // are routed at depth 2.
  ASSERT_EQ(Deliver({"around@mail.test"}).substr(0, 4), "250 ");
  EXPECT_EQ(Count("forward"), members.size()) << Log();
  EXPECT_EQ(Count("ann"), 1u);
  EXPECT_EQ(Log().find("Too many hops"), std::string::npos) << Log();
  SetRouterLoopBudget(previous);
}

}  // namespace
}  // namespace smtp_test
