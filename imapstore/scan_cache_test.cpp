#include "imapstore/scan_cache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "imapstore/folder_store.h"
#include "imapstore/store_scan_internal.h"
#include "imapstore/testkit_test.h"
#include "platform/directory_names.h"
#include "tests/support/wait_until.h"

namespace imapstore_test {
namespace {

class ScanCacheTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ClearCachedScans();
  }
  void TearDown() override {
    ClearCachedScans();
    StoreTest::TearDown();
  }
  size_t Count(const std::string& rel) {
    std::vector<MessageTableEntry> table;
    EXPECT_TRUE(ScanMessageDirectory(Box(rel), table, nullptr, nullptr));
    return table.size();
  }
};

// A settled folder is scanned once; every change to it (a new message, a
// flag change, a removal) moves the directory's time and is seen.
TEST_F(ScanCacheTest, SettledFolderIsKeptUntilItChanges) {
  Put("inbox/100.in", "a");
  Put("inbox/101.in", "b");
  Age("inbox", 60);
  EXPECT_EQ(Count("inbox"), 2u);
  FolderStamp stamp;
  ASSERT_TRUE(ReadFolderStamp(Box("inbox"), stamp));
  CachedFolderScan kept;
  EXPECT_TRUE(FindCachedScan(Box("inbox"), stamp, kept));
  EXPECT_EQ(kept.table.size(), 2u);

  Put("inbox/102.in", "c");
  EXPECT_EQ(Count("inbox"), 3u);
  ASSERT_EQ(rename(Box("inbox/100.in").c_str(), Box("inbox/100.i8").c_str()), 0);
  ImapFolderScan scan;
  ASSERT_TRUE(ImapScanFolder(session.mailbox, "inbox", scan));
  EXPECT_EQ(scan.table.front().flags, ImapFlagSeen);
  ASSERT_EQ(unlink(Box("inbox/101.in").c_str()), 0);
  EXPECT_EQ(Count("inbox"), 2u);
}

// A folder changed just before its scan is not kept: a second change in the
// same clock tick would leave its time as the scan saw it.
TEST_F(ScanCacheTest, RecentlyChangedFolderIsNotKept) {
  Put("inbox/100.in", "a");
  FolderStamp stamp;
  ASSERT_TRUE(ReadFolderStamp(Box("inbox"), stamp));
  EXPECT_EQ(Count("inbox"), 1u);
  CachedFolderScan kept;
  EXPECT_FALSE(FindCachedScan(Box("inbox"), stamp, kept));
  // The same-tick change: a new file, and the directory's time put back.
  Put("inbox/101.in", "b");
  struct timespec t[2] = {{stamp.seconds, stamp.nanoseconds}, {stamp.seconds, stamp.nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, Box("inbox").c_str(), t, 0), 0);
  EXPECT_EQ(Count("inbox"), 2u);
}

// Sessions that open a settled folder share one table; what one session
// changes or learns stays its own until it scans again.
TEST_F(ScanCacheTest, SessionsShareTheScanAndKeepTheirOwnChanges) {
  Put("inbox/100.in", "a");
  Put("inbox/101.in", "bb");
  ImapFolderScan one, two;
  // Looked at before: the first look gives the folder its record (and so
  // changes it).
  ASSERT_TRUE(ImapScanFolder(session.mailbox, "inbox", one));
  Age("inbox", 60);
  ASSERT_TRUE(ImapScanFolder(session.mailbox, "inbox", one));
  ASSERT_TRUE(ImapScanFolder(session.mailbox, "inbox", two));
  EXPECT_TRUE(one.table.SharesScanWith(two.table));

  MessageTableEntry seen = one.table[1];
  seen.flags = ImapFlagSeen;
  one.table.Set(1, seen);
  MessageTableEntry added;
  added.uid = 102;
  one.table.push_back(added);
  EXPECT_EQ(one.table[1].flags, ImapFlagSeen);
  EXPECT_EQ(one.table.back().uid, 102u);
  EXPECT_EQ(two.table[1].flags, 0);
  EXPECT_EQ(two.table.size(), 2u);
  ImapFolderScan three;
  ASSERT_TRUE(ImapScanFolder(session.mailbox, "inbox", three));
  EXPECT_EQ(three.table[1].flags, 0);
  EXPECT_EQ(three.table.size(), 2u);
}

// A scan after a change knows every message as the files are now: a new
// one with its size and time, a renamed one under its new flags, a removed
// one not at all.
TEST_F(ScanCacheTest, ScanAfterAChangeSeesTheFilesAsTheyAre) {
  Put("inbox/100.in", "a", 1767225600);
  Put("inbox/101.in", "bb", 1767225601);
  Age("inbox", 60);
  EXPECT_EQ(Count("inbox"), 2u);
  Put("inbox/102.in", "ccc", 1767225602);
  ASSERT_EQ(rename(Box("inbox/100.in").c_str(), Box("inbox/100.i8").c_str()), 0);
  ASSERT_EQ(unlink(Box("inbox/101.in").c_str()), 0);
  ImapFolderScan scan;
  ASSERT_TRUE(ImapScanFolder(session.mailbox, "inbox", scan));
  ASSERT_EQ(scan.table.size(), 2u);
  EXPECT_EQ(scan.table[0].uid, 100u);
  EXPECT_EQ(scan.table[0].flags, ImapFlagSeen);
  EXPECT_EQ(scan.table[0].size, 1u);
  EXPECT_EQ(scan.table[0].time, 1767225600);
  EXPECT_EQ(scan.table[1].uid, 102u);
  EXPECT_EQ(scan.table[1].size, 3u);
  EXPECT_EQ(scan.table[1].time, 1767225602);
  EXPECT_EQ(ImapFolderTotalSize(scan), 4);
  EXPECT_EQ(scan.unseenCount, 1);
}

// A scan lends its sizes and times only to later scans of the same folder:
// a folder made again under the name (by hand here, so that nothing told
// the caches), holding files of the old names, is read as it is.
TEST_F(ScanCacheTest, AFolderMadeAgainBorrowsNothingFromTheOldOnesScan) {
  Put("Work/100.in", "a", 1767225600);
  Put("Work/101.in", "bb", 1767225601);
  ImapFolderScan before;
  ASSERT_TRUE(ImapScanFolder(session.mailbox, "Work", before));  // gives it its record
  Age("Work", 60);
  ASSERT_TRUE(ImapScanFolder(session.mailbox, "Work", before));
  ASSERT_EQ(before.table[1].size, 2u);

  std::filesystem::remove_all(Box("Work"));
  Put("Work/100.in", "cccc", 1767225700);
  Put("Work/101.in", "ddddd", 1767225701);
  ImapFolderScan after;
  ASSERT_TRUE(ImapScanFolder(session.mailbox, "Work", after));
  EXPECT_GT(after.uidValidity, before.uidValidity);
  ASSERT_EQ(after.table.size(), 2u);
  EXPECT_EQ(after.table[0].size, 4u);
  EXPECT_EQ(after.table[0].time, 1767225700);
  EXPECT_EQ(after.table[1].size, 5u);
  EXPECT_EQ(after.table[1].time, 1767225701);
}

// A message another session renames (its flags) after this session's scan
// still answers its size and time, however late they are first asked for.
TEST_F(ScanCacheTest, SizeAskedAfterARenameIsTheMessages) {
  Put("inbox/100.in", "abcd", 1767225600);
  Select("inbox");
  ASSERT_EQ(rename(Box("inbox/100.in").c_str(), Box("inbox/100.i8").c_str()), 0);
  EXPECT_EQ(Fetch("1", "(RFC822.SIZE INTERNALDATE)"),
            "* 1 FETCH (RFC822.SIZE 4 INTERNALDATE \"01-Jan-2026 00:00:00 +0000\" FLAGS (\\Seen))\r\n");
}

// Sessions that all rescan a folder that just changed share its readings:
// the one under way when they asked (which may have read the directory
// before the change one of them was told of) and the next, not one each.
// Every session sees the change.
TEST_F(ScanCacheTest, SessionsRescanningAChangedFolderShareItsReading) {
  constexpr int kSessions = 64;
  for (int i = 0; i < 200; ++i) Put("inbox/" + std::to_string(1000 + i) + ".in", "m");
  Age("inbox", 60);
  ImapFolderScan before;
  ASSERT_TRUE(ImapScanFolder(session.mailbox, "inbox", before));
  Put("inbox/2000.in", "new");

  // The first reading waits until every other session has asked.
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  int readings = 0;
  SetFolderReadingHookForTest([&](const std::string&) {
    std::unique_lock<std::mutex> lock(m);
    if (++readings == 1) cv.wait(lock, [&] { return release; });
  });
  const uint64_t listed = platform::DirectoryReadingsMade();
  std::vector<ImapFolderScan> scans(kSessions);
  std::vector<char> ok(kSessions, 0);
  std::vector<std::thread> sessions;
  for (int t = 0; t < kSessions; ++t)
    sessions.emplace_back([&, t] { ok[t] = ImapScanFolder(session.mailbox, "inbox", scans[t]); });
  EXPECT_TRUE(tavrin_test::WaitUntil([&] { return ScansWaitingForReading(Box("inbox")) == kSessions - 1; }));
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  for (std::thread& t : sessions) t.join();
  SetFolderReadingHookForTest(nullptr);

  EXPECT_LE(platform::DirectoryReadingsMade() - listed, 2u);
  EXPECT_LE(readings, 2);
  for (int t = 0; t < kSessions; ++t) {
    ASSERT_TRUE(ok[t]) << t;
    EXPECT_EQ(scans[t].table.size(), 201u) << t;
  }
  EXPECT_EQ(ScansWaitingForReading(Box("inbox")), 0u);
}

}  // namespace
}  // namespace imapstore_test
