// The remote session: the login and version check against a scripted
// server (every refusal with its text, answers split byte by byte, a server
// that goes silent) and against the real control service.
#include "applet/config_session.h"

#include <gtest/gtest.h>

#include "applet/applet_testkit_test.h"
#include "applet/settings_set.h"
#include "applet/strings.h"
#include "common/stream_settings.h"
#include "platform/registry.h"
#include "tests/support/loopback.h"

namespace applet {
namespace {

using applet_test::ScriptedServer;

// Feeds AnswerComplete finished and unfinished buffers of the Prompt and Line kinds. The
// unfinished ones are what a read could see midway: a text whose ">" has not come yet, a CR
// without its LF, or a ">" with no line end before it.
TEST(ConfigSessionAnswers, WholeAnswersOnly) {
  using A = ConfigSession::Answer;
  struct Row {
    A kind;
    std::string buffer;
    bool complete;
  };
  for (const Row& r : std::vector<Row>{
           {A::Prompt, ">", true},
           {A::Prompt, "TavrinSmtp service started.\r\n>", true},
           {A::Prompt, "TavrinSmtp service started.\r\n", false},
           {A::Prompt, "  TavrinSmtp:  <unknown>", false},  // a ">" inside a line is no prompt
           {A::Prompt, "", false},
           {A::Line, "a|b|\r\n", true},
           {A::Line, "a|b|\r", false},
           {A::Line, "a|<b>", false},
       }) {
    SCOPED_TRACE(r.buffer);
    EXPECT_EQ(AnswerComplete(r.kind, r.buffer), r.complete);
  }
}

TEST(ConfigSessionAnswers, VersionAndState) {
  EXPECT_EQ(ParseVersionAnswer("310\r\n>"), 310);
  EXPECT_EQ(ParseVersionAnswer("300\r\n>"), 300);
  // The -1 for a refused command stays distinct from a low number such as 300, though both fall
  // below the 310 that OpenConfigSession asks for.
  EXPECT_EQ(ParseVersionAnswer("Invalid Command\r\n>"), -1);

  struct Row {
    std::string answer;
    std::array<int, 3> states;
  };
  for (const Row& r : std::vector<Row>{
           {"  TavrinSmtp:  Running\r\n  TavrinPop3:  Stopped\r\n  TavrinImap4:  Paused\r\n>", {4, 1, 7}},
           {"  TavrinSmtp:  running\r\n  TavrinPop3:  <unknown>\r\n>", {4, 9, 9}},  // unknown and missing keep theirs
           {"  TavrinSmtp:  Pending\r\n  TavrinImap4:\tStopped\r\n>", {9, 9, 1}},
           {">", {9, 9, 9}},
       }) {
    SCOPED_TRACE(r.answer);
    // 9 is a value ParseStateAnswer does not write, so a 9 left over shows that the entry was not
    // touched.
    int states[3] = {9, 9, 9};
    ParseStateAnswer(r.answer, states);
    EXPECT_EQ((std::array<int, 3>{states[0], states[1], states[2]}), r.states);
  }
}

// One login against a scripted server: what it answers, and the text id the
// session ends with (0: open).
TEST(ConfigSessionLogin, RefusalsAndTheirTexts) {
  struct Row {
    const char* name;
    std::function<void(ScriptedServer&)> serve;
    int result;
    // Null skips the text check; the id is still compared.
    const char* text;
  };
  auto login = [](const std::string& userReply, const std::string& passwordReply) {
    // Captured by value, because the script runs later on the server's thread, when the arguments
    // of login are gone.
    return [=](ScriptedServer& s) {
      std::string line;
      s.Send("TAVRIN Control-Service ready at now\r\nUsername: ");
      if (!s.ReadLine(line)) return;
      s.Send(userReply);
      if (userReply.rfind("Password:", 0) != 0 || !s.ReadLine(line)) return;
      s.Send(passwordReply);
      // Just a reply starting with "Login OK" is followed by VERS; "Login for domain a.test OK"
      // does not match, as the client hangs up on it.
      if (passwordReply.rfind("Login OK", 0) == 0 && s.ReadLine(line)) s.Send("310\r\n>");
    };
  };
  for (const Row& r : std::vector<Row>{
           {"administrator", login("Password: ", "Login OK\r\n>"), 0, ""},
           {"older server", [](ScriptedServer& s) { s.Login("Invalid Command"); }, StrOldVersion,
            "The remote is running an older version of the TAVRIN control service. You need version 3.1 or higher."},
           {"version 3.00", [](ScriptedServer& s) { s.Login("300"); }, StrOldVersion, nullptr},
           {"domain administrator", login("Password: ", "Login for domain a.test OK\r\n>"), StrInvalidPassword,
            "Invalid password !"},
           {"wrong password", login("Password: ", "Invalid password\r\nPassword: "), StrInvalidPassword, nullptr},
           {"no permission", login("Password: ", "You have no permissions to config the software\r\nUsername: "),
            StrNoPermission, "You have nor permission for configuration !"},
           {"unknown user", login("Invalid user name\r\nUsername: ", ""), StrInvalidLogin, "Invalid login name !"},
           {"server breaks off after the greeting",
            [](ScriptedServer& s) {
              s.Send("TAVRIN Control-Service ready\r\nUsername: ");
              // The client's next step fails either while sending the login name or while reading
              // the reply; both end in StrGeneralFailure.
              s.Close();
            },
            StrGeneralFailure, "General failure !"},
           {"every answer a byte at a time",
            [](ScriptedServer& s) {
              std::string line;
              s.SendBytewise("TAVRIN Control-Service ready\r\nUsername: ");
              s.ReadLine(line);
              s.SendBytewise("Password: ");
              s.ReadLine(line);
              // Read must go on past "Login OK\r\n" until the ">" arrives, or that prompt would be
              // taken for the answer to VERS.
              s.SendBytewise("Login OK\r\n>");
              s.ReadLine(line);
              s.SendBytewise("310\r\n>");
            },
            0, ""},
       }) {
    SCOPED_TRACE(r.name);
    ScriptedServer server;
    server.Start(r.serve);
    ConfigSession session;
    EXPECT_EQ(session.OpenConfigSession("127.0.0.1", "admin", "pw", server.port()), r.result);
    EXPECT_EQ(session.IsOpen(), r.result == 0);
    if (r.text) {
      EXPECT_EQ(r.result == 0 ? std::string() : Text(r.result), r.text);
    }
    // Comes before Join: a script still waiting in ReadLine ends when the client closes its side.
    // After a refused login the session is already closed and this does nothing.
    session.CloseConfigSession();
    server.Join();
  }
}

TEST(ConfigSessionLogin, NoServerAtThePort) {
  tavrin_test::LoopbackSocket closed = tavrin_test::LoopbackSocket::Refusing();
  ASSERT_TRUE(closed.ok());
  ConfigSession session;
  // ConnectWithin reports no reason, so a refused connection and a silent host give the same id.
  EXPECT_EQ(session.OpenConfigSession("127.0.0.1", "admin", "pw", closed.port()), StrNoResponse);
  EXPECT_EQ(Text(StrNoResponse), "The host does not respond !");
}

// Three answers in one session: two arrive byte by byte and must be put together exactly, the
// third breaks off before its prompt and must make Ask fail.
TEST(ConfigSessionAsk, AnswersSplitOverReadsAndCuts) {
  ScriptedServer server;
  server.Start([](ScriptedServer& s) {
    if (!s.Login()) return;
    std::string line;
    s.ReadLine(line);  // STATE
    // While this arrives the buffer once ends in "<unknown>"; the ">" follows a letter and not a
    // line end, so reading goes on.
    s.SendBytewise("  TavrinSmtp:  Running\r\n  TavrinPop3:  <unknown>\r\n  TavrinImap4:  Stopped\r\n>");
    s.ReadLine(line);  // GETSTREAM LOGS
    s.SendBytewise("s261214.txt|\r\n");
    s.ReadLine(line);  // START SMTP: half an answer, then the end
    s.Send("TavrinSmtp service");
    s.Close();
  });
  ConfigSession session;
  ASSERT_EQ(session.OpenConfigSession("127.0.0.1", "admin", "pw", server.port()), 0);
  std::string reply;
  ASSERT_TRUE(session.Ask("STATE\r\n", ConfigSession::Answer::Prompt, reply));
  EXPECT_EQ(reply, "  TavrinSmtp:  Running\r\n  TavrinPop3:  <unknown>\r\n  TavrinImap4:  Stopped\r\n>");
  ASSERT_TRUE(session.Ask("GETSTREAM LOGS 1\r\n", ConfigSession::Answer::Line, reply));
  EXPECT_EQ(reply, "s261214.txt|\r\n");
  EXPECT_FALSE(session.Ask("START SMTP\r\n", ConfigSession::Answer::Prompt, reply));
  server.Join();
  // The failed Ask did not close the socket; CloseConfigSession does, whether or not QUIT still
  // gets through.
  session.CloseConfigSession();
  EXPECT_FALSE(session.IsOpen());
}

// The real control service in a home of its own. Its replies come late on a
// loaded machine (refused logins are held back on purpose as well): the
// tests wait longer than the applet's own 30 seconds.
constexpr std::chrono::seconds kLoadedMachineWait{120};

// Runs the control service as a child process on a home prepared by the test. home_ is declared
// before server_, so it is destroyed after it.
class RealControlSession : public ::testing::Test {
 protected:
  void SetUp() override {
    applet_test::WriteServerSettings(home_);
    applet_test::AddAdministrators();
    std::string err;
    ASSERT_TRUE(server_.Start({platform::TavrinBin() + "/tvrctrl", "-noservice"}, {home_ / "console.txt", -1}, err))
        << err;
    // Port 0 lets the system choose, so the number is known only from the file the service writes;
    // ReadPort gives 0 until it is there.
    ASSERT_TRUE(tavrin_test::WaitUntil([&] { return (port_ = applet_test::ReadPort(home_, "TavrinControl")) > 0; }));
  }
  void TearDown() override { server_.Stop(); }

  tavrin_test::TempHome home_;
  tavrin_test::ChildProcess server_;
  int port_ = 0;
};

TEST_F(RealControlSession, LoginFetchAndPut) {
  struct Row {
    const char* login;
    const char* password;
    int result;
  };
  // boss gives the right password and still gets StrInvalidPassword, because a domain
  // administrator's reply does not begin with "Login OK".
  for (const Row& r : std::vector<Row>{{"boss@a.test", applet_test::kBossPassword, StrInvalidPassword},
                                       {"admin@a.test", "wrong", StrInvalidPassword},
                                       {"admin@a.test", applet_test::kAdminPassword, 0}}) {
    SCOPED_TRACE(r.login);
    ConfigSession session;
    session.SetReplyWait(kLoadedMachineWait);
    EXPECT_EQ(session.OpenConfigSession("127.0.0.1", r.login, r.password, port_), r.result);
  }

  ConfigSession session;
  session.SetReplyWait(kLoadedMachineWait);
  ASSERT_EQ(session.OpenConfigSession("localhost", "admin@a.test", applet_test::kAdminPassword, port_), 0);
  AppletSettings s;
  ASSERT_TRUE(FetchRemoteSettings(session, s));
  EXPECT_EQ(s.g.HostName, "mail.a.test");
  EXPECT_EQ(s.g.AdministratorName, "postmaster");
  EXPECT_EQ(s.smtp.MaxThreads, 4);
  EXPECT_FALSE(s.g.ControlVersion.empty());  // from GETSTREAM SYSTEM

  // One value from the general settings and one from the SMTP settings, so that both parts are
  // seen to be written.
  s.g.AdministratorName = "chief";
  s.smtp.MaxExtRecipients = 17;
  ASSERT_TRUE(PutRemoteSettings(session, s));
  // The session stays in step: the next answer is the next command's.
  std::string reply;
  // Bytes left over from PutRemoteSettings would show up at the front of this reply.
  ASSERT_TRUE(session.Ask("VERS\r\n", ConfigSession::Answer::Prompt, reply));
  EXPECT_EQ(reply, "310\r\n>");
  EXPECT_TRUE(session.CloseConfigSession());

  // The service stored the change from its own process, so the copies held here are stale until
  // loaded again.
  ASSERT_TRUE(LoadGlobalSettings());
  ASSERT_TRUE(LoadSmtpSettings());
  EXPECT_EQ(GetServerSettings()->AdministratorName, "chief");
  EXPECT_EQ(GetSmtpSettings()->MaxExtRecipients, 17);
}

}  // namespace
}  // namespace applet
