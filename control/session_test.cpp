// The control protocol's dispatcher, without sockets: login, the command
// table, the stream kinds and what a domain administrator may do.
#include "control/session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/address.h"
#include "common/eventlog.h"
#include "common/firewall.h"
#include "common/stream_fields.h"
#include "common/settings.h"
#include "control/control_testkit_test.h"
#include "control/login_guard.h"
#include "mailproc/maildb.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/home.h"
#include "platform/home_paths.h"
#include "platform/registry.h"
#include "tests/support/held_answer.h"
#include "tests/support/temp_home.h"
#include "userdb/tvr_db.h"

namespace {

using control_test::AddTestUser;
using platform::Hive;

// The fields of a settings line, and the line they make again.
std::vector<std::string> BarFields(const std::string& line) {
  std::vector<std::string> fields;
  for (size_t at = 0;;) {
    size_t bar = line.find('|', at);
    fields.push_back(line.substr(at, bar - at));
    if (bar == std::string::npos) return fields;
    at = bar + 1;
  }
}

std::string JoinedBars(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) line += (i ? "|" : "") + fields[i];
  return line;
}

struct Sent {
  int32_t result = 0;
  std::string text;
  std::string trailer;
  std::string file;  // what the streamed file holds from its offset
  int32_t delayMs = 0;
  bool close = false;
};

class ControlSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerSettingsBlock g = control_test::UseTestSettings(home_);
    // The settings kinds of GETSTREAM read the registry first.
    ASSERT_TRUE(SaveGlobalSettings());
    ASSERT_NE(TVR_DB_InitDatabase(BackendFiles, g.ConfigPath.c_str(), 0, false), 0);
    AddTestUser("admin", "a.test", "Secret", UserFlagAdmin);
    AddTestUser("dom", "b.test", "dompw", UserFlagAdmin | UserFlagAdminDomainOnly);
    AddTestUser("plain", "a.test", "plainpw", 0);
    AddTestUser("half", "a.test", "halfpw", UserFlagAdminDomainOnly);
    session_.ClientAddress = "127.0.0.1";
  }
  void TearDown() override {
    TVR_DB_CloseDatabase(nullptr);
    SetServerSettings(ServerSettingsBlock());
    platform::ClearClock();
    ProcessLoginGuard().Clear();
  }

  Sent Send(const std::string& request) {
    ControlReply r;
    Sent s;
    s.result = DispatchControlCommand(session_, request, r);
    s.text = r.text;
    s.trailer = r.trailer;
    s.delayMs = r.delayMs;
    tavrin_test::WaitOutHeldAnswer(r.delayMs);
    s.close = r.closeAfter || session_.State == ControlStateClosing;
    if (r.file) s.file += tavrin_test::ReadOpenFile(r.file.get(), r.fileOffset);
    return s;
  }
  // A "|"-separated line with field `field` set to `value`.
  static std::string WithField(const std::string& line, size_t field, const std::string& value) {
    std::vector<std::string> fields = BarFields(line);
    fields.at(field) = value;
    return JoinedBars(fields);
  }
  void Login(const std::string& user, const std::string& password) {
    ASSERT_EQ(Send(user + "\r\n").text, "Password: ");
    Sent s = Send(password + "\r\n");
    ASSERT_EQ(s.result, DispatchOk) << s.text;
  }

  tavrin_test::TempHome home_;
  ControlSession session_;
};

TEST_F(ControlSessionTest, LoginRepliesAndWhereTheNextRequestGoes) {
  struct Step {
    const char* request;
    const char* reply;
    int32_t state;   // afterwards
    bool delayed;    // a failed login: the reply is held back
  } steps[] = {
      // An unknown name, a user without the administrator right (his own
      // password, or a domain administrator's right alone) and an
      // administrator's wrong password are answered alike.
      {"nobody@a.test", "Password: ", ControlStatePassword, false},
      {"x", "Invalid user name\r\nUsername: ", ControlStateUser, true},
      {"plain@a.test", "Password: ", ControlStatePassword, false},
      {"plainpw", "Invalid user name\r\nUsername: ", ControlStateUser, true},
      {"half@a.test", "Password: ", ControlStatePassword, false},
      {"halfpw", "Invalid user name\r\nUsername: ", ControlStateUser, true},
      {"admin@a.test", "Password: ", ControlStatePassword, false},
      {"wrong", "Invalid user name\r\nUsername: ", ControlStateUser, true},
      {"admin@a.test", "Password: ", ControlStatePassword, false},
      {"sECRET", "Login OK\r\n>", ControlStateLoggedIn, false},  // A-Z folded
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.request);
    Sent got = Send(std::string(s.request) + "\r\n");
    EXPECT_EQ(got.text, s.reply);
    EXPECT_EQ(session_.State, s.state);
    EXPECT_EQ(got.delayMs > 0, s.delayed);
  }

  // A name of 129 characters is refused at once; a bare alias is looked up
  // with an empty domain.
  ControlSession other;
  other.ClientAddress = "10.9.9.9";
  ControlReply r;
  DispatchControlCommand(other, std::string(129, 'n'), r);
  EXPECT_EQ(r.text, "Invalid user name\r\nUsername: ");
  EXPECT_EQ(other.State, ControlStateUser);
  DispatchControlCommand(other, "admin", r);
  DispatchControlCommand(other, "Secret", r);
  EXPECT_EQ(r.text, "Login OK\r\n>");
  EXPECT_TRUE(other.DomainLimit.empty());
}

TEST_F(ControlSessionTest, FailedLoginsAreLoggedWithoutThePassword) {
  Send("admin@a.test\r\n");
  Send("guess-1234\r\n");
  std::string log;
  ASSERT_TRUE(platform::ReadFile(LogFilePath(kControlLogPrefix, platform::Now()), log));
  EXPECT_NE(log.find("Failed login of 'admin@a.test' on the control port: wrong password"), std::string::npos) << log;
  EXPECT_EQ(log.find("guess-1234"), std::string::npos);
}

TEST_F(ControlSessionTest, FirewallRefusesTheLoginOfAnAddress) {
  FIREWALLSTRUCT deny;
  deny.flags = FwConfig | FwDeny | FwAddress;
  deny.ip = "0.0.0.0";
  deny.mask = "0.0.0.0";
  deny.address = "admin@a.test";
  ASSERT_TRUE(WriteFirewallRules({deny}));
  Send("admin@a.test\r\n");
  EXPECT_EQ(Send("Secret\r\n").text, "You have no permissions to config the software\r\nUsername: ");
}

TEST_F(ControlSessionTest, CommandsOfAnAdministrator) {
  Login("admin@a.test", "Secret");
  struct Case {
    const char* request;
    const char* reply;
  } cases[] = {
      {"noop", "\r\n>"},
      {"VERSION", "310\r\n>"},  // a word that begins with a command word is that command
      {"HELP", "Invalid Command\r\n>"},
      {"START fax", "Syntax Error\r\n>"},
      {"STOP", "Syntax Error\r\n>"},
      {"EXEC", "Syntax Error\r\n>"},
      // Not registered in this home: the queried state afterwards decides.
      {"START smtp", "Cannot start TavrinSmtp service.\r\n>"},
      {"stop IMAP4", "Cannot stop TavrinImap4 service.\r\n>"},
      {"STATE", "  TavrinSmtp:  <unknown>\r\n  TavrinPop3:  <unknown>\r\n  TavrinImap4:  <unknown>\r\n\r\n>"},
      {"EXEC smtp", "Starting execution mail exchange\r\n>"},
      {"EXEC  pop3   Acct 1  \r\n", "Starting execution of remote mail account Acct 1\r\n>"},
      {"EXEC imap4 box", "Starting execution of remote mail account box\r\n>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Send(c.request).text, c.reply) << c.request;
  uint32_t update = 0;
  EXPECT_TRUE(platform::RegReadDword(Hive::LocalMachine, kSmtpParametersKey, "Update", update));
  EXPECT_EQ(update, 1u);
  std::string account;
  EXPECT_TRUE(platform::RegReadString(Hive::LocalMachine, kPop3ParametersKey, "Update", 255, account));
  EXPECT_EQ(account, "Acct 1");
  EXPECT_TRUE(platform::RegReadString(Hive::LocalMachine, kImap4ParametersKey, "Update", 255, account));
  EXPECT_EQ(account, "box");

  // SAVE writes nothing back (a session's edits were written by its
  // PUTSTREAM); RSET reads the registry back.
  ServerSettingsBlock g = *GetServerSettings();
  g.NoResponse = "*.stored.test";
  SetServerSettings(g);
  ASSERT_TRUE(SaveGlobalSettings());
  g.NoResponse = "*.unsaved.test";
  SetServerSettings(g);
  EXPECT_EQ(Send("SAVE").text, "New values saved to service.\r\n>");
  EXPECT_EQ(Send("RSET").text, "Old values loaded from service\r\n>");
  EXPECT_EQ(GetServerSettings()->NoResponse, "*.stored.test");

  Sent quit = Send("Quit");
  EXPECT_EQ(quit.text, "127.0.0.1 closing connection\r\n");
  EXPECT_TRUE(quit.close);
}

TEST_F(ControlSessionTest, HttpRequestsGoToTheHttpSideInAnyState) {
  SetControlHttpHandler(nullptr);  // a service started by an earlier test installs one
  Sent refused = Send("GET /index.html HTTP/1.0\r\n\r\n");
  EXPECT_EQ(refused.result, DispatchHttp);
  EXPECT_EQ(refused.text.rfind("HTTP/1.0 501 ", 0), 0u);
  EXPECT_TRUE(refused.close);
  EXPECT_EQ(session_.State, ControlStateUser);

  SetControlHttpHandler([](ControlSession&, std::string_view request, ControlReply& reply) {
    reply.text = "HTTP/1.0 200 OK\r\n\r\n" + std::string(request.substr(0, 5));
    return static_cast<int32_t>(DispatchHttp);
  });
  Login("admin@a.test", "Secret");
  EXPECT_EQ(Send("POST /x HTTP/1.0\r\n\r\nbody").text, "HTTP/1.0 200 OK\r\n\r\nPOST ");
  SetControlHttpHandler(nullptr);
}

// The answers the session gives itself, without the web pages, may not be
// framed either.
TEST_F(ControlSessionTest, TheSessionsOwnHttpAnswersMayNotBeFramed) {
  SetControlHttpHandler(nullptr);
  ControlReply unserved, other;
  DispatchHttpRequest(session_, "GET / HTTP/1.0\r\n\r\n", unserved);
  DispatchHttpRequest(session_, "HEAD / HTTP/1.0\r\n\r\n", other);
  for (const std::string& answer : {unserved.text, other.text, ControlRefusal(true)}) {
    const std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
    EXPECT_NE(head.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos) << answer;
    EXPECT_NE(head.find("\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"), std::string::npos) << answer;
  }
}

// A browser that connected ahead of its request (as Chromium does for the
// next click) meets the banner: nothing it asks for afterwards is done, a
// form above all, whatever state the session is in.
TEST_F(ControlSessionTest, NoHttpOnAConnectionGreetedWithTheBanner) {
  std::atomic<int> served{0};
  SetControlHttpHandler([&served](ControlSession&, std::string_view, ControlReply& reply) {
    ++served;
    reply.text = "HTTP/1.0 200 OK\r\n\r\n";
    return static_cast<int32_t>(DispatchHttp);
  });
  const std::string post =
      "POST /sendmail.html HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nOrigin: http://127.0.0.1:8080\r\n"
      "Content-Length: 18\r\n\r\naction=mail_send&x";
  session_.Greeted = true;
  for (const bool loggedIn : {false, true}) {
    if (loggedIn) Login("admin@a.test", "Secret");
    for (const std::string& request : {std::string("GET / HTTP/1.1\r\nHost: x\r\n\r\n"), post}) {
      Sent s = Send(request);
      EXPECT_EQ(s.result, DispatchHttp) << request;
      EXPECT_EQ(s.text, "") << request;
      EXPECT_TRUE(s.close) << request;
    }
  }
  EXPECT_EQ(served.load(), 0);
  EXPECT_NE(control_test::ControlLogText(home_).find(
                "HTTP request on a connection greeted with the control banner not served (nothing carried out)"),
            std::string::npos);
  // The same requests from a browser that spoke first are served.
  ControlSession browser;
  browser.ClientAddress = "127.0.0.1";
  ControlReply r;
  EXPECT_EQ(DispatchControlCommand(browser, post, r), DispatchHttp);
  EXPECT_EQ(served.load(), 1);
  SetControlHttpHandler(nullptr);
}

// The web port takes nothing but HTTP: another method is refused, never
// read as a control-protocol line (a login name).
TEST_F(ControlSessionTest, TheWebPortAnswersEveryRequestAsHttp) {
  SetControlHttpHandler([](ControlSession&, std::string_view request, ControlReply& reply) {
    reply.text = "HTTP/1.0 200 OK\r\n\r\n" + std::string(request.substr(0, 4));
    return static_cast<int32_t>(DispatchHttp);
  });
  struct Case {
    const char* request;
    const char* answerStart;
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.0 200 OK\r\n\r\nGET "},
      {"post /x HTTP/1.1\r\nContent-Length: 1\r\n\r\na", "HTTP/1.0 200 OK\r\n\r\npost"},
      {"HEAD / HTTP/1.1\r\n\r\n", "HTTP/1.0 501 Not Implemented\r\n"},
      {"admin@a.test\r\n\r\n", "HTTP/1.0 501 Not Implemented\r\n"},
  };
  for (const Case& c : cases) {
    ControlReply r;
    EXPECT_EQ(DispatchHttpRequest(session_, c.request, r), DispatchHttp) << c.request;
    EXPECT_EQ(r.text.rfind(c.answerStart, 0), 0u) << c.request << " -> " << r.text;
  }
  EXPECT_EQ(session_.State, ControlStateUser);
  SetControlHttpHandler(nullptr);
}

TEST(ControlRequestLength, FramesProtocolAndHttpRequests) {
  // `request` is the complete request at the start of request + more;
  // empty when nothing is complete yet.
  struct Case {
    const char* request;
    const char* more;
  } cases[] = {
      {"", "NOOP"},
      {"", "PUTSTREAM USER ADD|ann|a.te"},  // split inside a line: it waits
      {"NOOP\r\n", ""},
      {"NOOP\r\n", "VERS\r\n"},  // one line, one request
      {"PUTSTREAM USER ADD|ann|a.test\r\n", "PUTSTREAM USER ADD|bob|a.test\r\n"},
      // A firewall batch takes the rule lines that have come whole.
      {"PUTSTREAM FIREWALL SAVE 0|1|1.2.3.4|255.0.0.0|\r\n", "1|"},
      {"putstream  firewall APPEND 0|1|1.2.3.4|255.0.0.0|\r\n1|8|0.0.0.0|0.0.0.0|\r\n", "NOOP\r\n"},
      {"PUTSTREAM USER ADD|x\r\n", "1|8|0.0.0.0|0.0.0.0|\r\n"},
      {"", "GET / HTTP/1.0\r\n"},  // an HTTP request ends with its empty line
      {"GET / HTTP/1.0\r\nHost: x\r\n\r\n", ""},
      {"get / HTTP/1.0\r\n\r\n", "NOOP\r\n"},
      {"", "POST /f HTTP/1.0\r\n\r\n"},  // no Content-Length: at least one byte of body
      {"POST /f HTTP/1.0\r\n\r\na=1", ""},
      {"", "POST /f HTTP/1.0\r\nContent-Length: 5\r\n\r\na=1"},
      {"POST /f HTTP/1.0\r\ncontent-length:5\r\n\r\na=1&b", "NOOP"},
  };
  for (const Case& c : cases) {
    std::string pending = std::string(c.request) + c.more;
    EXPECT_EQ(ControlRequestLength(pending), std::strlen(c.request)) << pending;
  }
}

TEST(HttpRequestLength, AnyMethodEndsWithItsEmptyLine) {
  // On the web port a request of another method is read whole before it is
  // refused: closing on unread bytes would reset the answer away.
  EXPECT_EQ(HttpRequestLength("HEAD / HTTP/1.1\r\n"), 0u);
  EXPECT_EQ(HttpRequestLength("HEAD / HTTP/1.1\r\nHost: x\r\n\r\nGET"), 28u);
  EXPECT_EQ(HttpRequestLength("POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nab"), 40u);
}

TEST_F(ControlSessionTest, GetStreamKindsOfAnAdministrator) {
  const std::string log = GetServerSettings()->LogPath;
  tavrin_test::WriteTestFile(log + "/s260301.txt", "0123456789");
  tavrin_test::WriteTestFile(log + "/p260301.txt", "x");
  tavrin_test::WriteTestFile(home_ / "config/secret.txt", "config");
  Login("admin@a.test", "Secret");

  EXPECT_EQ(Send("GETSTREAM USER admin|a.test").text.rfind("admin|a.test|Secret|", 0), 0u);
  EXPECT_EQ(Send("GETSTREAM user #~|b.test").text.rfind("dom|b.test|", 0), 0u);
  EXPECT_EQ(Send("GETSTREAM DOMAIN #~").text, "||||||||0|0|\r\n");  // no domain records: the empty line
  EXPECT_EQ(Send("GETSTREAM DRIVES").text, "/3|\r\n");
  EXPECT_EQ(Send("GETSTREAM LOGS 3").text, "s260301.txt|p260301.txt|\r\n");
  EXPECT_EQ(Send("GETSTREAM FIREWALL 0").text, "\r\n");
  EXPECT_EQ(Send("GETSTREAM SYSTEM").text.back(), '\n');
  EXPECT_NE(Send("GETSTREAM CONTROL").text.find("|" + log + "|"), std::string::npos);
  EXPECT_EQ(Send("GETSTREAM NTUSERS").text.find("root  ("), 0u);

  // Files: from the offset, then the end marker; past the end only the marker.
  Sent file = Send("GETSTREAM FILE " + log + "/s260301.txt|4");
  EXPECT_EQ(file.result, DispatchStream);
  EXPECT_EQ(file.file, "456789");
  EXPECT_EQ(file.trailer, "\r\n.\r\n");
  Sent past = Send("GETSTREAM FILE " + log + "/s260301.txt|99");
  EXPECT_EQ(past.file + past.text + past.trailer, "\r\n.\r\n");
  Sent listing = Send("GETSTREAM DIREC " + log + "/s*.txt|0");
  EXPECT_EQ(listing.file.rfind("s260301.txt|", 0), 0u);
  EXPECT_EQ(listing.trailer, "\r\n.\r\n");
  EXPECT_EQ(Send("GETSTREAM DELFILE " + log + "/p260301.txt").text, "OK\r\n>");
  EXPECT_EQ(Send("GETSTREAM DELFILE " + log + "/p260301.txt").text, "ERR\r\n>");
  // The listing's file is gone from TempPath once the answer is made.
  EXPECT_TRUE(platform::ListDir(GetServerSettings()->TempPath, "*").empty());

  // An unknown kind, and MEMBER without "#": the empty answer that closes.
  Sent unknown = Send("GETSTREAM WHATEVER");
  EXPECT_TRUE(unknown.text.empty());
  EXPECT_TRUE(unknown.close);
  EXPECT_TRUE(Send("GETSTREAM MEMBER /x.mls|3").close);
}

// FILE, DELFILE and DIREC reach the log, cache and configuration folders
// only, with links and ".." resolved first.
TEST_F(ControlSessionTest, FileCommandsStayInTheServedFolders) {
  const std::string log = GetServerSettings()->LogPath;
  const std::string outside = home_ / "outside.txt";
  tavrin_test::WriteTestFile(outside, "private");
  tavrin_test::WriteTestFile(home_ / "cache/host.s260301.txt", "cached");
  ASSERT_EQ(symlink(outside.c_str(), (log + "/link.txt").c_str()), 0);
  ASSERT_EQ(symlink(home_.path().c_str(), (log + "/home").c_str()), 0);
  Login("admin@a.test", "Secret");

  EXPECT_EQ(Send("GETSTREAM FILE " + home_ / "cache/host.s260301.txt|0").file, "cached");
  for (const std::string& path :
       {outside, log + "/link.txt", log + "/../outside.txt", log + "/home/outside.txt", std::string("/etc/passwd"),
        std::string("outside.txt")}) {
    SCOPED_TRACE(path);
    Sent file = Send("GETSTREAM FILE " + path + "|0");
    EXPECT_TRUE(file.file.empty());
    EXPECT_EQ(file.text, "\r\n.\r\n");
    EXPECT_EQ(Send("GETSTREAM DELFILE " + path).text, "ERR\r\n>");
    EXPECT_EQ(Send("GETSTREAM DIREC " + path + "/*|0").text, "\r\n.\r\n");
  }
  std::string still;
  EXPECT_TRUE(platform::ReadFile(outside, still));
  EXPECT_EQ(Send("GETSTREAM DIREC " + log + "/home/*|0").text, "\r\n.\r\n");

  // The settings do not widen the folders, whatever a session stored in
  // them: the home's own log, cache and configuration folders only.
  ServerSettingsBlock g = *GetServerSettings();
  g.LogPath = home_.path();
  g.CachePath = "/etc";
  g.ConfigPath = home_ / "mail";
  SetServerSettings(g);
  tavrin_test::WriteTestFile(home_ / "mail/a.test/admin/1.in", "a message");
  for (const std::string& path : {outside, std::string("/etc/passwd"), home_ / "mail/a.test/admin/1.in"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(Send("GETSTREAM FILE " + path + "|0").file.empty());
    EXPECT_EQ(Send("GETSTREAM DELFILE " + path).text, "ERR\r\n>");
  }
  EXPECT_EQ(Send("GETSTREAM DIREC /etc/*|0").text, "\r\n.\r\n");
  EXPECT_TRUE(platform::ReadFile(home_ / "mail/a.test/admin/1.in", still));
  EXPECT_EQ(Send("GETSTREAM FILE " + home_ / "cache/host.s260301.txt|0").file, "cached");
}

// A command that ran short of descriptors tells the client so: a reading
// that could not open what it reads is no empty answer, and a store that
// could not open its file gives no wrong reason. A reading's session ends
// after the refusal (its answer is bare lines).
TEST_F(ControlSessionTest, ACommandThatRanShortOfDescriptorsIsRefusedForTheMoment) {
  Login("admin@a.test", "Secret");
  ASSERT_GE(Send("PUTSTREAM DOMAIN ADD|c.test|Third|||||||0|0|\r\n").result, DispatchOk);
  struct Case {
    const char* request;
    platform::FileFault step;
    const char* file;
    bool closes;
  } cases[] = {
      {"GETSTREAM DOMAIN #0", platform::FileFault::Open, "tvrdom.", true},
      {"PUTSTREAM USER ADD|ann|a.test|pw|Ann|a.test/ann||0|||||0|0||0|0|ann|0", platform::FileFault::Create, "tvruser.",
       false},
  };
  for (const Case& c : cases) {
    platform::SetFileFaultForTest(c.step, EMFILE, 0, c.file);
    const Sent refused = Send(c.request);
    platform::ClearFileFaultForTest();
    EXPECT_EQ(refused.text, "ERR the server is short of resources, try again later\r\n>") << c.request;
    EXPECT_EQ(refused.result, DispatchRefused) << c.request;
    EXPECT_EQ(refused.close, c.closes) << c.request;
  }
  EXPECT_EQ(Send("GETSTREAM DOMAIN #0").text.rfind("c.test|Third|", 0), 0u);
}

// A list's member file that cannot be read (a directory in its place) is
// no list without members: the reading is refused for the moment, and the
// session ends, as for a user database that does not answer.
TEST_F(ControlSessionTest, AMemberFileThatCannotBeReadIsRefusedForTheMoment) {
  Login("admin@a.test", "Secret");
  const std::string file = home_ / "config/team.mls";
  ASSERT_GE(Send("PUTSTREAM LIST ADDMEMBER|" + file + "|ann@a.test|Ann").result, DispatchOk);
  EXPECT_EQ(Send("GETSTREAM MEMBER " + file + "|#0").text, "ann@a.test|Ann|\r\n");
  ASSERT_EQ(::rename(file.c_str(), (file + ".kept").c_str()), 0);
  ASSERT_EQ(::mkdir(file.c_str(), 0700), 0);
  const Sent refused = Send("GETSTREAM MEMBER " + file + "|#0");
  EXPECT_EQ(refused.text, "ERR the user database does not answer, try again later\r\n>");
  EXPECT_EQ(refused.result, DispatchRefused);
  EXPECT_TRUE(refused.close);
}

TEST_F(ControlSessionTest, PutStreamKinds) {
  Login("admin@a.test", "Secret");
  // A record kind answers the Id the save assigned.
  Sent added = Send("PUTSTREAM DOMAIN ADD|c.test|Third|||||||0|0|\r\n");
  ASSERT_EQ(added.text.back(), '>');
  int32_t id = std::stoi(added.text);
  EXPECT_GT(id, 0);
  EXPECT_EQ(Send("GETSTREAM DOMAIN c.test").text, "c.test|Third|||||||0|" + std::to_string(id) + "|\r\n");
  // A save the database refuses is refused with the reason, not answered
  // as a store; so is an operation the kind does not know.
  std::string why;
  EXPECT_TRUE(IsRefusedStore(Send("PUTSTREAM USER ADD|||x||||0|||||0|0||0|0||0").text, &why));
  EXPECT_EQ(why, "Alias: a key is never empty");
  EXPECT_TRUE(IsRefusedStore(Send("PUTSTREAM DOMAIN REPLACE|c.test|").text, &why));
  EXPECT_EQ(why, "no such operation: \"REPLACE\"");

  // CONTROL: stored and written to the registry.
  std::string line;
  {
    Sent control = Send("GETSTREAM CONTROL");
    line = control.text;
  }
  size_t first = line.find('|');
  line = "other.test" + line.substr(first);
  EXPECT_EQ(Send("PUTSTREAM CONTROL " + line).text, ">");
  EXPECT_EQ(GetServerSettings()->HostName, "other.test");
  std::string stored;
  EXPECT_TRUE(platform::RegReadString(Hive::LocalMachine, kControlParametersKey, "HostName", 128, stored));
  EXPECT_EQ(stored, "other.test");

  EXPECT_EQ(Send("PUTSTREAM SYSTEM").text, ">");
  EXPECT_EQ(Send("PUTSTREAM NOTHING at all").text, ">");
  EXPECT_EQ(Send("PUTSTREAM FIREWALL SAVE 0|24|10.0.0.0|255.0.0.0|\r\n1|8|0.0.0.0|0.0.0.0|\r\n").text, ">");
  std::vector<FIREWALLSTRUCT> rules;
  ASSERT_EQ(ReadFirewallRules(rules), 1);
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].ip, "10.0.0.0");
  EXPECT_EQ(rules[1].flags, FwConfig);

  // A rule line that came after its batch's first request still belongs to
  // the batch, and is not answered; after another command it is no rule.
  EXPECT_EQ(Send("PUTSTREAM FIREWALL SAVE 0|24|10.0.0.0|255.0.0.0|\r\n").text, ">");
  Sent rest = Send("1|8|0.0.0.0|0.0.0.0|\r\n");
  EXPECT_EQ(rest.result, DispatchOk);
  EXPECT_EQ(rest.text, "");
  EXPECT_EQ(Send("2|8|10.1.0.0|255.255.0.0|\r\n").text, "");
  EXPECT_EQ(Send("NOOP").text, "\r\n>");
  EXPECT_EQ(Send("3|8|10.2.0.0|255.255.0.0|\r\n").text, "Invalid Command\r\n>");
  ASSERT_EQ(ReadFirewallRules(rules), 1);
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[2].ip, "10.1.0.0");

  // Rules that cannot be read are refused, and the session ends: the client
  // neither takes the refusal for rules nor waits for them.
  const std::string firewall = GetServerSettings()->ConfigPath + "/firewall.dat";
  ASSERT_EQ(::unlink(firewall.c_str()), 0);
  ASSERT_EQ(::mkdir(firewall.c_str(), 0700), 0);
  Sent refused = Send("GETSTREAM FIREWALL 0");
  EXPECT_EQ(refused.text, "ERR\r\n>");
  EXPECT_TRUE(refused.close);
}

// A session changes a path setting only to a folder of its kind in the
// home, links and ".." resolved, and the log viewer (a program the desktop
// tools run on this machine) only back to the desktop's own: a line that
// would do otherwise stores nothing, is refused with the setting named (the
// client tells the refusal from a store), and the log says which setting.
TEST_F(ControlSessionTest, PathSettingsAreHeldToTheHome) {
  Login("admin@a.test", "Secret");
  ASSERT_TRUE(platform::MakeDirs(home_ / "html/en"));
  ASSERT_EQ(::symlink("/etc", (home_ / "log/etc").c_str()), 0);
  struct Case {
    size_t field;  // of the CONTROL line
    const char* name;
    std::string value;
    bool stored;
  } cases[] = {
      {8, "HTMLPath", "/etc", false},
      {8, "HTMLPath", home_ / "html/en", true},
      {3, "MailPath", "/", false},
      {3, "MailPath", home_ / "mail/../config", false},
      {6, "ConfigPath", home_ / "registry", false},
      {5, "LogPath", home_ / "log/etc", false},  // a link out of the folder
      {4, "TempPath", home_ / "temp/../../x", false},
      {7, "CachePath", "cache", false},  // relative: would depend on the service's folder
      {7, "CachePath", home_ / "cache/new", true},
      {10, "LogViewer", "/bin/sh", false},
      {10, "LogViewer", "notepad.exe", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.value);
    std::string line = Send("GETSTREAM CONTROL").text;
    const std::string sent = WithField(line, c.field, c.value);
    const std::string answer = Send("PUTSTREAM CONTROL " + sent).text;
    std::string reason;
    if (c.stored) {
      EXPECT_EQ(answer, ">");
    } else {
      EXPECT_TRUE(IsRefusedStore(answer, &reason)) << answer;
      EXPECT_EQ(reason.find(c.name), 0u) << reason;
    }
    std::string stored;
    platform::RegReadString(Hive::LocalMachine, kControlParametersKey, c.name, 260, stored);
    // A folder of the home is stored relative to it; the log viewer is a program name.
    if (std::string(c.name) != "LogViewer") stored = platform::HomePath(stored);
    EXPECT_EQ(stored == c.value, c.stored);
    if (!c.stored) {
      EXPECT_EQ(Send("GETSTREAM CONTROL").text, line);
      EXPECT_NE(control_test::ControlLogText(home_).find(std::string("PUTSTREAM CONTROL not stored: ") + c.name),
                std::string::npos);
    }
  }
}

// A refused line is judged on a copy of the settings: while one session
// sends a path setting that is refused again and again, another thread
// reading the process's settings never sees it (it would serve pages from
// there for that moment).
TEST_F(ControlSessionTest, ARefusedSettingsLineIsNeverSeenByOtherThreads) {
  Login("admin@a.test", "Secret");
  const std::string sent = WithField(Send("GETSTREAM CONTROL").text, 8, "/etc");
  std::atomic<bool> done{false}, seen{false};
  std::thread reader([&] {
    while (!done)
      if (GetServerSettings()->HTMLPath == "/etc") seen = true;
  });
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(IsRefusedStore(Send("PUTSTREAM CONTROL " + sent).text));
  done = true;
  reader.join();
  EXPECT_FALSE(seen);
}

// A settings line with a number its rule refuses (a decimal port typed
// where hex was meant, text where a number belongs) stores nothing, not
// even its other edits, and the client gets the reason in the refusal
// answer.
TEST_F(ControlSessionTest, ASettingsLineWithARefusedNumberIsAnsweredWithTheReason) {
  ASSERT_TRUE(SaveGlobalSettings());
  ASSERT_TRUE(SaveSmtpSettings());
  Login("admin@a.test", "Secret");
  const std::string smtpKey =
      home_ / "registry/HKEY_LOCAL_MACHINE/System/CurrentControlSet/Services/TavrinSmtp/Parameters/key.reg";
  const std::string storedBefore = tavrin_test::ReadTestFile(smtpKey);
  struct Case {
    size_t field;
    const char* value;
    const char* answer;
  };
  const Case cases[] = {
      {6, "152869", "ERR SMTP PortEx \"152869\": a port is a whole number from 1 to 65535\r\n>"},
      {11, "2525x", "ERR POP3 Port \"2525x\": a port to listen on is a whole number from 0 to 65535 (0: a free "
                    "port the system picks)\r\n>"},
      {23, "0", "ERR SMTP MaxThreads \"0\": a thread count is a whole number from 1 to 999\r\n>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::string line = Send("GETSTREAM SERVICE").text;
    line = line.substr(0, line.find('\r'));
    std::vector<std::string> fields = BarFields(line);
    fields[c.field] = c.value;
    fields[0] = "relay.other.test";
    const std::string sent = JoinedBars(fields);
    EXPECT_EQ(Send("PUTSTREAM SERVICE " + sent).text, c.answer);
    EXPECT_EQ(tavrin_test::ReadTestFile(smtpKey), storedBefore);
    const std::string reason = std::string(c.answer + 4, std::strlen(c.answer) - 7);
    EXPECT_NE(control_test::ControlLogText(home_).find("PUTSTREAM SERVICE not stored: " + reason + "\r\n"),
              std::string::npos);
  }
}

// QUIT and SAVE write nothing back, and a settings line stores only the
// fields the session changed: what a hand or another tool set meanwhile
// stays.
TEST_F(ControlSessionTest, SettingsChangedElsewhereStay) {
  ASSERT_TRUE(SaveGlobalSettings());
  Login("admin@a.test", "Secret");
  std::string line = Send("GETSTREAM CONTROL").text;
  auto fields = [](const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t bar; (bar = text.find('|', start)) != std::string::npos; start = bar + 1)
      out.push_back(text.substr(start, bar - start));
    return out;
  };
  auto join = [](const std::vector<std::string>& f) {
    std::string out;
    for (const std::string& v : f) out += v + "|";
    return out;
  };
  auto storedLogLevel = [] {
    uint32_t level = 0;
    EXPECT_TRUE(platform::RegReadDword(Hive::LocalMachine, kControlParametersKey, "LogLevel", level));
    return level;
  };
  std::vector<std::string> f = fields(line);
  ASSERT_EQ(f[9], "5");  // LogLevel

  // By hand, after this session read the line.
  ASSERT_TRUE(platform::RegWriteDword(Hive::LocalMachine, kControlParametersKey, "LogLevel", 2));
  ControlSession other;
  other.ClientAddress = "127.0.0.1";
  for (const char* request : {"admin\r\n", "Secret\r\n", "SAVE", "QUIT"}) {
    ControlReply r;
    DispatchControlCommand(other, request, r);
  }
  EXPECT_EQ(Send("SAVE").text, "New values saved to service.\r\n>");
  EXPECT_EQ(storedLogLevel(), 2u);

  // The session changes the host name; the LogLevel it sends as it read it.
  f[0] = "changed.test";
  EXPECT_EQ(Send("PUTSTREAM CONTROL " + join(f)).text, ">");
  std::string host;
  EXPECT_TRUE(platform::RegReadString(Hive::LocalMachine, kControlParametersKey, "HostName", 128, host));
  EXPECT_EQ(host, "changed.test");
  EXPECT_EQ(storedLogLevel(), 2u);
  EXPECT_EQ(GetServerSettings()->LogLevel, 2);
  // What the session itself changes is written, of course.
  f[9] = "4";
  EXPECT_EQ(Send("PUTSTREAM CONTROL " + join(f)).text, ">");
  EXPECT_EQ(storedLogLevel(), 4u);
  Send("QUIT");
  EXPECT_EQ(storedLogLevel(), 4u);
}

// Two administrators at once: while one session's PUTSTREAM writes its new
// values, another loads the settings (RSET) and then quits, which writes
// what it holds. The snapshots are one per process: a load in the middle of
// the other's save would put the old values back under a reply of success.
TEST_F(ControlSessionTest, ALoadDuringAnotherSessionsSaveNeverWritesOldValuesBack) {
  Login("admin", "Secret");
  ControlSession other;
  other.ClientAddress = "127.0.0.1";
  auto sendOther = [&](const std::string& request) {
    ControlReply r;
    DispatchControlCommand(other, request, r);
    return r.text;
  };
  ASSERT_EQ(sendOther("admin\r\n"), "Password: ");
  ASSERT_EQ(sendOther("Secret\r\n").substr(0, 5), "Login");
  std::string line = Send("GETSTREAM CONTROL").text;
  const std::string rest = line.substr(line.find('|'));

  // The other session's load starts just as the control key is written.
  std::thread loader;
  std::atomic<bool> started{false};
  platform::SetFileHookForTest([&](platform::FileFault step, const std::string& path) {
    if (step == platform::FileFault::Create && path.find("TavrinControl") != std::string::npos &&
        !started.exchange(true))
      loader = std::thread([&] { sendOther("RSET"); });
  });
  EXPECT_EQ(Send("PUTSTREAM CONTROL new.test" + rest).text, ">");
  platform::SetFileHookForTest(nullptr);
  ASSERT_TRUE(started);
  loader.join();
  sendOther("QUIT");
  std::string stored;
  EXPECT_TRUE(platform::RegReadString(Hive::LocalMachine, kControlParametersKey, "HostName", 128, stored));
  EXPECT_EQ(stored, "new.test");
  EXPECT_EQ(GetServerSettings()->HostName, "new.test");
}

TEST_F(ControlSessionTest, DomainAdministratorIsLimitedToItsDomain) {
  AddTestUser("bob", "b.test", "bobpw", 0);
  AddTestUser("carl", "a.test", "carlpw", 0);
  ASSERT_EQ(Send("dom@b.test\r\n").text, "Password: ");
  EXPECT_EQ(Send("dompw\r\n").text, "Login for domain b.test OK\r\n>");
  EXPECT_EQ(session_.DomainLimit, "b.test");

  for (const char* refused :
       {"SAVE", "RSET", "START smtp", "STOP smtp", "EXEC smtp", "STATE", "GETSTREAM ROUTE #~", "GETSTREAM OPTIONS",
        "GETSTREAM SERVICE", "GETSTREAM FIREWALL 0", "GETSTREAM LOGS 7", "GETSTREAM DRIVES", "GETSTREAM NTUSERS",
        "GETSTREAM RASENTRY", "GETSTREAM FILE /etc/passwd|0", "GETSTREAM DIREC /*|0", "GETSTREAM DELFILE /x",
        "GETSTREAM UNKNOWN", "PUTSTREAM CONTROL x", "PUTSTREAM SERVICE x", "PUTSTREAM OPTIONS x", "PUTSTREAM SYSTEM",
        "PUTSTREAM ROUTE ADD|x", "PUTSTREAM FIREWALL SAVE ", "PUTSTREAM SUPPORT a|b|c|0|0|0|0", "PUTSTREAM UNKNOWN"}) {
    EXPECT_EQ(Send(refused).text, "Invalid Command\r\n>") << refused;
  }
  for (const char* allowed : {"NOOP", "VERS"}) EXPECT_NE(Send(allowed).text, "Invalid Command\r\n>") << allowed;
  EXPECT_EQ(Send("GETSTREAM USER #~|a.test").text.rfind("bob|b.test|", 0), 0u);
  EXPECT_EQ(Send("GETSTREAM USER carl|a.test").text.rfind("||", 0), 0u);
  // CONTROL comes without the three passwords.
  ServerSettingsBlock g = *GetServerSettings();
  g.ODBCUserPass = "odbc-secret";
  SetServerSettings(g);
  ASSERT_TRUE(SaveGlobalSettings());
  EXPECT_EQ(Send("GETSTREAM CONTROL").text.find("odbc-secret"), std::string::npos);
  EXPECT_EQ(Send("GETSTREAM SYSTEM").text.back(), '\n');
  // A user of its own domain it may store, but never with the full right.
  EXPECT_NE(Send("PUTSTREAM USER ADD|eve|b.test|pw|Eve|b.test/eve||0|||||0|0||0|0|eve|0").text, "0>");
  EXPECT_EQ(Send("PUTSTREAM USER ADD|mal|b.test|pw|Mal|b.test/mal||4|||||0|0||0|0|mal|0").text,
            "ERR Flags: the full administrator right is given by the server's administrator only\r\n>");
  EXPECT_EQ(Send("Exit").text, "127.0.0.1 closing connection\r\n");
}

// An empty group list is answered "|": the tools keep their session.
TEST_F(ControlSessionTest, NtUsersAlwaysAnswers) {
  Login("admin@a.test", "Secret");
  Sent s = Send("GETSTREAM NTUSERS");
  EXPECT_FALSE(s.close);
  EXPECT_FALSE(s.text.empty());
  EXPECT_EQ(s.text.back(), '|');
}

}  // namespace
