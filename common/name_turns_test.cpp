#include "common/name_turns.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/mailbox_names.h"
#include "common/msgfile_internal.h"
#include "common/msgfiles.h"
#include "common/settings.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "tests/support/temp_home.h"
#include "tests/support/used_up_names.h"
#include "tests/support/wait_until.h"

namespace {

uint32_t UidOfPath(const std::string& path) {
  return static_cast<uint32_t>(std::strtoll(path.substr(path.rfind('/') + 1).c_str(), nullptr, 10));
}

// Every file of the folder but its record: messages and part files alike.
size_t FilesIn(const std::string& dir) {
  size_t n = 0;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return 0;
  while (struct dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != ".." && name != ".tvrnames") ++n;
  }
  closedir(d);
  return n;
}

NewFileResult Write(const std::string& home, const std::string& text, NameWait wait, std::string* name) {
  return WriteNewMessageFile(
      home, "box", "in", false,
      [&](int fd, const std::string&, std::string&) { return platform::WriteAll(fd, std::string_view(text)); },
      name, wait);
}

class NameTurnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerSettingsBlock b;
    b.MailPath = home_ / "mail";
    b.TempPath = home_ / "temp";
    SetServerSettings(b);
    ResetMessageNameCounters();
    // The clock stands still: a folder whose names are used up stays so
    // until the test moves it.
    platform::SetClock(1796000000);
  }
  void TearDown() override {
    name_turns::SetWaitersLimit(-1);
    platform::ClearClock();
    SetServerSettings(ServerSettingsBlock());
  }

  // Gives the folder every name its lead still allows.
  void UseUpNames() { tavrin_test::UseUpFolderNames(home_ / "mail/box"); }

  tavrin_test::TempHome home_;
};

// What a writer finds in a folder whose names are used up, by how it may
// wait: one that may not is told so and leaves nothing behind; one bounded
// by the process's limit waits only while fewer wait than the limit allows.
TEST_F(NameTurnsTest, WriterThatMayNotWaitGivesUpAndLeavesNothing) {
  const std::string dir = home_ / "mail/box";
  EXPECT_EQ(FreeMailboxNames(dir, 10), 10) << "a folder not made yet";
  // Asking makes nothing: no folder, no record.
  EXPECT_FALSE(FileExists(dir));
  ASSERT_TRUE(CreateDirectoryPath(dir));
  EXPECT_EQ(FreeMailboxNames(dir, 10), 10);
  EXPECT_FALSE(FileExists(dir + "/.tvrnames"));
  ASSERT_NO_FATAL_FAILURE(tavrin_test::UseUpFolderNames(dir, 3));
  EXPECT_EQ(FreeMailboxNames(dir, 10), 3);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(Write(home_ / "mail", "x", NameWait::Never, nullptr), NewFileResult::Written);
  EXPECT_EQ(FreeMailboxNames(dir, 10), 0);
  const size_t files = FilesIn(dir);
  std::string name;
  EXPECT_EQ(Write(home_ / "mail", "refused", NameWait::Never, &name), NewFileResult::NoName);
  EXPECT_TRUE(name.empty());
  EXPECT_EQ(FilesIn(dir), files);

  name_turns::SetWaitersLimit(1);
  std::string waited;
  std::thread waiter([&] { Write(home_ / "mail", "waited", NameWait::Always, &waited); });
  ASSERT_TRUE(tavrin_test::WaitUntil([] { return name_turns::WaitingWriters() == 1; }));
  EXPECT_EQ(Write(home_ / "mail", "bounded", NameWait::Bounded, &name), NewFileResult::NoName);
  // The waiting writer's message has no name until it is given one.
  EXPECT_EQ(FilesIn(dir), files) << "nothing of the writer that gave up";
  platform::AdvanceClock(1);
  waiter.join();
  EXPECT_EQ(tavrin_test::ReadTestFile(waited), "waited");
  EXPECT_EQ(FilesIn(dir), files + 1);
}

// Writers that wait for a busy folder get its names in the order they came,
// however they happen to wake: none waits on while later ones go ahead.
TEST_F(NameTurnsTest, WaitingWritersAreServedInTheOrderTheyCame) {
  ASSERT_NO_FATAL_FAILURE(UseUpNames());
  constexpr int kWriters = 6;
  std::vector<std::string> names(kWriters);
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([&, i] { Write(home_ / "mail", "w" + std::to_string(i), NameWait::Always, &names[i]); });
    ASSERT_TRUE(tavrin_test::WaitUntil([&] { return name_turns::WaitingWriters() == i + 1; }));
  }
  // A writer that may not wait does not pass them by.
  EXPECT_EQ(Write(home_ / "mail", "late", NameWait::Never, nullptr), NewFileResult::NoName);
  // Four names a second: two seconds serve all six.
  platform::AdvanceClock(2);
  for (std::thread& t : writers) t.join();
  for (int i = 1; i < kWriters; ++i) EXPECT_GT(UidOfPath(names[i]), UidOfPath(names[i - 1])) << i;
  EXPECT_EQ(name_turns::WaitingWriters(), 0);
}

// Writers that wait without holding a thread (an IMAP4 command parked on a
// timer) keep their place in the same queue as those that do: each is
// served in the order it came, and one looks at the folder only when it is
// first. One that has waited as long as a writer may, or finds so many
// before it that it would, is told to give up.
TEST_F(NameTurnsTest, WritersWaitingWithoutAThreadKeepTheirPlaceInTurn) {
  ASSERT_NO_FATAL_FAILURE(UseUpNames());
  std::string first, parked, last;
  std::thread early([&] { Write(home_ / "mail", "first", NameWait::Always, &first); });
  ASSERT_TRUE(tavrin_test::WaitUntil([] { return name_turns::WaitingWriters() == 1; }));
  name_turns::Ticket ticket;
  auto tryParked = [&] {
    return WriteNewMessageFile(
        home_ / "mail", "box", "in", false,
        [](int fd, const std::string&, std::string&) { return platform::WriteAll(fd, std::string_view("parked")); },
        &parked, NameWait::Never, &ticket);
  };
  EXPECT_EQ(tryParked(), NewFileResult::NoName);
  EXPECT_TRUE(ticket.joined());
  EXPECT_EQ(ticket.Ahead(), 1);
  EXPECT_GT(ticket.RetryInMs(), 0);
  std::thread late([&] { Write(home_ / "mail", "last", NameWait::Always, &last); });
  ASSERT_TRUE(tavrin_test::WaitUntil([] { return name_turns::WaitingWriters() == 2; }));

  // The clock moves: the first takes its name; the parked writer is first
  // then, and the one after it waits for it.
  platform::AdvanceClock(1);
  early.join();
  ASSERT_TRUE(tavrin_test::WaitUntil([&] { return ticket.Ahead() == 0; }));
  EXPECT_EQ(name_turns::WaitingWriters(), 1);
  EXPECT_EQ(tryParked(), NewFileResult::Written);
  EXPECT_FALSE(ticket.joined());
  late.join();
  EXPECT_LT(UidOfPath(first), UidOfPath(parked));
  EXPECT_LT(UidOfPath(parked), UidOfPath(last));
  EXPECT_EQ(tavrin_test::ReadTestFile(parked), "parked");

  // Bounds: the time a writer may wait, and the writers before it.
  ASSERT_NO_FATAL_FAILURE(UseUpNames());
  const std::string dir = home_ / "mail/box";
  std::vector<std::unique_ptr<name_turns::Ticket>> queue;
  for (int i = 0; i <= 4 * name_turns::kMaxWaitSeconds; ++i) {
    queue.push_back(std::make_unique<name_turns::Ticket>());
    queue.back()->Join(dir);
  }
  EXPECT_GT(queue[4 * name_turns::kMaxWaitSeconds - 1]->RetryInMs(), 0);
  EXPECT_EQ(queue.back()->RetryInMs(), -1);
  EXPECT_GT(queue.front()->RetryInMs(), 0);
  platform::AdvanceClock(name_turns::kMaxWaitSeconds - 1);
  EXPECT_GT(queue.front()->RetryInMs(), 0);
  EXPECT_GT(queue[1]->RetryInMs(), 0) << "the time counts for the first only";
  platform::AdvanceClock(1);
  EXPECT_EQ(queue.front()->RetryInMs(), -1);
  queue.clear();
  EXPECT_FALSE(name_turns::AnyWaiting(dir));
}

}  // namespace
