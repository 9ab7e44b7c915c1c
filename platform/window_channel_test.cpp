// The window channel of a desktop program, with real sockets in temporary
// homes: one listener per home and user, a request reaches only the
// listener of this home, and a socket left by a program that ended is no
// window.
#include "platform/window_channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/home.h"
#include "tests/support/temp_home.h"

namespace platform {
namespace {

using Listen = WindowChannel::Listen;

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

TEST(WindowChannel, OneWindowPerHomeAndARequestReachesOnlyItsOwn) {
  tavrin_test::TempHome other;
  const std::string otherPath = WindowChannelPath("tvrconfig");
  WindowChannel otherWindow;
  ASSERT_EQ(otherWindow.Open(otherPath), Listen::Ok);

  tavrin_test::TempHome home;
  const std::string path = WindowChannelPath("tvrconfig");
  ASSERT_NE(path, otherPath);
  EXPECT_EQ(path.rfind(home.path() + "/run/tvrconfig-", 0), 0u) << path;
  // Another home's window is open: here there is none.
  EXPECT_FALSE(RaiseChannelWindow(path));
  WindowChannel window;
  ASSERT_EQ(window.Open(path), Listen::Ok);
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(window.TakeRequests());

  // A request, and a second start of the program, each reach this home's
  // window alone.
  EXPECT_TRUE(RaiseChannelWindow(path));
  WindowChannel second;
  EXPECT_EQ(second.Open(path), Listen::Taken);
  EXPECT_TRUE(window.TakeRequests());
  EXPECT_FALSE(window.TakeRequests());
  EXPECT_FALSE(otherWindow.TakeRequests());

  // Closed: gone, and the next start listens.
  window.Close();
  EXPECT_FALSE(Exists(path));
  EXPECT_FALSE(RaiseChannelWindow(path));
  EXPECT_EQ(second.Open(path), Listen::Ok);
}

TEST(WindowChannel, ASocketLeftByAnEndedProgramIsReplaced) {
  tavrin_test::TempHome home;
  const std::string path = WindowChannelPath("tvrconfig");
  ASSERT_TRUE(MakeDirs(TavrinRunDir()));
  // A program that ended without removing its socket.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  close(fd);
  ASSERT_TRUE(Exists(path));
  EXPECT_FALSE(RaiseChannelWindow(path));
  WindowChannel window;
  ASSERT_EQ(window.Open(path), Listen::Ok);
  EXPECT_TRUE(RaiseChannelWindow(path));
  EXPECT_TRUE(window.TakeRequests());
}

TEST(WindowChannel, NoSocketWhereNoneCanBe) {
  tavrin_test::TempHome home;
  WindowChannel window;
  // Longer than a socket address holds.
  EXPECT_EQ(window.Open(home.path() + "/" + std::string(120, 'x') + ".sock"), Listen::Failed);
  // A plain file in its place is left alone.
  const std::string path = WindowChannelPath("tvrconfig");
  tavrin_test::WriteTestFile(path, "not a socket");
  EXPECT_EQ(window.Open(path), Listen::Failed);
  EXPECT_FALSE(RaiseChannelWindow(path));
  EXPECT_EQ(tavrin_test::ReadTestFile(path), "not a socket");
  EXPECT_EQ(window.fd(), -1);
}

}  // namespace
}  // namespace platform
