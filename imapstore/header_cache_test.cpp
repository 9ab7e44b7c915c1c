#include "imapstore/header_cache.h"

#include <unistd.h>

#include <filesystem>
#include <functional>

#include "imapstore/folder_store.h"
#include "imapstore/scan_cache.h"
#include "imapstore/testkit_test.h"

namespace imapstore_test {
namespace {

constexpr int64_t kTime = 1767225600;

class HeaderCacheTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ClearCachedHeaders();
  }
  void TearDown() override {
    SetHeaderCacheBounds(0, 0);
    ClearCachedHeaders();
    StoreTest::TearDown();
  }
  // Messages `first` .. `first + count - 1` (base names), subjects of one
  // length.
  void PutMessages(const std::string& folder, int first, int count) {
    for (int i = first; i < first + count; ++i)
      Put(folder + "/" + std::to_string(i) + ".in", PlainMessage("Message " + std::to_string(100000 + i)), kTime);
  }
  // Reads the envelope of every message of the selected folder (each
  // header is kept).
  void ReadEnvelopes() { ASSERT_NE(Fetch("1:*", "ENVELOPE"), ""); }
  // How many of the selected folder's messages have their header kept.
  size_t KeptOfTable(const std::string& folder) {
    size_t kept = 0;
    for (const MessageTableEntry& e : session.folder.table)
      if (FindCachedHeader(Box(folder), session.folder.uidValidity, e)) ++kept;
    return kept;
  }
};

// A header read once answers later header fetches and header searches
// without the file, for as long as it is that message's: the same file
// (rewritten in place: message files never are) answers from memory; a
// file that took the message's name by other means, a file of another
// size or time, and a folder made again under the name with messages of
// the same names, sizes and times are each read anew.
TEST_F(HeaderCacheTest, AKeptHeaderAnswersOnlyForTheFileItWasReadFrom) {
  const std::string items = "(RFC822.SIZE BODY.PEEK[HEADER.FIELDS (SUBJECT)] ENVELOPE)";
  struct Case {
    const char* what;
    std::function<void(const std::string& folder)> change;
    bool kept;
  } cases[] = {
      {"rewritten in place", [&](const std::string& f) { Put(f + "/100.in", PlainMessage("BBBB"), kTime); }, true},
      {"another file under its name",
       [&](const std::string& f) {
         Put(f + "/new", PlainMessage("BBBB"), kTime);
         ASSERT_EQ(rename(Box(f + "/new").c_str(), Box(f + "/100.in").c_str()), 0);
       },
       false},
      {"another size", [&](const std::string& f) { Put(f + "/100.in", PlainMessage("BBBBB"), kTime); }, false},
      {"another time", [&](const std::string& f) { Put(f + "/100.in", PlainMessage("BBBB"), kTime + 1); }, false},
      {"the folder made again",
       [&](const std::string& f) {
         std::filesystem::remove_all(Box(f));
         Put(f + "/100.in", PlainMessage("BBBB"), kTime);
       },
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = "F" + std::to_string(n++);
    Put(folder + "/100.in", PlainMessage("AAAA"), kTime);
    Select(folder);
    const std::string first = Fetch("1", items);
    ASSERT_NE(first.find("AAAA"), std::string::npos) << first;
    c.change(folder);
    Select(folder);
    const std::string again = Fetch("1", items);
    EXPECT_EQ(again.find("AAAA") != std::string::npos, c.kept) << again;
    EXPECT_EQ(again.find("BBBB") != std::string::npos, !c.kept) << again;
    EXPECT_EQ(Search("SUBJECT AAAA"), c.kept ? "* SEARCH 1\r\n" : "* SEARCH\r\n");
    EXPECT_EQ(Search("SUBJECT BBBB"), c.kept ? "* SEARCH\r\n" : "* SEARCH 1\r\n");
    // The body is never kept: it is read from the file.
    EXPECT_NE(Fetch("1", "(BODY.PEEK[TEXT])").find("Hello there."), std::string::npos);
  }
}

// The same folder directory under another UIDVALIDITY is another folder:
// the newer value drops what the older kept, a look under the older one
// (a session whose view no longer holds) neither finds nor keeps.
TEST_F(HeaderCacheTest, OnlyTheNewestUidValidityOfAFolderIsServed) {
  MessageTableEntry entry;
  entry.baseName = "100";
  entry.inode = 7;
  entry.size = 10;
  const auto header = MakeCachedHeader("Subject: x\r\n\r\n", 14, 10);
  ASSERT_TRUE(header);
  KeepCachedHeader("/f", 5, entry, header);
  EXPECT_EQ(FindCachedHeader("/f", 5, entry), header);
  EXPECT_FALSE(FindCachedHeader("/f", 4, entry));
  KeepCachedHeader("/f", 4, entry, header);
  EXPECT_EQ(CachedHeaderFigures("/f").headers, 1u);
  EXPECT_FALSE(FindCachedHeader("/f", 6, entry));
  EXPECT_EQ(CachedHeaderFigures("/f").headers, 0u);
  EXPECT_FALSE(FindCachedHeader("/f", 5, entry));
  // Without a folder's UIDVALIDITY (a message looked up outside a selected
  // folder) nothing is kept.
  KeepCachedHeader("/g", 0, entry, header);
  EXPECT_EQ(CachedHeaderFigures().headers, 0u);
}

// Messages passing through a folder take their headers along when they
// are expunged, when another session removes them (the next scan sees
// them gone), and when their folder is deleted: what the cache holds
// never grows with messages long gone.
TEST_F(HeaderCacheTest, HeadersGoWithTheirMessages) {
  int next = 1000;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    PutMessages("inbox", next, 25);
    next += 25;
    Select("inbox");
    ReadEnvelopes();
    EXPECT_EQ(CachedHeaderFigures(Box("inbox")).headers, 25u);
    ASSERT_NE(Store("1:*", "+FLAGS", "(\\Deleted)"), "FAILED");
    ASSERT_TRUE(ImapExpungeFolder(session, nullptr));
    EXPECT_EQ(CachedHeaderFigures(Box("inbox")).headers, 0u);
  }

  // Removed by another: the scan after it, which takes what it can from
  // the one before, forgets them.
  PutMessages("inbox", next, 25);
  Age("inbox");
  Select("inbox");
  ReadEnvelopes();
  for (int i = next; i < next + 20; ++i) ASSERT_EQ(unlink(Box("inbox/" + std::to_string(i) + ".in").c_str()), 0);
  Select("inbox");
  EXPECT_EQ(CachedHeaderFigures(Box("inbox")).headers, 5u);

  ASSERT_EQ(ImapCreateFolder(session, "Work"), FolderResult::Ok);
  PutMessages("Work", 1, 10);
  Select("Work");
  ReadEnvelopes();
  EXPECT_EQ(CachedHeaderFigures(Box("Work")).headers, 10u);
  ASSERT_EQ(ImapDeleteFolder(session, "Work"), FolderResult::Ok);
  EXPECT_EQ(CachedHeaderFigures(Box("Work")).headers, 0u);
  EXPECT_EQ(CachedHeaderFigures().headers, 5u);
}

// One folder never holds more than its bound, so another folder's headers
// are kept beside it; a folder at its bound whose messages went without
// any scan seeing it drops their headers and keeps the present ones'.
TEST_F(HeaderCacheTest, EachFolderKeepsToItsBound) {
  constexpr size_t kFolderBound = 16 * 1024;
  SetHeaderCacheBounds(1024 * 1024, kFolderBound);
  PutMessages("inbox", 1000, 300);
  Select("inbox");
  ReadEnvelopes();
  const HeaderCacheFigures full = CachedHeaderFigures(Box("inbox"));
  EXPECT_LE(full.bytes, kFolderBound);
  EXPECT_GT(full.bytes, kFolderBound / 2);
  EXPECT_EQ(KeptOfTable("inbox"), full.headers);

  PutMessages("Other", 1, 20);
  Select("Other");
  ReadEnvelopes();
  EXPECT_EQ(KeptOfTable("Other"), 20u);
  EXPECT_EQ(CachedHeaderFigures(Box("inbox")).headers, full.headers);

  // Every message of the inbox goes, new ones come; no scan of the inbox
  // saw the old ones go (it is read afresh, not from its last scan).
  for (int i = 1000; i < 1300; ++i) ASSERT_EQ(unlink(Box("inbox/" + std::to_string(i) + ".in").c_str()), 0);
  PutMessages("inbox", 2000, 300);
  ClearCachedScans();
  Select("inbox");
  ReadEnvelopes();
  const HeaderCacheFigures after = CachedHeaderFigures(Box("inbox"));
  EXPECT_LE(after.bytes, kFolderBound);
  EXPECT_GT(after.headers, 0u);
  EXPECT_EQ(KeptOfTable("inbox"), after.headers);  // every kept header is a present message's
}

}  // namespace
}  // namespace imapstore_test
