// Messages that a change of the user's kind (POP3, IMAP4) left where the
// new kind does not look are moved once to where it does: every message
// exactly once, none overwritten, under names the folder gives.
#include "mailproc/mailbox_kind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <thread>

#include "common/eventlog.h"
#include "mailproc/delivery.h"
#include "mailproc/testkit_test.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/home.h"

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
};

TEST_F(MailboxKindTest, PopMessagesMoveIntoTheInboxOnceOldestFirstUnderNewNames) {
  Put(Box(), "5000.in", "Subject: old\r\n\r\n", 300);
  Put(Box(), "4000.in", "Subject: older\r\n\r\n", 400);
  Put(Box(), "6000.in", "Subject: newest\r\n\r\n", 100);
  // What no settler may take: a file being written, a folder, a link.
  Put(Box(), ".tvrpart.1.in", "half", 50);
  platform::MakeDirs(Box("/drafts.in"));
  tavrin_test::WriteTestFile(Home("elsewhere.txt"), "not a message");
  ASSERT_EQ(::symlink(Home("elsewhere.txt").c_str(), Box("/link.in").c_str()), 0);
  // The inbox gave a name above them already (IMAP4 before, POP3 since).
  Put(Box("/inbox"), "9000.i8", "Subject: in the inbox\r\n\r\n", 10);

  EXPECT_EQ(SettleMailboxKind("dom.test\\ann", true, "s"), 3);
  struct stat st {};
  EXPECT_EQ(::lstat(Box("/.tvrpart.1.in").c_str(), &st), 0);
  EXPECT_EQ(::lstat(Box("/link.in").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(::lstat(Box("/drafts.in").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  std::map<std::string, std::string> inbox = Messages(Box("/inbox"));
  ASSERT_EQ(inbox.size(), 4u);
  std::vector<std::string> moved;
  for (const auto& [name, text] : inbox)
    if (name != "9000.i8") moved.push_back(name);
  std::sort(moved.begin(), moved.end(), [](const std::string& a, const std::string& b) { return Base(a) < Base(b); });
  ASSERT_EQ(moved.size(), 3u);
  // New names above every name the inbox gave, in the order of arrival;
  // each message keeps its time.
  EXPECT_GT(Base(moved[0]), 9000u);
  EXPECT_EQ(inbox[moved[0]], "Subject: older\r\n\r\n");
  EXPECT_EQ(inbox[moved[1]], "Subject: old\r\n\r\n");
  EXPECT_EQ(inbox[moved[2]], "Subject: newest\r\n\r\n");
  ASSERT_EQ(::stat((Box("/inbox/") + moved[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, kClock - 400);
  EXPECT_NE(EventLog().find("Moved 3 messages of mailbox 'dom.test\\ann' into its IMAP4 inbox"), std::string::npos);

  // Once: nothing is left to move.
  EXPECT_EQ(SettleMailboxKind("dom.test\\ann", true, "s"), 0);
  EXPECT_EQ(Messages(Box("/inbox")).size(), 4u);
}

TEST_F(MailboxKindTest, InboxMessagesMoveOutWithoutTheirFlagsWhenImapIsTakenAway) {
  Put(Box(), "100.in", "Subject: kept while POP3\r\n\r\n", 500);
  Put(Box("/inbox"), "7000.i8", "Subject: seen\r\n\r\n", 300);
  Put(Box("/inbox"), "7004.in", "Subject: new\r\n\r\n", 200);
  platform::MakeDirs(Box("/archive"));
  Put(Box("/archive"), "50.in", "Subject: filed\r\n\r\n", 900);

  EXPECT_EQ(SettleMailboxKind("dom.test\\ann", false, "s"), 2);
  EXPECT_TRUE(Messages(Box("/inbox")).empty());
  std::map<std::string, std::string> box = Messages(Box());
  ASSERT_EQ(box.size(), 3u);
  std::set<std::string> texts;
  for (const auto& [name, text] : box) {
    EXPECT_EQ(name.substr(name.find('.')), ".in") << name;
    texts.insert(text);
  }
  EXPECT_TRUE(texts.count("Subject: seen\r\n\r\n"));
  EXPECT_TRUE(texts.count("Subject: new\r\n\r\n"));
  // Other folders are the IMAP4 kind's own: they wait for it.
  EXPECT_EQ(Messages(Box("/archive")).size(), 1u);
}

// A move that fails half-way (a broken disk, a crash) leaves each message
// in one place; the next settling moves the rest. A name another writer
// took meanwhile is never overwritten.
TEST_F(MailboxKindTest, MoveBrokenOffOrRacedLeavesEveryMessageExactlyOnce) {
  for (int i = 0; i < 6; ++i) Put(Box(), std::to_string(1000 + 4 * i) + ".in", "m" + std::to_string(i), 60 - i);

  platform::SetFileFaultForTest(platform::FileFault::Rename, EIO, 2, "/inbox/");
  EXPECT_EQ(SettleMailboxKind("dom.test\\ann", true, "s"), -1);
  platform::ClearFileFaultForTest();
  EXPECT_EQ(Messages(Box()).size() + Messages(Box("/inbox")).size(), 6u);
  EXPECT_GE(Messages(Box("/inbox")).size(), 2u);

  // Before the next rename another writer puts a file under exactly that
  // name.
  bool raced = false;
  platform::SetFileHookForTest([&](platform::FileFault step, const std::string& path) {
    if (step != platform::FileFault::Rename || raced || path.find("/inbox/") == std::string::npos) return;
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

// More messages than the inbox can name at once are moved in parts: the
// settler never waits for the clock, and a later settling moves the rest.
TEST_F(MailboxKindTest, MoreThanTheNamesOfTheMomentMoveInPartsWithoutWaiting) {
  constexpr int kMany = 300;  // above the minute of names a folder may give ahead
  for (int i = 0; i < kMany; ++i) Put(Box(), std::to_string(100000 + 4 * i) + ".in", "m" + std::to_string(i), 900);
  const int first = SettleMailboxKind("dom.test\\ann", true, "s");
  EXPECT_GT(first, 0);
  EXPECT_LT(first, kMany);
  EXPECT_EQ(Messages(Box()).size() + Messages(Box("/inbox")).size(), static_cast<size_t>(kMany));
  EXPECT_NE(EventLog().find("wait for free names to be moved"), std::string::npos);
  // The clock moves on: the next settling takes the rest.
  platform::SetClock(kClock + 600);
  EXPECT_EQ(SettleMailboxKind("dom.test\\ann", true, "s"), kMany - first);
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
