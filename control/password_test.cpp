// The password service without sockets: the exchange line by line, the
// session form, and the faults the service must not have.
#include "control/password.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/eventlog.h"
#include "common/settings.h"
#include "control/login_guard.h"
#include "mailproc/maildb.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/home.h"
#include "tests/support/held_answer.h"
#include "tests/support/temp_home.h"
#include "userdb/tvr_db.h"

namespace {

class PasswordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerSettingsBlock g;
    g.ConfigPath = home_ / "config";
    g.LogPath = home_ / "log";
    g.LogLevel = 5;
    ASSERT_TRUE(platform::MakeDirs(g.ConfigPath));
    ASSERT_TRUE(platform::MakeDirs(g.LogPath));
    SetServerSettings(g);
    ASSERT_NE(TVR_DB_InitDatabase(BackendFiles, g.ConfigPath.c_str(), 0, false), 0);
    USERSTRUCT u{};
    CopyBounded(u.Alias, "bob", sizeof u.Alias);
    CopyBounded(u.Domain, "a.test", sizeof u.Domain);
    CopyBounded(u.Password, "Old1", sizeof u.Password);
    CopyBounded(u.Account, "bob", sizeof u.Account);
    ASSERT_GE(TVR_DB_SaveUser(MailDb(), &u), 0);
  }
  // Clearing the guard matters as much as closing the database: the tests share client addresses,
  // so failures counted in one would otherwise lengthen the pauses of the next or get its logins
  // refused.
  void TearDown() override {
    platform::ClearFileFaultForTest();
    TVR_DB_CloseDatabase(nullptr);
    SetServerSettings(ServerSettingsBlock());
    platform::ClearClock();
    ProcessLoginGuard().Clear();
  }
  // Reads the password back from the database, so a test need not take the reply's word for it. A
  // failed lookup is reported and yields an empty string from the zeroed record.
  static std::string StoredPassword() {
    USERSTRUCT u{};
    char domain[128] = "a.test";
    EXPECT_TRUE(TVR_DB_GetUser(MailDb(), "bob", domain, &u));
    return u.Password;
  }

  tavrin_test::TempHome home_;
};

// One exchange per row set: each line with the reply it gets and whether
// the connection then closes.
TEST_F(PasswordTest, ExchangeLineByLine) {
  struct Step {
    const char* line;
    const char* reply;
    bool close;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* stored;  // the password afterwards
  } cases[] = {
      {"quit first closes without a reply", {{"quit", "", true}}, "Old1"},
      {"USER without its argument",
       {{"USER", "500 Syntax error\r\n", false}, {"USER   ", "500 Syntax error\r\n", false}, {"QUIT", "", true}},
       "Old1"},
      {"commands out of order",
       {{"PASS Old1", "500 Syntax error\r\n", false},
        {"user bob@a.test", "200 OK\r\n", false},
        {"NEWPASS x", "500 Syntax error\r\n", false},
        {"PASS old1", "200 OK\r\n", false},   // the old password ignores case
        {"NEWPASS", "500 Syntax error\r\n", false},  // the new one cannot be empty
        {"NEWPASS  New Pass2  ", "200 OK\r\n", true}},
       "New Pass2"},
      {"a bare alias",
       {{"USER bob", "200 OK\r\n", false}, {"PASS Old1", "200 OK\r\n", false}, {"NEWPASS n3", "200 OK\r\n", true}},
       "n3"},
      {"wrong old password",
       {{"USER bob@a.test", "200 OK\r\n", false},
        {"PASS nope", "200 OK\r\n", false},
        {"NEWPASS n4", "500 Invalid password\r\n", true}},
       "Old1"},
      {"unknown user",
       {{"USER eve@a.test", "200 OK\r\n", false},
        {"PASS x", "200 OK\r\n", false},
        {"NEWPASS n5", "500 Invalid password\r\n", true}},  // as a wrong password: no name told
       "Old1"},
      {"an over-long new password",
       {{"USER bob@a.test", "200 OK\r\n", false},
        {"PASS Old1", "200 OK\r\n", false},
        {"NEWPASS 123456789012345678901234567890123456789012345678901234567890123456789012345678901",
         "500 Invalid new password\r\n", true}},
       "Old1"},
      {"an over-long user name",
       {{"USER 1234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890"
         "12345678901234567890123456789",
         "500 Syntax error\r\n", false}},
       "Old1"},
  };
  // The two over-long rows fail at different places. A user name above 127 characters is refused
  // by Argument, so the stage stays 0 and the connection stays open. The 81-character new password
  // gets past Line and the login check, and SetNewPassword refuses it, which ends the exchange.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stored password back to the start.
    USERSTRUCT u{};
    char domain[128] = "a.test";
    // Earlier rows leave "New Pass2" or "n3" behind. The record is read before it is saved so that
    // only its password changes.
    ASSERT_TRUE(TVR_DB_GetUser(MailDb(), "bob", domain, &u));
    CopyBounded(u.Password, "Old1", sizeof u.Password);
    ASSERT_GE(TVR_DB_SaveUser(MailDb(), &u), 0);

    PasswordExchange exchange("10.0.0.1");
    for (const Step& s : c.steps) {
      SCOPED_TRACE(s.line);
      // The added CRLF goes with the trailing blanks before a command is matched. "USER   " thus
      // shrinks to "USER" and no longer matches "USER " with its blank, while "NEWPASS  New Pass2
      // " loses the blanks at both ends and keeps the inner one, storing "New Pass2".
      PasswordStep step = exchange.Line(std::string(s.line) + "\r\n");
      // Line only reports the pause and does not wait, so the test takes the server's part here
      // before the same address tries again.
      tavrin_test::WaitOutHeldAnswer(step.delayMs);
      EXPECT_EQ(step.reply, s.reply);
      EXPECT_EQ(step.close, s.close);
    }
    EXPECT_EQ(StoredPassword(), c.stored);
  }
  EXPECT_EQ(PasswordExchange::Banner(), "200 TAVRIN Password service for Windows NT ready\r\n");
}

// An empty stored password is no password: nobody takes the record over by
// sending an empty one.
TEST_F(PasswordTest, AUserWithoutAPasswordCannotBeTakenOver) {
  USERSTRUCT u{};
  CopyBounded(u.Alias, "eve", sizeof u.Alias);
  CopyBounded(u.Domain, "a.test", sizeof u.Domain);
  CopyBounded(u.Account, "eve", sizeof u.Account);
  ASSERT_GE(TVR_DB_SaveUser(MailDb(), &u), 0);
  PasswordSession s;
  s.ClientAddress = "10.0.0.1";
  std::string reply;
  // Only the session form can bring an empty old password as far as the login check: it takes a
  // bare "PASS" and moves to state 2, where PasswordExchange would answer a syntax error.
  for (const char* line : {"USER eve\r\n", "PASS\r\n"}) ASSERT_EQ(DispatchPasswordCommand(s, line, reply), 2);
  int32_t delay = 0;
  EXPECT_EQ(DispatchPasswordCommand(s, "NEWPASS mine\r\n", reply, &delay), 1);
  EXPECT_EQ(reply, "500 Invalid password\r\n");
  // The attempt is held back by at least a second, like a wrong guess, and its reply is the same
  // too.
  EXPECT_GE(delay, 1000);
  char domain[128] = "a.test";
  ASSERT_TRUE(TVR_DB_GetUser(MailDb(), "eve", domain, &u));
  EXPECT_STREQ(u.Password, "");
}

// A save the database refuses is reported, not answered "200 OK"; one that
// could not open the file for want of descriptors says it failed for the
// moment.
TEST_F(PasswordTest, FailedSaveIsAnsweredWithAnError) {
  // With EMFILE, ChangeUserPassword must notice the shortage and replace the reply with
  // ComeBackLater, so the whole line is given. For the full disk the start "500 " is enough.
  struct Case {
    platform::FileFault step;
    int err;
    const char* reply;  // its start
  } cases[] = {
      {platform::FileFault::Write, ENOSPC, "500 "},
      {platform::FileFault::Create, EMFILE, "500 The server is short of resources, try again later\r\n"},
  };
  for (const Case& c : cases) {
    PasswordExchange exchange("10.0.0.1");
    exchange.Line("USER bob@a.test");
    exchange.Line("PASS Old1");
    // The fault is limited to the user file and set just before NEWPASS, the one step that touches
    // the database. It is cleared before StoredPassword reads that file again.
    platform::SetFileFaultForTest(c.step, c.err, 0, "tvruser.dat");
    PasswordStep step = exchange.Line("NEWPASS fresh");
    platform::ClearFileFaultForTest();
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(step.reply.rfind(c.reply, 0), 0u) << step.reply;
    EXPECT_TRUE(step.close);
    EXPECT_EQ(StoredPassword(), "Old1");
  }
}

// Failed checks are logged without a password and slowed down, more with
// every failure from the same address; a success forgets them.
TEST_F(PasswordTest, FailuresAreLoggedAndSlowedDown) {
  std::vector<int32_t> pauses;
  for (int i = 0; i < 4; ++i) {
    // A NEWPASS that reaches the check ends its exchange, so each guess needs a new one. The
    // failures add up all the same, because the guard counts them by address.
    PasswordExchange exchange("10.0.0.1");
    exchange.Line("USER bob@a.test");
    exchange.Line("PASS guess-" + std::to_string(i));
    pauses.push_back(exchange.Line("NEWPASS new-secret").delayMs);
    tavrin_test::WaitOutHeldAnswer(pauses.back());
  }
  for (size_t i = 1; i < pauses.size(); ++i) EXPECT_GT(pauses[i], pauses[i - 1]);
  std::string log;
  ASSERT_TRUE(platform::ReadFile(LogFilePath(kControlLogPrefix, platform::Now()), log));
  EXPECT_NE(log.find("Failed login of 'bob@a.test' on the password port: wrong password"), std::string::npos);
  // The common start "guess-" covers all four wrong passwords at once.
  EXPECT_EQ(log.find("guess-"), std::string::npos);
  EXPECT_EQ(log.find("new-secret"), std::string::npos);

  PasswordExchange good("10.0.0.1");
  good.Line("USER bob@a.test");
  good.Line("PASS Old1");
  // The new password may equal the old one; what counts here is the successful login, which has to
  // wipe out the four failures before it.
  EXPECT_EQ(good.Line("NEWPASS Old1").reply, "200 OK\r\n");
  EXPECT_EQ(ProcessLoginGuard().Look("10.0.0.1", {LoginIdentityOfUser("bob", "a.test")}).addressFailures, 0);
}

// One session runs through all rows, so each starts in the state the row before it left. A refused
// command must change nothing: "USER again" in state 1 keeps bob's name, or the later change would
// fail.
TEST_F(PasswordTest, SessionForm) {
  struct Step {
    const char* text;
    const char* reply;
    int32_t result;
    int32_t state;
  } steps[] = {
      {"PASS Old1\r\n", "500 Syntax error\r\n", 1, 0},  // before USER: the state stays
      {"HELO\r\n", "500 Syntax error\r\n", 1, 0},
      {"USERbob@a.test\r\n", "200 OK\r\n", 2, 1},        // four letters, the blank not needed
      {"USER again\r\n", "500 Syntax error\r\n", 1, 1},
      {"pass OLD1\r\n", "200 OK\r\n", 2, 2},
      {"NEWPASS next one\r\n", "200 OK\r\n", 2, 3},
  };
  PasswordSession s;
  s.ClientAddress = "10.0.0.2";
  for (const Step& st : steps) {
    SCOPED_TRACE(st.text);
    std::string reply;
    EXPECT_EQ(DispatchPasswordCommand(s, st.text, reply), st.result);
    EXPECT_EQ(reply, st.reply);
    EXPECT_EQ(s.State, st.state);
  }
  // Logging in with "next one" shows that the first session stored the password with its inner
  // blank. These lines carry no CRLF, in which case the argument runs to the end of the text.
  PasswordSession ok;
  std::string reply;
  DispatchPasswordCommand(ok, "USER bob@a.test", reply);
  DispatchPasswordCommand(ok, "PASS next one", reply);
  EXPECT_EQ(DispatchPasswordCommand(ok, "NEWPASS changed", reply), 2);
  EXPECT_EQ(StoredPassword(), "changed");
  PasswordSession quit;
  EXPECT_EQ(DispatchPasswordCommand(quit, "QUIT", reply), 2);
  EXPECT_EQ(reply, "200 OK\r\n");
  EXPECT_EQ(quit.State, 3);
}

}  // namespace
