/*
 * Checks the text event log and the date helpers beside it. The log tests pin clock, time zone and
 * settings, send entries through WriteLogLine, then read the day's file back from a temporary
 * home. That pinned state and the ODBC writer belong to the whole process, so the fixture sets
 * them before a test and resets them afterwards. Two tests fork, one to have a second process
 * write and one to keep a file size limit to the child. The LogDate tests do without the fixture.
 */
#include "common/eventlog.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "common/settings.h"
#include "platform/clock.h"
#include "platform/home.h"
#include "tests/support/temp_home.h"

namespace {

// 2026-12-14 09:54:13 UTC, a Monday.
constexpr int64_t kMonday = 1797242053;

void SetZone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

// Splits at CRLF without adding an empty piece after the last one. A tail without CRLF is marked,
// so "a", CRLF, "b" gives "a" and "b<no CRLF>", and a comparison with the plain line fails.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      out.push_back(text.substr(pos) + "<no CRLF>");
      break;
    }
    out.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return out;
}

class EventLogTest : public ::testing::Test {
 protected:
  // In this zone kMonday reads 10:54:13 +0100, the time in the expected lines. Level 5 lets the
  // entries of these tests through until one lowers it.
  void SetUp() override {
    SetZone("CET-1CEST,M3.5.0,M10.5.0/3");
    platform::SetClock(kMonday);
    ServerSettingsBlock b;
    b.LogPath = home_ / "log";
    b.LogLevel = 5;
    SetServerSettings(b);
    SetOdbcLogWriter(nullptr);
  }
  void TearDown() override {
    platform::ClearClock();
    SetOdbcLogWriter(nullptr);
    SetServerSettings(ServerSettingsBlock());
    unsetenv("TZ");
    tzset();
  }
  std::string LogText(const char* name = "s261214.txt") {
    return tavrin_test::ReadTestFile(home_ / (std::string("log/") + name));
  }
  void Log(int32_t level, const char* marker, const char* text, int32_t length = -1,
           const char* host = "client.example") {
    WriteLogLine(level, 7, host, "127.0.0.1", marker, text, length, "s", nullptr, false);
  }

  tavrin_test::TempHome home_;
};

// The connection number is padded to five digits but not cut, so 123456 keeps its six. The host
// fills 15 columns: the 16 characters of mail.example.org lose the last one and a.b gets blanks.
// The second text has no CRLF, yet its line ends with one.
TEST_F(EventLogTest, LineLayoutIsExact) {
  WriteLogLine(3, 42, "mail.example.org", nullptr, "-->", "HELO client\r\n", -1, "s", nullptr, false);
  WriteLogLine(3, 123456, "a.b", nullptr, "<--", "250 OK", -1, "s", "user", true);
  EXPECT_EQ(LogText(),
            "00042  mail.example.or  Mon, 14 Dec 2026  10:54:13 +0100   --> HELO client\r\n"
            "123456  a.b              Mon, 14 Dec 2026  10:54:13 +0100   <-- 250 OK\r\n");
}

TEST_F(EventLogTest, LevelFilterAndEmptyEntries) {
  ServerSettingsBlock b = *GetServerSettings();
  b.LogLevel = 3;
  SetServerSettings(b);
  Log(4, "-->", "dropped");
  Log(3, "***", "kept");
  // A null text and a length of 0 give no line, not even an empty one; a length of 3 takes "abc"
  // from "abcdef".
  Log(1, "***", nullptr);
  Log(1, "***", "zero length", 0);
  Log(1, "***", "abcdef", 3);
  std::vector<std::string> lines = Lines(LogText());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(lines[0].size() - 8), "*** kept");
  EXPECT_EQ(lines[1].substr(lines[1].size() - 7), "*** abc");
}

TEST_F(EventLogTest, MultiLineEntrySkipsBlankLines) {
  // Line feed and carriage return end a line in either order, and a run of them gives no empty
  // lines.
  Log(3, "<--", "first\r\n\r\nsecond\n\rthird\r\n\r\n");
  std::vector<std::string> lines = Lines(LogText());
  ASSERT_EQ(lines.size(), 3u);
  const std::string head = "00007  client.example   Mon, 14 Dec 2026  10:54:13 +0100   <-- ";
  EXPECT_EQ(lines[0], head + "first");
  EXPECT_EQ(lines[1], head + "second");
  EXPECT_EQ(lines[2], head + "third");
}

TEST_F(EventLogTest, MaskingOfPasswordsAndLogins) {
  // PASS at the start is masked in capitals or small letters, for -->, <-- and ***, and comes out
  // in capitals. LOGIN after a tag is masked for --> but not for <--, and the user name is kept.
  // <DATA> lines stay as they are. The ten asterisks do not tell the password's length.
  struct Row {
    const char* marker;
    const char* line;
    const char* logged;
  } rows[] = {
      {"-->", "PASS secret", "PASS **********"},
      {"-->", "pass secret words", "PASS **********"},
      {"<--", "PASS secret", "PASS **********"},
      {"***", "Pass x", "PASS **********"},
      {"<DATA>", "PASS secret", "PASS secret"},
      {"-->", "PASSWORD x", "PASSWORD x"},
      {"-->", "a001 LOGIN john secret", "a001 LOGIN john **********"},
      {"-->", "a001 login john secret", "a001 login john **********"},
      {"<--", "a001 LOGIN john secret", "a001 LOGIN john secret"},
      {"<DATA>", "a001 LOGIN john secret", "a001 LOGIN john secret"},
      {"-->", "a001 LOGINX john secret", "a001 LOGINX john secret"},
      // A password with a blank, or followed by one, is still not shown.
      {"-->", "a001 LOGIN john two words", "a001 LOGIN john **********"},
      {"-->", "a001 LOGIN john secret ", "a001 LOGIN john **********"},
  };
  std::string expected;
  for (const Row& r : rows) {
    EXPECT_EQ(MaskLogLine(r.marker, r.line), r.logged) << r.marker << " " << r.line;
    Log(3, r.marker, r.line);
    expected += "00007  client.example   Mon, 14 Dec 2026  10:54:13 +0100   " + std::string(r.marker) + " " +
                r.logged + "\r\n";
  }
  EXPECT_EQ(LogText(), expected);
  // Only the first 127 characters of a login line are considered.
  std::string longLine = "a LOGIN " + std::string(200, 'u') + " pw";
  // The cut falls inside the 200 letters of the name, which start at position 8, so no blank after
  // the name is seen and everything behind LOGIN is masked, name included.
  EXPECT_EQ(MaskLogLine("-->", longLine), "a LOGIN **********");
}

TEST_F(EventLogTest, OverlongLineIsCutToTheLineBuffer) {
  std::string text(5000, 'x');
  Log(3, "-->", text.c_str());
  std::string all = LogText();
  // 4095 includes 63 characters in front of the text and the CRLF, so 4030 of the 5000 x remain.
  // The CRLF survives the cut, which keeps the next entry on a line of its own.
  EXPECT_EQ(all.size(), 4095u);
  EXPECT_EQ(all.substr(all.size() - 3), "x\r\n");
}

TEST_F(EventLogTest, DatedFilesAndLogPathCreation) {
  Log(3, "***", "today");
  platform::SetClock(kMonday + 86400);
  Log(3, "***", "tomorrow");
  WriteLogLine(3, 0, "SYSTEM", nullptr, "***", "pop", -1, "p", nullptr, false);
  EXPECT_NE(LogText("s261214.txt").find("today"), std::string::npos);
  EXPECT_NE(LogText("s261215.txt").find("Tue, 15 Dec 2026"), std::string::npos);
  EXPECT_NE(LogText("p261215.txt").find("SYSTEM           Tue"), std::string::npos);
  EXPECT_EQ(LogText("s261214.txt").find("tomorrow"), std::string::npos);
}

int g_odbcCalls = 0;
std::string g_odbcMarker;
// The writer is a plain function without a context argument, so what it saw goes into globals.
// Returning 1 reports the rows as written.
int FakeOdbcWriter(int32_t, int32_t, const char*, const char*, const char* marker, const char*, int32_t,
                   const char*, const char*, bool) {
  ++g_odbcCalls;
  g_odbcMarker = marker;
  return 1;
}

// Goes through neither writer nor flag, writer alone, both, and flag alone. Only with both does an
// entry reach the writer; the two ordinary entries go to the text file.
TEST_F(EventLogTest, BytesEntriesAndTheOdbcSwitch) {
  Log(3, "<BYTES>1234", "RETR 1");
  Log(3, "<bytes>", "RETR 2");
  EXPECT_EQ(LogText(), "");  // never in a text file

  g_odbcCalls = 0;
  SetOdbcLogWriter(&FakeOdbcWriter);
  Log(3, "-->", "without the flag");
  EXPECT_EQ(g_odbcCalls, 0);

  ServerSettingsBlock b = *GetServerSettings();
  b.Flags |= SysFlagOdbcLog;
  SetServerSettings(b);
  Log(3, "<BYTES>1234", "RETR 1");
  EXPECT_EQ(g_odbcCalls, 1);
  EXPECT_EQ(g_odbcMarker, "<BYTES>1234");

  SetOdbcLogWriter(nullptr);  // flag without a loaded driver: text log
  Log(3, "-->", "text again");
  std::vector<std::string> lines = Lines(LogText());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("text again"), std::string::npos);
}

// The day file stays open between entries; one removed by hand (or by a
// tool) is opened anew, so the log goes on in a file people can see.
TEST_F(EventLogTest, DayFileStaysOpenAndARemovedOneIsMadeAgain) {
  Log(3, "***", "first");
  const std::string path = home_ / "log/s261214.txt";
  // Counts this process's descriptors that point at the day file. Linux adds " (deleted)" to the
  // link of a removed file, so such a descriptor no longer counts.
  auto openCount = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (std::filesystem::read_symlink(e.path(), ec).string() == path) ++n;
    }
    return n;
  };
  EXPECT_EQ(openCount(), 1);
  Log(3, "***", "second");
  EXPECT_EQ(openCount(), 1);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  // Written until the removal has been noticed (within a second).
  bool back = false;
  for (int i = 0; i < 100000 && !back; ++i) {
    Log(3, "***", "after the removal");
    back = ::access(path.c_str(), F_OK) == 0;
    if (!back) platform::SleepMs(10);
  }
  ASSERT_TRUE(back);
  EXPECT_NE(LogText().find("after the removal"), std::string::npos);
  EXPECT_EQ(LogText().find("first"), std::string::npos);
}

// Two processes with two threads each append long two-line entries to the
// same file; every line must come out whole.
TEST_F(EventLogTest, ConcurrentWritersNeverInterleaveWithinALine) {
  const int kEntries = 150;
  auto work = [&](char tag) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
      threads.emplace_back([this, tag, t] {
        std::string body(3000, static_cast<char>(tag + t));
        std::string text = body + "\r\n" + body;
        for (int i = 0; i < kEntries; ++i) Log(3, "<DATA>", text.c_str());
      });
    for (auto& th : threads) th.join();
  };
  // The fork comes before any thread of this test starts. The child inherits clock, zone and
  // settings, and so writes to the same file with the same line heads.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    work('a');
    // _exit skips destructors and exit handlers, so the child does not tear down the fixture the
    // parent is still using.
    _exit(0);
  }
  work('m');
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::vector<std::string> lines = Lines(LogText());
  ASSERT_EQ(lines.size(), 4u * 2 * kEntries);
  const std::string head = "00007  client.example   Mon, 14 Dec 2026  10:54:13 +0100   <DATA> ";
  int counts[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    ASSERT_EQ(l.size(), head.size() + 3000) << "line " << i;
    ASSERT_EQ(l.substr(0, head.size()), head) << "line " << i;
    char c = l[head.size()];
    ASSERT_EQ(l.find_first_not_of(c, head.size()), std::string::npos) << "line " << i;
    // The two lines of one entry stay together.
    if (i % 2 == 1) {
      ASSERT_EQ(lines[i - 1][head.size()], c) << "line " << i;
    }
    int k = c == 'a' ? 0 : c == 'b' ? 1 : c == 'm' ? 2 : 3;
    ++counts[k];
  }
  for (int k = 0; k < 4; ++k) EXPECT_EQ(counts[k], 2 * kEntries);
}

// A disk that refuses an entry part way (here a file size limit, which cuts
// a write short just as a full disk does): the file holds whole entries
// only, and writing goes on without a fault.
TEST_F(EventLogTest, AnEntryTheDiskCutsShortIsTakenBack) {
  constexpr rlim_t kLimit = 3000;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default SIGXFSZ ends the process; with it ignored, the write past the limit fails or
    // comes up short, and the log has to handle that.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {kLimit, kLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    // Entry 0 takes 260 bytes in the file and each of the next nine 7 more than the one before,
    // 2915 for the ten. Entry 10 needs 332 and would cross 3000, so it and the larger ones after
    // it must leave nothing behind.
    for (int i = 0; i < 40; ++i) {
      std::string entry = "entry " + std::to_string(i) + " first\r\n" + std::string(40 + i * 7, 'x') +
                          "\r\nentry " + std::to_string(i) + " last\r\n";
      Log(1, "***", entry.c_str());
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string text = LogText();
  ASSERT_FALSE(text.empty());
  EXPECT_LE(text.size(), kLimit);
  std::vector<std::string> lines = Lines(text);
  ASSERT_EQ(lines.size() % 3, 0u) << text;
  for (size_t i = 0; i < lines.size(); i += 3) {
    // Line i belongs to entry i / 3, so the entries kept also have to be the first ones, without a
    // gap.
    const std::string n = std::to_string(i / 3);
    EXPECT_NE(lines[i].find("*** entry " + n + " first"), std::string::npos) << lines[i];
    EXPECT_NE(lines[i + 1].find(std::string(40 + i / 3 * 7, 'x')), std::string::npos) << lines[i + 1];
    EXPECT_EQ(lines[i + 2].substr(lines[i + 2].size() - 5 - n.size() - 6), "entry " + n + " last") << lines[i + 2];
  }
}

TEST_F(EventLogTest, LocalDateZones) {
  // POSIX zone strings count hours west of Greenwich, so EST5 gives -0500 and IST-5:30 gives
  // +0530.
  struct Row {
    const char* tz;
    const char* text;
  } rows[] = {
      {"UTC0", "Mon, 14 Dec 2026  09:54:13 +0000"},
      {"EST5EDT,M3.2.0,M11.1.0", "Mon, 14 Dec 2026  04:54:13 -0500"},
      {"IST-5:30", "Mon, 14 Dec 2026  15:24:13 +0530"},
      {"NST3:30", "Mon, 14 Dec 2026  06:24:13 -0330"},
  };
  for (const Row& r : rows) {
    SetZone(r.tz);
    EXPECT_STREQ(FormatLocalDate(), r.text) << r.tz;
  }
  SetZone("CET-1CEST,M3.5.0,M10.5.0/3");
  platform::SetClock(kMonday - 180 * 86400);  // June: daylight time
  EXPECT_STREQ(FormatLocalDate(), "Wed, 17 Jun 2026  11:54:13 +0200");
}

// DayOfWeek counts from Sunday as 0, so 4 goes with Thu. The day has no leading zero, the time
// does.
TEST(LogDate, GmtDateAndNow) {
  SystemTime t;
  t.Year = 2026;
  t.Month = 3;
  t.Day = 5;
  t.DayOfWeek = 4;
  t.Hour = 7;
  t.Minute = 8;
  t.Second = 9;
  char buf[kDateTextSize];
  EXPECT_STREQ(FormatGmtDate(t, buf), "Thu, 5 Mar 2026  07:08:09 GMT");

  platform::SetClock(kMonday);
  SystemTime now = CurrentGmtTime();
  platform::ClearClock();
  EXPECT_STREQ(FormatGmtDate(now, buf), "Mon, 14 Dec 2026  09:54:13 GMT");
}

TEST(LogDate, DaysInMonth) {
  // Months 0 and 13 are outside the year and give 0 days.
  const int32_t expected[14] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31, 0};
  for (int32_t m = 0; m <= 13; ++m) EXPECT_EQ(DaysInMonth(m, 2027), expected[m]) << m;
  EXPECT_EQ(DaysInMonth(2, 2028), 29);
  EXPECT_EQ(DaysInMonth(2, 1900), 29);  // the simple rule: divisible by 4
}

TEST(LogDate, DateToSeconds) {
  EXPECT_EQ(DateToSeconds(2027, 1, 1, 0, 0, 0), int64_t{2027} * 365 * 86400);
  // From 27 February to 2 March are 3 days in 2027, plus 1:02:03.
  EXPECT_EQ(DateToSeconds(2027, 3, 2, 1, 2, 3) - DateToSeconds(2027, 2, 27, 0, 0, 0),
            3 * 86400 + 3600 + 120 + 3);
  EXPECT_EQ(DateToSeconds(2028, 3, 1, 0, 0, 0) - DateToSeconds(2028, 2, 28, 0, 0, 0), 2 * 86400);
  EXPECT_EQ(DateToSeconds(2028, 1, 1, 0, 0, 0), (int64_t{2028} * 365 + 1) * 86400);
}

TEST(LogDate, ShiftTimeByHours) {
  // The shift is taken off the hour, as when local time is turned into GMT: hour 0 with shift 1
  // becomes 23 the day before, hour 23 with -2 becomes 1 the day after. Minutes, set to 30, must
  // not move.
  struct Row {
    int32_t y, mo, d, h, shift;
    int32_t ey, emo, ed, eh;
  } rows[] = {
      {2027, 1, 1, 0, 1, 2026, 12, 31, 23},    // east of GMT, back over the year
      {2028, 2, 28, 23, -2, 2028, 2, 29, 1},   // west, into the leap day
      {2027, 2, 28, 23, -2, 2027, 3, 1, 1},
      {2027, 12, 31, 22, -5, 2028, 1, 1, 3},
      {2027, 3, 1, 2, 3, 2027, 2, 28, 23},
      {2027, 5, 1, 1, 2, 2027, 4, 30, 23},
      {2027, 6, 15, 12, 0, 2027, 6, 15, 12},
  };
  for (const Row& r : rows) {
    SystemTime t;
    t.Year = r.y;
    t.Month = r.mo;
    t.Day = r.d;
    t.Hour = r.h;
    t.Minute = 30;
    EXPECT_TRUE(ShiftTimeByHours(t, r.shift));
    EXPECT_EQ(t.Year, r.ey);
    EXPECT_EQ(t.Month, r.emo);
    EXPECT_EQ(t.Day, r.ed);
    EXPECT_EQ(t.Hour, r.eh);
    EXPECT_EQ(t.Minute, 30);
  }
}

}  // namespace
