// A folder's UIDVALIDITY and UIDNEXT: one value per folder, given anew
// whenever the folder's UIDs could come to mean other messages, stable
// otherwise; UIDNEXT moves only when a message is added.
#include <unistd.h>

#include <string>

#include "common/mailbox_names.h"
#include "common/packed_time.h"
#include "imapstore/folder_store.h"
#include "imapstore/testkit_test.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace imapstore_test {
namespace {

constexpr int64_t kNow = 1797176000;  // 2026-12-13

class FolderIdentityTest : public StoreTest {
 protected:
  // Stores a message into `folder` (which exists); its UID in the folder.
  uint32_t Append(const std::string& folder, const std::string& subject) {
    std::string path;
    const std::string text = PlainMessage(subject);
    EXPECT_EQ(ImapSaveMessage(Box(folder), 0, 0, [&](int fd) { return platform::WriteAll(fd, text); }, &path),
              NewFileResult::Written);
    ImapFolderScan scan = Scan(folder);
    for (const MessageTableEntry& e : scan.table)
      if (path.size() > e.baseName.size() && path.find("/" + e.baseName + ".") != std::string::npos) return e.uid;
    ADD_FAILURE() << path;
    return 0;
  }
  ImapFolderScan Scan(const std::string& folder) {
    ImapFolderScan scan;
    EXPECT_TRUE(ImapScanFolder(session.mailbox, folder, scan)) << folder;
    return scan;
  }
  std::string Name(const platform::LocalTime& t, int u) {
    return std::to_string(static_cast<int32_t>(PackedTimeWord(t, u)));
  }
};

// The ways a name comes to hold another folder than the one a client knew.
// The clock stands still: the new folder's messages get the names (UIDs)
// the old one's had; the UIDVALIDITY tells them apart, above every value
// the mailbox gave before.
TEST_F(FolderIdentityTest, AFolderMadeAgainNeverMeetsItsOldUidValidity) {
  FixedClock clock(kNow);
  struct Row {
    const char* what;
    void (*remake)(ImapStoreSession& session);
    bool madeAnew;  // else the folder moved there goes on with its own names
  } rows[] = {
      {"deleted and created again",
       [](ImapStoreSession& s) {
         EXPECT_EQ(ImapDeleteFolder(s, "Work"), FolderResult::Ok);
         EXPECT_EQ(ImapCreateFolder(s, "Work"), FolderResult::Ok);
       },
       true},
      {"renamed away and created again",
       [](ImapStoreSession& s) {
         EXPECT_EQ(ImapRenameFolder(s, "Work", "Gone"), FolderResult::Ok);
         EXPECT_EQ(ImapCreateFolder(s, "Work"), FolderResult::Ok);
         EXPECT_EQ(ImapDeleteFolder(s, "Gone"), FolderResult::Ok);
       },
       true},
      {"another renamed onto its name",
       [](ImapStoreSession& s) {
         EXPECT_EQ(ImapDeleteFolder(s, "Work"), FolderResult::Ok);
         EXPECT_EQ(ImapRenameFolder(s, "Other", "Work"), FolderResult::Ok);
       },
       false},
  };
  uint32_t highest = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(ImapCreateFolder(session, "Work"), FolderResult::Ok);
    ASSERT_EQ(ImapCreateFolder(session, "Other"), FolderResult::Ok);
    const uint32_t uid = Append("Work", "before");
    Append("Other", "other");
    const uint32_t before = Scan("Work").uidValidity, other = Scan("Other").uidValidity;
    EXPECT_GT(before, highest);
    r.remake(session);
    Append("Work", "after");
    const ImapFolderScan after = Scan("Work");
    EXPECT_GT(after.uidValidity, before);
    EXPECT_GT(after.uidValidity, other);
    // The same UID: only the UIDVALIDITY tells the two messages apart.
    if (r.madeAnew) {
      EXPECT_EQ(after.table.back().uid, uid);
    }
    highest = after.uidValidity;
    ImapDeleteFolder(session, "Work");
    ImapDeleteFolder(session, "Other");
  }
}

// A folder keeps its UIDVALIDITY while its UIDs keep their meaning:
// messages added, flags changed, the clock moving, other folders made and
// removed, and the whole tree above it moved (where it gets a fresh one,
// as does every folder of a moved tree).
TEST_F(FolderIdentityTest, UidValidityStaysWhileTheUidsHold) {
  FixedClock clock(kNow);
  ASSERT_EQ(ImapCreateFolder(session, "Lists/Tavrin"), FolderResult::Ok);
  Append("Lists/Tavrin", "one");
  const uint32_t first = Scan("Lists/Tavrin").uidValidity, inbox = Scan("INBOX").uidValidity;
  EXPECT_NE(first, inbox);
  Append("Lists/Tavrin", "two");
  platform::AdvanceClock(86400);
  Select("Lists/Tavrin");
  EXPECT_EQ(Store("1", "+FLAGS", "(\\Seen)"), "* 1 FETCH (FLAGS (\\Seen))\r\n");
  ASSERT_EQ(ImapCreateFolder(session, "Scratch"), FolderResult::Ok);
  ASSERT_EQ(ImapDeleteFolder(session, "Scratch"), FolderResult::Ok);
  EXPECT_EQ(Scan("Lists/Tavrin").uidValidity, first);
  EXPECT_EQ(Scan("INBOX").uidValidity, inbox);

  const uint32_t parent = Scan("Lists").uidValidity;
  ASSERT_EQ(ImapRenameFolder(session, "Lists", "Archive/Lists"), FolderResult::Ok);
  const uint32_t moved = Scan("Archive/Lists/Tavrin").uidValidity, movedParent = Scan("Archive/Lists").uidValidity;
  EXPECT_GT(moved, first);
  EXPECT_GT(movedParent, parent);
  EXPECT_EQ(Scan("Archive/Lists/Tavrin").uidValidity, moved);
  EXPECT_EQ(Scan("Archive/Lists/Tavrin").messageCount, 2);
}

// A folder from before folders had their own UIDVALIDITY (its record of
// the old form) keeps the value its mailbox had, so its clients need not
// read it again; its names go on above the old record's. A folder that
// comes without a record is taken as new.
TEST_F(FolderIdentityTest, AFolderOfTheOldFormKeepsTheMailboxValue) {
  FixedClock clock(kNow);
  const platform::LocalTime at = platform::ToLocalTime(kNow);
  const std::string last = Name(at, 3);
  Put("Old/" + Name(at, 1) + ".in", PlainMessage("old"));
  char record[64];
  std::snprintf(record, sizeof record, "%-36s %11s\n", "00000000-0000-0000-0000-000000000000", last.c_str());
  Put("Old/.tvrnames", record);
  Put("Bare/" + Name(at, 1) + ".in", PlainMessage("bare"));
  const uint32_t mailbox = ImapUidValidity(Box());
  ASSERT_NE(mailbox, 0u);
  ImapFolderScan old = Scan("Old");
  EXPECT_EQ(old.uidValidity, mailbox);
  EXPECT_EQ(ImapUidNext(old), static_cast<uint32_t>(std::stol(last)) + 1);
  EXPECT_GT(Scan("Bare").uidValidity, mailbox);
  const uint32_t uid = Append("Old", "new");
  EXPECT_GT(uid, static_cast<uint32_t>(std::stol(last)));
  EXPECT_EQ(Scan("Old").uidValidity, mailbox);
}

// UIDNEXT is above every UID the folder gave (also of messages since
// expunged) and stays put while nothing is added, however the clock moves;
// the next message's UID is never below it.
TEST_F(FolderIdentityTest, UidNextHoldsStillUntilAMessageIsAdded) {
  FixedClock clock(kNow);
  ASSERT_EQ(ImapCreateFolder(session, "Work"), FolderResult::Ok);
  const uint32_t empty = ImapUidNext(Scan("Work"));
  platform::AdvanceClock(3600);
  EXPECT_EQ(ImapUidNext(Scan("Work")), empty);
  const uint32_t a = Append("Work", "a");
  EXPECT_GE(a, empty);
  const uint32_t next = ImapUidNext(Scan("Work"));
  EXPECT_EQ(next, a + 1);
  platform::AdvanceClock(3600);
  EXPECT_EQ(ImapUidNext(Scan("Work")), next);
  Select("Work");
  EXPECT_EQ(Store("1", "+FLAGS", "(\\Deleted)"), "* 1 FETCH (FLAGS (\\Deleted))\r\n");
  ASSERT_TRUE(ImapExpungeFolder(session, nullptr));
  EXPECT_EQ(ImapUidNext(Scan("Work")), next);  // the expunged message's UID is not given again
  EXPECT_GE(Append("Work", "b"), next);
}

// At 2029-01-01 the names' year field wraps to 0. A folder turns: a new
// UIDVALIDITY, under which its old messages and the new ones keep their
// order, the newest on top.
TEST_F(FolderIdentityTest, UidsAscendAcrossTheTurnOfTheYearField) {
  platform::LocalTime y2021{2021, 5, 6, 7, 8, 9}, y2028{2028, 12, 31, 23, 0, 0};
  Put("inbox/" + Name(y2021, 0) + ".i8", PlainMessage("2021"));
  Put("inbox/" + Name(y2028, 0) + ".in", PlainMessage("2028"));
  const int64_t turn = platform::FromLocalTime(platform::LocalTime{2029, 1, 1, 0, 0, 0});
  FixedClock clock(turn - 1);
  const ImapFolderScan before = Scan("inbox");
  for (int i = 0; i < 6; ++i) Append("inbox", "new " + std::to_string(i));
  platform::SetClock(turn + 60);
  Append("inbox", "later");
  const ImapFolderScan after = Scan("inbox");
  EXPECT_GT(after.uidValidity, before.uidValidity);
  ASSERT_EQ(after.table.size(), 9u);
  std::vector<std::string> order;
  for (size_t i = 0; i < after.table.size(); ++i) {
    order.push_back(after.table[i].baseName);
    if (i > 0) {
      EXPECT_GT(after.table[i].uid, after.table[i - 1].uid);
    }
  }
  EXPECT_EQ(order.front(), Name(y2021, 0));
  EXPECT_EQ(order[1], Name(y2028, 0));
  EXPECT_EQ(order.back(), Name(platform::ToLocalTime(turn + 60), 0));
  EXPECT_GT(ImapUidNext(after), after.table.back().uid);
  // Looked at again, nothing changes.
  EXPECT_EQ(Scan("inbox").uidValidity, after.uidValidity);
}

}  // namespace
}  // namespace imapstore_test
