#include "imapstore/reply_output.h"

#include <unistd.h>

#include <string>

#include "imapstore/testkit_test.h"
#include "platform/files.h"
#include "platform/home.h"

namespace imapstore_test {
namespace {

using ReplyOutputTest = StoreTest;

std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// A short reply stays in memory; a long one moves into a reply file that
// holds every byte, in order, and leaves no name in TempPath.
TEST_F(ReplyOutputTest, SpillsLongRepliesIntoAnUnlinkedFile) {
  {
    ReplyOutput out(ReplyOutput::Spill{16});
    out << "* 1 FETCH ()\r\n";
    EXPECT_TRUE(out.Flush());
    EXPECT_FALSE(out.TakeFile());
    EXPECT_EQ(out.text(), "* 1 FETCH ()\r\n");
  }
  std::string expected;
  ReplyOutput out(ReplyOutput::Spill{16});
  for (int i = 1; i <= 20000; ++i) {
    std::string line = "* " + std::to_string(i) + " FETCH (FLAGS ())\r\n";
    out << line;
    expected += line;
  }
  platform::UniqueFd file = out.TakeFile();
  ASSERT_TRUE(file);
  EXPECT_TRUE(out.ok());
  EXPECT_EQ(ReadAll(file.get()), expected);
  EXPECT_EQ(platform::ListDir(settings_.TempPath, "*", false), std::vector<std::string>{});
}

// Without a folder for the reply file the reply fails instead of being cut.
TEST_F(ReplyOutputTest, SpillWithoutTempFolderFails) {
  ServerSettingsBlock b = settings_;
  b.TempPath = home_ / "no/such/deep/folder";
  b.MailPath = home_ / "no/such/mail";
  SetServerSettings(b);
  ReplyOutput out(ReplyOutput::Spill{4});
  out << "* 1 FETCH (FLAGS ())\r\n";
  EXPECT_FALSE(out.ok());
  EXPECT_FALSE(out.TakeFile());
}

}  // namespace
}  // namespace imapstore_test
