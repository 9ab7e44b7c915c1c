#include "smtp/expiry.h"

#include <sys/stat.h>

#include <filesystem>

#include "common/eventlog.h"
#include "common/packed_time.h"
#include "common/msgfiles.h"
#include "smtp/session_testkit.h"
#include "tests/support/planted_records.h"
#include "smtp/timers.h"

namespace smtp_test {
namespace {

class ExpiryTest : public SmtpTest {
 protected:
  void SetUp() override {
    SmtpTest::SetUp();
    previousPause_ = SetExpiryUserPauseMs(0);
    AddDomain("dom.test");
    // Noon of a day a year past the real clock: every file the test writes
    // has its status-change time from the real clock, which the night's
    // clock must not stand behind, and which is then older than any age a
    // test gives a message. Noon, so a shift of the zone's summer time
    // never moves a file to another calendar day.
    real_ = static_cast<int64_t>(::time(nullptr));
    platform::LocalTime lt = platform::ToLocalTime(real_ + int64_t{400} * 86400);
    lt.hour = 12;
    lt.minute = lt.second = 0;
    noon_ = platform::FromLocalTime(lt);
    platform::SetClock(noon_);
  }
  void TearDown() override {
    SetExpiryUserPauseMs(previousPause_);
    SmtpTest::TearDown();
  }

  // A message file below MailPath dated `daysAgo` days before today.
  std::string Put(const std::string& rel, int daysAgo, const std::string& text = "") {
    std::string path = server_.MailPath + "/" + rel;
    tavrin_test::WriteTestFile(path, text.empty() ? "Received: x\r\nSubject: " + rel + "\r\n\r\nbody of " + rel + "\r\n" : text);
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(noon_ - int64_t{daysAgo} * 86400);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    return path;
  }
  bool Exists(const std::string& rel) { return FileExists(server_.MailPath + "/" + rel); }
  USERSTRUCT Expiring(const std::string& alias, int32_t flags, int32_t del, int32_t fwd,
                      const std::string& to, int32_t info) {
    USERSTRUCT u = AddUser(alias, "dom.test", alias, flags);
    u.DeleteOlder = del;
    u.ForwardOlder = fwd;
    CopyBounded(u.ForwardOlderTo, to.c_str(), sizeof u.ForwardOlderTo);
    u.InfoOlder = info;
    SaveUser(u);
    return u;
  }

  int64_t real_ = 0;
  int64_t noon_ = 0;
  int32_t previousPause_ = 0;
};

TEST_F(ExpiryTest, DeleteLimitIsReachedOnTheDayItNames) {
  Expiring("joe", UserFlagDeleteOlder, 30, 0, "", 0);
  Put("joe/a.in", 30);
  Put("joe/b.in", 29);
  Put("joe/c.i5", 31);     // an IMAP4-flagged name is a message too
  Put("joe/d.txt", 400);   // not a message file
  ASSERT_TRUE(ExpireMailboxes());
  EXPECT_FALSE(Exists("joe/a.in"));
  EXPECT_TRUE(Exists("joe/b.in"));
  EXPECT_FALSE(Exists("joe/c.i5"));
  EXPECT_TRUE(Exists("joe/d.txt"));
  std::string log = Log();
  EXPECT_NE(log.find("*** Deleting message file a.in from mailbox joe; The max. storage time has expired\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("b.in"), std::string::npos);
}

TEST_F(ExpiryTest, DeletionWinsOverForwardingAndForwardedMailArrivesOnce) {
  AddUser("sam", "dom.test", "sam");
  Expiring("joe", UserFlagDeleteOlder | UserFlagForwardOlder, 20, 10, "sam@dom.test", 0);
  Put("joe/old.in", 25);
  Put("joe/mid.in", 12);
  Put("joe/new.in", 3);
  ASSERT_TRUE(ExpireMailboxes());
  EXPECT_FALSE(Exists("joe/old.in"));
  EXPECT_FALSE(Exists("joe/mid.in"));
  EXPECT_TRUE(Exists("joe/new.in"));
  std::vector<std::string> sam = Files("sam", "*.in");
  ASSERT_EQ(sam.size(), 1u);
  std::string text = Read(sam[0]);
  // Marked as mail the server sent on its own account: no responder
  // answers old mail.
  EXPECT_NE(text.substr(0, text.find("\r\n\r\n") + 2).find("\r\nAuto-Submitted: auto-generated\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\r\n\r\nbody of joe/mid.in\r\n"), std::string::npos) << text;
  std::string log = Log();
  EXPECT_NE(log.find("Forwarding message file mid.in from mailbox joe to sam@dom.test; The max. "
                     "storage time has expired\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Deleting message file old.in from mailbox joe"), std::string::npos);
  EXPECT_EQ(log.find("Forwarding message file old.in"), std::string::npos);
}

// Old mail forwarded where its copy can be neither stored nor kept (the
// target's folder or the queue blocked, no folder to keep a copy in) stays
// in the mailbox, and the log says no forward was made; the next night,
// with room again, forwards it once.
TEST_F(ExpiryTest, AForwardThatCanBeNeitherStoredNorKeptKeepsTheOldMail) {
  AddUser("sam", "dom.test", "sam");
  const std::string tempPath = server_.TempPath;
  struct Row {
    const char* user;
    const char* to;
    const char* blocked;  // below the mail store
  } rows[] = {{"joe", "sam@dom.test", "sam"}, {"jim", "far@remote.test", "forward"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.to);
    const std::string user = r.user;
    Expiring(user, UserFlagForwardOlder, 0, 10, r.to, 0);
    Put(user + "/old.in", 12);
    const std::string blocked = server_.MailPath + "/" + r.blocked;
    std::filesystem::remove_all(blocked);
    tavrin_test::WriteTestFile(blocked, "in the way");
    server_.TempPath = "";
    Apply();
    const size_t logged = Log().size();
    ASSERT_TRUE(ExpireMailboxes());
    EXPECT_TRUE(Exists(user + "/old.in"));
    std::string log = Log().substr(logged);
    EXPECT_NE(log.find("Cannot forward message file old.in from mailbox " + user + " to " + r.to +
                       " now; it stays in the mailbox and is forwarded another night\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Forwarding message file"), std::string::npos) << log;

    ::unlink(blocked.c_str());
    server_.TempPath = tempPath;
    Apply();
    ASSERT_TRUE(ExpireMailboxes());
    EXPECT_FALSE(Exists(user + "/old.in"));
    const std::vector<std::string> copies =
        std::string(r.blocked) == "forward" ? Files("forward", "*.ou*") : Files("sam", "*.in");
    ASSERT_EQ(copies.size(), 1u) << Log();
    EXPECT_NE(Read(copies[0]).find("body of " + user + "/old.in"), std::string::npos);
  }
}

TEST_F(ExpiryTest, ScrambledMailIsForwardedReadable) {
  server_.Flags |= SysFlagScrambleMessages;
  Apply();
  AddUser("sam", "dom.test", "sam");
  Expiring("joe", UserFlagForwardOlder, 0, 5, "sam@dom.test", 0);
  std::string plain = "Received: x\r\nSubject: secret\r\n\r\nthe hidden words\r\n";
  std::string path = Put("joe/s.in", 6, "-");
  {
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    int32_t written = 0;
    ASSERT_TRUE(WriteFileScrambled(fd, "", 1, &written, false));
    ASSERT_TRUE(WriteFileScrambled(fd, plain.data(), static_cast<int32_t>(plain.size()), &written, true));
    ::close(fd);
    Put("joe/s.in", 6, Read(path));  // dated again after the rewrite
  }
  ASSERT_TRUE(ExpireMailboxes());
  EXPECT_FALSE(Exists("joe/s.in"));
  std::vector<std::string> sam = Files("sam", "*.in");
  ASSERT_EQ(sam.size(), 1u);
  // Sam's copy is stored the way his mailbox stores mail (scrambled here);
  // read back, it holds the original words.
  int fd = ::open(sam[0].c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  bool scrambled = IsScrambledFile(fd);
  if (scrambled) ::lseek(fd, 1, SEEK_SET);
  std::string back;
  char buf[4096];
  int32_t got = 0;
  while (ReadFileScrambled(fd, buf, sizeof buf, &got, scrambled) && got > 0) back.append(buf, got);
  ::close(fd);
  EXPECT_NE(back.find("the hidden words"), std::string::npos) << back;
  EXPECT_NE(back.substr(0, back.find("\r\n\r\n") + 2).find("\r\nAuto-Submitted: auto-generated\r\n"),
            std::string::npos)
      << back;
  EXPECT_TRUE(platform::ListDir(server_.TempPath, "*").empty());
}

TEST_F(ExpiryTest, InformationNoticeOnlyWhenTheFirstFileIsOldEnough) {
  Expiring("joe", UserFlagInfoOlder, 0, 0, "", 10);
  Put("joe/a.in", 10);
  Put("joe/b.in", 40);
  Expiring("ann", UserFlagInfoOlder, 0, 0, "", 10);
  Put("ann/a.in", 9);   // the first file is too young ...
  Put("ann/b.in", 40);  // ... so this one is not reported
  ASSERT_TRUE(ExpireMailboxes());
  std::vector<std::string> notices = Files("admin", "*.in");
  ASSERT_EQ(notices.size(), 1u);
  std::string text = Read(notices[0]);
  EXPECT_NE(text.find("Subject: Mailbox Information\r\n\r\n---------------\r\nThe mailbox of user "
                      "<joe@dom.test> contains messages older than 10 days\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("To: postmaster@dom.test\r\n"), std::string::npos) << text;
  EXPECT_TRUE(Exists("joe/a.in"));
  EXPECT_TRUE(Exists("joe/b.in"));
}

TEST_F(ExpiryTest, ImapUserOnlyLosesInboxMail) {
  Expiring("ima", UserFlagImap4 | UserFlagDeleteOlder, 7, 0, "", 0);
  Put("ima/inbox/a.in", 8);
  Put("ima/inbox/b.i3", 8);
  Put("ima/Archive/c.in", 100);
  Put("ima/d.in", 100);  // beside the folders, not in the inbox
  ASSERT_TRUE(ExpireMailboxes());
  EXPECT_FALSE(Exists("ima/inbox/a.in"));
  EXPECT_FALSE(Exists("ima/inbox/b.i3"));
  EXPECT_TRUE(Exists("ima/Archive/c.in"));
  EXPECT_TRUE(Exists("ima/d.in"));
}

// A message's age counts from when it came into the folder, whatever date
// its file carries: a COPY and an APPEND give the new file the message's
// own date (its INTERNALDATE). Each message is stored as the services store
// one, with the clock at the moment it came.
TEST_F(ExpiryTest, AMessageAgesFromWhenItCameIntoTheFolderNotFromItsDate) {
  Expiring("ima", UserFlagImap4 | UserFlagDeleteOlder, 30, 0, "", 0);
  const int64_t y2019 = noon_ - int64_t{7 * 365} * 86400;
  struct Row {
    const char* what;
    int cameDaysAgo;
    int64_t dated;  // the file's date
    bool kept;
  } rows[] = {
      // In the order they came (names only grow).
      {"delivered long ago", 40, noon_ - int64_t{40} * 86400, false},
      {"a copy of a 2019 message, made 35 days ago", 35, y2019, false},
      {"delivered 29 days ago", 29, noon_ - int64_t{29} * 86400, true},
      {"an APPEND dated 2019, two days ago", 2, y2019, true},
      {"a copy of a 2019 message, made today", 0, y2019, true},
  };
  std::vector<std::string> names;
  for (const Row& r : rows) {
    platform::SetClock(noon_ - int64_t{r.cameDaysAgo} * 86400);
    std::string path;
    ASSERT_EQ(WriteNewMessageFile(server_.MailPath, "ima/inbox", "in", false,
                                  [&](int fd, const std::string&, std::string&) {
                                    const std::string text = std::string("Subject: ") + r.what + "\r\n\r\nx\r\n";
                                    struct timespec times[2] = {{static_cast<time_t>(r.dated), 0},
                                                                {static_cast<time_t>(r.dated), 0}};
                                    return ::write(fd, text.data(), text.size()) > 0 && ::futimens(fd, times) == 0;
                                  },
                                  &path),
              NewFileResult::Written)
        << r.what;
    names.push_back(path);
  }
  platform::SetClock(noon_);
  ASSERT_TRUE(ExpireMailboxes());
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(FileExists(names[i]), rows[i].kept) << rows[i].what;
}

// A ForwardOlderTo stored before the rule that the router would read as a
// delivery kind ("[N]boss@dom.test" stores into the folder "boss") forwards
// nothing: the old mail stays where it is, and the log says so once.
TEST_F(ExpiryTest, AForwardAddressThatIsNoPlainOneKeepsTheOldMail) {
  AddUser("boss", "dom.test", "boss");
  USERSTRUCT bad = Expiring("joe", UserFlagForwardOlder, 0, 5, "sam@dom.test", 0);
  const USERSTRUCT good = bad;
  CopyBounded(bad.ForwardOlderTo, "[N]boss@dom.test", sizeof bad.ForwardOlderTo);
  tavrin_test::PlantRecord(bad, good, server_.ConfigPath);
  Put("joe/a.in", 9);
  Put("joe/b.in", 8);
  ASSERT_TRUE(ExpireMailboxes());
  EXPECT_TRUE(Exists("joe/a.in"));
  EXPECT_TRUE(Exists("joe/b.in"));
  EXPECT_TRUE(Files("boss", "*.in").empty());
  const std::string log = Log();
  const std::string line = "Field ForwardOlderTo of the user joe@dom.test holds \"[N]boss@dom.test\", which is no "
                           "plain mail address; passed over\r\n";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line), log.rfind(line)) << "logged once for the user";
  EXPECT_EQ(log.find("Forwarding message file"), std::string::npos) << log;
}

TEST_F(ExpiryTest, UsersWithoutAMailboxDirectoryOfTheirOwnAreLeftAlone) {
  // A forward-only user's Mailbox is an address; a name leaving MailPath
  // is never a directory the expiry may touch.
  USERSTRUCT fwd = Expiring("fwd", UserFlagRemote | UserFlagDeleteOlder, 1, 0, "", 0);
  CopyBounded(fwd.Mailbox, "joe", sizeof fwd.Mailbox);
  SaveUser(fwd);
  // As an older program stored it: no save takes such a mailbox now.
  USERSTRUCT bad = Expiring("bad", UserFlagDeleteOlder, 1, 0, "", 0);
  const USERSTRUCT good = bad;
  CopyBounded(bad.Mailbox, "../outside", sizeof bad.Mailbox);
  tavrin_test::PlantRecord(bad, good, server_.ConfigPath);
  Put("joe/a.in", 50);
  tavrin_test::WriteTestFile(home_ / "outside/a.in", "x");
  ASSERT_TRUE(ExpireMailboxes());
  EXPECT_TRUE(Exists("joe/a.in"));
  EXPECT_TRUE(FileExists(home_ / "outside/a.in"));
}

TEST_F(ExpiryTest, EmptyFoldersGoAndMailboxesComeBack) {
  AddUser("joe", "dom.test", "joe");
  AddUser("ima", "dom.test", "ima", UserFlagImap4);
  platform::MakeDirs(server_.MailPath + "/forward/empty route");
  tavrin_test::WriteTestFile(server_.MailPath + "/forward/busy/26121300000000.out", "To: x\r\n");
  platform::MakeDirs(server_.MailPath + "/stale");
  tavrin_test::WriteTestFile(server_.MailPath + "/kept/a.in", "x");
  ASSERT_TRUE(ExpireMailboxes());
  EXPECT_FALSE(Exists("forward/empty route"));
  EXPECT_TRUE(Exists("forward/busy/26121300000000.out"));
  EXPECT_FALSE(Exists("stale"));
  EXPECT_TRUE(Exists("kept/a.in"));
  EXPECT_TRUE(Exists("joe"));  // empty, removed, and made again for its user
  EXPECT_TRUE(Exists("ima"));

  // The forward folder itself is made when it is missing.
  ASSERT_EQ(::system(("rm -rf '" + server_.MailPath + "/forward'").c_str()), 0);
  ASSERT_TRUE(ExpireMailboxes());
  EXPECT_TRUE(Exists("forward"));
}

TEST_F(ExpiryTest, DailyTickRunsOnceInTheThirdHour) {
  Expiring("joe", UserFlagDeleteOlder, 1, 0, "", 0);
  platform::LocalTime lt = platform::ToLocalTime(noon_);
  lt.hour = 2;
  lt.minute = 59;
  lt.second = 0;
  int64_t before = platform::FromLocalTime(lt);
  platform::SetClock(before);
  Put("joe/a.in", 2);
  EXPECT_FALSE(DailyExpiryTick());
  EXPECT_TRUE(Exists("joe/a.in"));
  platform::AdvanceClock(60);
  EXPECT_TRUE(DailyExpiryTick());
  EXPECT_FALSE(Exists("joe/a.in"));
  Put("joe/b.in", 2);
  platform::AdvanceClock(60);
  EXPECT_FALSE(DailyExpiryTick());  // same day: not again
  EXPECT_TRUE(Exists("joe/b.in"));
  platform::AdvanceClock(86400 - 60);
  EXPECT_TRUE(DailyExpiryTick());  // next day at 3:00
  EXPECT_FALSE(Exists("joe/b.in"));
}

TEST_F(ExpiryTest, StopEndsTheRunBetweenUsers) {
  Expiring("ann", UserFlagDeleteOlder, 1, 0, "", 0);
  Put("ann/a.in", 5);
  SmtpState().ServiceStopping.store(true);
  EXPECT_TRUE(ExpireMailboxes());
  SmtpState().ServiceStopping.store(false);
  EXPECT_TRUE(Exists("ann/a.in"));
}

// A night whose clock stands behind the store (set back a few days, or to
// a year no true clock shows) ages nothing it cannot and says so; the same
// mail goes on a night whose clock is right. Set back, the clock finds the
// store stamped after it: that is named, and kept.
TEST_F(ExpiryTest, ANightWhoseClockStandsBehindTheStoreDeletesNothing) {
  Expiring("joe", UserFlagDeleteOlder, 1, 0, "", 0);
  Expiring("ima", UserFlagImap4 | UserFlagDeleteOlder, 1, 0, "", 0);
  const std::string kept = Put("joe/a.in", 40);
  const std::string inbox = Put("ima/inbox/b.in", 40);
  auto night = [](int64_t day) {
    platform::LocalTime lt = platform::ToLocalTime(day);
    lt.hour = 3;
    lt.minute = lt.second = 0;
    return platform::FromLocalTime(lt);
  };
  auto text = [](int64_t t) {
    const platform::LocalTime lt = platform::ToLocalTime(t);
    char out[64];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d 03:00:00", lt.year, lt.month, lt.day);
    return std::string(out);
  };
  const std::string untrue = "Storage times are not applied tonight: the clock stands at ";
  const std::string ahead = "Storage times are not applied tonight to what was stamped after the clock, which stands at ";
  struct Row {
    const char* what;
    int64_t clock;
    const std::string& said;  // the line's start, before the clock
    std::string then;         // what the line says after the clock
  } rows[] = {
      {"set back ten days", night(real_ - int64_t{10} * 86400), ahead, ": "},
      {"2018", night(platform::FromLocalTime({.year = 2018, .month = 6, .day = 1})), untrue,
       ", before any time a true clock shows"},
      {"1970", night(86400), untrue, ", before any time a true clock shows"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    platform::SetClock(r.clock);
    ASSERT_TRUE(ExpireMailboxes());
    EXPECT_TRUE(FileExists(kept));
    EXPECT_TRUE(FileExists(inbox));
    // Each night's log file is named by its clock's date: the whole log.
    const std::string log = Log();
    const size_t said = log.find(r.said + text(r.clock) + r.then);
    ASSERT_NE(said, std::string::npos) << log;
    EXPECT_EQ(log.find("Deleting message file"), std::string::npos) << log;
    if (&r.said != &ahead) continue;
    // One line names all that lies ahead: the queue folder, the folders and
    // the messages.
    const std::string line = log.substr(said, log.find("\r\n", said) - said);
    for (const std::string& path : {server_.MailPath + "/forward (", server_.MailPath + "/joe (", kept + " (",
                                    inbox + " (", server_.MailPath + "/ima/inbox ("})
      EXPECT_NE(line.find(path), std::string::npos) << path << " in " << line;
    EXPECT_EQ(log.find(ahead), log.rfind(ahead)) << log;
  }
  platform::SetClock(noon_);
  ASSERT_TRUE(ExpireMailboxes());
  EXPECT_FALSE(FileExists(kept));
  EXPECT_FALSE(FileExists(inbox));
}

// Which clock a message's age comes from: the latest of its name's and its
// file's change time (never its date, which a client sets), each only as
// far as a true clock can have given it.
TEST(ExpiryClocks, AMessageIsAsYoungAsItsLatestTrueClockSays) {
  const int64_t now = 1797176000;  // December 2026
  const int64_t day = 86400;
  const int64_t y2019 = now - int64_t{7} * 365 * day, y2035 = now + int64_t{9} * 365 * day;
  auto named = [](int64_t t) {
    return std::to_string(static_cast<int32_t>(PackedTimeWord(platform::ToLocalTime(t), 0))) + ".in";
  };
  struct Row {
    const char* what;
    std::string name;
    int64_t changed, modified;
    bool known;
    int64_t arrived;
  } rows[] = {
      {"delivered 40 days ago", named(now - 40 * day), now - 40 * day, now - 40 * day, true, now - 40 * day},
      {"uploaded with a 2019 date 40 days ago", named(now - 40 * day), now - 40 * day, y2019, true, now - 40 * day},
      {"its flags changed 3 days ago", named(now - 40 * day), now - 3 * day, now - 40 * day, true, now - 3 * day},
      {"named by a clock nine years ahead", named(y2035), now - 3 * day, now - 3 * day, true, now - 3 * day},
      {"named while the clock stood at 1970, later changed", named(300), now - 3 * day, 300, true, now - 3 * day},
      {"named past a clock at 1970 (its folder's names went on)", named(now - 2 * day), 600, 600, true,
       now - 2 * day},
      {"every time from a clock at 1970", named(300), 600, 300, false, 0},
      {"named by hand: its date and change time", "100.in", now - 40 * day, now - 3 * day, true, now - 3 * day},
      {"named by hand, dated 1970", "100.in", now - 40 * day, 300, true, now - 40 * day},
      {"named by hand, every time from a clock at 1970", "100.in", 600, 300, false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    int64_t arrived = 0;
    ASSERT_EQ(LatestArrival(r.name, r.changed, r.modified, now, arrived), r.known);
    if (r.known) {
      EXPECT_EQ(arrived, r.arrived);
    }
  }
}

// Ages are whole calendar days, leap years and turns of the year included.
TEST(ExpiryClocks, AgesAreCalendarDays) {
  auto at = [](int y, int mo, int d, int h, int mi) {
    return platform::FromLocalTime({.year = y, .month = mo, .day = d, .hour = h, .minute = mi});
  };
  struct Row {
    const char* what;
    int64_t arrived, now, days;
  } rows[] = {
      {"the same day", at(2027, 5, 3, 0, 1), at(2027, 5, 3, 23, 59), 0},
      {"past midnight", at(2027, 5, 3, 23, 59), at(2027, 5, 4, 0, 1), 1},
      {"into a leap year", at(2027, 12, 23, 12, 0), at(2028, 1, 21, 12, 0), 29},
      {"over a leap day", at(2028, 2, 28, 12, 0), at(2028, 3, 1, 12, 0), 2},
      {"out of a leap year", at(2028, 12, 10, 12, 0), at(2029, 1, 9, 12, 0), 30},
      {"a year after a leap day", at(2028, 3, 1, 12, 0), at(2029, 3, 1, 12, 0), 365},
  };
  for (const Row& r : rows) EXPECT_EQ(AgeInDays(r.arrived, r.now), r.days) << r.what;
}

}  // namespace
}  // namespace smtp_test
