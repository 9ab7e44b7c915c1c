/*
 * Gives each test its own mail installation and plays the client's part without a socket. SetUp
 * creates the directories, opens the user database and adds joe; a test then puts files in his
 * mailbox and sends lines through Cmd, which hands them straight to the dispatcher. The login
 * guard and the database outlive a fixture object, so TearDown resets them for the next test.
 */
#include "pop3/testkit_test.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "common/address.h"
#include "mailproc/maildb.h"
#include "mailproc/routetable.h"
#include "platform/files.h"
#include "platform/clock.h"
#include "platform/home.h"
#include "pop3/session_internal.h"
#include "tests/support/held_answer.h"
#include "tests/support/mail_fixture.h"
#include "userdb/tvr_db.h"

namespace pop3_test {

void Pop3Test::SetUp() {
  IsWindowsNt = true;
  std::string h = home_.path();
  tavrin_test::SetTestServerSettings(server_, h);
  for (const std::string& d :
       {server_.MailPath, server_.TempPath, server_.LogPath, server_.ConfigPath, server_.CachePath})
    platform::MakeDirs(d);
  Apply();
  ASSERT_NE(TVR_DB_InitDatabase(1, server_.ConfigPath.c_str(), 0, false), 0);
  SetMailDatabaseHandle(1);
  LoadRouteTable();
  AddDomain("mail.test");
  AddUser("joe", "secret", 0, "mail.test/joe");
  // Failures are counted per client address across sessions, so leftovers would hold back this
  // test's logins.
  ProcessLoginGuard().Clear();
}

void Pop3Test::TearDown() {
  // References handed out by NewSession and Joe end here, before the database closes.
  sessions_.clear();
  platform::ClearClock();
  ProcessLoginGuard().Clear();
  TVR_DB_CloseDatabase(nullptr);
}

void Pop3Test::Apply() {
  SetServerSettings(server_);
  SetSmtpSettings(smtp_);
  SetPop3Settings(pop3_);
}

void Pop3Test::AddDomain(const std::string& name, int32_t flags) {
  tavrin_test::SaveTestDomain(tavrin_test::TestDomain(name, flags));
}

USERSTRUCT Pop3Test::AddUser(const std::string& alias, const std::string& password, int32_t flags,
                             const std::string& mailbox, const std::string& account) {
  return tavrin_test::SaveTestUser(tavrin_test::TestUser(alias, password, flags, mailbox, account));
}

Pop3Session& Pop3Test::NewSession(const std::string& client) {
  // The vector holds pointers, so earlier references stay valid when it grows.
  sessions_.push_back(NewPop3Session(client, "0.0.0.0", 3));
  return *sessions_.back();
}

Pop3Session& Pop3Test::Joe() {
  // Messages are numbered for the whole session, so files must be Put before this login to be
  // listed.
  Pop3Session& s = NewSession();
  EXPECT_EQ(Cmd(s, "USER joe"), "+OK <joe>\r\n");
  EXPECT_EQ(Cmd(s, "PASS secret"), "+OK\r\n");
  return s;
}

std::string Pop3Test::Cmd(Pop3Session& s, const std::string& line, Pop3Reply* raw) {
  Pop3Reply r = DispatchPop3Command(s, line + "\r\n");
  // Without this wait, the next PASS from the same address would be refused unchecked.
  tavrin_test::WaitOutHeldAnswer(r.delayMs);
  std::string out = r.text;
  if (r.file) out += tavrin_test::ReadOpenFile(r.file.get());
  // Moving empties r, so its text and file are read first.
  if (raw) *raw = std::move(r);
  return out;
}

std::string Pop3Test::Box(const std::string& rel) const {
  return server_.MailPath + "/mail.test/joe" + (rel.empty() ? "" : "/" + rel);
}

void Pop3Test::Put(const std::string& name, const std::string& content, int age) {
  tavrin_test::WriteTestFile(Box(name), content);
  struct timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;
  // An age of -1 gives a time one second ahead.
  times[1].tv_sec = time(nullptr) - age;
  ASSERT_EQ(utimensat(AT_FDCWD, Box(name).c_str(), times, 0), 0);
}

bool Pop3Test::Exists(const std::string& rel) const { return access(Box(rel).c_str(), F_OK) == 0; }

std::string Message(const std::string& subject, const std::string& body) {
  return "From: ann@far.example\r\nTo: joe@mail.test\r\nSubject: " + subject + "\r\n\r\n" + body;
}

}  // namespace pop3_test
