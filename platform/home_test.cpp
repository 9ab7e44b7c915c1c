#include "platform/home.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/files.h"
#include "tests/support/temp_home.h"

namespace platform {
namespace {

// Every entry, temporary ones included (ListDir hides those).
size_t RawCount(const std::string& dir) {
  size_t n = 0;
  for (auto it = std::filesystem::directory_iterator(dir); it != std::filesystem::directory_iterator(); ++it) ++n;
  return n;
}

TEST(Home, WildcardTable) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "anything", true},         {"*", "", true},
      {"*.*", "README", true},         {"*.*", "a.b", true},
      {"*.out", "00000001.out", true}, {"*.out", "00000001.OUT", true},
      {"*.out", "x.out.tmp", false},   {"*.i*", "foo.in", true},
      {"*.i*", "foo.txt", false},      {"s*.txt", "Spool.TXT", true},
      {"s*.txt", "xs.txt", false},     {"s*.*", "spool", true},
      {"?.txt", "a.txt", true},        {"?.txt", "ab.txt", false},
      {"a?c", "a.c", true},            {"a?c.*", "a.c", false},
      {"*a*b*c", "xxaxxbxxc", true},   {"*a*b*c", "xxaxxcxxb", false},
      {"abc", "ABC", true},            {"abc", "abcd", false},
      {"\xe4*", "\xc4x", false},  // no folding above 127
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match);
  }
  // A pathological pattern must not take exponential time.
  EXPECT_FALSE(WildcardMatch(std::string(40, '*') + "b", std::string(5000, 'a')));
}

// Names from records joined to a folder: only those that stay in it pass.
TEST(Home, PlainFileNamesStayInTheirFolder) {
  const struct {
    std::string name;
    bool plain;
  } cases[] = {
      {"joe", true},      {"joe.uid", true},  {"..joe", true},         {"a b", true},
      {"", false},        {".", false},       {"..", false},           {"a/b", false},
      {"/etc", false},    {"../x", false},    {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsPlainFileName(c.name), c.plain);
  }
}

TEST(Home, PathsFollowEnvironment) {
  tavrin_test::TempHome home;
  EXPECT_EQ(TavrinHome(), home.path());
  EXPECT_EQ(TavrinRunDir(), home / "run");
  EXPECT_EQ(TavrinEtcDir(), home / "etc");
  EXPECT_EQ(TavrinRegistryDir(), home / "registry");
  EXPECT_EQ(JoinPath("/a/", "/b"), "/a/b");
  EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
  EXPECT_EQ(JoinPath("/mail/box~", "sent~2024"), "/mail/box~/sent~2024");
  const char* oldBin = getenv("TAVRIN_BIN");
  std::string keep = oldBin ? oldBin : "";
  unsetenv("TAVRIN_BIN");
  std::string exeDir = TavrinBin();
  EXPECT_FALSE(exeDir.empty());
  EXPECT_EQ(access(JoinPath(exeDir, "tavrin_platform_tests").c_str(), X_OK), 0) << exeDir;
  if (oldBin) setenv("TAVRIN_BIN", keep.c_str(), 1);
}

TEST(Home, FindNoCaseAndListDir) {
  tavrin_test::TempHome home;
  ASSERT_TRUE(MakeDirs(home / "mail/Box/Sub"));
  tavrin_test::WriteTestFile(home / "mail/Box/Msg1.IN", "x");
  tavrin_test::WriteTestFile(home / "mail/Box/msg2.in", "x");
  tavrin_test::WriteTestFile(home / "mail/Box/note.txt", "x");
  tavrin_test::WriteTestFile(home / "mail/Box/.tmp.msg3.in.1.2", "x");
  EXPECT_EQ(FindNoCase(home / "mail", "BOX"), home / "mail/Box");
  EXPECT_EQ(FindNoCase(home / "mail/Box", "msg1.in"), home / "mail/Box/Msg1.IN");
  EXPECT_EQ(FindNoCase(home / "mail/Box", "New.in"), home / "mail/Box/New.in");
  EXPECT_EQ(ListDir(home / "mail/Box", "*.in"), (std::vector<std::string>{"Msg1.IN", "msg2.in"}));
  EXPECT_EQ(ListDir(home / "mail/Box", "*", true), std::vector<std::string>{"Sub"});
  EXPECT_TRUE(ListDir(home / "missing", "*").empty());

  // A whole path: each existing folder in its stored case, the rest as asked,
  // and never a step out of the folder it starts in.
  std::string found;
  EXPECT_TRUE(FindPathNoCase(home / "mail", "/box//SUB/msg1.in", found));
  EXPECT_EQ(found, home / "mail/Box/Sub/msg1.in");
  EXPECT_TRUE(FindPathNoCase(home / "mail", "/BOX/MSG1.in", found));
  EXPECT_EQ(found, home / "mail/Box/Msg1.IN");
  EXPECT_TRUE(FindPathNoCase(home / "mail", "/none/BOX", found));
  EXPECT_EQ(found, home / "mail/none/BOX");
  for (const char* climbing : {"/box/../../x", "/..", "/./box"}) {
    EXPECT_FALSE(FindPathNoCase(home / "mail", climbing, found)) << climbing;
    EXPECT_TRUE(found.empty());
  }
}

// Served and stored paths: links and ".." are followed before the check,
// and a part that does not exist yet may not climb out.
TEST(Home, PathInsideResolvesLinksAndParents) {
  tavrin_test::TempHome home;
  ASSERT_TRUE(MakeDirs(home / "log/old"));
  ASSERT_TRUE(MakeDirs(home / "config"));
  tavrin_test::WriteTestFile(home / "log/s260101.txt", "x");
  tavrin_test::WriteTestFile(home / "config/tvruser.dat", "x");
  ASSERT_EQ(symlink((home / "config/tvruser.dat").c_str(), (home / "log/users.txt").c_str()), 0);
  ASSERT_EQ(symlink((home / "config").c_str(), (home / "log/cfg").c_str()), 0);
  ASSERT_EQ(symlink((home / "nowhere/file").c_str(), (home / "log/dangling").c_str()), 0);
  const std::string log = home / "log";
  struct Case {
    std::string path;
    bool inside;
  } cases[] = {
      {home / "log/s260101.txt", true},
      {home / "log", true},
      {home / "log/old/../s260101.txt", true},
      {home / "log/not-yet.txt", true},
      {home / "log/new/dir/not-yet.txt", true},
      {home / "log/../config/tvruser.dat", false},
      {home / "log/users.txt", false},             // a link to a file outside
      {home / "log/cfg/tvruser.dat", false},       // through a linked folder
      {home / "log/new/../../config/x", false},    // ".." in the part not there yet
      {home / "log/dangling", false},              // could be written through
      {home / "logbook/x", false},                 // a sibling with the same start
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(PathInside(c.path, log), c.inside) << c.path;
  std::string resolved;
  ASSERT_TRUE(ResolvePath(home / "log/old/../cfg/tvruser.dat", resolved));
  char real[4096];
  ASSERT_NE(realpath((home / "config/tvruser.dat").c_str(), real), nullptr);
  EXPECT_EQ(resolved, real);
}

TEST(Files, WriteFileAtomicReplacesAndCleansUp) {
  tavrin_test::TempHome home;
  std::string p = home / "f.dat";
  ASSERT_TRUE(WriteFileAtomic(p, "first", 0600));
  ASSERT_TRUE(WriteFileAtomic(p, std::string("sec\0ond", 7), 0640));
  std::string back;
  ASSERT_TRUE(ReadFile(p, back));
  EXPECT_EQ(back, std::string("sec\0ond", 7));
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(RawCount(home.path()), 1u);
  std::string err;
  EXPECT_FALSE(WriteFileAtomic(home / "no/such/dir/f", "x", 0600, &err));
  EXPECT_NE(err.find("no/such/dir"), std::string::npos);
  // A failed rename (target is a directory) leaves no temporary file behind.
  ASSERT_TRUE(MakeDirs(home / "d/target"));
  tavrin_test::WriteTestFile(home / "d/target/x", "x");
  EXPECT_FALSE(WriteFileAtomic(home / "d/target", "x", 0600, &err));
  EXPECT_EQ(RawCount(home / "d"), 1u);
  EXPECT_FALSE(ReadFile(home / "missing", back));
  EXPECT_GT(FreeDiskBytes(home.path()), 0);
  EXPECT_EQ(FreeDiskBytes(home / "missing"), -1);
}

// Each step of an atomic write failing: the old file stays whole, no
// temporary file is left, the error names the step.
TEST(Files, InjectedFaultsLeaveTheOldFile) {
  tavrin_test::TempHome home;
  std::string p = home / "queue.out";
  ASSERT_TRUE(WriteFileAtomic(p, "old", 0600));
  struct Case {
    FileFault step;
    const char* named;
  } cases[] = {{FileFault::Create, "create"}, {FileFault::Write, "write"},
               {FileFault::Sync, "fsync"}, {FileFault::Rename, "rename"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    SetFileFaultForTest(c.step, ENOSPC);
    std::string err;
    EXPECT_FALSE(WriteFileAtomic(p, "new", 0600, &err));
    ClearFileFaultForTest();
    EXPECT_EQ(err.compare(0, strlen(c.named), c.named), 0) << err;
    EXPECT_NE(err.find(strerror(ENOSPC)), std::string::npos) << err;
    std::string back;
    ASSERT_TRUE(ReadFile(p, back));
    EXPECT_EQ(back, "old");
    EXPECT_EQ(RawCount(home.path()), 1u);
  }
  // The fault hits once, after `skip` operations of its kind.
  SetFileFaultForTest(FileFault::Write, EIO, 1);
  EXPECT_TRUE(WriteFileAtomic(p, "first", 0600));
  EXPECT_FALSE(WriteFileAtomic(p, "second", 0600));
  EXPECT_TRUE(WriteFileAtomic(p, "third", 0600));
  ClearFileFaultForTest();
}

}  // namespace
}  // namespace platform
