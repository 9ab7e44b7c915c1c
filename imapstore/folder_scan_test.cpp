// Scanning folders, flag masks in file names, folder attributes, UIDVALIDITY.
#include <sys/stat.h>
#include <unistd.h>

#include "common/packed_time.h"
#include "imapstore/folder_store.h"
#include "imapstore/scan_cache.h"
#include "imapstore/store_scan_internal.h"
#include "imapstore/testkit_test.h"
#include "platform/clock.h"

namespace imapstore_test {
namespace {

using FolderScanTest = StoreTest;

TEST_F(FolderScanTest, ScanReadsMasksFromNamesAndSortsByUid) {
  Put("inbox/100.in", "a");
  Put("inbox/300.i8", "ccc");
  Put("inbox/200.i12", "bb");
  ImapFolderScan scan;
  ASSERT_TRUE(ImapScanFolder(session.mailbox, "inbox", scan));
  ASSERT_EQ(scan.table.size(), 3u);
  EXPECT_EQ(scan.table[0].uid, 100u);
  EXPECT_EQ(scan.table[0].flags, 0);
  EXPECT_EQ(scan.table[1].uid, 200u);
  EXPECT_EQ(scan.table[1].flags, 12);
  EXPECT_EQ(scan.table[2].uid, 300u);
  EXPECT_EQ(scan.table[2].flags, 8);
  EXPECT_EQ(scan.table[2].size, 3u);
  EXPECT_EQ(scan.messageCount, 3);
  EXPECT_EQ(scan.recentCount, 1);
  EXPECT_EQ(scan.unseenCount, 1);
  EXPECT_EQ(ImapFolderTotalSize(scan), 6);
  EXPECT_EQ(scan.folderAttributes, 31);
}

TEST_F(FolderScanTest, NegativeFileNamesAreUnsignedUidsInTimeOrder) {
  // 2026 sets the top bit of the packed word: its names print negative and
  // must still sort after a 2020 message.
  platform::LocalTime y2020{2020, 6, 1, 12, 0, 0};
  platform::LocalTime y2026{2026, 12, 13, 15, 32, 29};
  uint32_t old = PackedTimeWord(y2020, 0), recent = PackedTimeWord(y2026, 2);
  ASSERT_LT(static_cast<int32_t>(recent), 0);
  Put("inbox/" + std::to_string(static_cast<int32_t>(recent)) + ".in", "new");
  Put("inbox/" + std::to_string(static_cast<int32_t>(old)) + ".i8", "old");
  ImapFolderScan scan;
  ASSERT_TRUE(ImapScanFolder(session.mailbox, "INBOX", scan));
  ASSERT_EQ(scan.table.size(), 2u);
  EXPECT_EQ(scan.table[0].uid, old);
  EXPECT_EQ(scan.table[1].uid, recent);
  EXPECT_EQ(scan.table[1].baseName, std::to_string(static_cast<int32_t>(recent)));
}

TEST_F(FolderScanTest, OnlyRegularMessageFilesCount) {
  Put("inbox/5.in", "x");
  Put("inbox/flags.4127", "");
  Put("inbox/notes.txt", "not a message");
  Put("inbox/.tmp.msg.1.2.3", "being written");
  MakeFolder("inbox/7.in");  // a folder, not a message
  ASSERT_EQ(symlink("/etc/passwd", Box("inbox/9.in").c_str()), 0);
  ImapFolderScan scan;
  ASSERT_TRUE(ImapScanFolder(session.mailbox, "inbox", scan));
  ASSERT_EQ(scan.table.size(), 1u);
  EXPECT_EQ(scan.table[0].uid, 5u);
  EXPECT_EQ(scan.folderAttributes, 4127);
}

// A scan reads names only, so a second hard link to another file is listed
// at first; where its file is first looked at it proves to be no stored
// message: no command serves it or shows its size, and every scan from
// then on leaves it out (the messages beside it keep their sizes), in a
// folder whose scan is kept and trusted as in one changed just now.
TEST_F(FolderScanTest, ASecondLinkIsFoundOutWhereItsFileIsLookedAtAndLeftOutFromThen) {
  for (const bool settled : {true, false}) {
    SCOPED_TRACE(settled ? "settled folder" : "folder changed just now");
    ClearCachedScans();
    const std::string folder = settled ? "settled" : "busy";
    Put(folder + "/100.in", PlainMessage("one"));
    Put(folder + "/200.in", PlainMessage("two"));
    Put(folder + "/300.in", PlainMessage("three"));
    Put("other/500.in", PlainMessage("the secret"));
    ASSERT_EQ(link(Box("other/500.in").c_str(), Box(folder + "/150.in").c_str()), 0);
    if (settled) Age(folder);
    Select(folder);
    ASSERT_EQ(session.folder.table.size(), 4u);
    EXPECT_EQ(Search("ALL", true), "* SEARCH 100 200 300\r\n");
    EXPECT_EQ(Search("TEXT secret"), "* SEARCH\r\n");
    EXPECT_EQ(session.folder.table[1].size, 0u);
    EXPECT_EQ(Fetch("2", "(RFC822.SIZE BODY.PEEK[])"), "");
    EXPECT_EQ(Store("2", "+FLAGS", "(\\Seen)"), "");
    EXPECT_TRUE(Exists(folder + "/150.in"));
    for (int scan = 0; scan < 2; ++scan) {
      SCOPED_TRACE("scan " + std::to_string(scan + 1) + " after");
      ImapFolderScan again;
      ASSERT_TRUE(ImapScanFolder(session.mailbox, folder, again));
      ASSERT_EQ(again.table.size(), 3u);
      EXPECT_EQ(again.messageCount, 3);
      EXPECT_EQ(again.unseenCount, 3);
      for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(again.table[i].uid, 100u * (i + 1));
        EXPECT_EQ(again.table[i].size, Read(folder + "/" + std::to_string(100 * (i + 1)) + ".in").size());
      }
      if (!settled) Put(folder + "/note" + std::to_string(scan) + ".txt", "x");  // changed again
    }
  }
}

// What a scan found of a second link is looked at again by every scan
// after: once the other link is gone, the folder's next reading (at its
// next change) lists the file as any other message, with its size; it is
// never hidden for good.
TEST_F(FolderScanTest, AFileWhoseOtherLinkIsGoneIsListedAgain) {
  ClearCachedScans();
  Put("inbox/100.in", PlainMessage("one"));
  Put("other/500.in", PlainMessage("kept for a while"));
  ASSERT_EQ(link(Box("other/500.in").c_str(), Box("inbox/150.in").c_str()), 0);
  Age("inbox");
  Select("inbox");
  EXPECT_EQ(Search("ALL", true), "* SEARCH 100\r\n");
  ImapFolderScan scan;
  ASSERT_TRUE(ImapScanFolder(session.mailbox, "inbox", scan));
  ASSERT_EQ(scan.table.size(), 1u);
  ASSERT_EQ(unlink(Box("other/500.in").c_str()), 0);
  Put("inbox/note.txt", "x");  // the folder changes
  for (int again = 0; again < 2; ++again) {
    SCOPED_TRACE("scan " + std::to_string(again + 1) + " after");
    ASSERT_TRUE(ImapScanFolder(session.mailbox, "inbox", scan));
    ASSERT_EQ(scan.table.size(), 2u);
    EXPECT_EQ(scan.table[1].uid, 150u);
    EXPECT_EQ(scan.table[1].size, Read("inbox/150.in").size());
    EXPECT_EQ(scan.unseenCount, 2);
  }
}

TEST_F(FolderScanTest, DateAndTimeComeFromTheFile) {
  Put("inbox/5.in", "x", 1797176000);  // 2026-12-13 15:33:20 UTC
  ImapFolderScan scan;
  ASSERT_TRUE(ImapScanFolder(session.mailbox, "inbox", scan));
  EXPECT_EQ(scan.table[0].time, 1797176000);
  EXPECT_EQ(scan.table[0].date, static_cast<uint32_t>(((2026 - 1980) << 9) | (12 << 5) | 13));
}

TEST_F(FolderScanTest, InboxIsMadeOnDemandOtherFoldersMustExist) {
  ImapFolderScan scan;
  scan.messageCount = 42;
  EXPECT_FALSE(ImapScanFolder(session.mailbox, "Archive", scan));
  EXPECT_EQ(scan.messageCount, 42);  // a failed scan leaves the record alone
  EXPECT_FALSE(Exists("Archive"));
  ASSERT_TRUE(ImapScanFolder(session.mailbox, "Inbox", scan));
  EXPECT_EQ(scan.messageCount, 0);
  EXPECT_TRUE(Exists("inbox"));
  EXPECT_FALSE(ImapScanFolder(session.mailbox, "../joe/inbox", scan));
}

TEST_F(FolderScanTest, FlagTextsBothWays) {
  EXPECT_EQ(FlagsToText(0), "");
  EXPECT_EQ(FlagsToText(12), "\\Deleted \\Seen");
  EXPECT_EQ(FlagsToText(0x3F), "\\Answered \\Flagged \\Deleted \\Seen \\Draft \\Recent");
  EXPECT_EQ(FlagsToText(0xF00), "\\Noselect \\Marked \\Unmarked \\Noinferiors");
  std::string text = "(\\Seen \\FLAGGED)";
  EXPECT_EQ(TextToFlags(text), ImapFlagSeen | ImapFlagFlagged);
  EXPECT_EQ(text, "(\\seen \\flagged)");
  std::string none = "($Junk Seen)";
  EXPECT_EQ(TextToFlags(none), 0);
}

TEST_F(FolderScanTest, MessageFileNames) {
  EXPECT_EQ(MessageFileName("-123", 0), "-123.in");
  EXPECT_EQ(MessageFileName("-123", 12), "-123.i12");
  std::string base;
  int32_t mask = -1;
  ASSERT_TRUE(ParseMessageFileName("-123.I12", base, mask));
  EXPECT_EQ(base, "-123");
  EXPECT_EQ(mask, 12);
  ASSERT_TRUE(ParseMessageFileName("77.in", base, mask));
  EXPECT_EQ(mask, 0);
  EXPECT_FALSE(ParseMessageFileName("flags.31", base, mask));
  EXPECT_FALSE(ParseMessageFileName(".hidden.in", base, mask));
  EXPECT_EQ(UidFromBaseName("-1"), 0xFFFFFFFFu);
  EXPECT_EQ(UidFromBaseName("abc"), 0u);
}

TEST_F(FolderScanTest, AttributesAreOneRenamedFile) {
  MakeFolder("Lists");
  std::string folder = Box("Lists");
  EXPECT_EQ(ReadFolderAttributes(folder), 31);
  EXPECT_EQ(GetFolderAttributes(session, "lists"), 31);
  EXPECT_TRUE(SetFolderAttributes(session, "LISTS", ImapFolderSubscribed, false));
  EXPECT_EQ(Files("Lists"), std::vector<std::string>{"flags.4127"});
  EXPECT_TRUE(SetFolderAttributes(session, "Lists", ImapFolderNoselect, false));
  EXPECT_EQ(Files("Lists"), std::vector<std::string>{"flags.4383"});
  EXPECT_TRUE(SetFolderAttributes(session, "Lists", ImapFolderSubscribed, true));
  EXPECT_EQ(Files("Lists"), std::vector<std::string>{"flags.287"});
  EXPECT_EQ(GetFolderAttributes(session, "Lists"), 287);
  // A missing folder fails, except the inbox, which is made.
  EXPECT_FALSE(SetFolderAttributes(session, "Nowhere", ImapFolderSubscribed, false));
  EXPECT_FALSE(SetFolderAttributes(session, "../joe/Lists", ImapFolderSubscribed, false));
  EXPECT_EQ(GetFolderAttributes(session, "/Lists"), -1);
  EXPECT_EQ(GetFolderAttributes(session, "Nowhere"), -1);
  EXPECT_TRUE(SetFolderAttributes(session, "INBOX", ImapFolderSubscribed, false));
  EXPECT_EQ(Files("inbox"), std::vector<std::string>{"flags.4127"});
}

TEST_F(FolderScanTest, AStaleSecondAttributeFileIsDroppedOnTheNextChange) {
  // Two writers once met: flags.31 and flags.4127 side by side.
  Put("Lists/flags.31", "");
  Put("Lists/flags.4127", "");
  EXPECT_EQ(ReadFolderAttributes(Box("Lists")), 31);  // the first in name order
  EXPECT_TRUE(WriteFolderAttributes(Box("Lists"), ImapFolderSubscribed, false));
  EXPECT_EQ(Files("Lists"), std::vector<std::string>{"flags.4127"});
}

// The mailbox's own value, which folders from before per-folder values
// keep: its birth, unchanged as the mailbox changes.
TEST_F(FolderScanTest, MailboxUidValidityIsTheMailboxBirthAndStable) {
  ImapFolderScan a;
  ASSERT_TRUE(ImapScanFolder(session.mailbox, "inbox", a));
  const uint32_t first = ImapUidValidity(Box());
  EXPECT_NE(first, 0u);
  EXPECT_EQ(first & 3, 0u);
  Put("inbox/1.in", "x");  // the mailbox changes, its UIDVALIDITY does not
  Put("Other/2.in", "y");
  EXPECT_EQ(ImapUidValidity(Box()), first);
}

TEST_F(FolderScanTest, UidValidityStoredOnceWhereThereIsNoBirthTime) {
  MakeFolder("");
  uint32_t first, again;
  {
    FixedClock clock(1797176000);
    first = UidValidityFromFile(Box());
  }
  {
    FixedClock clock(1797176000 + 86400);
    again = UidValidityFromFile(Box());
  }
  EXPECT_EQ(first, PackedTimeWord(platform::ToUtcTime(1797176000), 0));
  EXPECT_EQ(again, first);
  EXPECT_EQ(Read(".uidvalidity"), std::to_string(first) + "\n");
}

TEST_F(FolderScanTest, UidNextIsAboveEveryUid) {
  FixedClock clock(1797176000);
  const uint32_t now = PackedTimeWord(platform::ToLocalTime(1797176000), 0);
  struct Row {
    const char* what;
    uint32_t held;  // the folder's highest name
    uint32_t next;
  } rows[] = {
      {"messages from before", now - 64, now + 1},
      {"a message from ahead of the clock", now + 2, now + 3},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string folder = "F" + std::to_string(n++);
    Put(folder + "/" + std::to_string(static_cast<int32_t>(r.held)) + ".i8", "x");
    ImapFolderScan scan;
    ASSERT_TRUE(ImapScanFolder(session.mailbox, folder, scan));
    EXPECT_EQ(ImapUidNext(scan), r.next);
  }
}

// Names are given from the folder's record alone. A file copied in by hand
// above what the record gave is taken into the record by the scan that
// shows it: a message stored after lies above it, never below a UID a
// client saw.
TEST_F(FolderScanTest, MessagesStoredAfterAScanLieAboveAFileCopiedIn) {
  FixedClock clock(1797176000);
  const uint32_t now = PackedTimeWord(platform::ToLocalTime(1797176000), 0);
  ImapFolderScan scan;
  ASSERT_TRUE(ImapScanFolder(session.mailbox, "inbox", scan));
  const uint32_t copied = now + 40;  // ten seconds ahead
  Put("inbox/" + std::to_string(static_cast<int32_t>(copied)) + ".in", "copied in");
  ASSERT_TRUE(ImapScanFolder(session.mailbox, "inbox", scan));
  EXPECT_EQ(scan.table.size(), 1u);
  EXPECT_EQ(ImapUidNext(scan), copied + 1);
  std::string path;
  ASSERT_EQ(ImapSaveMessage(Box("inbox"), 0, 0, [](int) { return true; }, &path), NewFileResult::Written);
  EXPECT_GT(UidFromBaseName(path.substr(path.rfind('/') + 1, path.rfind('.') - path.rfind('/') - 1)), copied);
}

}  // namespace
}  // namespace imapstore_test
