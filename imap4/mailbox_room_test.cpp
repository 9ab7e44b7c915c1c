// What one session may make the server write: an APPEND is judged by its
// announced size before the client is asked for a byte, a reply file and a
// COPY never take the room kept for arriving mail, and a literal that comes
// too slowly ends its session.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/disk_room.h"
#include "common/eventlog.h"
#include "imap4/literal_room.h"
#include "imap4/testkit_test.h"
#include "mailproc/mailbox_size.h"
#include "platform/files.h"
#include "platform/home.h"
#include "tests/support/mail_fixture.h"

namespace imap4_test {
namespace {

constexpr int64_t kMB = int64_t{1} << 20;

class MailboxRoomTest : public ImapTest {
 protected:
  void SetUp() override {
    ImapTest::SetUp();
    SetFreeSpaceProbe([this](const std::string&) { return free_; });
  }
  void TearDown() override {
    SetFreeSpaceProbe(nullptr);
    ImapTest::TearDown();
  }
  // Free space that leaves `bytes` to clients above the room kept for mail.
  void LeaveForClients(int64_t bytes) { free_ = RoomKeptForMail() + bytes; }
  // TempPath and MailPath share one file system here: an APPEND needs its
  // size twice (the spool, then the message).
  static std::string Announce(const std::string& tag, int64_t size, bool wait = true) {
    return tag + " APPEND inbox {" + std::to_string(size) + (wait ? "}" : "+}");
  }
  std::vector<std::string> TempFiles() const { return platform::ListDir(server_.TempPath, "*", false); }
  // A user "lim" with a mailbox limit of 10 KB.
  void AddLimitedUser() {
    USERSTRUCT u = tavrin_test::TestUser("lim", "pw", UserFlagImap4 | UserFlagLimit, "mail.test/lim", "");
    u.Limit = 10;
    tavrin_test::SaveTestUser(u);
  }
  // A session the test ends itself; logged in as `user`.
  std::unique_ptr<ImapSession> Own(const std::string& user, const std::string& password) {
    std::unique_ptr<ImapSession> s = NewImapSession("127.0.0.1", "0.0.0.0", "", 4);
    EXPECT_EQ(Cmd(*s, "l LOGIN " + user + " " + password), "l OK LOGIN completed\r\n");
    return s;
  }
  std::string Log() const {
    std::string all, text;
    for (const std::string& f : platform::ListDir(server_.LogPath, "i*.txt"))
      if (platform::ReadFile(server_.LogPath + "/" + f, text)) all += text;
    return all;
  }

  int64_t free_ = int64_t{1} << 40;
};

TEST_F(MailboxRoomTest, AnAppendIsJudgedBeforeItsContinuation) {
  AddLimitedUser();
  struct Row {
    const char* name;
    int64_t sizeSetting;  // ESMTPMaxMsgSize, enforced (0: not)
    int64_t leftForClients;
    const char* user;     // joe has no limit; lim has 10 KB
    int64_t size;
    const char* reply;    // "" for the continuation
  } rows[] = {
      {"fits", 0, 10 * kMB, "joe", 4 * kMB, ""},
      {"over the size setting", 2000000, 10 * kMB, "joe", 2000001, "NO [TOOBIG] APPEND failure; the message is larger than the server accepts"},
      {"at the size setting", 2000000, 10 * kMB, "joe", 2000000, ""},
      {"over the mailbox limit", 0, 10 * kMB, "lim", 600000000, "NO [OVERQUOTA] APPEND failure; the max. mailbox size is reached"},
      {"the limit counts what is held", 0, 10 * kMB, "lim", 9 * 1024, "NO [OVERQUOTA] APPEND failure; the max. mailbox size is reached"},
      {"within the limit", 0, 10 * kMB, "lim", 1024, ""},
      {"over the room", 0, 10 * kMB, "joe", 600000000, "NO [UNAVAILABLE] APPEND failure; insufficient system storage, try again later"},
      {"spool and message both need room", 0, 10 * kMB, "joe", 6 * kMB, "NO [UNAVAILABLE] APPEND failure; insufficient system storage, try again later"},
      {"no room at all", 0, 0, "joe", 1, "NO [UNAVAILABLE] APPEND failure; insufficient system storage, try again later"},
  };
  // lim holds 2 KB already, in another folder and read (flagged): it counts.
  tavrin_test::WriteTestFile(server_.MailPath + "/mail.test/lim/Sent/100.i8", std::string(2048, 'x'));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    smtp_.Flags = row.sizeSetting ? SmtpFlagMaxSize : 0;
    smtp_.ESMTPMaxMsgSize = static_cast<int32_t>(row.sizeSetting);
    Apply();
    LeaveForClients(row.leftForClients);
    // Ended with the row: the room a granted APPEND holds is given back.
    std::unique_ptr<ImapSession> session = Own(row.user, row.user == std::string("joe") ? "secret" : "pw");
    ImapSession& s = *session;
    ImapReply r;
    const std::string reply = Cmd(s, Announce("a", row.size), &r);
    if (*row.reply == '\0') {
      EXPECT_EQ(reply, "+ Send data now\r\n");
      EXPECT_EQ(r.next, ImapNext::Literal);
      continue;
    }
    EXPECT_EQ(reply, std::string("a ") + row.reply + "\r\n");
    EXPECT_EQ(r.next, ImapNext::Command);
    EXPECT_EQ(s.state, ImapStateAuthenticated);
    EXPECT_EQ(TempFiles(), std::vector<std::string>{});
    // The session goes on.
    EXPECT_EQ(Cmd(s, "b NOOP"), "b OK NOOP completed\r\n");
  }
  EXPECT_NE(Log().find("APPEND of 600000000 bytes refused; over the max. mailbox size"), std::string::npos);
}

// Room granted to one literal is held for it until its APPEND ends: a
// second session cannot be granted the same room meanwhile. (The probe
// shows the same free space throughout, as if what was written had been
// removed again: only the claims change.)
TEST_F(MailboxRoomTest, RoomGrantedIsHeldUntilTheAppendEnds) {
  const std::string refused = "NO [UNAVAILABLE] APPEND failure; insufficient system storage, try again later\r\n";
  // An APPEND of 2 MB takes 4: its spool and its message lie on one disk.
  LeaveForClients(6 * kMB);
  ImapSession& first = Joe();
  ImapSession& second = Joe();
  EXPECT_EQ(Cmd(first, Announce("a", 2 * kMB)), "+ Send data now\r\n");
  EXPECT_EQ(Cmd(second, Announce("b", 2 * kMB)), "b " + refused);
  EXPECT_EQ(Feed(first, std::string(2 * kMB, 'm') + "\r\n").substr(0, 5), "a OK ");
  // A session that ends in the middle of its literal gives its room back.
  std::unique_ptr<ImapSession> leaving = Own("joe", "secret");
  EXPECT_EQ(Cmd(*leaving, Announce("c", 2 * kMB)), "+ Send data now\r\n");
  EXPECT_EQ(Feed(*leaving, std::string(kMB, 'm')), "(APPEND not finished)");
  EXPECT_EQ(Cmd(second, Announce("d", 2 * kMB)), "d " + refused);
  FreeImapSession(std::move(leaving));
  EXPECT_EQ(Cmd(second, Announce("e", 2 * kMB)), "+ Send data now\r\n");
}

// The literals one client address has announced and not yet sent never
// hold more of the disk than they leave to everyone else: its first is
// judged by the room alone, a later one only while the address's share
// stays within what is left; a literal that is in holds nothing for its
// address any more. Another address is judged by its own.
TEST_F(MailboxRoomTest, AClientAddressHoldsNoMoreForItsLiteralsThanItLeavesOthers) {
  const std::string refused = "NO [UNAVAILABLE] APPEND failure; insufficient system storage, try again later\r\n";
  // 20 MB left to clients; each APPEND of 2 MB claims 4 (spool and message).
  LeaveForClients(20 * kMB);
  auto login = [&](const char* address) -> ImapSession& {
    ImapSession& s = NewSession(address);
    EXPECT_EQ(Cmd(s, "l LOGIN joe secret"), "l OK LOGIN completed\r\n");
    return s;
  };
  struct Row {
    const char* address;
    bool granted;
    int64_t heldAfter;  // by 10.0.0.1
  } rows[] = {
      {"10.0.0.1", true, 4 * kMB},   // 16 left
      {"10.0.0.1", true, 8 * kMB},   // 12 left
      {"10.0.0.1", false, 8 * kMB},  // 12 would pass the 8 it left
      {"10.0.0.2", true, 8 * kMB},   // its own first: 8 left
  };
  std::vector<ImapSession*> sessions;
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    SCOPED_TRACE(i);
    ImapSession& s = login(rows[i].address);
    sessions.push_back(&s);
    const std::string tag = "a" + std::to_string(i);
    EXPECT_EQ(Cmd(s, Announce(tag, 2 * kMB)), rows[i].granted ? "+ Send data now\r\n" : tag + " " + refused);
    EXPECT_EQ(LiteralBytesHeld("10.0.0.1"), rows[i].heldAfter);
  }
  EXPECT_NE(Log().find("APPEND of 2097152 bytes refused; the client's literals not yet sent hold their share of the "
                       "disk space"),
            std::string::npos);
  // The first literal comes in: its address holds less, and the stored
  // message's room is given back with its APPEND.
  EXPECT_EQ(Feed(*sessions[0], std::string(2 * kMB, 'm') + "\r\n").substr(0, 5), "a0 OK");
  EXPECT_EQ(LiteralBytesHeld("10.0.0.1"), 4 * kMB);
  EXPECT_EQ(Cmd(*sessions[2], Announce("b", 2 * kMB)), "+ Send data now\r\n");
}

// An APPEND to a limited mailbox keeps the size this process weighed it
// by: the next one reads no folder of the mailbox again.
TEST_F(MailboxRoomTest, AnAppendKeepsTheMailboxSizeItWasWeighedBy) {
  AddLimitedUser();
  tavrin_test::WriteTestFile(server_.MailPath + "/mail.test/lim/inbox/100.i8", std::string(2048, 'x'));
  std::unique_ptr<ImapSession> session = Own("lim", "pw");
  ImapSession& s = *session;
  EXPECT_EQ(Append(s, "a", "inbox", Message("one")).substr(0, 5), "a OK ");
  EXPECT_EQ(Append(s, "b", "inbox", Message("two")).substr(0, 5), "b OK ");
  const int64_t reads = mailbox_size::FolderReads();
  EXPECT_EQ(Append(s, "c", "inbox", Message("three")).substr(0, 5), "c OK ");
  EXPECT_EQ(Append(s, "d", "inbox", Message("four")).substr(0, 5), "d OK ");
  EXPECT_EQ(mailbox_size::FolderReads(), reads);
}

// A client that does not wait for the continuation sends its literal
// anyway: a small one is read and dropped, then refused, and the next
// command is read in step; a large one ends the connection.
TEST_F(MailboxRoomTest, ARefusedLiteralThatIsSentAnyway) {
  LeaveForClients(0);
  ImapSession& s = Joe();
  ImapReply r;
  EXPECT_EQ(Cmd(s, Announce("a", 5, false), &r), "");
  EXPECT_EQ(r.next, ImapNext::Literal);
  for (size_t step : {size_t(0), size_t(1)}) {
    SCOPED_TRACE(step);
    if (step) {
      ASSERT_EQ(Cmd(s, Announce("a", 5, false)), "");
    }
    std::string rest;
    EXPECT_EQ(Feed(s, "hello\r\nb NOOP\r\n", step, &rest),
              "a NO [UNAVAILABLE] APPEND failure; insufficient system storage, try again later\r\n");
    EXPECT_EQ(rest, "b NOOP\r\n");
    EXPECT_EQ(s.state, ImapStateAuthenticated);
  }
  EXPECT_EQ(Files("inbox"), std::vector<std::string>{});

  EXPECT_EQ(Cmd(s, Announce("c", 600000000, false), &r),
            "c NO [UNAVAILABLE] APPEND failure; insufficient system storage, try again later\r\n"
            "* BYE literal too long\r\n");
  EXPECT_EQ(r.next, ImapNext::Close);
}

// A reply waiting in TempPath for its client never takes the room kept for
// mail, and one reply takes at most half of what is left to clients.
TEST_F(MailboxRoomTest, ReplyFilesKeepTheRoomForMail) {
  const std::string body(3 * kMB, 'b');
  Put("inbox/101.in", Message("big", body));
  struct Row {
    const char* name;
    int64_t leftForClients;
    bool served;
  } rows[] = {
      {"plenty", 100 * kMB, true},
      {"more than half of what is left", 5 * kMB, false},
      {"none left", 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LeaveForClients(row.leftForClients);
    ImapSession& s = Joe();
    Cmd(s, "a SELECT inbox");
    ImapReply r;
    const std::string reply = Cmd(s, "b FETCH 1 BODY.PEEK[]", &r);
    if (row.served) {
      EXPECT_TRUE(r.file);
      EXPECT_NE(reply.find(body), std::string::npos);
    } else {
      EXPECT_EQ(reply, "b NO [UNAVAILABLE] FETCH failure; insufficient system storage, try again later\r\n");
      EXPECT_FALSE(r.file);
    }
    EXPECT_EQ(TempFiles(), std::vector<std::string>{});
  }
}

// COPY adds messages like APPEND: within the limit, above the kept room;
// nothing is copied when it may not.
TEST_F(MailboxRoomTest, CopyIsJudgedLikeAppend) {
  AddLimitedUser();
  const std::string lim = server_.MailPath + "/mail.test/lim";
  tavrin_test::WriteTestFile(lim + "/inbox/101.in", Message("m", std::string(6000, 'x')));
  std::unique_ptr<ImapSession> session = Own("lim", "pw");
  ImapSession& s = *session;
  Cmd(s, "a SELECT inbox");
  Cmd(s, "b CREATE Keep");
  // 6 KB held, 10 KB allowed: a second copy would pass the limit.
  EXPECT_EQ(Cmd(s, "c COPY 1 Keep"), "c NO [OVERQUOTA] COPY failure; the max. mailbox size is reached\r\n");
  EXPECT_EQ(Cmd(s, "d UID COPY 101 Keep"), "d NO [OVERQUOTA] UID COPY failure; the max. mailbox size is reached\r\n");
  EXPECT_EQ(platform::ListDir(lim + "/Keep", "*.i*", false), std::vector<std::string>{});

  ImapSession& joe = Joe();
  Put("inbox/101.in", Message("m", std::string(6000, 'x')));
  Cmd(joe, "a SELECT inbox");
  Cmd(joe, "b CREATE Keep");
  LeaveForClients(1000);
  EXPECT_EQ(Cmd(joe, "c COPY 1 Keep"),
            "c NO [UNAVAILABLE] COPY failure; insufficient system storage, try again later\r\n");
  LeaveForClients(kMB);
  EXPECT_NE(Cmd(joe, "d COPY 1 Keep").find("d OK "), std::string::npos);
}

// A literal must be in within its time limit however its client paces it:
// a block that comes later ends the session, as does the connection's end
// of a client silent past it, and the log says why, once.
TEST_F(MailboxRoomTest, ALiteralPastItsDeadlineEndsTheSession) {
  imap_.LiteralTimeout = 7;
  Apply();
  EXPECT_EQ(ImapLiteralSeconds(), 7);
  const auto past = [] { return std::chrono::steady_clock::now() - std::chrono::seconds(1); };
  for (const char* announce : {"a APPEND inbox {100}", "a LOGIN {3}"}) {
    SCOPED_TRACE(announce);
    std::unique_ptr<ImapSession> session = NewImapSession("127.0.0.1", "0.0.0.0", "", 4);
    ImapSession& s = *session;
    if (std::string(announce).find("APPEND") != std::string::npos) Cmd(s, "l LOGIN joe secret");
    const auto before = std::chrono::steady_clock::now();
    ImapReply r;
    Cmd(s, announce, &r);
    ASSERT_EQ(r.next, ImapNext::Literal);
    EXPECT_GE(s.literalDeadline, before + std::chrono::seconds(7));
    EXPECT_LE(s.literalDeadline, std::chrono::steady_clock::now() + std::chrono::seconds(7));
    // In time: taken. The deadline moves an hour ahead, as the late case's
    // moves behind, so a slow machine never makes this block late.
    s.literalDeadline = std::chrono::steady_clock::now() + std::chrono::hours(1);
    EXPECT_FALSE(ReceiveLiteral(s, "x", 1).complete);
    // Past the deadline: the session ends.
    s.literalDeadline = past();
    ImapLiteralResult late = ReceiveLiteral(s, "yz", 2);
    EXPECT_TRUE(late.complete);
    EXPECT_EQ(late.consumed, 2u);
    EXPECT_EQ(late.reply.text, "* BYE literal not received in time\r\n");
    EXPECT_EQ(late.reply.next, ImapNext::Close);
    FreeImapSession(std::move(session));
  }
  // Silent past its deadline, ended by the connection.
  std::unique_ptr<ImapSession> silent = Own("joe", "secret");
  Cmd(*silent, "b APPEND inbox {5}");
  silent->literalDeadline = past();
  FreeImapSession(std::move(silent));
  const std::string log = Log();
  const std::string line = "Literal not received within 7 seconds; connection closed";
  size_t count = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
  EXPECT_EQ(count, 3u) << log;
  // Without a setting of its own, a literal has the idle limit.
  imap_.LiteralTimeout = 0;
  imap_.IdleTimeout = 45;
  Apply();
  EXPECT_EQ(ImapLiteralSeconds(), 45 * 60);
}

}  // namespace
}  // namespace imap4_test
