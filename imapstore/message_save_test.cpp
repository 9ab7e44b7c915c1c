#include <sys/stat.h>

#include <string>

#include "common/msgfile_internal.h"
#include "imapstore/folder_store.h"
#include "imapstore/testkit_test.h"
#include "platform/files.h"

namespace imapstore_test {
namespace {

using SaveTest = StoreTest;

// A saved message carries its flags in its extension and its time as the
// file's time, and never takes the UID of a message whose flags renamed it.
TEST_F(SaveTest, SavedMessageGetsFlagsTimeAndAFreshUid) {
  FixedClock clock(1767225600);  // 2026-01-01
  MakeFolder("inbox");
  ResetMessageNameCounters();
  std::string first;
  ASSERT_EQ(ImapSaveMessage(Box("inbox"), 0, 0, [](int fd) { return platform::WriteAll(fd, "one"); }, &first),
            NewFileResult::Written);
  // The first message's flags change: its name is now "<uid>.i8".
  std::string base = first.substr(0, first.size() - 2);
  ASSERT_TRUE(platform::RenameFile(first, base + "i8"));
  ResetMessageNameCounters();
  std::string second;
  ASSERT_EQ(ImapSaveMessage(Box("inbox"), ImapFlagSeen | ImapFlagFlagged, 1000000000,
                            [](int fd) { return platform::WriteAll(fd, "two"); }, &second),
            NewFileResult::Written);
  EXPECT_NE(second.substr(0, second.rfind('.') + 1), base);
  EXPECT_EQ(second.substr(second.rfind('.')), ".i10");
  struct stat st;
  ASSERT_EQ(stat(second.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000000);
  EXPECT_EQ(tavrin_test::ReadTestFile(second), "two");
  // A writer that fails leaves nothing behind.
  EXPECT_EQ(ImapSaveMessage(Box("inbox"), 0, 0, [](int) { return false; }), NewFileResult::WriteFailed);
  EXPECT_EQ(Files("inbox").size(), 2u);
}

}  // namespace
}  // namespace imapstore_test
