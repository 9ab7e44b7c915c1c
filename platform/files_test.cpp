// The owning descriptor, the copy and rename helpers, and the fault seam's
// path filter (the seam's steps themselves: home_test.cpp).
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/temp_home.h"

namespace platform {
namespace {

// F_GETFD fails once the number is closed, but it can't tell which file holds the number, so a
// check after a close is only good while nothing else has been opened in between.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFdTest, OwnsClosesOnceAndMoves) {
  tavrin_test::TempHome home;
  int raw;
  {
    UniqueFd a = OpenFile(home / "f", O_RDWR | O_CREAT);
    ASSERT_TRUE(a);
    raw = a.get();
    UniqueFd b = std::move(a);
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), raw);
    UniqueFd c;
    c = std::move(b);
    EXPECT_TRUE(IsOpen(raw));
    EXPECT_TRUE(c.Close());
    EXPECT_FALSE(c);
    EXPECT_TRUE(c.Close());  // nothing held: nothing to report
    EXPECT_FALSE(IsOpen(raw));
  }
  // This open may be given the same number as `raw`, so the check that `raw` is closed has to come
  // before it.
  UniqueFd d = OpenFile(home / "f", O_RDONLY);
  int kept = d.release();
  // After release() the object holds -1, so this reset closes nothing and `kept` stays open.
  d.reset();
  EXPECT_TRUE(IsOpen(kept));
  d.reset(kept);
  // Move assignment resets to the -1 of the empty temporary, which closes the descriptor taken
  // back one line above.
  d = UniqueFd();
  EXPECT_FALSE(IsOpen(kept));
  EXPECT_FALSE(OpenFile(home / "missing", O_RDONLY));
}

TEST(FileHelpersTest, CopyFromAnOffsetLeavesTheSourcePosition) {
  tavrin_test::TempHome home;
  // Longer than CopyFileData's 32768-byte buffer: from offset 3 the 99997 bytes take three full
  // blocks and one of 1693. As 32768 is no multiple of 26, a block dropped or repeated would break
  // the letter pattern.
  std::string data(100000, 'a');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  tavrin_test::WriteTestFile(home / "src", data);
  UniqueFd src = OpenFile(home / "src", O_RDONLY);
  UniqueFd dst = OpenFile(home / "dst", O_RDWR | O_CREAT);
  ASSERT_TRUE(src && dst);
  ASSERT_TRUE(WriteAll(dst.get(), "head:"));
  ::lseek(src.get(), 7, SEEK_SET);
  int64_t copied = 0;
  ASSERT_TRUE(CopyFileData(src.get(), 3, dst.get(), &copied));
  EXPECT_EQ(copied, static_cast<int64_t>(data.size() - 3));
  EXPECT_EQ(::lseek(src.get(), 0, SEEK_CUR), 7);
  EXPECT_EQ(tavrin_test::ReadTestFile(home / "dst"), "head:" + data.substr(3));
  // A write that fails midway is reported.
  SetFileFaultForTest(FileFault::Write, ENOSPC, 1);
  // With a skip of 1 the first block's write goes through and the second fails, so the target has
  // already grown by 32768 bytes when false comes back.
  EXPECT_FALSE(CopyFileData(src.get(), 0, dst.get()));
  ClearFileFaultForTest();
  std::string back;
  ::lseek(src.get(), 0, SEEK_SET);
  ASSERT_TRUE(ReadUpTo(src.get(), back, 10));
  EXPECT_EQ(back, data.substr(0, 10));
}

TEST(FileHelpersTest, RenameNoReplaceNeverTakesAnExistingName) {
  tavrin_test::TempHome home;
  tavrin_test::WriteTestFile(home / "a", "A");
  tavrin_test::WriteTestFile(home / "b", "B");
  // EEXIST is returned at once; only EINVAL and ENOSYS lead on to the link() fallback.
  EXPECT_FALSE(RenameNoReplace(home / "a", home / "b"));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(tavrin_test::ReadTestFile(home / "b"), "B");
  EXPECT_TRUE(RenameNoReplace(home / "a", home / "c"));
  EXPECT_EQ(tavrin_test::ReadTestFile(home / "c"), "A");
  EXPECT_EQ(::access((home / "a").c_str(), F_OK), -1);
  EXPECT_TRUE(RenameFile(home / "c", home / "b"));
  EXPECT_EQ(tavrin_test::ReadTestFile(home / "b"), "A");
}

TEST(FileHelpersTest, AppendAndUniqueFiles) {
  tavrin_test::TempHome home;
  ASSERT_TRUE(AppendToFile(home / "log", "one\n"));
  ASSERT_TRUE(AppendToFile(home / "log", "two\n"));
  EXPECT_EQ(tavrin_test::ReadTestFile(home / "log"), "one\ntwo\n");
  // O_CREAT makes the file but not its missing folders.
  EXPECT_FALSE(AppendToFile(home / "no/such/dir/log", "x"));
  std::string a, b;
  UniqueFd fa = CreateUniqueFile(home.path(), ".part.", a);
  UniqueFd fb = CreateUniqueFile(home.path(), ".part.", b);
  ASSERT_TRUE(fa && fb);
  EXPECT_NE(a, b);
  // rfind from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(a.rfind(home / ".part.", 0), 0u);
}

// With a path filter only the named files fail; other writes meanwhile
// (a log line) neither fail nor use the fault up.
TEST(FileHelpersTest, FaultPathFilterHitsOnlyTheNamedFiles) {
  tavrin_test::TempHome home;
  UniqueFd other = OpenFile(home / "event.log", O_WRONLY | O_CREAT);
  UniqueFd box = OpenFile(home / "box.in", O_WRONLY | O_CREAT);
  SetFileFaultForTest(FileFault::Write, ENOSPC, 0, "box");
  // The descriptor's path lacks "box", so Injected returns before it lowers the skip count or
  // disarms the fault.
  EXPECT_TRUE(WriteAll(other.get(), "line"));
  EXPECT_TRUE(AppendToFile(home / "event.log", "line"));
  EXPECT_FALSE(WriteAll(box.get(), "mail"));
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_TRUE(WriteAll(box.get(), "mail"));  // once only
  SetFileFaultForTest(FileFault::Create, EACCES, 0, "box");
  EXPECT_TRUE(OpenFile(home / "other.in", O_WRONLY | O_CREAT));
  EXPECT_FALSE(OpenFile(home / "box2.in", O_WRONLY | O_CREAT));
  SetFileFaultForTest(FileFault::Rename, EEXIST, 0, "box");
  // For a rename the filter looks at the target, here box3.in, which does not exist yet. The
  // injected code matters: EINVAL or ENOSYS would send RenameNoReplace to link(), which would
  // succeed.
  EXPECT_FALSE(RenameNoReplace(home / "box.in", home / "box3.in"));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_TRUE(RenameNoReplace(home / "box.in", home / "box3.in"));
  SetFileFaultForTest(FileFault::Sync, EIO, 0, "box");
  EXPECT_TRUE(SyncFile(other.get()));
  // Opened under its new name so that the path looked up for the descriptor holds "box"; fsync
  // needs no write access.
  UniqueFd moved = OpenFile(home / "box3.in", O_RDONLY);
  EXPECT_FALSE(SyncFile(moved.get()));
  ClearFileFaultForTest();
}

// A file opened below a folder is reached without a link below it: a link
// put in the place of the file, or of a folder on the way, leads nowhere -
// also for a create, which would otherwise make the file the link names.
TEST(FileHelpersTest, OpenBelowFollowsNoLinkBelowTheFolder) {
  tavrin_test::TempHome home;
  ASSERT_EQ(::mkdir((home / "config").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((home / "config/dom").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((home / "outside").c_str(), 0700), 0);
  tavrin_test::WriteTestFile(home / "config/dom/list.mls", "rows");
  tavrin_test::WriteTestFile(home / "outside/secret", "secret");
  ASSERT_EQ(::symlink((home / "outside/secret").c_str(), (home / "config/dom/text").c_str()), 0);
  ASSERT_EQ(::symlink((home / "outside").c_str(), (home / "config/out").c_str()), 0);
  // The target does not exist, so a create that followed this link would make outside/made.
  ASSERT_EQ(::symlink((home / "outside/made").c_str(), (home / "config/dom/dangling").c_str()), 0);
  ASSERT_EQ(::symlink((home / "config").c_str(), (home / "linked-config").c_str()), 0);

  // Empty and "." parts are dropped, leaving the steps "dom" and "list.mls".
  UniqueFd fd = OpenFileBelow(home / "config", home / "config//dom/./list.mls", O_RDONLY);
  ASSERT_TRUE(fd);
  std::string text;
  ASSERT_TRUE(ReadUpTo(fd.get(), text, 100));
  EXPECT_EQ(text, "rows");
  // The folder itself may be a link.
  EXPECT_TRUE(OpenFileBelow(home / "linked-config/", home / "linked-config/dom/list.mls", O_RDONLY));

  // The EXDEV and EISDIR rows are decided from the text of the path before anything is opened, so
  // config-other need not exist: it fails against the prefix "config/", slash included. The other
  // rows get their errno from openat().
  const struct {
    std::string path;
    int flags;
    int err;
  } refused[] = {
      {home / "config/dom/text", O_RDONLY, ELOOP},
      {home / "config/out/secret", O_RDONLY, ENOTDIR},
      {home / "config/dom/dangling", O_WRONLY | O_CREAT | O_APPEND, ELOOP},
      {home / "config/dom/../../outside/secret", O_RDONLY, EXDEV},
      {home / "outside/secret", O_RDONLY, EXDEV},
      {home / "config-other/x", O_RDONLY, EXDEV},
      {home / "config/", O_RDONLY, EISDIR},
      {home / "config/dom/missing", O_RDONLY, ENOENT},
  };
  for (const auto& c : refused) {
    // Cleared so that a code left by the row before can't satisfy the check.
    errno = 0;
    EXPECT_FALSE(OpenFileBelow(home / "config", c.path, c.flags)) << c.path;
    EXPECT_EQ(errno, c.err) << c.path;
  }
  EXPECT_NE(::access((home / "outside/made").c_str(), F_OK), 0);
  // The same create flags as the dangling row, now with no link in the way, show that it was the
  // link that was refused and not the create.
  UniqueFd made = OpenFileBelow(home / "config", home / "config/dom/new.log", O_WRONLY | O_CREAT | O_APPEND, 0640);
  ASSERT_TRUE(made);
  EXPECT_TRUE(WriteAll(made.get(), "line"));
  EXPECT_EQ(tavrin_test::ReadTestFile(home / "config/dom/new.log"), "line");
}

}  // namespace
}  // namespace platform
