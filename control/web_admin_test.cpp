// The HTTP side without sockets: form text, authentication, the path
// mapping, the reply header; and the placeholders and escaping of pages.
#include "control/web_admin.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/scramble.h"
#include "common/login_guard.h"
#include "control/web_test_kit_test.h"
#include "mailproc/login_check.h"
#include "platform/files.h"
#include "tests/support/held_answer.h"

namespace {

using web_test::WebTest;

TEST(WebForm, FieldsAreFoundAsTheTemplatesExpect) {
  const std::string form = "action = user_save\nUSR_Name==  John Smith\nusr_name=second\nempty=\n"
                           "mail_body=line one\naction=dom_delete\n";
  struct Case {
    const char* name;
    bool found;
    const char* value;
  } cases[] = {
      {"action", true, "user_save"},   // trailing blanks of the name, blanks before the value
      {"usr_name", true, "John Smith"},  // any case; "=" and blanks skipped; the first wins
      {"empty", true, ""},
      {"missing", false, ""},
      {"mail_body", true, "line one"},
      {"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz", false, ""},  // longer than 51
  };
  for (const Case& c : cases) {
    std::string value = "stale";
    EXPECT_EQ(GetFormField(form, c.name, value), c.found) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }
  // What follows the mail text can't pose as a field.
  EXPECT_FALSE(HasFormField("mail_body=hi\r\nfirewall_id=3\r\n", "firewall_id"));
  std::string cut;
  GetFormField("f=abcdef", "f", cut, 3);
  EXPECT_EQ(cut, "abc");
}

TEST(WebForm, BodiesAndUrlFieldsDecode) {
  EXPECT_EQ(DecodeFormBody("usr_password1=a%2Bb&usr_name=John+Smith&x=%zz%4"), "usr_password1=a+b\nusr_name=John Smith\nx=%zz%4");
  std::string form = "a=1\n\n";
  AppendUrlFields(form, "mail_to=a@b+mail_subject=Re:%20x&y=%26");
  EXPECT_EQ(form, "a=1\nmail_to=a@b\nmail_subject=Re: x\ny=&");
}

class HttpAdminTest : public WebTest {
 protected:
  struct Answer {
    int32_t result;
    std::string head, page;
    bool close;
    int32_t delayMs;
  };
  Answer Ask(const std::string& request) {
    ControlSession s;
    s.ClientAddress = "127.0.0.1";
    ControlReply r;
    Answer a;
    a.result = HttpAdminRequest(s, request, r);
    a.head = r.text;
    if (r.file) platform::ReadUpTo(r.file.get(), a.page, 1 << 20);
    a.close = r.closeAfter;
    a.delayMs = r.delayMs;
    tavrin_test::WaitOutHeldAnswer(r.delayMs);
    return a;
  }
  static std::string Get(const std::string& path, const std::string& user, const std::string& extra = "") {
    return "GET " + path + " HTTP/1.0\r\nAuthorization: Basic " + Base64EncodeString(user) + "\r\n" + extra + "\r\n";
  }
};

// What every refused login is answered, whatever was wrong with it.
const std::string kDenied =
    "HTTP/1.0 401 Access denied\r\nX-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\n"
    "Content-Security-Policy: frame-ancestors 'none'\r\nWWW-Authenticate: Basic realm=\"mail.a.test\"\r\n"
    "Content-Length: 35\r\nContent-Type: text/html\r\n\r\n<body><h1>Access denied</h1></body>";

TEST_F(HttpAdminTest, OnlyAdministratorsWithTheirPasswordGetIn) {
  const std::string& denied = kDenied;
  tavrin_test::WriteTestFile(home_ / "html/default.html", "start %%sys_hostname%%\r\n");
  control_test::AddTestUser("plain", "a.test", "plainpw", 0);
  struct Case {
    const char* name;
    std::string request;
    bool in;
  } cases[] = {
      {"no credentials", "GET / HTTP/1.0\r\n\r\n", false},
      {"another scheme", "GET / HTTP/1.0\r\nAuthorization: Digest abc\r\n\r\n", false},
      {"wrong password", Get("/", "admin@a.test:wrong"), false},
      {"no right", Get("/", "plain@a.test:plainpw"), false},
      {"unknown", Get("/", "ghost@a.test:x"), false},
      {"right", Get("/", "admin@a.test:Secret"), true},
      {"other letter case", Get("/", "admin@a.test:SECRET"), true},
      {"bare alias", Get("/", "admin:Secret"), true},
      // Only the Authorization header itself carries credentials.
      {"a header of another name",
       "GET / HTTP/1.0\r\nX-Authorization: Basic " + Base64EncodeString("admin@a.test:Secret") + "\r\n\r\n", false},
      {"in the request line", "GET / HTTP/1.0 Authorization: Basic " + Base64EncodeString("admin@a.test:Secret") + "\r\n\r\n",
       false},
      {"in another header's value",
       "GET / HTTP/1.0\r\nReferer: Authorization: Basic " + Base64EncodeString("admin@a.test:Secret") + "\r\n\r\n", false},
      {"the scheme run into the token",
       "GET / HTTP/1.0\r\nAuthorization: Basic" + Base64EncodeString("admin@a.test:Secret") + "\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    Answer a = Ask(c.request);
    EXPECT_EQ(a.result, DispatchHttp) << c.name;
    if (c.in) {
      EXPECT_EQ(a.head.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << c.name;
      EXPECT_NE(a.head.find("\r\nServer: TAVRIN Control-Service v3.10.09\r\n"), std::string::npos) << c.name;
      EXPECT_EQ(a.page, "start mail.a.test\r\n") << c.name;
    } else {
      EXPECT_EQ(a.head, denied) << c.name;
      EXPECT_TRUE(a.close) << c.name;
    }
  }
  // A line break other than CRLF, another control character or a folded
  // line in the header is refused: no value can carry a line into the
  // answer's header.
  for (const std::string& extra : {std::string("Connection: keep-alive\nSet-Cookie: a=1\r\n"),
                                   std::string("Connection: keep-alive\rSet-Cookie: a=1\r\n"),
                                   std::string("Connection: keep-alive\r\n Set-Cookie: a=1\r\n"),
                                   std::string("Connection: keep\x01alive\r\n")}) {
    Answer a = Ask(Get("/", "admin@a.test:Secret", extra));
    EXPECT_EQ(a.head.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << extra;
    EXPECT_EQ(a.head.find("Set-Cookie"), std::string::npos);
    EXPECT_TRUE(a.close);
  }
  EXPECT_NE(Ask(Get("/", "admin@a.test:Secret", "Connection: Keep-Alive\r\n")).head.find("\r\nConnection: keep-alive\r\n"),
            std::string::npos);

  // A failed login with credentials is held back; the log keeps no password.
  EXPECT_GT(Ask(Get("/", "admin@a.test:guess-me")).delayMs, 0);
  const std::string log = control_test::ControlLogText(home_);
  EXPECT_NE(log.find("Failed login of 'admin@a.test' on the web port: wrong password"), std::string::npos) << log;
  EXPECT_EQ(log.find("guess-me"), std::string::npos);
}

// A user without the administrator flag who gives his right password (his
// browser asks again after each refusal) is answered as a wrong password is,
// held back as long, but counted as no failure: the ports that serve him
// share the count and must not make him wait. A wrong password still counts.
TEST_F(HttpAdminTest, AUsersRightPasswordIsRefusedLikeAWrongOneAndNotCounted) {
  tavrin_test::WriteTestFile(home_ / "html/default.html", "start\r\n");
  control_test::AddTestUser("plain", "a.test", "plainpw", 0);
  const std::vector<std::string> plain = {LoginIdentityOfUser("plain", "a.test")};
  LoginGuard& guard = ProcessLoginGuard();
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    Answer a = Ask(Get("/mailbox.html", "plain@a.test:plainpw"));
    EXPECT_EQ(a.head, kDenied);
    EXPECT_EQ(a.page, "");
    EXPECT_EQ(a.delayMs, 1000);  // as long as a first failure's
    const LoginGuard::State held = guard.Look("127.0.0.1", plain);
    EXPECT_EQ(held.identityFailures, 0);
    EXPECT_EQ(held.addressFailures, 0);
  }
  // His mail client logs in at once.
  LoginRequest pop3;
  pop3.clientAddress = "127.0.0.1";
  pop3.name = "plain@a.test";
  pop3.password = "plainpw";
  EXPECT_EQ(CheckLogin(pop3).verdict, LoginVerdict::LoggedIn);
  // A wrong password gets the same answer, after as long, and counts.
  Answer wrong = Ask(Get("/mailbox.html", "plain@a.test:guess"));
  EXPECT_EQ(wrong.head, kDenied);
  EXPECT_EQ(wrong.delayMs, 1000);
  EXPECT_EQ(guard.Look("127.0.0.1", plain).identityFailures, 1);
  // After it, the right password is held as long as a second failure would be.
  EXPECT_EQ(Ask(Get("/mailbox.html", "plain@a.test:plainpw")).delayMs, 2000);
  EXPECT_EQ(guard.Look("127.0.0.1", plain).identityFailures, 1);
  const std::string log = control_test::ControlLogText(home_);
  EXPECT_NE(log.find("Failed login of 'plain@a.test' on the web port: No permission: the web pages are for "
                     "administrators and domain administrators (users read their mail over POP3 and IMAP4) (the "
                     "password was right: no failure counted)"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("plainpw"), std::string::npos);
}

TEST_F(HttpAdminTest, PathsMapToTemplatesLogsAndMessages) {
  tavrin_test::WriteTestFile(home_ / "html/default.html", "start\r\n");
  tavrin_test::WriteTestFile(home_ / "html/logo.GIF", "GIF89a");
  tavrin_test::WriteTestFile(home_ / "log/s981213.txt", "a<b\tc\r\n");
  const std::string admin = "admin@a.test:Secret";

  Answer gif = Ask(Get("/logo.GIF", admin));
  EXPECT_NE(gif.head.find("Content-Type: image/gif\r\n"), std::string::npos);
  EXPECT_NE(gif.head.find("Content-Length: 8\r\n"), std::string::npos);  // the file and the CRLF after it
  EXPECT_EQ(gif.page, "GIF89a");
  tavrin_test::WriteTestFile(home_ / "html/favicon.ico", "icon");
  EXPECT_NE(Ask(Get("/favicon.ico", admin)).head.find("Content-Type: image/x-icon\r\n"), std::string::npos);

  Answer log = Ask(Get("/~log/s981213.txt", admin));
  EXPECT_NE(log.head.find("Content-Type: text/html\r\n"), std::string::npos);
  EXPECT_EQ(log.page, "a&ltb&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;c<br>\r\n");
  // Wherever LogPath points, the log pages stay in the home's own folders.
  ServerSettingsBlock g = *GetServerSettings();
  g.LogPath = "/etc";
  SetServerSettings(g);
  EXPECT_EQ(Ask(Get("/~log/passwd", admin)).head.rfind("HTTP/1.0 404 Invalid Object\r\n", 0), 0u);
  g.LogPath = home_ / "log";
  SetServerSettings(g);

  for (const char* path : {"/../config/x.dat", "/html/../../x", "/missing.html", "/~log/"}) {
    Answer a = Ask(Get(path, admin));
    EXPECT_EQ(a.head.rfind("HTTP/1.0 404 Invalid Object\r\n", 0), 0u) << path;
    EXPECT_TRUE(a.close) << path;
  }

  // Keep-alive is echoed and keeps the connection.
  Answer kept = Ask(Get("/", admin, "Connection:  Keep-Alive \r\n"));
  EXPECT_NE(kept.head.find("\r\nConnection: keep-alive\r\n"), std::string::npos);
  EXPECT_FALSE(kept.close);
  EXPECT_TRUE(Ask(Get("/", admin)).close);
}

// Only the page folder holds pages. A file of the mail store or the log
// folder holds what others wrote (a queue file is an outsider's message
// byte for byte): whatever its name, it goes out as plain text the browser
// may not take for a page, and no placeholder of it is filled; a stored
// message is the message page, escaped.
TEST_F(HttpAdminTest, StoredBytesAreNeverAPage) {
  const std::string admin = "admin@a.test:Secret";
  const std::string script = "<script>document.title='ran'</script>%%sys_hostname%%\r\n";
  struct Case {
    const char* file;     // below the home
    const char* request;  // the path asked for
    const char* type;     // "" for the message page
  } cases[] = {
      {"mail/forward/2612171200000000.out", "/~mail/forward/2612171200000000.out", "text/plain"},
      {"mail/forward/2612171200010000.ou+", "/%3Cmail%3E/forward/2612171200010000.ou+", "text/plain"},
      {"mail/forward/2612171200020000.ou-", "/<mail>/forward/2612171200020000.ou-", "text/plain"},
      {"mail/forward/2612171200030000.ou$", "/~MAIL/forward/2612171200030000.ou$", "text/plain"},
      {"mail/forward/relay/2612171200040000.out", "/~mail/forward/relay/2612171200040000.out", "text/plain"},
      {"mail/forward/2612171200050000", "/~mail/forward/2612171200050000", "text/plain"},
      {"mail/a.test/admin/note.html", "/~mail/a.test/admin/note.html", "text/plain"},
      {"mail/a.test/admin/note.txt", "/~mail/a.test/admin/note.txt", "text/plain"},
      {"mail/a.test/admin/note.gif", "/~mail/a.test/admin/note.gif", "text/plain"},
      {"log/spool", "/~log/spool", "text/plain"},
      {"log/page.html", "/~log/page.html", "text/plain"},
      {"mail/a.test/admin/100.in", "/~mail/a.test/admin/100.in", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    tavrin_test::WriteTestFile(home_ / c.file, "Subject: hi\r\n\r\n" + script);
    Answer a = Ask(Get(c.request, admin));
    ASSERT_EQ(a.head.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << a.head;
    EXPECT_NE(a.head.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos) << a.head;
    if (*c.type) {
      EXPECT_NE(a.head.find("\r\nContent-Type: " + std::string(c.type) + "\r\n"), std::string::npos) << a.head;
      EXPECT_EQ(a.page, "Subject: hi\r\n\r\n" + script);  // as it is: no placeholder filled
    } else {
      EXPECT_NE(a.head.find("\r\nContent-Type: text/html\r\n"), std::string::npos) << a.head;
      EXPECT_EQ(a.page.find("<script>"), std::string::npos) << a.page;
      EXPECT_NE(a.page.find("&lt;script&gt;"), std::string::npos) << a.page;
    }
  }
  // The page folder's own files are as they were: templates filled, images
  // by their type.
  tavrin_test::WriteTestFile(home_ / "html/plain", "host %%sys_hostname%%\r\n");
  Answer page = Ask(Get("/plain", admin));
  EXPECT_NE(page.head.find("\r\nContent-Type: text/html\r\n"), std::string::npos);
  EXPECT_EQ(page.page.find("%%sys_hostname%%"), std::string::npos) << page.page;
  // Whoever calls a file of the mail store a page gets nothing rendered.
  EXPECT_FALSE(RenderWebFile({home_ / "mail/forward/2612171200050000", WebFileOrigin::PageFolder}, "", admin_));
}

// A page shown in another page's frame acts with the administrator's
// cached credentials and the pages' own Origin: no answer may be framed,
// whatever its status - the refusals and errors a framing page could show
// to lure a click as much as the pages.
TEST_F(HttpAdminTest, NoAnswerMayBeFramed) {
  tavrin_test::WriteTestFile(home_ / "html/default.html", "%%sys_nameserver%%\r\n");
  tavrin_test::WriteTestFile(home_ / "mail/forward/2612171200000000.out", "To: a@b.test\r\n");
  const std::string admin = "admin@a.test:Secret";
  auto post = [&](const std::string& origin, const std::string& body) {
    return "POST /default.html HTTP/1.0\r\nHost: mail.a.test\r\nOrigin: " + origin + "\r\nAuthorization: Basic " +
           Base64EncodeString(admin) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  // The answer to credentials given during a login pause (then the pause is
  // forgotten, for the table).
  Ask(Get("/", "admin@a.test:wrong"));  // its pause waited out
  ControlSession s;
  s.ClientAddress = "127.0.0.1";
  ControlReply failed, early;
  HttpAdminRequest(s, Get("/", "admin@a.test:wrong-2"), failed);
  HttpAdminRequest(s, Get("/", admin), early);
  EXPECT_EQ(early.text.rfind("HTTP/1.0 429 Too Many Requests\r\n", 0), 0u) << early.text;
  EXPECT_NE(early.text.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos) << early.text;
  tavrin_test::WaitOutHeldAnswer(early.delayMs);
  ProcessLoginGuard().Clear();
  struct Case {
    const char* name;
    std::string request;
    const char* status;
    const char* faultedFile;  // a file whose opening runs short of descriptors
  } cases[] = {
      {"page", Get("/", admin), "200 OK", nullptr},
      {"stored file", Get("/~mail/forward/2612171200000000.out", admin), "200 OK", nullptr},
      {"no login", "GET / HTTP/1.0\r\n\r\n", "401 Access denied", nullptr},
      {"login switch", Get("/login.xxx", admin), "401 Access denied", nullptr},
      {"missing page", Get("/none.html", admin), "404 Invalid Object", nullptr},
      {"bad header", Get("/", admin, "X: a\nb\r\n"), "400 Bad Request", nullptr},
      {"too large", "POST / HTTP/1.0\r\nContent-Length: 999999\r\n\r\n", "413 Request Entity Too Large", nullptr},
      {"cross-site form", post("http://evil.test", "action=sys_save&sys_nameserver=10.1.1.1"), "403 Forbidden",
       nullptr},
      {"form refused", post("http://mail.a.test", "action=user_save&usr_alias=&usr_domain=a.test"),
       "400 Bad Request", nullptr},
      {"come back", Get("/", admin), "503 Service Unavailable", "default.html"},
      {"carried out, page short", post("http://mail.a.test", "action=sys_save&sys_nameserver=10.2.2.2"), "200 OK",
       "default.html"},
  };
  for (const Case& c : cases) {
    if (c.faultedFile) platform::SetFileFaultForTest(platform::FileFault::Open, EMFILE, 0, c.faultedFile);
    const Answer a = Ask(c.request);
    platform::ClearFileFaultForTest();
    const std::string head = a.head.substr(0, a.head.find("\r\n\r\n") + 2);
    EXPECT_EQ(head.rfind("HTTP/1.0 " + std::string(c.status) + "\r\n", 0), 0u) << c.name << "\n" << a.head;
    for (const char* field : {"\r\nX-Frame-Options: DENY\r\n", "\r\nContent-Security-Policy: frame-ancestors 'none'\r\n",
                              "\r\nX-Content-Type-Options: nosniff\r\n"})
      EXPECT_NE(head.find(field), std::string::npos) << c.name << ": " << field << "\n" << a.head;
  }
}

// Pages come only from the home's page folder, whatever HTMLPath says (a
// page of this server can change it), and a link placed among the pages or
// in a mailbox leads nowhere else.
TEST_F(HttpAdminTest, PagesAndMessagesStayInTheirFoldersOfTheHome) {
  tavrin_test::WriteTestFile(home_ / "html/default.html", "start\r\n");
  tavrin_test::WriteTestFile(home_ / "outside/shadow", "root:secret\r\n");
  const std::string admin = "admin@a.test:Secret";
  ServerSettingsBlock g = *GetServerSettings();
  g.HTMLPath = home_ / "outside";
  SetServerSettings(g);
  for (const char* path : {"/shadow", "/SHADOW"}) {
    Answer a = Ask(Get(path, admin));
    EXPECT_EQ(a.head.rfind("HTTP/1.0 404 Invalid Object\r\n", 0), 0u) << path;
    EXPECT_EQ(a.page, "") << path;
  }
  EXPECT_NE(control_test::ControlLogText(home_).find("Web request refused: page /shadow not served"), std::string::npos);
  g.HTMLPath = home_ / "html";
  SetServerSettings(g);

  ASSERT_EQ(::symlink((home_ / "outside/shadow").c_str(), (home_ / "html/shadow.html").c_str()), 0);
  ASSERT_TRUE(platform::MakeDirs(home_ / "mail/a.test/admin"));
  ASSERT_EQ(::symlink((home_ / "outside/shadow").c_str(), (home_ / "mail/a.test/admin/1.in").c_str()), 0);
  for (const char* path : {"/shadow.html", "/~mail/a.test/admin/1.in"})
    EXPECT_EQ(Ask(Get(path, admin)).head.rfind("HTTP/1.0 404 Invalid Object\r\n", 0), 0u) << path;
  EXPECT_EQ(Ask(Get("/", admin)).page, "start\r\n");
}

// A home without its page templates answers every page with 404 after a
// correct login; the log says which page the folder lacks, the client's
// name cleaned. A name refused as unsafe, one outside the page folder, or
// the icon a browser asks for by itself, is no missing template.
TEST_F(HttpAdminTest, APageThePageFolderLacksIsNamedInTheLog) {
  ASSERT_TRUE(platform::MakeDirs(home_ / "html/sub"));
  const std::string admin = "admin@a.test:Secret", dom = "dom@b.test:dompw";
  struct Case {
    const char* path;
    std::string who;
    const char* logged;  // the name the log gives, or none
  } cases[] = {
      {"/missing.html", admin, "/missing.html"},
      {"/", admin, "/default.html"},
      {"/", dom, "/users.html"},  // a domain administrator's start page
      {"/Missing.html&x=1", admin, "/Missing.html"},
      {"/a\tb.html", admin, "/a?b.html"},
      {"/../config/x.dat", admin, nullptr},
      {"/./missing.html", admin, nullptr},
      {"/sub", admin, nullptr},  // there, but no page
      {"/~log/c000000.txt", admin, nullptr},
      {"/favicon.ico", admin, nullptr},  // every browser asks for it unbidden
      {"/FAVICON.ICO", dom, nullptr},
  };
  for (const Case& c : cases) {
    Answer a = Ask(Get(c.path, c.who));
    EXPECT_EQ(a.head.rfind("HTTP/1.0 404 Invalid Object\r\n", 0), 0u) << c.path;
    EXPECT_TRUE(a.close) << c.path;
  }
  const std::string log = control_test::ControlLogText(home_);
  size_t named = 0;
  for (const Case& c : cases) {
    if (!c.logged) continue;
    ++named;
    EXPECT_NE(log.find(std::string("Web page '") + c.logged + "' is not in the page folder " + home_ / "html" +
                       " (tvrinit copies the page templates the home lacks)\r\n"),
              std::string::npos)
        << c.path << "\n" << log;
  }
  size_t lines = 0;
  for (size_t at = log.find("Web page '"); at != std::string::npos; at = log.find("Web page '", at + 1)) ++lines;
  EXPECT_EQ(lines, named) << log;
}

// The body is read by the first Content-Length; a second one that says
// otherwise (or a length that is no number) would let another server in
// front read the request differently, so it is refused.
TEST_F(HttpAdminTest, ABodyOfTwoLengthsIsRefused) {
  tavrin_test::WriteTestFile(home_ / "html/default.html", "start\r\n");
  struct Case {
    const char* lengths;
    const char* status;
  } cases[] = {
      {"Content-Length: 3\r\nContent-Length: 40\r\n", "HTTP/1.0 400 Bad Request\r\n"},
      {"Content-Length: 3, 40\r\n", "HTTP/1.0 400 Bad Request\r\n"},
      {"Content-Length: 3x\r\n", "HTTP/1.0 400 Bad Request\r\n"},
      {"Content-Length: 3\r\ncontent-length:  3 \r\n", "HTTP/1.0 200 OK\r\n"},
      {"Content-Length: 3\r\n", "HTTP/1.0 200 OK\r\n"},
  };
  for (const Case& c : cases) {
    Answer a = Ask("POST / HTTP/1.0\r\nHost: mail.a.test\r\nOrigin: http://mail.a.test\r\nAuthorization: Basic " +
                   Base64EncodeString("admin@a.test:Secret") + "\r\n" + c.lengths + "\r\na=1");
    EXPECT_EQ(a.head.rfind(c.status, 0), 0u) << c.lengths;
  }
}

// Credentials sent before the pause of the last failure is over are not
// checked, right or wrong: the browser is told when to come back.
TEST_F(HttpAdminTest, CredentialsDuringThePauseAreNotChecked) {
  tavrin_test::WriteTestFile(home_ / "html/default.html", "start\r\n");
  EXPECT_EQ(Ask(Get("/", "admin@a.test:guess")).head.rfind("HTTP/1.0 401", 0), 0u);  // waited out
  ControlSession s;
  s.ClientAddress = "127.0.0.1";
  ControlReply failed, early;
  HttpAdminRequest(s, Get("/", "admin@a.test:guess-2"), failed);
  EXPECT_EQ(failed.delayMs, 2000);
  HttpAdminRequest(s, Get("/", "admin@a.test:Secret"), early);
  EXPECT_EQ(early.text.rfind("HTTP/1.0 429 Too Many Requests\r\n", 0), 0u) << early.text;
  EXPECT_NE(early.text.find("\r\nRetry-After: 2\r\n"), std::string::npos) << early.text;
  EXPECT_EQ(early.delayMs, 2000);
  tavrin_test::WaitOutHeldAnswer(early.delayMs);
  EXPECT_EQ(Ask(Get("/", "admin@a.test:Secret")).page, "start\r\n");
}

TEST_F(HttpAdminTest, TheLoginSwitchAsksTheSameUserAgain) {
  tavrin_test::WriteTestFile(home_ / "html/default.html", "start\r\n");
  Ask(Get("/", "admin@a.test:Secret"));
  EXPECT_EQ(Ask(Get("/login.xxx", "admin@a.test:Secret")).head.rfind("HTTP/1.0 401", 0), 0u);
  EXPECT_EQ(Ask(Get("/login.xxx", "dom@b.test:dompw")).head.rfind("HTTP/1.0 404", 0), 0u);  // its start page is users.html
  tavrin_test::WriteTestFile(home_ / "html/users.html", "users of %%dom_name%%\r\n");
  Answer a = Ask(Get("/login.xxx", "admin@a.test:Secret"));
  EXPECT_EQ(a.page, "start\r\n");
}

TEST_F(HttpAdminTest, ADomainAdministratorStartsAtItsDomainsUsers) {
  tavrin_test::WriteTestFile(home_ / "html/users.html", "users of %%dom_name%%\r\n");
  tavrin_test::WriteTestFile(home_ / "html/system.html", "%%sys_hostname%%\r\n");
  tavrin_test::WriteTestFile(home_ / "log/s981213.txt", "x\r\n");
  const std::string dom = "dom@b.test:dompw";
  EXPECT_EQ(Ask(Get("/", dom)).page, "users of b.test\r\n");
  for (const char* path : {"/system.html", "/~log/s981213.txt", "/~mail/a.test/admin/1.in", "/~mail/dom2/1.in"})
    EXPECT_EQ(Ask(Get(path, dom)).head.rfind("HTTP/1.0 404", 0), 0u) << path;
}

TEST_F(HttpAdminTest, OnlyAPostFromTheServersOwnPageChangesAnything) {
  tavrin_test::WriteTestFile(home_ / "html/default.html", "%%sys_nameserver%%\r\n");
  auto post = [&](const std::string& headers) {
    const std::string body = "action=sys_save&sys_nameserver=10.9.9.9";
    return Ask("POST /default.html HTTP/1.0\r\nHost: mail.a.test:32000\r\nAuthorization: Basic " +
               Base64EncodeString("admin@a.test:Secret") + "\r\n" + headers +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  };
  // Any other post is refused, and the page and the log say why.
  struct Case {
    const char* headers;
    const char* why;
  } cases[] = {
      {"", "it names neither Origin nor Referer"},
      {"Origin: http://evil.test\r\n", "its Origin http://evil.test is not http://mail.a.test:32000"},
      {"Origin: http://mail.a.test:1\r\n", "its Origin http://mail.a.test:1 is not"},
      {"Referer: http://evil.test/mail.a.test:32000/\r\n", "its Referer http://evil.test/mail.a.test:32000/ is not"},
      {"Origin: null\r\nReferer: http://mail.a.test:32000/x.html\r\n", "its Origin null is not"},
  };
  for (const Case& c : cases) {
    Answer a = post(c.headers);
    EXPECT_EQ(a.head.rfind("HTTP/1.0 403 Forbidden\r\n", 0), 0u) << c.headers;
    EXPECT_NE(a.head.find("<h1>Form not carried out</h1>"), std::string::npos) << c.headers;
    EXPECT_NE(control_test::ControlLogText(home_).find("a form posted to /default.html was not carried out: " + std::string(c.why)),
              std::string::npos)
        << c.headers;
  }
  EXPECT_EQ(Ask(Get("/default.html&action=sys_save&sys_nameserver=10.9.9.9", "admin@a.test:Secret")).page, "\r\n");
  EXPECT_EQ(post("Origin: http://MAIL.a.test:32000\r\n").page, "10.9.9.9\r\n");
  EXPECT_EQ(Ask("POST / HTTP/1.0\r\nContent-Length: 999999\r\n\r\n").head.rfind("HTTP/1.0 413", 0), 0u);
}

// A request that cannot be served now is a 503 the browser comes back
// from: a page whose template could not be opened for want of descriptors
// is no missing page, and a login the user database could not check is no
// wrong password. A form carried out is never such a 503 (a client would
// send it again): its answer says it was done and that its page cannot be
// shown now.
TEST_F(HttpAdminTest, ARequestThatCannotBeServedNowIsAskedToComeBack) {
  tavrin_test::WriteTestFile(home_ / "html/default.html", "%%sys_nameserver%%\r\n");
  const std::string body = "action=sys_save&sys_nameserver=10.8.8.8";
  const std::string post = "POST /default.html HTTP/1.0\r\nHost: mail.a.test\r\nOrigin: http://mail.a.test\r\n"
                           "Authorization: Basic " +
                           Base64EncodeString("admin@a.test:Secret") +
                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  platform::SetFileFaultForTest(platform::FileFault::Open, EMFILE, 0, "default.html");
  const Answer unserved = Ask(Get("/default.html", "admin@a.test:Secret"));
  platform::ClearFileFaultForTest();
  EXPECT_EQ(unserved.head.rfind("HTTP/1.0 503 Service Unavailable\r\n", 0), 0u) << unserved.head;
  EXPECT_NE(unserved.head.find("\r\nRetry-After: 30\r\n"), std::string::npos) << unserved.head;
  EXPECT_NE(unserved.head.find("The server is short of resources.</p><p>Nothing was changed; try again later."),
            std::string::npos)
      << unserved.head;
  EXPECT_TRUE(unserved.page.empty());
  EXPECT_TRUE(unserved.close);

  platform::SetFileFaultForTest(platform::FileFault::Open, EMFILE, 0, "default.html");
  const Answer done = Ask(post);
  platform::ClearFileFaultForTest();
  EXPECT_EQ(done.head.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << done.head;
  EXPECT_EQ(done.head.find("Retry-After"), std::string::npos) << done.head;
  EXPECT_NE(done.head.find("<h1>The form was carried out</h1><p>The server is short of resources: its page cannot be "
                           "shown now. Open the page again later, without sending the form again.</p>"),
            std::string::npos)
      << done.head;
  EXPECT_TRUE(done.page.empty());
  EXPECT_EQ(GetServerSettings()->NameServer, "10.8.8.8");

  // A user database that does not answer: a name that cannot be opened (a
  // loop) stands for it.
  const std::string dat = home_ / "config/tvruser.dat";
  ASSERT_EQ(std::rename(dat.c_str(), (dat + ".away").c_str()), 0);
  ASSERT_EQ(symlink("tvruser.dat", dat.c_str()), 0);
  const Answer unchecked = Ask(Get("/default.html", "admin@a.test:Secret"));
  ASSERT_EQ(unlink(dat.c_str()), 0);
  ASSERT_EQ(std::rename((dat + ".away").c_str(), dat.c_str()), 0);
  EXPECT_EQ(unchecked.head.rfind("HTTP/1.0 503 Service Unavailable\r\n", 0), 0u) << unchecked.head;
  EXPECT_NE(unchecked.head.find("\r\nRetry-After: 30\r\n"), std::string::npos) << unchecked.head;
  EXPECT_NE(unchecked.head.find("The login cannot be checked now."), std::string::npos) << unchecked.head;
}

TEST_F(WebTest, PlaceholdersAreFilledAndEscapedForWhereTheyStand) {
  struct Case {
    const char* name;
    std::string form, line, page;
  } cases[] = {
      {"twice, any case", "", "%%sys_hostname%% and %%SYS_HOSTNAME%%", "mail.a.test and mail.a.test\r\n"},
      {"unknown stays", "", "%%sys_nothing%% %%", "%%sys_nothing%% %%\r\n"},
      {"text escaped", "mail_subject=<b>\"x\" & y</b>", "%%mail_subject%%", "&lt;b&gt;&quot;x&quot; &amp; y&lt;/b&gt;\r\n"},
      {"in a link: encoded too", "mail_to=a&b <c>",
       "<a href=\"/sendmail.html&mail_to=%%mail_to%%\">%%mail_to%%</a>",
       "<a href=\"/sendmail.html&mail_to=a%26b%20%3Cc%3E\">a&amp;b &lt;c&gt;</a>\r\n"},
      // A value is text for the reader, never a placeholder of a later fill
      // ("%" shown through its character reference).
      {"a value holding a placeholder is kept", "mail_from=%%mail_from%%", "%%mail_from%%",
       "&#37;&#37;mail_from&#37;&#37;\r\n"},
      {"a value holding other groups' placeholders is kept", "mail_subject=%%sys_hostname%% %%usr_user%%",
       "%%mail_subject%% %%sys_hostname%%", "&#37;&#37;sys_hostname&#37;&#37; &#37;&#37;usr_user&#37;&#37; mail.a.test\r\n"},
      {"in a link a percent is encoded", "mail_to=%%sys_hostname%%", "<a href=\"/x&mail_to=%%mail_to%%\">",
       "<a href=\"/x&mail_to=%25%25sys_hostname%25%25\">\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Render(c.line + "\r\n", c.form, admin_), c.page) << c.name;
}

TEST_F(WebTest, HtmlTextKeepsColumnsAndEscapes) {
  std::string out;
  HtmlTextWriter w;
  w.WriteHtmlText(out, "abc\tx  y \"q\" &\r\n<>\r\n");
  EXPECT_EQ(out, "abc&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;x&nbsp;&nbsp;y &quot;q&quot; &amp;<br>\r\n&lt&gt<br>\r\n");
}

}  // namespace
