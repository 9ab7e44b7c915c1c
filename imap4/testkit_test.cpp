/*
 * Drives the IMAP4 session core in memory: text goes straight to the dispatcher and the literal
 * receiver, and the replies come back as strings to compare. Every test gets its own settings,
 * directories and database with the user joe, and sessions last until TearDown. A command that
 * announces a literal goes through Cmd first, and Feed then hands the bytes to the same session;
 * Append joins the two.
 */
#include "imap4/testkit_test.h"

#include <algorithm>

#include "common/address.h"
#include "mailproc/maildb.h"
#include "mailproc/router.h"
#include "mailproc/routetable.h"
#include "platform/files.h"
#include "imap4/session_internal.h"
#include "platform/clock.h"
#include "platform/home.h"
#include "tests/support/held_answer.h"
#include "tests/support/mail_fixture.h"
#include "userdb/tvr_db.h"

namespace imap4_test {

void ImapTest::SetUp() {
  IsWindowsNt = true;
  std::string h = home_.path();
  tavrin_test::SetTestServerSettings(server_, h);
  for (const std::string& d : {server_.MailPath, server_.TempPath, server_.LogPath, server_.ConfigPath})
    platform::MakeDirs(d);
  Apply();
  // A fatal failure here leaves SetUp at once and gtest skips the test body, but TearDown still
  // runs.
  ASSERT_NE(TVR_DB_InitDatabase(1, server_.ConfigPath.c_str(), 0, false), 0);
  SetMailDatabaseHandle(1);
  LoadRouteTable();
  AddDomain("mail.test");
  AddUser("joe", "secret", UserFlagImap4, "mail.test/joe");
  ProcessLoginGuard().Clear();
}

void ImapTest::TearDown() {
  // Sessions end first, while the router and the database they ran with are still in place.
  sessions_.clear();
  platform::ClearClock();
  ProcessLoginGuard().Clear();
  RegisterRouter(RecipientRouter());
  TVR_DB_CloseDatabase(nullptr);
}

void ImapTest::Apply() {
  SetServerSettings(server_);
  SetSmtpSettings(smtp_);
  SetImap4Settings(imap_);
}

void ImapTest::AddDomain(const std::string& name, int32_t flags, const std::string& ntGroup) {
  DOMAINSTRUCT d = tavrin_test::TestDomain(name, flags);
  CopyBounded(d.ListservAlias, "listserv", sizeof d.ListservAlias);
  CopyBounded(d.NTAccount, ntGroup.c_str(), sizeof d.NTAccount);
  tavrin_test::SaveTestDomain(d);
}

USERSTRUCT ImapTest::AddUser(const std::string& alias, const std::string& password, int32_t flags,
                             const std::string& mailbox, const std::string& account) {
  return tavrin_test::SaveTestUser(tavrin_test::TestUser(alias, password, flags, mailbox, account));
}

ImapSession& ImapTest::NewSession(const std::string& client) {
  sessions_.push_back(NewImapSession(client, "0.0.0.0", "", 3));
  // sessions_ holds pointers, so references handed out earlier stay valid when another session is
  // added.
  return *sessions_.back();
}

ImapSession& ImapTest::Joe() {
  ImapSession& s = NewSession();
  EXPECT_EQ(Cmd(s, "a0 LOGIN joe secret"), "a0 OK LOGIN completed\r\n");
  return s;
}

namespace {

// The file part comes before the text, so untagged lines kept in a file precede the tagged line.
std::string Whole(ImapReply& r) {
  return (r.file ? tavrin_test::ReadOpenFile(r.file.get()) : std::string()) + r.text;
}

}  // namespace

std::string ImapTest::Cmd(ImapSession& s, const std::string& line, ImapReply* raw) {
  ImapReply r = DispatchImapCommand(s, line + "\r\n");
  tavrin_test::WaitOutHeldAnswer(r.delayMs);
  // Read before the move below, which empties r.
  std::string out = Whole(r);
  if (raw) *raw = std::move(r);
  return out;
}

std::string ImapTest::Feed(ImapSession& s, const std::string& bytes, size_t step, std::string* rest) {
  if (step == 0) step = bytes.empty() ? 1 : bytes.size();
  for (size_t p = 0; p < bytes.size(); p += step) {
    size_t n = std::min(step, bytes.size() - p);
    ImapLiteralResult r = ReceiveLiteral(s, bytes.data() + p, n);
    if (r.complete) {
      // With "INBOX\r\nf NOOP\r\n" fed in one piece, consumed is 7 and rest becomes "f NOOP\r\n".
      if (rest) *rest = bytes.substr(p + r.consumed);
      return Whole(r.reply);
    }
    // An unfinished literal must take the whole piece, since the loop moves on by step and would
    // skip bytes left over.
    EXPECT_EQ(r.consumed, n);
  }
  // Also returned for literals of commands other than APPEND, and for empty bytes.
  return "(APPEND not finished)";
}

std::string ImapTest::Append(ImapSession& s, const std::string& tag, const std::string& folder,
                             const std::string& message, const std::string& flags) {
  ImapReply r;
  std::string go = Cmd(s, tag + " APPEND " + folder + (flags.empty() ? "" : " " + flags) + " {" +
                              std::to_string(message.size()) + "}",
                       &r);
  // A refused APPEND asks for no literal, so its reply is returned and the message is never fed.
  if (r.next != ImapNext::Literal) return go;
  EXPECT_EQ(go, "+ Send data now\r\n");
  // The CRLF ends the command line and is not in the announced size: "abc" announces {3} and feeds
  // 5 bytes.
  return Feed(s, message + "\r\n");
}

std::string ImapTest::Box(const std::string& rel) const {
  // Must match the mailbox name SetUp gives joe.
  std::string box = server_.MailPath + "/mail.test/joe";
  return rel.empty() ? box : box + "/" + rel;
}

void ImapTest::Put(const std::string& rel, const std::string& content) {
  tavrin_test::WriteTestFile(Box(rel), content);
}

std::vector<std::string> ImapTest::Files(const std::string& relDir) const {
  std::vector<std::string> v = platform::ListDir(Box(relDir), "*", false);
  std::erase(v, ".tvrnames");  // the folder's record of the names it gave
  std::sort(v.begin(), v.end());
  return v;
}

std::string ImapTest::Read(const std::string& rel) const { return tavrin_test::ReadTestFile(Box(rel)); }

std::string Message(const std::string& subject, const std::string& body) {
  return "From: Ann <ann@else.test>\r\nTo: joe@mail.test\r\nSubject: " + subject +
         "\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\n\r\n" + body;
}

}  // namespace imap4_test
