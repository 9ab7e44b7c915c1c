// Messages that a change of the user's kind (POP3, IMAP4) left where the
// new kind does not look are moved once to where it does: every message
// exactly once, none overwritten, under its own name where that is free.
#include "mailproc/mailbox_kind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "common/eventlog.h"
#include "common/mailbox_names.h"
#include "common/packed_time.h"
#include "mailproc/delivery.h"
#include "mailproc/testkit_test.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/home.h"
#include "tests/support/wait_until.h"

namespace mailproc_test {
namespace {

class MailboxKindTest : public MailprocTest {
 protected:
  std::string Box(const std::string& rel = "") const { return MailPath() + "/dom.test/ann" + rel; }

  // A stored message named `name` in folder `dir` with the time `age`
  // seconds before the clock.
  void Put(const std::string& dir, const std::string& name, const std::string& text, int age) {
    platform::MakeDirs(dir);
    tavrin_test::WriteTestFile(dir + "/" + name, text);
    struct timespec times[2] = {{kClock - age, 0}, {kClock - age, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir + "/" + name).c_str(), times, 0), 0);
  }

  // Message files of a folder: name -> content.
  std::map<std::string, std::string> Messages(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const std::string& n : platform::ListDir(dir, "*.i*"))
      if (n[0] != '.') out[n] = tavrin_test::ReadTestFile(dir + "/" + n);
    return out;
  }

  // The UID a name gives: its base read as a signed number, taken modulo 2^32.
  static uint32_t Base(const std::string& name) {
    return static_cast<uint32_t>(std::stoll(name.substr(0, name.find('.'))));
  }

  // The name word of the clock `age` seconds ago, with uniquifier `u`.
  static uint32_t Word(int age, int u) { return PackedTimeWord(platform::ToLocalTime(kClock - age), u); }
  static std::string Name(uint32_t word) { return std::to_string(static_cast<int32_t>(word)); }
};

TEST_F(MailboxKindTest, PopMessagesMoveIntoTheInboxOnceUnderTheirOwnNames) {
  const std::string older = Name(Word(400, 0)), old = Name(Word(300, 1)), newest = Name(Word(100, 3));
  Put(Box(), older + ".in", "Subject: older\r\n\r\n", 400);
  Put(Box(), old + ".in", "Subject: old\r\n\r\n", 300);
  Put(Box(), newest + ".in", "Subject: newest\r\n\r\n", 100);
  // What no settler may take: a file being written, a folder, a link.
  Put(Box(), ".tvrpart.1.in", "half", 50);
  platform::MakeDirs(Box("/drafts.in"));
  tavrin_test::WriteTestFile(Home("elsewhere.txt"), "not a message");
  ASSERT_EQ(::symlink(Home("elsewhere.txt").c_str(), Box("/link.in").c_str()), 0);

  EXPECT_EQ(SettleMailboxKind("dom.test\\ann", true, "s"), 3);
  struct stat st {};
  EXPECT_EQ(::lstat(Box("/.tvrpart.1.in").c_str(), &st), 0);
  EXPECT_EQ(::lstat(Box("/link.in").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(::lstat(Box("/drafts.in").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  // Each keeps its name (its UID) and its time.
  EXPECT_EQ(Messages(Box("/inbox")), (std::map<std::string, std::string>{
                                         {older + ".in", "Subject: older\r\n\r\n"},
                                         {old + ".in", "Subject: old\r\n\r\n"},
                                         {newest + ".in", "Subject: newest\r\n\r\n"}}));
  ASSERT_EQ(::stat(Box("/inbox/" + older + ".in").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, kClock - 400);
  EXPECT_NE(EventLog().find("Moved 3 messages of mailbox 'dom.test\\ann' into its IMAP4 inbox\r\n"),
            std::string::npos);
  // The inbox's names go on above them.
  mailbox_names::FolderRecord record;
  ASSERT_TRUE(mailbox_names::ReadFolderRecord(Box("/inbox"), record));
  EXPECT_EQ(record.last, Word(100, 3));

  // Once: nothing is left to move.
  EXPECT_EQ(SettleMailboxKind("dom.test\\ann", true, "s"), 0);
  EXPECT_EQ(Messages(Box("/inbox")).size(), 3u);
}

// Files planted where a settler looks, under message names or beside them,
// to be moved in as mail: a second link to a file outside the mailbox, a
// symbolic link to one, a settings file. Only the real message moves, in
// either direction; each planted file stays where it was, and the file
// outside is neither moved, changed nor served.
TEST_F(MailboxKindTest, OnlySingleLinkMessageFilesMoveNothingPlantedIsMovedOrFollowed) {
  const std::string outside = Home("secret.txt");
  struct Case {
    bool imap4;
    std::string from, to;
  };
  for (const Case& c : {Case{true, Box(), Box("/inbox")}, Case{false, Box("/inbox"), Box()}}) {
    SCOPED_TRACE(c.imap4 ? "into the inbox" : "out of the inbox");
    std::filesystem::remove_all(Box());
    tavrin_test::WriteTestFile(outside, "Subject: not yours\r\n\r\n");
    const std::string real = Name(Word(400, 0)) + ".in";
    Put(c.from, real, "Subject: real\r\n\r\n", 400);
    const std::string hardLink = Name(Word(300, 0)) + ".in", softLink = Name(Word(200, 0)) + ".in";
    ASSERT_EQ(::link(outside.c_str(), (c.from + "/" + hardLink).c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (c.from + "/" + softLink).c_str()), 0);
    Put(c.from, "notes.ini", "[settings]\r\n", 100);

    EXPECT_EQ(SettleMailboxKind("dom.test\\ann", c.imap4, "s"), 1);
    EXPECT_EQ(Messages(c.to), (std::map<std::string, std::string>{{real, "Subject: real\r\n\r\n"}}));
    struct stat st {};
    for (const std::string& planted : {hardLink, softLink, std::string("notes.ini")})
      EXPECT_EQ(::lstat((c.from + "/" + planted).c_str(), &st), 0) << planted << " stays where it was";
    ASSERT_EQ(::lstat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u) << "the outside file keeps its one planted link, and no other";
    EXPECT_EQ(tavrin_test::ReadTestFile(outside), "Subject: not yours\r\n\r\n");
    // Asked again, nothing planted moves either.
    EXPECT_EQ(SettleMailboxKind("dom.test\\ann", c.imap4, "s"), 0);
    std::filesystem::remove(outside);
  }
}

// The inbox keeps its UIDVALIDITY when the names that come lie above every
// name it gave; one that comes below them gives it a new one, since a client
// that saw its UIDs must never meet a new message below them.
TEST_F(MailboxKindTest, KeptNamesBelowWhatTheInboxGaveRenewItsUidValidity) {
  struct Row {
    const char* what;
    int inboxAge;  // the inbox's last name, seconds before the clock
    bool renewed;
  } rows[] = {
      {"the inbox's names are older", 900, false},
      {"the inbox gave a newer name", 10, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::filesystem::remove_all(Box());
    Put(Box("/inbox"), Name(Word(r.inboxAge, 0)) + ".i8", "Subject: in the inbox\r\n\r\n", r.inboxAge);
    // The inbox was last looked at when its newest message came.
    platform::SetClock(kClock - r.inboxAge);
    mailbox_names::FolderRecord before;
    ASSERT_TRUE(mailbox_names::SettleFolderRecord(Box("/inbox"), [](bool) { return 77u; }, before));
    platform::SetClock(kClock);
    Put(Box(), Name(Word(300, 0)) + ".in", "Subject: moved\r\n\r\n", 300);

    EXPECT_EQ(SettleMailboxKind("dom.test\\ann", true, "s"), 1);
    EXPECT_EQ(Messages(Box("/inbox")).count(Name(Word(300, 0)) + ".in"), 1u);
    mailbox_names::FolderRecord after;
    ASSERT_TRUE(mailbox_names::ReadFolderRecord(Box("/inbox"), after));
    EXPECT_EQ(after.uidValidity, r.renewed ? 0u : 77u);
    EXPECT_EQ(after.last, Word(std::min(r.inboxAge, 300), 0));
  }
}

// A name the inbox holds already (under any flags) is never shared: that
// message takes the inbox's next name, above every other.
TEST_F(MailboxKindTest, NameTheInboxHoldsAlreadyIsReplacedByItsNext) {
  const std::string shared = Name(Word(200, 2));
  Put(Box("/inbox"), shared + ".i8", "Subject: inbox's own\r\n\r\n", 200);
  Put(Box(), shared + ".in", "Subject: pop3's\r\n\r\n", 200);
  Put(Box(), Name(Word(100, 0)) + ".in", "Subject: newer\r\n\r\n", 100);

  EXPECT_EQ(SettleMailboxKind("dom.test\\ann", true, "s"), 2);
  std::map<std::string, std::string> inbox = Messages(Box("/inbox"));
  ASSERT_EQ(inbox.size(), 3u);
  EXPECT_EQ(inbox[shared + ".i8"], "Subject: inbox's own\r\n\r\n");
  EXPECT_EQ(inbox[Name(Word(100, 0)) + ".in"], "Subject: newer\r\n\r\n");
  std::set<uint32_t> bases;
  for (const auto& [name, text] : inbox) {
    bases.insert(Base(name));
    if (text == "Subject: pop3's\r\n\r\n") {
      EXPECT_GT(Base(name), Word(100, 0)) << name;
    }
  }
  EXPECT_EQ(bases.size(), 3u);
}

TEST_F(MailboxKindTest, InboxMessagesMoveOutWithoutTheirFlagsWhenImapIsTakenAway) {
  Put(Box(), Name(Word(500, 0)) + ".in", "Subject: kept while POP3\r\n\r\n", 500);
  Put(Box("/inbox"), Name(Word(300, 0)) + ".i8", "Subject: seen\r\n\r\n", 300);
  Put(Box("/inbox"), Name(Word(200, 0)) + ".in", "Subject: new\r\n\r\n", 200);
  platform::MakeDirs(Box("/archive"));
  Put(Box("/archive"), Name(Word(900, 0)) + ".in", "Subject: filed\r\n\r\n", 900);

  EXPECT_EQ(SettleMailboxKind("dom.test\\ann", false, "s"), 2);
  EXPECT_TRUE(Messages(Box("/inbox")).empty());
  EXPECT_EQ(Messages(Box()), (std::map<std::string, std::string>{
                                 {Name(Word(500, 0)) + ".in", "Subject: kept while POP3\r\n\r\n"},
                                 {Name(Word(300, 0)) + ".in", "Subject: seen\r\n\r\n"},
                                 {Name(Word(200, 0)) + ".in", "Subject: new\r\n\r\n"}}));
  // Other folders are the IMAP4 kind's own: they wait for it.
  EXPECT_EQ(Messages(Box("/archive")).size(), 1u);
}

// A move that fails half-way (a broken disk, a crash) leaves each message
// in one place; the next settling moves the rest. A name another writer
// took meanwhile is never overwritten.
TEST_F(MailboxKindTest, MoveBrokenOffOrRacedLeavesEveryMessageExactlyOnce) {
  for (int i = 0; i < 6; ++i) Put(Box(), Name(Word(60 - i, 0)) + ".in", "m" + std::to_string(i), 60 - i);

  platform::SetFileFaultForTest(platform::FileFault::Rename, EIO, 2, "/inbox/");
  EXPECT_EQ(SettleMailboxKind("dom.test\\ann", true, "s"), -1);
  platform::ClearFileFaultForTest();
  EXPECT_EQ(Messages(Box()).size() + Messages(Box("/inbox")).size(), 6u);
  EXPECT_GE(Messages(Box("/inbox")).size(), 2u);

  // Before the next rename another writer puts a file under exactly that
  // name.
  bool raced = false;
  platform::SetFileHookForTest([&](platform::FileFault step, const std::string& path) {
    if (step != platform::FileFault::Rename || raced || path.find("/inbox/") == std::string::npos ||
        path.ends_with("/.tvrnames"))
      return;
    raced = true;
    tavrin_test::WriteTestFile(path, "another writer's");
  });
  SettleMailboxKind("dom.test\\ann", true, "s");
  platform::SetFileHookForTest(nullptr);
  EXPECT_TRUE(raced);
  EXPECT_TRUE(Messages(Box()).empty());
  std::multiset<std::string> texts;
  for (const auto& [name, text] : Messages(Box("/inbox"))) texts.insert(text);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(texts.count("m" + std::to_string(i)), 1u) << i;
  EXPECT_EQ(texts.count("another writer's"), 1u);
}

// A folder found with nothing to move is not read again while it stays as
// it was; a message that arrives there later is still moved at the next
// settling, even when the folder's modification time is set back to what
// it was (a restore that keeps times), in either direction.
TEST_F(MailboxKindTest, MessageArrivingAfterASettlingIsMovedAtTheNext) {
  struct Case {
    bool imap4;
    std::string from, to;
    bool timeSetBack;
  };
  for (const Case& c : {Case{true, Box(), Box("/inbox"), false}, Case{false, Box("/inbox"), Box(), false},
                        Case{true, Box(), Box("/inbox"), true}}) {
    SCOPED_TRACE(std::string(c.imap4 ? "into the inbox" : "out of the inbox") +
                 (c.timeSetBack ? ", the folder's time set back" : ""));
    std::filesystem::remove_all(Box());
    platform::MakeDirs(Box("/inbox"));
    // The folder was last changed well before it is read: the clock lies
    // an hour past the file system's.
    platform::SetClock(::time(nullptr) + 3600);
    EXPECT_EQ(SettleMailboxKind("dom.test\\ann", c.imap4, "s"), 0);
    EXPECT_EQ(SettleMailboxKind("dom.test\\ann", c.imap4, "s"), 0);
    struct stat settled {};
    ASSERT_EQ(::stat(c.from.c_str(), &settled), 0);
    // The message lands in a later tick of the file system's clock than
    // the folder's last change.
    ASSERT_TRUE(tavrin_test::WaitUntil([&] {
      tavrin_test::WriteTestFile(Home("tick"), "");
      struct stat st {};
      return ::stat(Home("tick").c_str(), &st) == 0 &&
             (st.st_ctim.tv_sec != settled.st_ctim.tv_sec || st.st_ctim.tv_nsec != settled.st_ctim.tv_nsec);
    }));

    const std::string name = Name(Word(300, 0)) + ".in";
    tavrin_test::WriteTestFile(c.from + "/" + name, "Subject: late\r\n\r\n");
    if (c.timeSetBack) {
      const struct timespec times[2] = {settled.st_atim, settled.st_mtim};
      ASSERT_EQ(::utimensat(AT_FDCWD, c.from.c_str(), times, 0), 0);
    }
    EXPECT_EQ(SettleMailboxKind("dom.test\\ann", c.imap4, "s"), 1);
    EXPECT_EQ(Messages(c.to), (std::map<std::string, std::string>{{name, "Subject: late\r\n\r\n"}}));
    EXPECT_TRUE(Messages(c.from).empty());
    platform::SetClock(kClock);
  }
}

// However many messages there are, they move at once, the clock standing
// still: far more than a folder could name in the minute it may run ahead.
TEST_F(MailboxKindTest, ManyMessagesMoveAtOnceWithoutWaitingForTheClock) {
  constexpr int kMany = 2000;
  for (int i = 0; i < kMany; ++i) Put(Box(), Name(Word(kMany / 4 + 10 - i / 4, i % 4)) + ".in", "m", 900);
  EXPECT_EQ(SettleMailboxKind("dom.test\\ann", true, "s"), kMany);
  EXPECT_TRUE(Messages(Box()).empty());
  EXPECT_EQ(Messages(Box("/inbox")).size(), static_cast<size_t>(kMany));
}

// Settlers (a login, a delivery) and deliveries into the inbox at once:
// every message once, every name given once.
TEST_F(MailboxKindTest, SettlersAndDeliveriesAtOnceLoseAndDoubleNothing) {
  constexpr int kOld = 40, kNew = 20;
  for (int i = 0; i < kOld; ++i) Put(Box(), std::to_string(2000 + 4 * i) + ".in", "old " + std::to_string(i) + "\r\n", 90);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) threads.emplace_back([] { SettleMailboxKind("dom.test\\ann", true, "s"); });
  threads.emplace_back([&] {
    for (int i = 0; i < kNew; ++i) {
      int fd = MessageFile("new " + std::to_string(i) + "\r\n");
      EXPECT_TRUE(StoreLocalMessage("dom.test\\ann\\inbox", "ann", "dom.test", "bob@far.test", fd, false, nullptr,
                                    0, nullptr, nullptr));
    }
  });
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(Messages(Box()).empty());
  std::map<std::string, std::string> inbox = Messages(Box("/inbox"));
  EXPECT_EQ(inbox.size(), static_cast<size_t>(kOld + kNew));
  std::set<uint32_t> bases;
  int old = 0, fresh = 0;
  for (const auto& [name, text] : inbox) {
    bases.insert(Base(name));
    if (text.rfind("old ", 0) == 0) ++old;
    if (text.find("new ") != std::string::npos) ++fresh;
  }
  EXPECT_EQ(bases.size(), inbox.size()) << "a name given twice";
  EXPECT_EQ(old, kOld);
  EXPECT_EQ(fresh, kNew);
}

}  // namespace
}  // namespace mailproc_test
