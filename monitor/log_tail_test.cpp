// The tail of a log as a plain model, fed from real files: what the first
// read keeps, how appended bytes trim the front, a replaced shorter file,
// zero bytes, a changed limit; and the edits a widget follows it by.
#include "monitor/log_tail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/files.h"
#include "tests/support/temp_home.h"

namespace monitor {
namespace {

// A file of `n` bytes whose bytes tell where they stand: lines of numbers.
std::string LogText(size_t n, size_t from = 0) {
  std::string s;
  for (size_t i = from; s.size() < n; ++i) s += "line " + std::to_string(i) + " of the log\r\n";
  s.resize(n);
  return s;
}

std::string WithoutCr(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

// What the view's widget holds, followed through the tail's edits: the
// bytes, and the text without CRs as the widget shows it. Both must stay in
// step with the tail.
struct Mirror {
  std::string bytes, display;
  void Follow(LogTail& tail) {
    TailEdit e = tail.TakeEdit();
    bytes.erase(0, e.trimFront);
    bytes += e.append;
    display.erase(0, e.trimFront - e.trimFrontCr);
    display += WithoutCr(e.append);
    EXPECT_EQ(bytes, tail.Text());
    EXPECT_EQ(display, WithoutCr(tail.Text()));
  }
};

class LogTailTest : public ::testing::Test {
 protected:
  tavrin_test::TempHome home_;
  std::string path_ = home_ / "s261215.txt";
};

TEST_F(LogTailTest, FirstReadKeepsTheLastLimitBytes) {
  struct Case {
    const char* name;
    size_t fileSize;
    size_t limitKB;
    size_t shown;
  };
  const Case cases[] = {
      {"large log, 12 KB kept", 100000, 12, 12288},
      {"small log opens whole", 5000, 12, 5000},
      {"exactly the limit", 12288, 12, 12288},
      {"one byte over", 12289, 12, 12288},
      {"1 KB kept", 100000, 1, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = LogText(c.fileSize);
    tavrin_test::WriteTestFile(path_, text);
    LogTail tail;
    Mirror mirror;
    ASSERT_TRUE(RunTailPass(tail, path_, c.limitKB * 1024));
    mirror.Follow(tail);
    EXPECT_EQ(tail.Text(), text.substr(c.fileSize - c.shown));
    EXPECT_EQ(tail.Held(), static_cast<int64_t>(c.shown));
    EXPECT_EQ(tail.Offset(), c.fileSize);
  }
}

TEST_F(LogTailTest, AppendedBytesTrimTheFrontByteForByte) {
  const size_t limit = 12 * 1024;
  std::string text = LogText(100000);
  tavrin_test::WriteTestFile(path_, text);
  LogTail tail;
  Mirror mirror;
  ASSERT_TRUE(RunTailPass(tail, path_, limit));
  mirror.Follow(tail);
  // Growths of every size around the block size, each one pass.
  for (size_t grow : {3000u, 1u, 1023u, 1024u, 1025u, 20000u, 7u}) {
    SCOPED_TRACE(grow);
    std::string more = LogText(grow, text.size());
    ASSERT_TRUE(platform::AppendToFile(path_, more));
    text += more;
    ASSERT_TRUE(RunTailPass(tail, path_, limit));
    EXPECT_EQ(tail.Text(), text.substr(text.size() - limit));
    EXPECT_EQ(tail.Offset(), text.size());
    mirror.Follow(tail);
  }
  // Nothing new: the pass reads nothing and changes nothing.
  EXPECT_FALSE(RunTailPass(tail, path_, limit));
  EXPECT_TRUE(tail.TakeEdit().Empty());
}

TEST_F(LogTailTest, ASmallLogGrowsWithoutLosingItsStart) {
  std::string text = LogText(5000);
  tavrin_test::WriteTestFile(path_, text);
  LogTail tail;
  ASSERT_TRUE(RunTailPass(tail, path_, 12288));
  std::string more = LogText(3000, 999);
  ASSERT_TRUE(platform::AppendToFile(path_, more));
  ASSERT_TRUE(RunTailPass(tail, path_, 12288));
  EXPECT_EQ(tail.Text(), text + more);
}

TEST_F(LogTailTest, AShorterReplacementAddsNothingUntilItGrowsPastTheOffset) {
  tavrin_test::WriteTestFile(path_, LogText(8000));
  LogTail tail;
  ASSERT_TRUE(RunTailPass(tail, path_, 12288));
  const std::string before = tail.Text();
  const std::string fresh = LogText(3000, 5000);
  tavrin_test::WriteTestFile(path_, fresh);
  EXPECT_FALSE(RunTailPass(tail, path_, 12288));
  EXPECT_EQ(tail.Text(), before);
  EXPECT_EQ(tail.Offset(), 8000u);
  // Grown past the old offset: reading goes on from there.
  const std::string grown = fresh + LogText(6000, 9000);
  tavrin_test::WriteTestFile(path_, grown);
  ASSERT_TRUE(RunTailPass(tail, path_, 12288));
  const std::string added = grown.substr(8000);
  const std::string all = before + added;
  EXPECT_EQ(tail.Text(), all.substr(all.size() > 12288 ? all.size() - 12288 : 0));
  EXPECT_EQ(tail.Offset(), grown.size());
}

TEST_F(LogTailTest, AMissingFileLeavesTheTailAsItIs) {
  LogTail tail;
  EXPECT_FALSE(RunTailPass(tail, home_ / "none.txt", 12288));
  EXPECT_EQ(tail.Offset(), 0u);
  EXPECT_TRUE(tail.Text().empty());
  // Once the service writes its first line the view fills.
  tavrin_test::WriteTestFile(home_ / "none.txt", "first line\r\n");
  ASSERT_TRUE(RunTailPass(tail, home_ / "none.txt", 12288));
  EXPECT_EQ(tail.Text(), "first line\r\n");
}

TEST_F(LogTailTest, ABlockIsShownUpToItsFirstZeroByteButCountsWhole) {
  // A scrambled file: its first block starts with a zero byte.
  std::string data(1024, 'x');
  data[0] = '\0';
  data += std::string(500, 'y');
  data[1024 + 100] = '\0';
  tavrin_test::WriteTestFile(path_, data);
  LogTail tail;
  Mirror mirror;
  ASSERT_TRUE(RunTailPass(tail, path_, 12288));
  mirror.Follow(tail);
  EXPECT_EQ(tail.Text(), std::string(100, 'y'));
  EXPECT_EQ(tail.Held(), 1524);
}

TEST_F(LogTailTest, ALowerLimitTrimsAtTheNextPassThatFindsNewBytes) {
  std::string text = LogText(50000);
  tavrin_test::WriteTestFile(path_, text);
  LogTail tail;
  Mirror mirror;
  ASSERT_TRUE(RunTailPass(tail, path_, 12288));
  mirror.Follow(tail);
  // Nothing new: the lower limit changes nothing yet.
  EXPECT_FALSE(RunTailPass(tail, path_, 4096));
  EXPECT_EQ(tail.Text().size(), 12288u);
  std::string more = LogText(100, 7777);
  ASSERT_TRUE(platform::AppendToFile(path_, more));
  text += more;
  ASSERT_TRUE(RunTailPass(tail, path_, 4096));
  EXPECT_EQ(tail.Text(), text.substr(text.size() - 4096));
  mirror.Follow(tail);

  // A higher limit does not bring older text back.
  more = LogText(10, 8888);
  ASSERT_TRUE(platform::AppendToFile(path_, more));
  text += more;
  ASSERT_TRUE(RunTailPass(tail, path_, 12288));
  EXPECT_EQ(tail.Text(), text.substr(text.size() - 4106));
}

TEST(LogTailEditTest, EditsTakenAtAnyPointKeepTheWidgetInStep) {
  // Blocks fed one at a time with edits taken after every k-th block: the
  // mirror always ends equal to the text.
  const size_t limit = 3000;
  for (size_t every : {1u, 2u, 5u, 100u}) {
    SCOPED_TRACE(every);
    LogTail tail;
    Mirror mirror;
    tail.BeginPass(0, limit);
    for (size_t i = 0; i < 40; ++i) {
      std::string block = LogText(i % 3 == 0 ? 1024 : 300 + i, i * 50);
      tail.Feed(block.data(), block.size(), limit);
      if (i % every == 0) mirror.Follow(tail);
    }
    mirror.Follow(tail);
    EXPECT_LE(tail.Text().size(), limit);
  }
}

}  // namespace
}  // namespace monitor
