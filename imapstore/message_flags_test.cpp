// STORE: flag changes as renames of the one message file; EXPUNGE.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "imapstore/folder_dir.h"
#include "imapstore/folder_store.h"
#include "imapstore/store_internal.h"
#include "imapstore/testkit_test.h"
#include "platform/files.h"

namespace imapstore_test {
namespace {

class MessageFlagsTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    Put("inbox/100.in", "one");
    Put("inbox/200.i8", "two");
    Put("inbox/300.i2", "three");
    Select("inbox");
  }
};

TEST_F(MessageFlagsTest, AddAndRemoveRenameTheFile) {
  EXPECT_EQ(Store("1", "+FLAGS", "(\\Seen)"), "* 1 FETCH (FLAGS (\\Seen))\r\n");
  EXPECT_EQ(Files("inbox"), (std::vector<std::string>{"100.i8", "200.i8", "300.i2"}));
  EXPECT_EQ(Store("1", "-FLAGS", "(\\Seen)"), "* 1 FETCH (FLAGS ())\r\n");
  EXPECT_EQ(Files("inbox"), (std::vector<std::string>{"100.in", "200.i8", "300.i2"}));
  EXPECT_EQ(Store("2:3", "FLAGS", "(\\Answered \\Deleted)"),
            "* 2 FETCH (FLAGS (\\Answered \\Deleted))\r\n* 3 FETCH (FLAGS (\\Answered \\Deleted))\r\n");
  EXPECT_EQ(Files("inbox"), (std::vector<std::string>{"100.in", "200.i5", "300.i5"}));
  EXPECT_EQ(Read("inbox/300.i5"), "three");
  EXPECT_EQ(session.folder.table[1].flags, 5);
  EXPECT_EQ(session.folder.unseenCount, 3);
}

TEST_F(MessageFlagsTest, SilentUidAndSetForms) {
  EXPECT_EQ(Store("1,3", "+Flags.Silent", "(\\Flagged)"), "");
  EXPECT_EQ(Files("inbox"), (std::vector<std::string>{"100.i2", "200.i8", "300.i2"}));
  EXPECT_EQ(Store("200,300", "-FLAGS", "(\\Flagged \\Seen)", true),
            "* 2 FETCH (FLAGS () UID 200)\r\n* 3 FETCH (FLAGS () UID 300)\r\n");
  EXPECT_EQ(Store("*", "+FLAGS", "(\\Draft)"), "* 3 FETCH (FLAGS (\\Draft))\r\n");
  // Folder attribute words are no message flags.
  EXPECT_EQ(Store("1", "FLAGS", "(\\Noselect \\Seen)"), "* 1 FETCH (FLAGS (\\Seen))\r\n");
  EXPECT_EQ(Files("inbox"), (std::vector<std::string>{"100.i8", "200.in", "300.i16"}));
}

TEST_F(MessageFlagsTest, BadRequestsAndReadOnlyFoldersAreRefused) {
  EXPECT_EQ(Store("1", "FLAG", "(\\Seen)"), "FAILED");
  EXPECT_EQ(Store("1", "++FLAGS", "(\\Seen)"), "FAILED");
  EXPECT_EQ(Store("0", "+FLAGS", "(\\Seen)"), "FAILED");
  EXPECT_EQ(Store("x", "+FLAGS", "(\\Seen)"), "FAILED");
  session.folder.folderAttributes |= ImapFolderExamined;
  EXPECT_EQ(Store("1", "+FLAGS", "(\\Seen)"), "FAILED");
  EXPECT_EQ(Files("inbox"), (std::vector<std::string>{"100.in", "200.i8", "300.i2"}));
}

TEST_F(MessageFlagsTest, AnotherSessionsChangeIsFollowedNotLost) {
  // Another session set \Flagged on message 1 after our scan.
  ASSERT_EQ(rename(Box("inbox/100.in").c_str(), Box("inbox/100.i2").c_str()), 0);
  EXPECT_EQ(Store("1", "+FLAGS", "(\\Seen)"), "* 1 FETCH (FLAGS (\\Flagged \\Seen))\r\n");
  EXPECT_EQ(Files("inbox"), (std::vector<std::string>{"100.i10", "200.i8", "300.i2"}));
  // ... and one removed message 2: no line, no failure.
  ASSERT_EQ(unlink(Box("inbox/200.i8").c_str()), 0);
  EXPECT_EQ(Store("1:3", "+FLAGS", "(\\Answered)"),
            "* 1 FETCH (FLAGS (\\Answered \\Flagged \\Seen))\r\n* 3 FETCH (FLAGS (\\Answered \\Flagged))\r\n");
}

TEST_F(MessageFlagsTest, ARenameNeverReplacesAFileOfTheSameUid) {
  // Two writers met in one second: 100.in and 100.i8 are two messages.
  Put("inbox/100.i8", "another message");
  MessageTableEntry entry = session.folder.table[0];
  ASSERT_EQ(entry.baseName, "100");
  ASSERT_EQ(entry.flags, 0);
  EXPECT_FALSE(ChangeMessageFlags(*FolderDir::Open(Box("inbox")), entry, FlagChange{FlagChange::Add, ImapFlagSeen}));
  EXPECT_EQ(Read("inbox/100.in"), "one");
  EXPECT_EQ(Read("inbox/100.i8"), "another message");
}

// The lock a change of name takes, which keeps it out of the middle of a
// listing, is the one of the folder held, also once the folder's name leads
// to another: a lock taken by the name would guard that other folder (and
// make it a record), never the listings of the folder the message is in.
TEST_F(MessageFlagsTest, ARenameTakesTheLockOfTheFolderHeldNotOfTheOneItsNameLeadsTo) {
  const std::shared_ptr<const FolderDir> held = FolderDir::Open(Box("inbox"));
  ASSERT_TRUE(held);
  ASSERT_EQ(rename(Box("inbox").c_str(), Box("moved").c_str()), 0);
  MakeFolder("inbox");
  MessageTableEntry entry = session.folder.table[0];
  ASSERT_EQ(entry.baseName, "100");
  EXPECT_TRUE(ChangeMessageFlags(*held, entry, FlagChange{FlagChange::Add, ImapFlagSeen}));
  EXPECT_EQ(Files("moved"), (std::vector<std::string>{"100.i8", "200.i8", "300.i2"}));
  EXPECT_TRUE(Exists("moved/.tvrnames"));
  EXPECT_FALSE(Exists("inbox/.tvrnames"));
}

TEST_F(MessageFlagsTest, ARenameTheDiskRefusesLeavesTheMessageAsItIs) {
  platform::SetFileFaultForTest(platform::FileFault::Rename, EIO);
  std::string reply = Store("1", "+FLAGS", "(\\Seen)");
  platform::ClearFileFaultForTest();
  // The line tells the flags the message really has.
  EXPECT_EQ(reply, "* 1 FETCH (FLAGS ())\r\n");
  EXPECT_EQ(Files("inbox"), (std::vector<std::string>{"100.in", "200.i8", "300.i2"}));
  EXPECT_EQ(session.folder.table[0].flags, 0);
}

// On a file system without RENAME_NOREPLACE a rename is link + unlink: two
// sessions changing one message's flags at once must still leave it one
// file, and each change must build on the other's.
TEST_F(MessageFlagsTest, RacingFlagChangesLeaveOneFileWhereRenamesCannotRefuseToReplace) {
  platform::SetNoReplaceRenameLackingForTest(true);
  struct Cleared {
    ~Cleared() { platform::SetNoReplaceRenameLackingForTest(false); }
  } cleared;
  const int32_t bits[] = {ImapFlagSeen, ImapFlagFlagged, ImapFlagAnswered, ImapFlagDraft};
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const int32_t a = bits[round % 4], b = bits[(round + 1) % 4];
    std::vector<std::thread> changers;
    std::atomic<int> failed{0};
    for (int32_t bit : {a, b}) {
      changers.emplace_back([&, bit] {
        MessageTableEntry entry = session.folder.table[0];
        if (!ChangeMessageFlags(*FolderDir::Open(Box("inbox")), entry, FlagChange{FlagChange::Replace, bit | ImapFlagDeleted})) ++failed;
      });
    }
    for (std::thread& t : changers) t.join();
    EXPECT_EQ(failed.load(), 0);
    std::vector<std::string> files = Files("inbox");
    ASSERT_EQ(files.size(), 3u) << ::testing::PrintToString(files);
    std::string name;
    for (const std::string& f : files)
      if (f.rfind("100.", 0) == 0) name = f;
    const int32_t mask = std::atoi(name.c_str() + 5);
    EXPECT_TRUE(mask == (a | ImapFlagDeleted) || mask == (b | ImapFlagDeleted)) << name;
    ASSERT_EQ(rename(Box("inbox/" + name).c_str(), Box("inbox/100.in").c_str()), 0);
  }
}

TEST_F(MessageFlagsTest, UidStoreWithoutASelectedFolderSearchesTheMailbox) {
  Put("Archive/2026/900.i8", "old");
  session.selectedFolder.clear();
  EXPECT_EQ(Store("900,100", "+FLAGS", "(\\Answered)", true),
            "* 1 FETCH (FLAGS (\\Answered) UID 100)\r\n* 1 FETCH (FLAGS (\\Answered \\Seen) UID 900)\r\n");
  EXPECT_TRUE(Exists("Archive/2026/900.i9"));
  EXPECT_TRUE(Exists("inbox/100.i1"));
  EXPECT_EQ(Store("1", "+FLAGS", "(\\Answered)", false), "FAILED");
  std::string path;
  EXPECT_TRUE(FindMessageByUid(Box(), 900, path));
  EXPECT_EQ(path, Box("Archive/2026/900.i9"));
  EXPECT_FALSE(FindMessageByUid(Box(), 901, path));
}

TEST_F(MessageFlagsTest, ExpungeNumbersFollowTheSessionsTable) {
  Put("inbox/400.i4", "four");
  Select("inbox");  // 100 200 300 400
  ASSERT_EQ(rename(Box("inbox/100.in").c_str(), Box("inbox/100.i4").c_str()), 0);
  ASSERT_EQ(rename(Box("inbox/300.i2").c_str(), Box("inbox/300.i6").c_str()), 0);
  Put("inbox/500.i4", "arrived after the scan, deleted by another session");
  Put("inbox/600.in", "arrived after the scan");
  std::vector<uint32_t> expunged;
  ASSERT_TRUE(ImapExpungeFolder(session, &expunged));
  // 100 (seq 1), then 300 (seq 3, now 2), then 400 (seq 4, now 2).
  EXPECT_EQ(expunged, (std::vector<uint32_t>{1, 2, 2}));
  EXPECT_EQ(Files("inbox"), (std::vector<std::string>{"200.i8", "600.in"}));
  ASSERT_EQ(session.folder.table.size(), 1u);
  EXPECT_EQ(session.folder.table[0].uid, 200u);
  EXPECT_EQ(session.folder.messageCount, 1);
  // A message another session removed is reported as well.
  Select("inbox");  // 200 600
  ASSERT_EQ(unlink(Box("inbox/200.i8").c_str()), 0);
  ASSERT_TRUE(ImapExpungeFolder(session, &expunged));
  EXPECT_EQ(expunged, (std::vector<uint32_t>{1}));
  session.folder.folderAttributes |= ImapFolderReadOnly;
  EXPECT_FALSE(ImapExpungeFolder(session, &expunged));
}

}  // namespace
}  // namespace imapstore_test
