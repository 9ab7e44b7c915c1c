// The POP3 session core driven as the connection layer drives it: the
// command table and its states, the login, the listing, the marks, RETR and
// TOP on the wire, QUIT and NEWPASS.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "common/dotstuff.h"
#include "common/firewall.h"
#include "common/scramble.h"
#include "mailproc/mailbox_kind.h"
#include "mailproc/maildb.h"
#include "platform/files.h"
#include "platform/home.h"
#include "pop3/session_internal.h"
#include "pop3/testkit_test.h"
#include "tests/support/held_answer.h"
#include "userdb/tvr_db.h"

namespace pop3_test {
namespace {

using SessionTest = Pop3Test;

TEST_F(SessionTest, CommandsOutsideTheirStateAreRefused) {
  struct Row {
    const char* line;
    const char* reply;
  };
  const char* bad = "-ERR invalid Command in this state\r\n";
  Pop3Session& s = NewSession();
  for (const Row& row : std::initializer_list<Row>{
           {"STAT", bad},
           {"LIST", bad},
           {"RETR 1", bad},
           {"DELE 1", bad},
           {"NOOP", bad},
           {"LAST", bad},
           {"RSET", bad},
           {"UIDL", bad},
           {"TOP 1 1", bad},
           {"NEWPASS x", bad},
           {"PASS secret", bad},
           {"XYZZY", "-ERR Unknown message\r\n"},
           {"AUTH", "+OK List of supported mechanisms follows\r\n.\r\n"},
           {"AUTH PLAIN", "-ERR Unrecognized authentication type\r\n"},
           {"USER", "-ERR invalid Username\r\n"},
           {"USER ", "-ERR invalid Username\r\n"},
           {"HELO x", "+OK mail.test Hello 127.0.0.1\r\n"},
           // The name is the first word; a control character in it refuses
           // it whole, never cut there into another name.
           {"user joe\tx", "-ERR invalid Username\r\n"},
           {"user \x01 joe", "-ERR invalid Username\r\n"},
           {"user joe extra", "+OK <joe>\r\n"},
           {"AUTH", bad},
           {"USER joe", bad},
           {"HELO", "+OK mail.test Hello 127.0.0.1\r\n"},
       }) {
    EXPECT_EQ(Cmd(s, row.line), row.reply) << row.line;
  }
  EXPECT_EQ(s.state, Pop3StateNoUser);
  std::string longName(128, 'a');
  EXPECT_EQ(Cmd(s, "USER " + longName), "-ERR invalid Username\r\n");
  EXPECT_EQ(Cmd(s, "USER " + longName.substr(1)), "+OK <" + longName.substr(1) + ">\r\n");
}

TEST_F(SessionTest, LoginDecidesByDatabaseAndFlags) {
  AddUser("imap", "pw", UserFlagImap4);
  AddUser("fwd", "pw", UserFlagRemote, "someone@far.example");
  AddUser("open", "", 0, "mail.test/open");
  AddUser("blank", "two words", 0, "mail.test/blank", "blank@mail.test");
  struct Row {
    const char* user;
    const char* pass;
    const char* reply;
    int32_t state;
  };
  const std::string tooLong(128, 'p');
  for (const Row& row : std::initializer_list<Row>{
           {"joe", "secret", "+OK\r\n", Pop3StateTransaction},
           {"JOE", "SECRET", "+OK\r\n", Pop3StateTransaction},
           // Every refusal alike, whether the name exists or not; the
           // client may then start again with USER.
           {"joe", "wrong", "-ERR Login failed (13)\r\n", Pop3StateNoUser},
           {"nobody", "secret", "-ERR Login failed (13)\r\n", Pop3StateNoUser},
           {"imap", "pw", "+OK\r\n", Pop3StateTransaction},  // its inbox folder
           {"fwd", "pw", "-ERR Login failed (13)\r\n", Pop3StateNoUser},
           {"open", "", "-ERR Login failed (13)\r\n", Pop3StateNoUser},  // no password opens nothing
           {"joe", "", "-ERR Login failed (13)\r\n", Pop3StateNoUser},
           {"joe", tooLong.c_str(), "-ERR Login failed (13)\r\n", Pop3StateNoUser},
           {"blank@mail.test", "two words", "+OK\r\n", Pop3StateTransaction},
       }) {
    Pop3Session& s = NewSession();
    ASSERT_EQ(Cmd(s, std::string("USER ") + row.user), std::string("+OK <") + row.user + ">\r\n");
    EXPECT_EQ(Cmd(s, std::string("PASS ") + row.pass), row.reply) << row.user << "/" << row.pass;
    EXPECT_EQ(s.state, row.state) << row.user;
    if (s.state == Pop3StateNoUser) {
      EXPECT_EQ(Cmd(s, "USER joe"), "+OK <joe>\r\n");
    }
  }
  // The mailbox of a user who names none is his alias below MailPath.
  AddUser("plain", "pw");
  Pop3Session& s = NewSession();
  Cmd(s, "USER plain");
  EXPECT_EQ(Cmd(s, "PASS pw"), "+OK\r\n");
  EXPECT_EQ(s.mailboxDir, server_.MailPath + "/plain");
  // A user of the IMAP4 folder store reads the inbox its mail arrives in.
  Pop3Session& i = NewSession();
  Cmd(i, "USER imap");
  EXPECT_EQ(Cmd(i, "PASS pw"), "+OK\r\n");
  EXPECT_EQ(i.mailboxDir, server_.MailPath + "/imap/inbox");
}

TEST_F(SessionTest, FailedLoginsAreHeldBackLongerEachTimeAndAFewEndTheConnection) {
  Pop3Session& s = NewSession("10.9.8.7");
  int32_t lastPause = 0;
  for (int n = 1; n <= 3; ++n) {
    Cmd(s, "USER joe");
    Pop3Reply raw;
    EXPECT_EQ(Cmd(s, "PASS guess", &raw), "-ERR Login failed (13)\r\n");
    EXPECT_GT(raw.delayMs, lastPause);
    lastPause = raw.delayMs;
    EXPECT_EQ(raw.close, n == 3) << n;
  }
  // The address's failures count on a new connection too; the right
  // password forgets them.
  Pop3Session& again = NewSession("10.9.8.7");
  Cmd(again, "USER joe");
  Pop3Reply raw;
  Cmd(again, "PASS guess", &raw);
  EXPECT_GT(raw.delayMs, lastPause);
  Cmd(again, "USER joe");
  EXPECT_EQ(Cmd(again, "PASS secret", &raw), "+OK\r\n");
  EXPECT_EQ(raw.delayMs, 0);
  EXPECT_EQ(ProcessLoginGuard().Look("10.9.8.7", {LoginIdentityOfUser("joe", "mail.test")}).addressFailures, 0);
}

// A PASS refused before its password is weighed (the pause of the login
// guard, the firewall) keeps its answer, and the client starts again with
// USER, as after a wrong password.
TEST_F(SessionTest, APassRefusedUncheckedLetsTheClientStartAgainWithUser) {
  // A failure whose pause is not waited out: the next password of the
  // address is not checked.
  Pop3Session& first = NewSession("10.9.8.6");
  Cmd(first, "USER joe");
  Pop3Reply held = DispatchPop3Command(first, "PASS guess\r\n");
  ASSERT_EQ(held.text, "-ERR Login failed (13)\r\n");
  Pop3Session& s = NewSession("10.9.8.6");
  ASSERT_EQ(Cmd(s, "USER joe"), "+OK <joe>\r\n");
  Pop3Reply unchecked = DispatchPop3Command(s, "PASS secret\r\n");
  EXPECT_EQ(unchecked.text, "-ERR [SYS/TEMP] Too many failed logins; try again later\r\n");
  EXPECT_EQ(s.state, Pop3StateNoUser);
  EXPECT_EQ(Cmd(s, "PASS secret"), "-ERR invalid Command in this state\r\n");
  EXPECT_EQ(Cmd(s, "USER joe"), "+OK <joe>\r\n");
  tavrin_test::WaitOutHeldAnswer(unchecked.delayMs);
  EXPECT_EQ(Cmd(s, "PASS secret"), "+OK\r\n");

  // A login the firewall refuses.
  FIREWALLSTRUCT rule;
  rule.flags = FwPop3 | FwDeny | FwAddress;
  rule.ip = rule.mask = "0.0.0.0";
  rule.address = "joe@mail.test";
  ASSERT_TRUE(AppendFirewallRule(rule));
  Pop3Session& refused = NewSession();
  Cmd(refused, "USER joe");
  EXPECT_EQ(Cmd(refused, "PASS secret"), "-ERR Permission denied\r\n");
  EXPECT_EQ(refused.state, Pop3StateNoUser);
  EXPECT_EQ(Cmd(refused, "USER joe"), "+OK <joe>\r\n");
}

TEST_F(SessionTest, PasswordsNeverReachTheLog) {
  Pop3Session& s = NewSession();
  Cmd(s, "USER joe");
  Cmd(s, "PASS wrong-guess");
  Cmd(s, "PASS secret");
  Cmd(s, "NEWPASS brand-new-pw");
  std::string log;
  for (const std::string& f : platform::ListDir(server_.LogPath, "p*.txt")) {
    std::string part;
    platform::ReadFile(server_.LogPath + "/" + f, part);
    log += part;
  }
  EXPECT_NE(log.find("POP3 login of <joe> failed; wrong password"), std::string::npos) << log;
  for (const char* secret : {"wrong-guess", "secret", "brand-new-pw"}) EXPECT_EQ(log.find(secret), std::string::npos);
}

TEST_F(SessionTest, MessagesAreNumberedOldestFirstForTheWholeSession) {
  Put("b.in", Message("second"), 20);
  Put("a.in", Message("third"), 10);
  Put("c.x.in", Message("first"), 30);
  Put("notes.txt", "not a message", 40);
  Pop3Session& s = Joe();
  const std::string m1 = Message("first"), m2 = Message("second"), m3 = Message("third");
  auto len = [](const std::string& m) { return std::to_string(m.size()); };
  const std::string total = std::to_string(m1.size() + m2.size() + m3.size());
  EXPECT_EQ(Cmd(s, "STAT"), "+OK 3 " + total + "\r\n");
  EXPECT_EQ(Cmd(s, "LIST"),
            "+OK 3 " + total + "\r\n1 " + len(m1) + "\r\n2 " + len(m2) + "\r\n3 " + len(m3) + "\r\n.\r\n");
  EXPECT_EQ(Cmd(s, "UIDL"), "+OK 3 " + total + "\r\n1 c@mail.test\r\n2 b@mail.test\r\n3 a@mail.test\r\n.\r\n");
  EXPECT_EQ(Cmd(s, "UIDL 1"), "+OK 1 c@mail.test\r\n");
  EXPECT_EQ(Cmd(s, "LIST 2"), "+OK 2 " + len(m2) + "\r\n");
  // A message that arrives later, even one older by its time, moves nothing.
  Put("0.in", Message("late"), 100);
  EXPECT_EQ(Cmd(s, "STAT"), "+OK 3 " + total + "\r\n");
  EXPECT_EQ(Cmd(s, "UIDL 1"), "+OK 1 c@mail.test\r\n");
  EXPECT_EQ(Cmd(s, "LIST 4"), "-ERR Unknown message\r\n");
  for (const char* line : {"LIST 0", "LIST x", "RETR 0", "RETR", "DELE 9", "UIDL 4", "LIST -1"})
    EXPECT_EQ(Cmd(s, line), "-ERR Unknown message\r\n") << line;
  // LISTX is LIST.
  EXPECT_EQ(Cmd(s, "LISTX").substr(0, 6), "+OK 3 ");
}

TEST_F(SessionTest, MarksLastAndReset) {
  for (int i = 1; i <= 3; ++i) Put(std::to_string(i) + ".in", Message("m" + std::to_string(i)), 10 - i);
  const int64_t size = static_cast<int64_t>(Message("m1").size());
  Pop3Session& s = Joe();
  struct Row {
    const char* line;
    std::string reply;
  };
  for (const Row& row : std::initializer_list<Row>{
           {"LAST", "+OK 0\r\n"},
           {"DELE 2", "+OK\r\n"},
           {"DELE 2", "-ERR Unknown message\r\n"},
           {"RETR 2", "-ERR Unknown message\r\n"},
           {"STAT", "+OK 2 " + std::to_string(2 * size) + "\r\n"},
           {"LIST", "+OK 2 " + std::to_string(2 * size) + "\r\n1 " + std::to_string(size) + "\r\n3 " +
                        std::to_string(size) + "\r\n.\r\n"},
           {"LIST 2", "-ERR Unknown message\r\n"},
           {"RSET", "+OK\r\n"},
           {"STAT", "+OK 3 " + std::to_string(3 * size) + "\r\n"},
           {"NOOP", "+OK\r\n"},
       }) {
    EXPECT_EQ(Cmd(s, row.line), row.reply) << row.line;
  }
  Cmd(s, "RETR 3");
  EXPECT_EQ(Cmd(s, "LAST"), "+OK 3\r\n");
  Cmd(s, "RETR 1");
  EXPECT_EQ(Cmd(s, "LAST"), "+OK 3\r\n");
  Cmd(s, "RSET");
  EXPECT_EQ(Cmd(s, "LAST"), "+OK 0\r\n");
}

TEST_F(SessionTest, RetrSendsTheStoredTextStuffedAndEnded) {
  // As stored: what the sender wrote, a lone "." line included.
  const std::string text = "Subject: dots\r\n\r\nline one\r\n.\r\n..two\r\nend";
  Put("1.in", text, 2);
  Pop3Session& s = Joe();
  Pop3Reply raw;
  EXPECT_EQ(Cmd(s, "RETR 1", &raw),
            "+OK " + std::to_string(text.size()) + " octets\r\nSubject: dots\r\n\r\nline one\r\n..\r\n...two\r\nend\r\n.\r\n");
  EXPECT_EQ(raw.result, Pop3ResultMessage);
  EXPECT_EQ(raw.messageBytes, static_cast<int64_t>(text.size()));
  EXPECT_EQ(raw.logText, text);
}

TEST_F(SessionTest, ScrambledMessageIsSentUnscrambled) {
  const std::string text = Message("secret stuff", "body\r\n");
  std::string stored(1, '\0');
  for (char ch : text) stored += static_cast<char>(ScrambleByte(static_cast<unsigned char>(ch)));
  Put("1.in", stored);
  Pop3Session& s = Joe();
  EXPECT_EQ(Cmd(s, "LIST 1"), "+OK 1 " + std::to_string(text.size() + 1) + "\r\n");
  EXPECT_EQ(Cmd(s, "RETR 1"), "+OK " + std::to_string(text.size() + 1) + " octets\r\n" + text + ".\r\n");
  EXPECT_EQ(Cmd(s, "TOP 1 0"), "+OK\r\n" + text.substr(0, text.find("\r\n\r\n") + 4) + ".\r\n");
}

TEST_F(SessionTest, LargeMessageGoesOutThroughAnUnlinkedFile) {
  std::string body;
  for (int i = 0; i < 40000; ++i) body += (i % 7 == 0 ? ".dot line " : "line ") + std::to_string(i) + "\r\n";
  const std::string text = Message("big", body);
  Put("1.in", text);
  Pop3Session& s = Joe();
  Pop3Reply raw;
  std::string wire = Cmd(s, "RETR 1", &raw);
  ASSERT_TRUE(raw.file);
  EXPECT_EQ(raw.text, "+OK " + std::to_string(text.size()) + " octets\r\n");
  EXPECT_EQ(wire, raw.text + DotStuff(text));
  EXPECT_TRUE(platform::ListDir(server_.TempPath, "*").empty());
}

// Where a session may not wait (on the loop that serves other sessions too),
// a command that may wait is not run: nothing is answered and nothing
// changes, and the same line run where waiting is allowed gives the
// answer. A message in memory is answered at once.
TEST_F(SessionTest, CommandsThatMayWaitRunOnlyWhereWaitingIsAllowed) {
  const std::string small = Message("small");
  std::string body;
  for (int i = 0; i < 20000; ++i) body += "line " + std::to_string(i) + "\r\n";
  const std::string large = Message("large", body);
  Put("1.in", small, 30);
  Put("2.in", large, 20);
  Put("3.in", small, 10);
  // Message 3 leaves the page cache (written back first, so that it can).
  bool coldKnown = false;
  {
    platform::UniqueFd f = platform::OpenFile(Box("3.in"), O_RDONLY);
    ASSERT_TRUE(f);
    ASSERT_EQ(fdatasync(f.get()), 0);
    ASSERT_EQ(posix_fadvise(f.get(), 0, 0, POSIX_FADV_DONTNEED), 0);
    // A file system that keeps every file in memory (tmpfs) never waits.
    // (Looked at without a read: a read would bring the file back.)
    void* map = mmap(nullptr, small.size(), PROT_READ, MAP_SHARED, f.get(), 0);
    ASSERT_NE(map, MAP_FAILED);
    unsigned char resident = 1;
    ASSERT_EQ(mincore(map, small.size(), &resident), 0);
    munmap(map, small.size());
    coldKnown = (resident & 1) == 0;
  }
  Pop3Session& s = NewSession();
  EXPECT_EQ(Cmd(s, "USER joe"), "+OK <joe>\r\n");
  struct Row {
    const char* line;
    bool waits;
  };
  std::vector<Row> rows = {{"PASS secret", true}, {"STAT", false},   {"LIST", false},
                           {"UIDL", false},       {"RETR 1", false}, {"RETR 2", true},
                           {"TOP 2 3", true},     {"DELE 1", false}, {"NEWPASS other", true},
                           {"QUIT", true}};
  if (coldKnown) rows.insert(rows.begin() + 6, Row{"RETR 3", true});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    const int32_t state = s.state;
    const uint32_t highest = s.highestRetrieved;
    Pop3Reply first = DispatchPop3Command(s, std::string(row.line) + "\r\n", false);
    EXPECT_EQ(first.wait, row.waits);
    if (!row.waits) {
      EXPECT_EQ(first.text.substr(0, 3), "+OK");
      continue;
    }
    EXPECT_TRUE(first.text.empty());
    EXPECT_FALSE(first.file);
    EXPECT_EQ(s.state, state);
    EXPECT_EQ(s.highestRetrieved, highest);
    EXPECT_TRUE(Exists("1.in"));
    Pop3Reply again = DispatchPop3Command(s, std::string(row.line) + "\r\n", true);
    EXPECT_FALSE(again.wait);
    EXPECT_EQ(again.text.substr(0, 3), "+OK");
  }
  EXPECT_EQ(s.highestRetrieved, coldKnown ? 3u : 2u);
  EXPECT_FALSE(Exists("1.in"));  // the QUIT that ran
}

// Listing every message of a large mailbox is work that may wait; the
// summary and the line of one message are answered at once.
TEST_F(SessionTest, ListingsOfALargeMailboxWaitWhereWaitingIsAllowed) {
  const std::string text = Message("many");
  const int count = 5000;
  for (int i = 0; i < count; ++i) Put(std::to_string(1000000 + i) + ".in", text);
  Pop3Session& s = Joe();
  struct Row {
    const char* line;
    bool waits;
  };
  const Row rows[] = {{"STAT", false}, {"LIST 4999", false}, {"UIDL 7", false}, {"LIST", true}, {"UIDL", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    Pop3Reply first = DispatchPop3Command(s, std::string(row.line) + "\r\n", false);
    EXPECT_EQ(first.wait, row.waits);
    if (!row.waits) continue;
    Pop3Reply again = DispatchPop3Command(s, std::string(row.line) + "\r\n", true);
    ASSERT_FALSE(again.wait);
    EXPECT_EQ(again.text.substr(0, 3), "+OK");
    EXPECT_EQ(std::count(again.text.begin(), again.text.end(), '\n'), count + 2);  // status, lines, "."
  }
}

TEST_F(SessionTest, TopSendsHeaderBlankLineAndBodyLines) {
  const std::string header = "From: a@b.test\r\nSubject: top\r\n";
  const std::string text = header + "\r\nl1\r\n.l2\r\nl3\r\nl4\r\n";
  Put("1.in", text);
  Put("2.in", "Subject: no body at all\r\n", -1);
  Pop3Session& s = Joe();
  struct Row {
    const char* line;
    std::string reply;
  };
  for (const Row& row : std::initializer_list<Row>{
           {"TOP 1 0", "+OK\r\n" + header + "\r\n.\r\n"},
           {"TOP 1", "+OK\r\n" + header + "\r\n.\r\n"},
           {"TOP 1 -4", "+OK\r\n" + header + "\r\n.\r\n"},
           {"TOP 1 1", "+OK\r\n" + header + "\r\nl1\r\n.\r\n"},
           {"TOP 1 3", "+OK\r\n" + header + "\r\nl1\r\n..l2\r\nl3\r\n.\r\n"},
           {"TOP 1 1000", "+OK\r\n" + header + "\r\nl1\r\n..l2\r\nl3\r\nl4\r\n.\r\n"},
           {"top 2 5", "+OK\r\nSubject: no body at all\r\n.\r\n"},
           {"TOP", "-ERR Unknown message\r\n"},
           {"TOP1 2", "-ERR Unknown message\r\n"},
           {"TOP 3 1", "-ERR Unknown message\r\n"},
       }) {
    EXPECT_EQ(Cmd(s, row.line), row.reply) << row.line;
  }
  EXPECT_EQ(Cmd(s, "LAST"), "+OK 0\r\n");  // TOP is no retrieval
}

TEST_F(SessionTest, TopByteCountGivesTheSameCutForEveryPieceSize) {
  const std::string text = "A: 1\r\nB: 2\r\n\r\nx\r\ny\ry\r\nz\r\n";
  std::string path = home_ / "msg";
  tavrin_test::WriteTestFile(path, text);
  platform::UniqueFd fd = platform::OpenFile(path, O_RDONLY);
  EXPECT_EQ(TopByteCount(fd.get(), -1), 0);
  EXPECT_EQ(TopByteCount(fd.get(), 0), 14);
  EXPECT_EQ(TopByteCount(fd.get(), 1), 17);
  EXPECT_EQ(TopByteCount(fd.get(), 2), 22);  // a bare CR ends no line
  EXPECT_EQ(TopByteCount(fd.get(), 9), static_cast<int64_t>(text.size()));
  EXPECT_EQ(lseek(fd.get(), 0, SEEK_CUR), 0);
}

TEST_F(SessionTest, QuitRemovesExactlyTheMarkedMessages) {
  for (int i = 1; i <= 3; ++i) Put(std::to_string(i) + ".in", Message("m"), 10 - i);
  {
    Pop3Session& s = Joe();
    Cmd(s, "DELE 1");
    Cmd(s, "DELE 3");
    // The connection is lost: nothing is removed.
  }
  TearDown();
  SetUp();
  for (int i = 1; i <= 3; ++i) Put(std::to_string(i) + ".in", Message("m"), 10 - i);
  Pop3Session& lost = Joe();
  Cmd(lost, "DELE 1");
  Pop3Session& s = Joe();
  Cmd(s, "DELE 1");
  Cmd(s, "DELE 3");
  Pop3Reply raw;
  EXPECT_EQ(Cmd(s, "QUIT", &raw), "+OK\r\n");
  EXPECT_TRUE(raw.close);
  EXPECT_EQ(s.state, Pop3StateClosing);
  EXPECT_FALSE(Exists("1.in"));
  EXPECT_TRUE(Exists("2.in"));
  EXPECT_FALSE(Exists("3.in"));
  // The other session's message 1 is gone: its QUIT does not fail for it,
  // and a RETR of a removed file is a server failure.
  EXPECT_EQ(Cmd(lost, "RETR 3").substr(0, 32), "-ERR General failure on server (");
  EXPECT_EQ(Cmd(lost, "QUIT"), "+OK\r\n");
  Pop3Session& early = NewSession();
  EXPECT_EQ(Cmd(early, "QUIT"), "+OK\r\n");
}

// A user of the IMAP4 folder store reads his inbox with both kinds of
// client. An IMAP4 client that changes a message's flags during the POP3
// session renames it ("<base>.in" to "<base>.i<flags>"): the message is
// still there, so RETR sends it and QUIT removes it under its new name; only
// a message really removed meanwhile counts as gone.
TEST_F(SessionTest, MessageAnImapClientFlagsMeanwhileIsReadAndRemovedUnderItsNewName) {
  Put("100.in", Message("flagged"), 3);
  Put("104.in", Message("removed"), 2);
  Put("108.in", Message("kept"), 1);
  Pop3Session& s = Joe();
  ASSERT_EQ(rename(Box("100.in").c_str(), Box("100.i8").c_str()), 0);
  ASSERT_EQ(unlink(Box("104.in").c_str()), 0);
  std::string retr = Cmd(s, "RETR 1");
  EXPECT_EQ(retr.substr(0, 4), "+OK ") << retr;
  EXPECT_NE(retr.find("Subject: flagged"), std::string::npos) << retr;
  EXPECT_EQ(Cmd(s, "TOP 1 0").substr(0, 4), "+OK\r");
  EXPECT_EQ(Cmd(s, "DELE 1"), "+OK\r\n");
  EXPECT_EQ(Cmd(s, "DELE 2"), "+OK\r\n");
  // Seen and answered since.
  ASSERT_EQ(rename(Box("100.i8").c_str(), Box("100.i9").c_str()), 0);
  EXPECT_EQ(Cmd(s, "QUIT"), "+OK\r\n");
  EXPECT_FALSE(Exists("100.i9"));
  EXPECT_FALSE(Exists("100.in"));
  EXPECT_TRUE(Exists("108.in"));
}

TEST_F(SessionTest, QuitSaysSoWhenAMarkedMessageStays) {
  Put("1.in", Message("m"), 2);
  Put("2.in", Message("m"), 1);
  Pop3Session& s = Joe();
  Cmd(s, "DELE 1");
  Cmd(s, "DELE 2");
  // Something the server cannot remove now stands under the first name.
  ASSERT_EQ(unlink(Box("1.in").c_str()), 0);
  ASSERT_EQ(mkdir(Box("1.in").c_str(), 0700), 0);
  EXPECT_EQ(Cmd(s, "QUIT"), "-ERR some deleted messages not removed\r\n");
  EXPECT_TRUE(Exists("1.in"));
  EXPECT_FALSE(Exists("2.in"));
}

// The user is made an IMAP4 user while his POP3 session is open: his
// messages move into the inbox of his mailbox, which only a new session
// serves. The session says so instead of failing blindly, and its QUIT
// never claims to have removed what it did not: the messages stay, all of
// them, in the inbox.
TEST_F(SessionTest, SessionOpenAcrossAChangeToImap4NamesTheMoveAndClaimsNoDeletion) {
  Put("100.in", Message("one"), 3);
  Put("104.in", Message("two"), 2);
  Put("108.in", Message("three"), 1);
  Pop3Session& s = Joe();
  EXPECT_EQ(Cmd(s, "DELE 1"), "+OK\r\n");
  ASSERT_EQ(SettleMailboxKind("mail.test/joe", true, "p"), 3);
  const std::string moved = "-ERR [SYS/TEMP] Message moved to the IMAP4 inbox; log in again to read it\r\n";
  EXPECT_EQ(Cmd(s, "RETR 2"), moved);
  EXPECT_EQ(Cmd(s, "TOP 3 0"), moved);
  EXPECT_EQ(Cmd(s, "DELE 2"), "+OK\r\n");
  EXPECT_EQ(Cmd(s, "QUIT"), "-ERR some deleted messages not removed: moved to the IMAP4 inbox\r\n");
  for (const char* name : {"inbox/100.in", "inbox/104.in", "inbox/108.in"}) EXPECT_TRUE(Exists(name)) << name;
}

TEST_F(SessionTest, NewPassChangesThePasswordOrSaysWhyNot) {
  Pop3Session& s = Joe();
  EXPECT_EQ(Cmd(s, "NEWPASS " + std::string(81, 'p')), "-ERR invalid Password\r\n");
  EXPECT_EQ(Cmd(s, "NEWPASS"), "-ERR invalid Password\r\n");
  platform::SetFileFaultForTest(platform::FileFault::Write, ENOSPC, 0, "config");
  EXPECT_EQ(Cmd(s, "NEWPASS lost one"), "-ERR General failure on server (5)\r\n");
  // A store that could not even open its file for want of descriptors
  // failed for the moment.
  platform::SetFileFaultForTest(platform::FileFault::Create, EMFILE, 0, "config");
  EXPECT_EQ(Cmd(s, "NEWPASS lost two"),
            "-ERR [SYS/TEMP] NEWPASS failure; the server is short of resources, try again later\r\n");
  platform::ClearFileFaultForTest();
  Pop3Session& again = NewSession();
  Cmd(again, "USER joe");
  EXPECT_EQ(Cmd(again, "PASS secret"), "+OK\r\n");

  EXPECT_EQ(Cmd(s, "NEWPASS " + std::string(80, 'p')), "+OK\r\n");
  EXPECT_EQ(Cmd(s, "NEWPASS new one"), "+OK\r\n");
  Pop3Session& next = NewSession();
  Cmd(next, "USER joe");
  EXPECT_EQ(Cmd(next, "PASS secret"), "-ERR Login failed (13)\r\n");
  Cmd(next, "USER joe");
  EXPECT_EQ(Cmd(next, "PASS new one"), "+OK\r\n");

  // The user is gone meanwhile.
  USERSTRUCT u{};
  char domain[128] = "mail.test";
  ASSERT_TRUE(TVR_DB_GetUser(MailDb(), "joe", domain, &u));
  ASSERT_EQ(TVR_DB_DeleteUser(MailDb(), &u), 1);
  EXPECT_EQ(Cmd(next, "NEWPASS x"), "-ERR invalid Username\r\n");
  EXPECT_EQ(next.state, Pop3StateNoUser);
}

TEST_F(SessionTest, ClientThatSpeaksNoPop3IsClosed) {
  Pop3Session& s = NewSession();
  Pop3Reply raw;
  for (int i = 1; i < kPop3MaxBadCommands; ++i) {
    EXPECT_EQ(Cmd(s, "GET / HTTP/1.0", &raw), "-ERR Unknown message\r\n");
    ASSERT_FALSE(raw.close) << i;
  }
  EXPECT_EQ(Cmd(s, "GET / HTTP/1.0", &raw), "-ERR Unknown message\r\n");
  EXPECT_TRUE(raw.close);
}

TEST_F(SessionTest, CapaNamesWhatTheServerOffers) {
  Pop3Session& s = NewSession();
  EXPECT_EQ(Cmd(s, "CAPA"), "+OK Capability list follows\r\nUSER\r\nTOP\r\nUIDL\r\n.\r\n");
}

}  // namespace
}  // namespace pop3_test
