#include "common/mailbox_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "common/fork_test_support.h"
#include "common/msgfile_internal.h"
#include "common/msgfiles.h"
#include "common/name_turns.h"
#include "common/packed_time.h"
#include "common/settings.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "tests/support/temp_home.h"
#include "tests/support/used_up_names.h"
#include "tests/support/wait_until.h"

namespace {

using mailbox_names::NextName;
using mailbox_names::Successor;

int64_t Local(int y, int mo, int d, int h, int mi, int s) {
  const platform::LocalTime lt{.year = y, .month = mo, .day = d, .hour = h, .minute = mi, .second = s};
  return platform::FromLocalTime(lt);
}

uint32_t Word(int64_t t, int u) { return PackedTimeWord(platform::ToLocalTime(t), u); }

std::string NameOf(uint32_t word) { return std::to_string(static_cast<int32_t>(word)); }

int YearFieldOf(uint32_t word) { return static_cast<int>(word >> 28); }

// The message files of a folder: base name (as UID) -> file name.
std::multimap<uint32_t, std::string> MessageFiles(const std::string& dir) {
  std::multimap<uint32_t, std::string> out;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    size_t dot = n.rfind('.');
    if (n[0] == '.' || dot == std::string::npos || n[dot + 1] != 'i') continue;
    out.emplace(static_cast<uint32_t>(std::strtoll(n.c_str(), nullptr, 10)), n);
  }
  closedir(d);
  return out;
}

uint32_t UidOfPath(const std::string& path) {
  return static_cast<uint32_t>(std::strtoll(path.substr(path.rfind('/') + 1).c_str(), nullptr, 10));
}

class MailboxNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerSettingsBlock b;
    b.MailPath = home_ / "mail";
    b.TempPath = home_ / "temp";
    SetServerSettings(b);
    ResetMessageNameCounters();
    now_ = Local(2026, 12, 13, 15, 32, 29);
    platform::SetClock(now_);
  }
  void TearDown() override {
    platform::ClearClock();
    SetServerSettings(ServerSettingsBlock());
  }

  tavrin_test::TempHome home_;
  int64_t now_ = 0;
};

// Which name a folder gives next, from its last name and the clock: the
// names of later seconds up to a day ahead (a copy or an upload of many
// thousand messages at once), then the clock. A last name more than a
// minute past that lead means the clock was set back: names go on.
TEST_F(MailboxNamesTest, NextNameFollowsTheLastWithinADayAhead) {
  constexpr int64_t kDay = 24 * 60 * 60;
  struct Row {
    const char* what;
    bool haveLast;
    uint32_t last;
    bool given;
    uint32_t next;
  } rows[] = {
      {"empty folder", false, 0, true, Word(now_, 0)},
      {"last name from before", true, Word(now_ - 5, 2), true, Word(now_, 0)},
      {"next of the second", true, Word(now_, 1), true, Word(now_, 2)},
      {"second used up", true, Word(now_, 3), true, Word(now_ + 1, 0)},
      {"a minute ahead", true, Word(now_ + 60, 3), true, Word(now_ + 61, 0)},
      {"an hour ahead", true, Word(now_ + 3600, 1), true, Word(now_ + 3600, 2)},
      {"last second of the lead", true, Word(now_ + kDay - 1, 3), true, Word(now_ + kDay, 0)},
      {"lead used up: wait", true, Word(now_ + kDay, 3), false, 0},
      {"clock stepped back half a minute at the lead's end: wait", true, Word(now_ + kDay + 30, 3), false, 0},
      {"clock set back two minutes at the lead's end", true, Word(now_ + kDay + 120, 1), true,
       Word(now_ + kDay + 120, 2)},
      {"clock set back a week", true, Word(now_ + 7 * kDay, 3), true, Word(now_ + 7 * kDay + 1, 0)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    uint32_t next = 0;
    ASSERT_EQ(NextName(r.last, r.haveLast, now_, next), r.given);
    if (r.given) {
      EXPECT_EQ(next, r.next);
    }
  }
}

// At the turn of the year field (2029-01-01 local time) names follow the
// clock down to year field 0; the folder's rotation decides whether that
// lies above its last name (the caller turns the folder when it does not).
TEST_F(MailboxNamesTest, NextNameAcrossTheTurnOfTheYearField) {
  const int64_t turn = Local(2029, 1, 1, 0, 0, 0);
  struct Row {
    const char* what;
    uint32_t last;
    int64_t now;
    int rotation;
    uint32_t next;
  } rows[] = {
      {"clock past the turn", Word(turn - 2, 3), turn + 5, 0, Word(turn + 5, 0)},
      {"lead runs into the turn", Word(turn - 1, 3), turn - 30, 0, Word(turn, 0)},
      {"turned folder: after the turn is above", Word(turn - 2, 3), turn + 5, 8, Word(turn + 5, 0)},
      {"turned folder: within the second", Word(turn + 5, 1), turn + 5, 8, Word(turn + 5, 2)},
      {"turned folder: clock set back before the turn", Word(turn + 30, 1), turn - 30, 8, Word(turn + 30, 2)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    uint32_t next = 0;
    ASSERT_TRUE(NextName(r.last, true, r.now, next, r.rotation));
    EXPECT_EQ(next, r.next);
  }
  using mailbox_names::UidOfName;
  EXPECT_LT(UidOfName(Word(turn, 0), 0), UidOfName(Word(turn - 1, 3), 0));
  EXPECT_GT(UidOfName(Word(turn, 0), 8), UidOfName(Word(turn - 1, 3), 8));
  EXPECT_EQ(mailbox_names::NameOfUid(UidOfName(Word(turn, 0), 8), 8), Word(turn, 0));
}

TEST_F(MailboxNamesTest, SuccessorCarriesThroughEveryField) {
  auto word = [](int y, int mo, int d, int h, int mi, int s, int u) {
    const platform::LocalTime lt{.year = y, .month = mo, .day = d, .hour = h, .minute = mi, .second = s};
    return PackedTimeWord(lt, u);
  };
  struct Row {
    uint32_t from, to;
  } rows[] = {
      {word(2026, 12, 13, 15, 32, 29, 2), word(2026, 12, 13, 15, 32, 29, 3)},
      {word(2026, 12, 13, 15, 32, 29, 3), word(2026, 12, 13, 15, 32, 30, 0)},
      {word(2026, 12, 13, 15, 59, 59, 3), word(2026, 12, 13, 16, 0, 0, 0)},
      {word(2026, 4, 30, 23, 59, 59, 3), word(2026, 5, 1, 0, 0, 0, 0)},
      {word(2027, 2, 28, 23, 59, 59, 3), word(2027, 3, 1, 0, 0, 0, 0)},
      {word(2028, 2, 28, 23, 59, 59, 3), word(2028, 2, 29, 0, 0, 0, 0)},
      {word(2026, 12, 31, 23, 59, 59, 3), word(2027, 1, 1, 0, 0, 0, 0)},
  };
  for (const Row& r : rows) EXPECT_EQ(Successor(r.from), r.to) << r.from;
}

// A name's time is its second, in the latest year of its sixteen-year field
// that the clock and the file's change time allow, and never one before
// any true clock: a clock set back, or one that ran ahead when the name was
// given, makes a name say nothing rather than years too old.
TEST_F(MailboxNamesTest, TimeOfANameIsTheLatestItsClocksAllow) {
  const int64_t now = Local(2026, 12, 13, 15, 32, 29);
  const int64_t y2035 = Local(2035, 12, 13, 15, 32, 29);
  struct Row {
    const char* what;
    uint32_t word;
    int64_t at;       // the clock
    int64_t changed;  // the file's change time (0: none a true clock gave)
    bool read;
    int64_t time;
  } rows[] = {
      {"given now", Word(now, 2), now, now, true, now},
      {"a day ahead of the clock", Word(now + 86400, 3), now, now, true, now + 86400},
      {"changed years after it came", Word(now, 0), Local(2030, 1, 1, 3, 0, 0), Local(2029, 5, 1, 0, 0, 0), true, now},
      {"past the turn of the field, from before it", Word(Local(2028, 12, 31, 23, 0, 0), 1),
       Local(2029, 1, 2, 0, 0, 0), Local(2028, 12, 31, 23, 0, 0), true, Local(2028, 12, 31, 23, 0, 0)},
      {"before the turn of the field, from after it", Word(Local(2029, 1, 1, 0, 0, 5), 0),
       Local(2028, 12, 31, 23, 0, 0), Local(2028, 12, 31, 23, 0, 0), true, Local(2029, 1, 1, 0, 0, 5)},
      {"nine years old", Word(now, 0), y2035, now, true, now},
      {"seventeen years old, its change time then", Word(now, 0), Local(2043, 12, 20, 3, 0, 0), now, true, now},
      {"seventeen years old, no true change time: the latest year", Word(now, 0), Local(2043, 12, 20, 3, 0, 0), 0,
       true, Local(2042, 12, 13, 15, 32, 29)},
      {"given today, read by a clock set back a year", Word(now, 0), Local(2025, 12, 1, 3, 0, 0), now, false, 0},
      {"given today, read by a clock set back to 2018", Word(now, 0), Local(2018, 6, 1, 3, 0, 0), now, false, 0},
      {"given today, read by a clock at 1970", Word(now, 0), 3 * 3600, now, false, 0},
      {"given by a clock nine years ahead", Word(y2035, 0), now, y2035, false, 0},
      {"given by a clock nine years ahead, its change time now", Word(y2035, 0), now, now, false, 0},
      {"given by a clock at 1970", Word(300, 0), now, 300, false, 0},
      {"given before any true clock", Word(Local(2019, 3, 1, 8, 0, 0), 0), now, now, false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    int64_t time = 0;
    ASSERT_EQ(mailbox_names::TimeOfName(r.word, r.at, r.changed, time), r.read);
    if (r.read) {
      EXPECT_EQ(time, r.time);
    }
  }
  // No clock gives these: a name given by hand, a damaged record's word.
  for (uint32_t word : {100u, 0xFFFFFFFFu}) {
    int64_t time = 0;
    EXPECT_FALSE(mailbox_names::TimeOfName(word, now, now, time)) << word;
  }
}

// Gives the folder `dir` its next name for a file of its own, without
// waiting for the clock; 0 when it has none free.
uint32_t TakeName(const std::string& dir) {
  std::string path;
  const bool placed = mailbox_names::PlaceUnderNextName(
      dir, "in", true,
      [](const std::string& p) {
        platform::UniqueFd fd = platform::OpenFile(p, O_RDWR | O_CREAT | O_EXCL, 0600);
        return fd ? mailbox_names::Place::Done : mailbox_names::Place::Failed;
      },
      path, [] { return false; });
  return placed ? UidOfPath(path) : 0;
}

// A burst takes the names of later seconds one after the other, far past a
// minute ahead of the clock (a thousand messages copied at once) without
// waiting. At the end of the lead, a day ahead, the next writer waits for
// the clock.
TEST_F(MailboxNamesTest, BurstRunsFarAheadAndWaitsForTheClockOnlyAtTheEndOfTheLead) {
  const std::string dir = home_ / "mail/box";
  ASSERT_TRUE(CreateDirectoryPath(dir));
  uint32_t previous = 0;
  for (int i = 0; i < 1000; ++i) {
    const uint32_t uid = TakeName(dir);
    ASSERT_NE(uid, 0u) << "no name free after " << i;
    ASSERT_GT(uid, previous);
    previous = uid;
  }
  EXPECT_EQ(previous, Word(now_ + 249, 3));
  EXPECT_EQ(mailbox_names::FreeNames(dir, 1000), 1000);

  ASSERT_NO_FATAL_FAILURE(tavrin_test::UseUpFolderNames(dir, 1));
  EXPECT_EQ(TakeName(dir), Word(now_ + 24 * 60 * 60, 3));
  EXPECT_EQ(TakeName(dir), 0u);
  std::atomic<bool> advanced{false};
  std::promise<std::pair<std::string, bool>> taken;
  std::thread writer([&] {
    std::string name;
    int fd = CreateMessageFile(home_ / "mail", "box", "in", name, false);
    if (fd >= 0) close(fd);
    taken.set_value({name, advanced.load()});
  });
  // The writer has found the lead used up once it waits for the clock.
  EXPECT_TRUE(tavrin_test::WaitUntil([] { return name_turns::WaitingWriters() == 1; }));
  advanced = true;
  platform::AdvanceClock(1);
  auto [name, afterTheClock] = taken.get_future().get();
  writer.join();
  EXPECT_TRUE(afterTheClock);
  EXPECT_EQ(UidOfPath(name), Word(now_ + 1 + 24 * 60 * 60, 0));
}

// Many messages take their names in order under one hold of the folder's
// lock: a name whose file is there already (a writer that does not take
// names here) is passed over, and when the lead runs out the ones placed
// so far stay placed and the caller learns how many.
TEST_F(MailboxNamesTest, ManyMessagesTakeTheirNamesInOrderUnderOneHold) {
  const std::string dir = home_ / "mail/box";
  ASSERT_TRUE(CreateDirectoryPath(dir));
  const std::vector<std::string> extensions = {"in", "i8", "in", "i32", "in"};
  std::vector<std::string> placed;
  auto placeAll = [&](size_t count) {
    std::string last;
    return mailbox_names::PlaceUnderNextNames(
        dir, count, [&](size_t i) -> const std::string& { return extensions[i % extensions.size()]; }, true,
        [&](size_t i, const std::string& path) {
          platform::UniqueFd fd = platform::OpenFile(path, O_RDWR | O_CREAT | O_EXCL, 0600);
          if (!fd) return errno == EEXIST ? mailbox_names::Place::Taken : mailbox_names::Place::Failed;
          EXPECT_EQ(i, placed.size());
          placed.push_back(path.substr(path.rfind('/') + 1));
          return mailbox_names::Place::Done;
        },
        last, [] { return false; });
  };
  EXPECT_EQ(placeAll(1), 1u);
  placed.clear();
  tavrin_test::WriteTestFile(dir + "/" + NameOf(Word(now_, 1)) + ".in", "there already");
  EXPECT_EQ(placeAll(5), 5u);
  const std::vector<std::string> want = {NameOf(Word(now_, 2)) + ".in", NameOf(Word(now_, 3)) + ".i8",
                                         NameOf(Word(now_ + 1, 0)) + ".in", NameOf(Word(now_ + 1, 1)) + ".i32",
                                         NameOf(Word(now_ + 1, 2)) + ".in"};
  EXPECT_EQ(placed, want);

  placed.clear();
  ASSERT_NO_FATAL_FAILURE(tavrin_test::UseUpFolderNames(dir, 2));
  errno = 0;
  EXPECT_EQ(placeAll(5), 2u);
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_EQ(placed.size(), 2u);
  EXPECT_EQ(mailbox_names::FreeNames(dir, 1), 0);
}

std::string ThisBoot() {
  std::string id;
  platform::ReadFile("/proc/sys/kernel/random/boot_id", id);
  while (!id.empty() && id.back() == '\n') id.pop_back();
  return id;
}

// Names are given from the record alone while it can vouch for itself.
// One that cannot (written in another boot, whose last write a crash may
// have lost; a damaged one) is read against the folder first; a file copied
// in past the record is taken into it by the first reader that lists the
// folder (RaiseLastName), before any client can see it. Names then go on
// above every message in the folder and above the record itself.
TEST_F(MailboxNamesTest, RecordIsCheckedAgainstTheFolderWhenItCannotVouchForItself) {
  const std::string otherBoot = "00000000-0000-0000-0000-000000000000";
  struct Row {
    const char* what;
    std::string boot;
    long record;      // last name in the record
    uint32_t onDisk;  // a message file, flags changed
    bool noted;       // a reader listed the folder since the file came
    uint32_t next;
  } rows[] = {
      {"crash: folder ahead of its record", otherBoot, static_cast<int32_t>(Word(now_, 0)), Word(now_, 2), false,
       Word(now_, 3)},
      {"record ahead of the folder (message expunged)", otherBoot, static_cast<int32_t>(Word(now_, 3)),
       Word(now_, 1), false, Word(now_ + 1, 0)},
      {"file copied in above the record, seen by a reader", ThisBoot(), static_cast<int32_t>(Word(now_, 0)),
       Word(now_ + 30, 1), true, Word(now_ + 30, 2)},
      {"record holding 0xFFFFFFFF", ThisBoot(), -1, Word(now_, 1), false, Word(now_, 2)},
      {"record of this boot, ahead (message expunged)", ThisBoot(), static_cast<int32_t>(Word(now_ + 2, 0)),
       Word(now_, 1), false, Word(now_ + 2, 1)},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string sub = "box" + std::to_string(n++);
    const std::string dir = home_ / ("mail/" + sub);
    char record[64];
    std::snprintf(record, sizeof record, "%-36s %11ld\n", r.boot.c_str(), r.record);
    tavrin_test::WriteTestFile(dir + "/.tvrnames", record);
    tavrin_test::WriteTestFile(dir + "/" + NameOf(r.onDisk) + ".i8", "x");
    if (r.noted) {
      ASSERT_TRUE(mailbox_names::RaiseLastName(dir, r.onDisk, 0));
    }
    std::string name;
    int fd = CreateMessageFile(home_ / "mail", sub, "in", name, false);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(UidOfPath(name), r.next);
  }
}

// The record is only ever the folder's own regular file: a link planted
// under its name to a file elsewhere is taken off the name, and the file it
// pointed to is never written.
TEST_F(MailboxNamesTest, RecordIsNeverWrittenThroughALink) {
  const std::string outside = home_ / "outside.txt";
  struct Row {
    const char* what;
    bool hard;
  } rows[] = {{"hard link", true}, {"symbolic link", false}};
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    tavrin_test::WriteTestFile(outside, "not yours\n");
    const std::string sub = "linked" + std::to_string(n++);
    const std::string dir = home_ / ("mail/" + sub);
    tavrin_test::WriteTestFile(dir + "/" + NameOf(Word(now_ - 10, 0)) + ".in", "x");
    const std::string record = dir + "/.tvrnames";
    ASSERT_EQ(r.hard ? link(outside.c_str(), record.c_str()) : symlink(outside.c_str(), record.c_str()), 0);
    std::string name;
    int fd = CreateMessageFile(home_ / "mail", sub, "in", name, false);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(UidOfPath(name), Word(now_, 0));
    EXPECT_EQ(tavrin_test::ReadTestFile(outside), "not yours\n");
    struct stat st;
    ASSERT_EQ(lstat(record.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    ASSERT_EQ(lstat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
  }
}

// At 2029-01-01 the names' year field wraps. A folder holding messages from
// 2021 on turns: its UIDs are its names counted from 2021's year field, so
// every message given before and after the turn keeps its place in UID
// order, and the folder's UIDVALIDITY is to be given anew.
TEST_F(MailboxNamesTest, AFolderTurnsWithTheYearFieldAndItsUidsStillAscend) {
  const int64_t turn = Local(2029, 1, 1, 0, 0, 0);
  const std::string dir = home_ / "mail/box";
  const uint32_t old2021 = Word(Local(2021, 3, 4, 5, 6, 7), 0), old2028 = Word(Local(2028, 7, 1, 0, 0, 0), 1);
  tavrin_test::WriteTestFile(dir + "/" + NameOf(old2021) + ".i8", "2021");
  tavrin_test::WriteTestFile(dir + "/" + NameOf(old2028) + ".in", "2028");
  uint32_t validity = 0;
  auto settle = [&](mailbox_names::FolderRecord& r) {
    return mailbox_names::SettleFolderRecord(dir, [&](bool) { return ++validity; }, r);
  };
  mailbox_names::FolderRecord before;
  ASSERT_TRUE(settle(before));
  EXPECT_EQ(before.uidValidity, 1u);
  EXPECT_EQ(before.rotation, 0);

  std::vector<uint32_t> given{old2021, old2028};
  auto write = [&](int count) {
    for (int i = 0; i < count; ++i) {
      std::string name;
      ASSERT_EQ(WriteNewMessageFile(home_ / "mail", "box", "in", false,
                                    [](int, const std::string&, std::string&) { return true; }, &name),
                NewFileResult::Written);
      given.push_back(UidOfPath(name));
    }
  };
  platform::SetClock(turn - 2);
  write(12);  // two seconds of names before the turn, then past it
  platform::SetClock(turn + 30);
  write(2);

  mailbox_names::FolderRecord after;
  ASSERT_TRUE(mailbox_names::ReadFolderRecord(dir, after));
  EXPECT_EQ(after.rotation, YearFieldOf(old2021));
  EXPECT_EQ(after.uidValidity, 0u);  // to be given anew
  EXPECT_EQ(given[10], Word(turn, 0));
  EXPECT_EQ(given.back(), Word(turn + 30, 1));
  for (size_t i = 1; i < given.size(); ++i)
    EXPECT_GT(mailbox_names::UidOfName(given[i], after.rotation), mailbox_names::UidOfName(given[i - 1], after.rotation))
        << i;
  ASSERT_TRUE(settle(after));
  EXPECT_EQ(after.uidValidity, 2u);
}

// A burst that runs ahead of the clock past the turn of the year field
// turns the folder there, once, as the clock would have: its UIDs ascend
// through the turn, and its UIDVALIDITY is to be given anew.
TEST_F(MailboxNamesTest, ABurstAheadOfTheClockTurnsTheFolderOnceAtTheTurnOfTheYearField) {
  const int64_t turn = Local(2029, 1, 1, 0, 0, 0);
  const std::string dir = home_ / "mail/box";
  const uint32_t old2021 = Word(Local(2021, 3, 4, 5, 6, 7), 0);
  tavrin_test::WriteTestFile(dir + "/" + NameOf(old2021) + ".in", "2021");
  platform::SetClock(turn - 100);
  mailbox_names::FolderRecord before;
  ASSERT_TRUE(mailbox_names::SettleFolderRecord(dir, [](bool) { return 7u; }, before));
  EXPECT_EQ(before.rotation, 0);
  std::vector<uint32_t> given{old2021};
  for (int i = 0; i < 600; ++i) {
    given.push_back(TakeName(dir));
    ASSERT_NE(given.back(), 0u) << "no name free after " << i;
  }
  mailbox_names::FolderRecord after;
  ASSERT_TRUE(mailbox_names::ReadFolderRecord(dir, after));
  EXPECT_EQ(after.rotation, YearFieldOf(old2021));
  EXPECT_EQ(after.uidValidity, 0u);
  // The settled record took the first name of the clock's second.
  EXPECT_EQ(given[1], Word(turn - 100, 1));
  EXPECT_EQ(given[399], Word(turn - 1, 3));
  EXPECT_EQ(given[400], Word(turn, 0));
  EXPECT_EQ(given.back(), Word(turn + 50, 0));
  for (size_t i = 1; i < given.size(); ++i)
    EXPECT_GT(mailbox_names::UidOfName(given[i], after.rotation), mailbox_names::UidOfName(given[i - 1], after.rotation))
        << i;
}

// Writers deliver into a folder while expiry removes it whenever it is
// empty: a folder removed and made again starts with a new UIDVALIDITY;
// under one UIDVALIDITY names only ascend, whenever the removal loses the
// race to a message arriving.
TEST_F(MailboxNamesTest, RemovingAnEmptiedFolderNeverLetsNamesGoBackUnderOneUidValidity) {
  const std::string dir = home_ / "mail/box";
  std::atomic<bool> stop{false};
  std::atomic<int> removed{0};
  std::thread remover([&] {
    while (!stop.load())
      if (mailbox_names::RemoveFolderIfEmpty(dir)) ++removed;
  });
  std::atomic<uint32_t> validity{0};
  uint32_t lastValidity = 0, lastUid = 0;
  for (int round = 0; round < 300; ++round) {
    if (round % 4 == 0) platform::AdvanceClock(1);
    std::string name;
    NewFileResult written;
    // The folder may go between being made and the message file's
    // creation in it: that writer starts over.
    do {
      written = WriteNewMessageFile(home_ / "mail", "box", "in", false,
                                    [](int, const std::string&, std::string&) { return true; }, &name);
    } while (written == NewFileResult::CreateFailed);
    ASSERT_EQ(written, NewFileResult::Written);
    mailbox_names::FolderRecord r;
    ASSERT_TRUE(mailbox_names::SettleFolderRecord(dir, [&](bool) { return ++validity; }, r));
    const uint32_t uid = mailbox_names::UidOfName(UidOfPath(name), r.rotation);
    if (r.uidValidity == lastValidity) {
      ASSERT_GT(uid, lastUid) << "round " << round;
    }
    lastValidity = r.uidValidity;
    lastUid = uid;
    ASSERT_EQ(unlink(name.c_str()), 0);
  }
  stop = true;
  remover.join();
  RecordProperty("removed", removed.load());
}
// A folder's record is whole from the moment it has its name: a reader in
// another process (another service, an administrator's tool) that opens it
// as soon as it appears, and waits for its lock as the writers do, never
// meets it empty while the first writer makes it, nor with a second link
// (a file system without an exclusive rename links the record under its
// name before its part file's name goes). A flock belongs to each open of
// the file, so a reader thread meets the writer as another process would.
// Each round a real writer delivers into a folder of its own while the
// reader waits for the record's name.
TEST_F(MailboxNamesTest, ARecordIsWholeFromTheMomentItHasItsName) {
  constexpr int kRounds = 600;
  struct Cleared {
    ~Cleared() { platform::SetNoReplaceRenameLackingForTest(false); }
  } cleared;
  for (const bool lacking : {false, true}) {
    SCOPED_TRACE(lacking ? "renames by link and unlink" : "exclusive renames");
    platform::SetNoReplaceRenameLackingForTest(lacking);
    const std::string root = home_ / (lacking ? "mail/linked" : "mail/renamed");
    std::atomic<int> madeUpTo{-1};
    std::atomic<bool> writerFailed{false};
    std::thread writer([&] {
      for (int round = 0; round < kRounds; ++round) {
        const std::string sub = "made" + std::to_string(round);
        if (!CreateDirectoryPath(root + "/" + sub)) {
          writerFailed = true;
          return;
        }
        madeUpTo = round;
        std::string name;
        const int fd = CreateMessageFile(root, sub, "in", name, false);
        if (fd < 0) {
          writerFailed = true;
          return;
        }
        close(fd);
      }
    });
    int empty = 0, unread = 0;
    for (int round = 0; round < kRounds && !writerFailed.load(); ++round) {
      const std::string dir = root + "/made" + std::to_string(round);
      const std::string record = dir + "/.tvrnames";
      while (madeUpTo.load() < round && !writerFailed.load()) std::this_thread::yield();
      int fd = -1;
      while ((fd = open(record.c_str(), O_RDONLY | O_CLOEXEC)) < 0 && errno == ENOENT && !writerFailed.load()) {
      }
      if (fd < 0) break;
      ASSERT_EQ(flock(fd, LOCK_SH), 0);
      char buf[128];
      if (pread(fd, buf, sizeof buf, 0) <= 0) ++empty;
      close(fd);
      mailbox_names::FolderRecord r;
      if (!mailbox_names::ReadFolderRecord(dir, r)) ++unread;
    }
    writer.join();
    ASSERT_FALSE(writerFailed.load());
    EXPECT_EQ(empty, 0) << "records met empty in " << kRounds << " rounds";
    EXPECT_EQ(unread, 0) << "records read as none in " << kRounds << " rounds";
  }
}

// A writer that makes a folder's record without giving a name (a change
// of flags, a look at the next name, a move that finds nothing to move)
// leaves it whole, saying nothing: it reads as a record, the folder has
// all its names, the first message takes the clock's first name and a
// folder's UIDVALIDITY is still to be given; messages moved in keep the
// order they came in, as into a folder without a record.
TEST_F(MailboxNamesTest, ARecordMadeWithoutANameSaysNothing) {
  const uint32_t moved = Word(now_ - 100, 2);
  const int sourceRotation = (YearFieldOf(moved) + 15) & 15;
  struct Row {
    const char* what;
    std::function<void(const std::string& dir)> make;
  } rows[] = {
      {"under the folder's lock", [](const std::string& dir) { mailbox_names::UnderFolderLock(dir, [] { return true; }); }},
      {"a look at the next name",
       [](const std::string& dir) {
         std::string path;
         mailbox_names::PlaceUnderNextName(
             dir, "in", false, [](const std::string&) { return mailbox_names::Place::Done; }, path,
             [] { return false; });
       }},
      {"a move with nothing to move",
       [](const std::string& dir) {
         mailbox_names::PlaceUnderOwnNames(
             dir, [] { return std::vector<mailbox_names::NamedArrival>{}; }, 0,
             [](size_t, const std::string&) { return mailbox_names::Place::Failed; });
       }},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string sub = "box" + std::to_string(n++);
    const std::string dir = home_ / ("mail/" + sub);
    ASSERT_TRUE(CreateDirectoryPath(dir));
    r.make(dir);
    mailbox_names::FolderRecord record;
    ASSERT_TRUE(mailbox_names::ReadFolderRecord(dir, record));
    EXPECT_FALSE(record.haveLast);
    EXPECT_EQ(record.uidValidity, 0u);
    EXPECT_EQ(mailbox_names::FreeNames(dir, 4), 4);
    std::string name;
    const int fd = CreateMessageFile(home_ / "mail", sub, "in", name, false);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(UidOfPath(name), Word(now_, 0));

    const std::string into = dir + "/into";
    ASSERT_TRUE(CreateDirectoryPath(into));
    r.make(into);
    const int placed = mailbox_names::PlaceUnderOwnNames(
        into, [&] { return std::vector<mailbox_names::NamedArrival>{{moved, "in"}}; }, sourceRotation,
        [](size_t, const std::string& path) {
          tavrin_test::WriteTestFile(path, "moved");
          return mailbox_names::Place::Done;
        });
    EXPECT_EQ(placed, 1);
    ASSERT_TRUE(mailbox_names::ReadFolderRecord(into, record));
    EXPECT_EQ(record.rotation, sourceRotation);
    EXPECT_EQ(record.last, moved);
  }
}

// A message gets its name when it is complete: one that took longer to
// write than another, started later, still ends above it, so a client that
// has seen a UID never meets a new message below it.
TEST_F(MailboxNamesTest, MessagesAreNamedInTheOrderTheyBecomeComplete) {
  std::promise<void> secondDone;
  std::string first, second;
  std::thread slow([&] {
    WriteNewMessageFile(
        home_ / "mail", "box", "in", false,
        [&](int fd, const std::string&, std::string&) {
          secondDone.get_future().wait();
          return platform::WriteAll(fd, std::string_view("slow\r\n"));
        },
        &first);
  });
  NewFileResult r = WriteNewMessageFile(
      home_ / "mail", "box", "i8", false,
      [](int fd, const std::string&, std::string&) { return platform::WriteAll(fd, std::string_view("quick\r\n")); },
      &second);
  secondDone.set_value();
  slow.join();
  ASSERT_EQ(r, NewFileResult::Written);
  ASSERT_FALSE(first.empty());
  EXPECT_GT(UidOfPath(first), UidOfPath(second));
  EXPECT_EQ(tavrin_test::ReadTestFile(first), "slow\r\n");
}

// A mailbox whose messages are all gone can be removed although its record
// of names is there; one that holds a message stays.
TEST_F(MailboxNamesTest, EmptyFolderIsRemovedWithItsRecord) {
  std::string kept, gone;
  ASSERT_EQ(WriteNewMessageFile(home_ / "mail", "kept", "in", false,
                                [](int, const std::string&, std::string&) { return true; }, &kept),
            NewFileResult::Written);
  ASSERT_EQ(WriteNewMessageFile(home_ / "mail", "gone", "in", false,
                                [](int, const std::string&, std::string&) { return true; }, &gone),
            NewFileResult::Written);
  ASSERT_EQ(unlink(gone.c_str()), 0);
  EXPECT_FALSE(mailbox_names::RemoveFolderIfEmpty(home_ / "mail/kept"));
  EXPECT_TRUE(mailbox_names::RemoveFolderIfEmpty(home_ / "mail/gone"));
  EXPECT_FALSE(FileExists(home_ / "mail/gone"));
  EXPECT_TRUE(FileExists(kept));
  // Written again, the folder and its record come back.
  ASSERT_EQ(WriteNewMessageFile(home_ / "mail", "gone", "i8", false,
                                [](int, const std::string&, std::string&) { return true; }, &gone),
            NewFileResult::Written);
  EXPECT_TRUE(FileExists(gone));
}

// Several processes, each with several threads, write new messages with
// different flags into one folder while another process changes the flags
// of what is there (renames to another extension, as a flag change does).
// Every message ends under a base name of its own, and each writer's
// messages have ascending UIDs.
TEST_F(MailboxNamesTest, RacingWritersWithDifferentFlagsNeverShareAUid) {
  constexpr int kWriters = 4, kThreads = 3, kFiles = 16;
  constexpr int kTotal = kWriters * kThreads * kFiles;
  static const char* const kExtensions[] = {"in", "i8", "i1", "i2", "i9", "i32"};
  const std::string dir = home_ / "mail/box";
  ASSERT_TRUE(CreateDirectoryPath(dir));
  ASSERT_NO_FATAL_FAILURE(tavrin_common_test::RunInChildren(kWriters + 1, [&](int p) {
    if (p == kWriters) {
      // The flag changer: renames each file it finds, until all are there.
      for (int pass = 0; pass < 200000; ++pass) {
        auto files = MessageFiles(dir);
        for (const auto& [uid, name] : files) {
          std::string to = NameOf(uid) + (name.size() % 2 ? ".i4" : ".i12");
          platform::RenameNoReplace(dir + "/" + name, dir + "/" + to);
        }
        if (files.size() == static_cast<size_t>(kTotal)) return true;
      }
      return false;
    }
    std::vector<std::thread> threads;
    std::vector<int> ok(kThreads, 1);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kFiles; ++i) {
          std::string body = std::to_string(p) + "/" + std::to_string(t) + "/" + std::to_string(i);
          std::string ext = kExtensions[(p + t + i) % 6];
          std::string name;
          if (i % 4 == 3) {
            int fd = CreateMessageFile(home_ / "mail", "box", ext, name, false);
            if (fd < 0 || !platform::WriteAll(fd, std::string_view(body))) ok[t] = 0;
            if (fd >= 0) close(fd);
          } else if (WriteNewMessageFile(
                         home_ / "mail", "box", ext, false,
                         [&](int fd, const std::string&, std::string&) { return platform::WriteAll(fd, std::string_view(body)); },
                         &name) != NewFileResult::Written) {
            ok[t] = 0;
          }
        }
      });
    }
    for (auto& th : threads) th.join();
    for (int v : ok)
      if (v != 1) return false;
    return true;
  }));
  auto files = MessageFiles(dir);
  ASSERT_EQ(files.size(), static_cast<size_t>(kTotal));
  std::set<uint32_t> uids;
  std::map<std::string, uint32_t> uidOfBody;
  for (const auto& [uid, name] : files) {
    uids.insert(uid);
    uidOfBody[tavrin_test::ReadTestFile(dir + "/" + name)] = uid;
  }
  EXPECT_EQ(uids.size(), static_cast<size_t>(kTotal));
  ASSERT_EQ(uidOfBody.size(), static_cast<size_t>(kTotal));
  for (int p = 0; p < kWriters; ++p)
    for (int t = 0; t < kThreads; ++t)
      for (int i = 1; i < kFiles; ++i) {
        std::string at = std::to_string(p) + "/" + std::to_string(t) + "/";
        EXPECT_GT(uidOfBody[at + std::to_string(i)], uidOfBody[at + std::to_string(i - 1)]) << at << i;
      }
}

}  // namespace
