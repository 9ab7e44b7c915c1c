/*
 * Tests the message list model at two levels: the parsers on literal names and texts, and whole
 * passes over a temporary folder. The folder tests share a fixture that keeps one table across
 * passes, so each pass starts from what the one before left and the return value tells whether
 * anything changed. Renames and deletes between passes stand for the mail service working on the
 * same folder. The comparator is tested last, on items built by hand.
 */
#include "monitor/models/queue_model.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/clock.h"
#include "tests/support/temp_home.h"

namespace monitor {
namespace {

using tavrin_test::TempHome;
using tavrin_test::WriteTestFile;

TEST(QueueModelTest, FileNamesGiveLabelPriorityAndAttempts) {
  // The cases cover the counter's edges: "1F" gives 31, "ff" gives 255, "zz" gives 0 but still
  // leaves the label, and "ab" is too short to hold a counter. The mailbox names keep their full
  // base name.
  struct Case {
    const char* name;
    bool queue;
    const char* label;
    int priority, retries;
  } cases[] = {
      {"26121501020300.out", true, "261215010203", kPriorityNormal, 0},
      {"2612150102030A1F.ou+", true, "2612150102030A", kPriorityHigh, 31},
      {"26121501020300ff.OU-", true, "26121501020300", kPriorityLow, 255},
      {"26121501020302.ou$", true, "261215010203", kPriorityNormal, 2},
      {"261215010203zz.out", true, "261215010203", kPriorityNormal, 0},
      {"ab.out", true, "ab", kPriorityNormal, 0},
      {"1234567.in", false, "1234567", kPriorityNormal, 0},
      {"-1234567.i5", false, "-1234567", kPriorityNormal, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MessageFileName n = ParseMessageFileName(c.name, c.queue);
    EXPECT_EQ(n.label, c.label);
    EXPECT_EQ(n.priority, c.priority);
    EXPECT_EQ(n.retries, c.retries);
  }
  EXPECT_TRUE(IsLocked("26121501020302.ou$", true));
  // The same name is free in mailbox mode, where the extension has no such meaning.
  EXPECT_FALSE(IsLocked("26121501020302.ou$", false));
  EXPECT_FALSE(IsLocked("26121501020302.out", true));
  // The title drops two characters in either mode, so it differs from the mailbox label "1234567".
  EXPECT_EQ(MessageViewTitle("1234567.in"), "12345");
  EXPECT_EQ(MessageViewTitle("26121501020300.out"), "261215010203");
  EXPECT_EQ(MessageViewTitle("ab.in"), "ab");
}

TEST(QueueModelTest, EnvelopesOfQueueAndMailboxFiles) {
  // The scrambled texts are built with an explicit length, because a plain literal would end at
  // its leading NUL byte and test an empty text instead. Where `ok` is false, `to` can still hold
  // a value: the To line is stored before the From line is checked.
  struct Case {
    const char* what;
    std::string head;
    bool queue;
    bool ok;
    const char* from;
    const char* to;
  } cases[] = {
      {"queue", "To: bob@far.test\r\nFrom: ann@near.test\r\nReceived: x\r\n", true, true, "ann@near.test", "bob@far.test"},
      {"alias after |", "To:   bob@far.test|robert@far.test\r\nFrom: <ann@near.test>\r\n", true, true, "<ann@near.test>",
       "robert@far.test"},
      {"extra line ends", "TO: bob\r\n\r\r\nfrom: ann\r\n", true, true, "ann", "bob"},
      {"no From line", "To: bob\r\nReceived: x\r\n", true, false, "<>", "bob"},
      {"no To line", "From: ann\r\nTo: bob\r\n", true, false, "<>", "<>"},
      {"scrambled", std::string("\0To: bob\r\nFrom: ann\r\n", 20), true, false, "<>", "<>"},
      {"empty line ends the envelope", "To: bob\r\n\r\nFrom: ann\r\n", true, false, "<>", "bob"},
      {"mailbox header", "Received: x\r\nFrom: ann@far.test\r\nReply-To: other@far.test\r\nTo: joe@mail.test\r\n\r\nTo: body\r\n",
       false, true, "ann@far.test", "joe@mail.test"},
      {"mailbox, last line wins, LF ends", "To: a\nTo:  b\nFrom: c\n", false, true, "c", "b"},
      {"mailbox scrambled", std::string("\0From: ann\r\n", 12), false, true, "<>", "<>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh and empty for each case, so an expected "<>" must come from ParseEnvelope itself.
    std::string from, to;
    EXPECT_EQ(ParseEnvelope(c.head, c.queue, from, to), c.ok);
    EXPECT_EQ(from, c.from);
    EXPECT_EQ(to, c.to);
  }
  std::string from, to;
  ParseEnvelope("To: " + std::string(300, 'x') + "\r\nFrom: a\r\n", true, from, to);
  // 300 characters are cut to 127.
  EXPECT_EQ(to.size(), kMessageTextMax);
  EXPECT_FALSE(ReadEnvelope("/nonexistent/file.out", true, from, to));
  // `from` held "a" from the call before, so this shows that a failed read resets it.
  EXPECT_EQ(from, "<>");
}

TEST(QueueModelTest, DatesAreDayMonthYearAndTime) {
  // Built from local time and turned back into local time by FormatFileDate, so the expected text
  // does not depend on the machine's time zone. The seconds are set but do not show.
  platform::LocalTime t;
  t.year = 2026;
  t.month = 12;
  t.day = 5;
  t.hour = 7;
  t.minute = 8;
  t.second = 9;
  EXPECT_EQ(FormatFileDate(platform::FromLocalTime(t)), "05.12.26  07:08");
}

// Holds a temporary home, a queue folder path inside it and the table under test. Put writes a
// message with a complete envelope, Pass runs one scan and applies it at once on the same thread,
// and Item gives the row's typed item or null.
class QueueFolderTest : public ::testing::Test {
 protected:
  // Only the path is set; the folder itself appears with the first file a test writes.
  void SetUp() override { dir_ = home_ / "mail/forward"; }
  void Put(const std::string& name, const std::string& to = "bob@far.test") {
    WriteTestFile(dir_ + "/" + name, "To: " + to + "\r\nFrom: ann@near.test\r\nReceived: x\r\n\r\nbody\r\n");
  }
  bool Pass(bool queueMode = true) {
    // The request is made from the current table, so rows of earlier passes decide which envelopes
    // are read. The empty stop function lets the scan run to its end.
    MessageScan scan = ScanMessageFolder(MakeMessageScanRequest(table_, dir_, queueMode), {});
    return ApplyMessageScan(table_, scan);
  }
  const MessageItem* Item(size_t i) { return dynamic_cast<const MessageItem*>(table_.item(i)); }

  TempHome home_;
  std::string dir_;
  ListTable table_;
};

TEST_F(QueueFolderTest, APassListsTheQueueAndTheNextOneFollowsTheFolder) {
  EXPECT_FALSE(Pass());  // no folder yet: an empty list
  Put("26121501020300.out");
  Put("2612150102040A1F.ou+", "bob@far.test|alias@far.test");
  Put("26121501020501.ou$");
  Put(".tvrpart.1.26121501020600.out");  // a writer's part file
  Put("route/26121501020700.out");      // a route queue is not listed
  WriteTestFile(dir_ + "/26121501020800.txt", "x");
  ASSERT_TRUE(Pass());
  // Six files were written; the part file, the one in the subfolder and the ".txt" are left out.
  ASSERT_EQ(table_.size(), 3u);
  EXPECT_EQ(table_.row(0).label, "261215010203");
  EXPECT_EQ(table_.row(0).image, kImageMessage);
  EXPECT_EQ(table_.CellText(0, 2), "bob@far.test");
  EXPECT_EQ(table_.CellText(0, 5), "Normal");
  EXPECT_EQ(table_.row(1).label, "2612150102040A");
  // The recipient shown is the text behind the "|".
  EXPECT_EQ(table_.CellText(1, 2), "alias@far.test");
  EXPECT_EQ(table_.CellText(1, 5), "High");
  EXPECT_EQ(table_.CellText(1, 6), "31");
  EXPECT_EQ(table_.row(2).image, kImageHeldMessage);
  EXPECT_EQ(table_.CellText(2, 5), "Normal");
  // The text Put writes: 18 bytes of To line, 21 of From, 13 of Received, 2 for the empty line and
  // 6 of body make 60.
  EXPECT_EQ(Item(0)->Size, 60);
  EXPECT_EQ(table_.CellText(0, 3), "60 Bytes");
  EXPECT_FALSE(Pass());  // nothing changed

  // The sender takes one file and puts the other back after an attempt;
  // a third is deleted outside the monitor.
  std::filesystem::rename(dir_ + "/26121501020300.out", dir_ + "/26121501020300.ou$");
  std::filesystem::rename(dir_ + "/26121501020501.ou$", dir_ + "/26121501020502.out");
  std::filesystem::remove(dir_ + "/2612150102040A1F.ou+");
  ASSERT_TRUE(Pass());
  // Both renamed files lost their old rows and got new ones, and the deleted file's row is gone.
  ASSERT_EQ(table_.size(), 2u);
  EXPECT_EQ(Item(0)->FileName, "26121501020300.ou$");
  EXPECT_EQ(table_.row(0).image, kImageHeldMessage);
  EXPECT_EQ(Item(1)->FileName, "26121501020502.out");
  EXPECT_EQ(table_.row(1).image, kImageMessage);
  // The counter in the name went from "01" to "02".
  EXPECT_EQ(Item(1)->Retries, 2);
}

TEST_F(QueueFolderTest, AStoppedScanChangesNothing) {
  Put("26121501020300.out");
  Put("26121501020400.out");
  int asked = 0;
  // The first question, before file one, sees 1 and goes on; the second sees 2 and stops. One file
  // is therefore found, yet none is applied.
  MessageScan scan = ScanMessageFolder(MakeMessageScanRequest(table_, dir_, true), [&] { return ++asked > 1; });
  EXPECT_FALSE(scan.complete);
  EXPECT_EQ(scan.files.size(), 1u);
  EXPECT_FALSE(ApplyMessageScan(table_, scan));
  EXPECT_TRUE(table_.empty());
}

TEST_F(QueueFolderTest, KnownRowsKeepTheirEnvelopeAndRowsWithoutOneAreReadAgain) {
  // A held file that could not be read leaves From and To empty here only
  // when its text is; such a row is read again at the next pass.
  WriteTestFile(dir_ + "/26121501020300.out", "To: \r\nFrom: \r\n");
  ASSERT_TRUE(Pass());
  // The line is there but blank, so the text is empty and not "<>". That difference is what makes
  // MakeMessageScanRequest leave the file out of the known names.
  EXPECT_EQ(Item(0)->To, "");
  Put("26121501020300.out", "bob@far.test");
  EXPECT_TRUE(Pass());
  EXPECT_EQ(Item(0)->To, "bob@far.test");
  Put("26121501020300.out", "carol@far.test");
  // The longer address also changes the file's size, but for a known row ApplyMessageScan looks at
  // empty envelope texts, attempts and image only, so the pass reports no change.
  EXPECT_FALSE(Pass());  // read once, not again
  EXPECT_EQ(Item(0)->To, "bob@far.test");
}

TEST_F(QueueFolderTest, ARenamedFileShowsItsEnvelopeUnderItsNewName) {
  Put("26121501020300.out", "bob@far.test");
  Put("26121501020400.out", "carol@far.test");
  Put("26121501020500.out", "dave@far.test");
  ASSERT_TRUE(Pass());
  // A retry counts the attempt in the name, Set Priority changes the
  // extension, a sender holds the third: three new names, three new rows.
  std::filesystem::rename(dir_ + "/26121501020300.out", dir_ + "/26121501020301.out");
  ASSERT_TRUE(SetMessagePriority(dir_, "26121501020400.out", kPriorityHigh));
  std::filesystem::rename(dir_ + "/26121501020500.out", dir_ + "/26121501020500.ou$");
  ASSERT_TRUE(Pass());
  ASSERT_EQ(table_.size(), 3u);
  const struct {
    const char* file;
    const char* to;
  } expected[] = {{"26121501020301.out", "bob@far.test"},
                  {"26121501020400.ou+", "carol@far.test"},
                  {"26121501020500.ou$", "dave@far.test"}};
  // The first two files keep their labels under the new names. The right addresses here show that
  // each got a freshly read row and did not fall back on empty texts.
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].file);
    EXPECT_EQ(Item(i)->FileName, expected[i].file);
    EXPECT_EQ(table_.CellText(i, 1), "ann@near.test");
    EXPECT_EQ(table_.CellText(i, 2), expected[i].to);
  }
  EXPECT_EQ(Item(0)->Retries, 1);
  EXPECT_EQ(Item(1)->Priority, kPriorityHigh);
  EXPECT_EQ(table_.row(2).image, kImageHeldMessage);
}

TEST_F(QueueFolderTest, MailboxModeListsMessageFilesWithTheirHeader) {
  WriteTestFile(dir_ + "/1000.in", "Received: x\r\nFrom: ann@far.test\r\nTo: joe@mail.test\r\n\r\nHi\r\n");
  WriteTestFile(dir_ + "/1001.i3", std::string("\0scrambled", 10));
  WriteTestFile(dir_ + "/26121501020300.out", "To: x\r\nFrom: y\r\n");
  ASSERT_TRUE(Pass(false));
  // The ".out" file does not match the mailbox pattern "*.i*".
  ASSERT_EQ(table_.size(), 2u);
  EXPECT_EQ(table_.row(0).label, "1000");
  EXPECT_EQ(table_.CellText(0, 1), "ann@far.test");
  // The leading NUL ends the text at once, and in mailbox mode the file is still listed with "<>".
  EXPECT_EQ(table_.CellText(1, 1), "<>");
  EXPECT_EQ(table_.row(1).image, kImageMessage);
}

TEST_F(QueueFolderTest, SetPriorityAndDeleteLeaveHeldFilesAlone) {
  Put("26121501020300.out");
  Put("26121501020400.ou$");
  EXPECT_TRUE(SetMessagePriority(dir_, "26121501020300.out", kPriorityHigh));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/26121501020300.ou+"));
  EXPECT_FALSE(SetMessagePriority(dir_, "26121501020300.ou+", kPriorityHigh));  // already
  EXPECT_TRUE(SetMessagePriority(dir_, "26121501020300.ou+", kPriorityLow));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/26121501020300.ou-"));
  // The file is called ".ou-" by now, so the rename finds no source and gives false.
  EXPECT_FALSE(SetMessagePriority(dir_, "26121501020300.ou+", kPriorityNormal));  // gone meanwhile
  EXPECT_FALSE(SetMessagePriority(dir_, "26121501020400.ou$", kPriorityHigh));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/26121501020400.ou$"));

  EXPECT_FALSE(DeleteMessageFile(dir_, "26121501020400.ou$", true));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/26121501020400.ou$"));
  EXPECT_TRUE(DeleteMessageFile(dir_, "26121501020300.ou-", true));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/26121501020300.ou-"));
  // The second delete finds nothing to unlink.
  EXPECT_FALSE(DeleteMessageFile(dir_, "26121501020300.ou-", true));
}

// Each pair of values is picked so that a wrong kind of comparison would show: as text, 10 would
// sort before 9 and 10 before 2, and with regard to case "B.out" would sort before "a.ou+".
TEST(QueueComparatorTest, ColumnsCompareAsTheirKind) {
  MessageItem a, b;
  a.FileName = "B.out";
  b.FileName = "a.ou+";
  a.From = "x";
  b.From = "X";
  a.Size = 10;
  b.Size = 9;
  a.Priority = kPriorityNormal;
  b.Priority = kPriorityHigh;
  a.Date = "31.01.26  10:00";  // the date text sorts by day first
  b.Date = "01.12.26  10:00";
  a.Retries = 2;
  b.Retries = 10;
  struct Case {
    int column;
    // The sign expected from comparing a with b. Column 2 compares two empty texts and column 7
    // does not exist, so both give 0. Column 4 gives -1 because the priority outweighs the later
    // date text.
    int sign;
  } cases[] = {{0, 1}, {1, 0}, {2, 0}, {3, 1}, {4, -1}, {5, -1}, {6, -1}, {7, 0}};
  for (const Case& c : cases) {
    const int r = TListComparator{c.column}.Compare(&a, &b);
    // Reduces the result to -1, 0 or 1, since only its sign matters.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << "column " << c.column;
  }
  b.Priority = kPriorityNormal;
  EXPECT_GT(TListComparator{4}.Compare(&a, &b), 0);  // same class: by date text
  EXPECT_EQ(TListComparator{1}.Compare(&a, nullptr), 0);
}

}  // namespace
}  // namespace monitor
