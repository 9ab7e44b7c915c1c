// Holds on files at work, and sweeps that decide from their own hold: a
// maker's file is its own from its making, whatever a sweep does at the
// same moment; a sweep removes only what nobody holds.
#include "platform/file_holds.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/clock.h"
#include "platform/home.h"
#include "tests/support/temp_home.h"

namespace platform {
namespace {

class FileHoldsTest : public ::testing::Test {
 protected:
  void TearDown() override { SetHoldHookForTest(nullptr); }
  UniqueFd Make(std::string& name) {
    return CreateHeldFile([&](std::string& made) { return CreateUniqueFile(home_.path(), "f-", made); }, name);
  }
  // True when `path` names the open file `fd`.
  static bool Names(const std::string& path, int fd) {
    struct stat byName {}, open {};
    return ::stat(path.c_str(), &byName) == 0 && ::fstat(fd, &open) == 0 && byName.st_dev == open.st_dev &&
           byName.st_ino == open.st_ino;
  }
  tavrin_test::TempHome home_;
};

// Whatever a sweep does between a file's making and its maker's hold
// (nothing, remove it, hold it to remove it), the maker ends up with a
// file of its own: named, held, and left by the sweeps that follow.
TEST_F(FileHoldsTest, AMakerHoldsAFileOfItsOwnWhateverASweepDoesMeanwhile) {
  enum class Sweep { None, Removes, Holds };
  const struct {
    const char* what;
    Sweep sweep;
    int made;
  } cases[] = {{"no sweep", Sweep::None, 1}, {"a sweep removes it", Sweep::Removes, 2},
               {"a sweep holds it", Sweep::Holds, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int made = 0;
    bool inSweep = false;
    std::unique_ptr<SweepHold> sweeping;
    SetHoldHookForTest([&](const std::string& path) {
      if (inSweep || made++ > 0) return;
      inSweep = true;
      if (c.sweep == Sweep::Removes) {
        EXPECT_TRUE(RemoveUnheldFile(path));
      }
      if (c.sweep == Sweep::Holds) sweeping = std::make_unique<SweepHold>(path);
      inSweep = false;
    });
    std::string name;
    UniqueFd fd = Make(name);
    SetHoldHookForTest(nullptr);
    ASSERT_TRUE(fd);
    EXPECT_EQ(made, c.made);
    EXPECT_TRUE(Names(name, fd.get()));
    EXPECT_TRUE(HeldByAnother(name));
    EXPECT_FALSE(RemoveUnheldFile(name));
    SweepHold again(name);
    EXPECT_TRUE(again.heldByAnother());
    if (sweeping) {
      EXPECT_TRUE(sweeping->held());
      EXPECT_TRUE(sweeping->Remove());
    }
    ::unlink(name.c_str());
  }
}

// A sweep removes a file only while it holds it, when the name still
// stands for what it holds and its last look (made through the hold) says
// so; it follows no link.
TEST_F(FileHoldsTest, ASweepRemovesOnlyWhatItHoldsAndStillFindsLeft) {
  const std::string path = home_ / "left";
  const struct {
    const char* what;
    bool held, link, stillLeft, removed;
  } cases[] = {
      {"left behind", false, false, true, true},
      {"held by its maker", true, false, true, false},
      {"no longer a leftover by the look under the hold", false, false, false, false},
      {"a link", false, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = home_ / "target";
    tavrin_test::WriteTestFile(c.link ? target : path, "x");
    if (c.link) {
      ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    }
    UniqueFd maker = OpenFile(path, O_RDONLY);
    if (c.held) {
      ASSERT_TRUE(HoldFile(maker.get()));
    }
    int looked = -1;
    EXPECT_EQ(RemoveUnheldFile(path,
                               [&](int fd) {
                                 looked = fd;
                                 return c.stillLeft;
                               }),
              c.removed);
    EXPECT_EQ(looked >= 0, !c.held && !c.link) << "the last look is made under the hold";
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st) == 0, !c.removed);
    ::unlink(path.c_str());
    ::unlink(target.c_str());
  }
}

// Makers in processes of their own make, use and remove files while
// others sweep the same folder, again and again; the moment before a hold
// is often drawn out (now and then, so that makers and sweepers do not
// fall into step), so that they meet there often. No maker ever finds its
// file gone while it uses it, and no sweep leaves one behind.
TEST_F(FileHoldsTest, MakersBesideSweepsNeverLoseAFileTheyUse) {
  constexpr int kMakers = 3, kSweepers = 2, kEach = 400;
  SetHoldHookForTest([](const std::string&) {
    if (::random() % 2 == 0) SleepMs(1);
  });
  std::vector<pid_t> sweepers;
  for (int s = 0; s < kSweepers; ++s) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::srandom(static_cast<unsigned>(::getpid()));
      for (;;)
        for (const std::string& name : ListDir(home_.path(), "f-*")) RemoveUnheldFile(home_ / name);
    }
    sweepers.push_back(pid);
  }
  std::vector<pid_t> makers;
  for (int m = 0; m < kMakers; ++m) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::srandom(static_cast<unsigned>(::getpid()));
      int lost = 0;
      for (int i = 0; i < kEach; ++i) {
        std::string name;
        UniqueFd fd = Make(name);
        if (!fd) ::_exit(200);
        SleepMs(1);  // at work on it
        if (!Names(name, fd.get())) ++lost;
        ::unlink(name.c_str());
      }
      ::_exit(lost > 100 ? 100 : lost);
    }
    makers.push_back(pid);
  }
  for (pid_t pid : makers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // 200: no file could be made; else the number lost while used.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "maker's exit " << WEXITSTATUS(status);
  }
  for (pid_t pid : sweepers) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  EXPECT_TRUE(ListDir(home_.path(), "f-*").empty());
}

}  // namespace
}  // namespace platform
