/*
 * Checks the schedule routines against tables of expected results: packing an entry to text and
 * back, times of day, the due test and the descriptions. The due tests build their lists with the
 * same FormatSchedule that the first tests check, so a packing error shows up there too. Where the
 * time of day matters the clock is set to a fixed Monday and cleared when the test ends; the
 * outbasket test counts real files in a temporary home instead.
 */
#include "common/schedule.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "tests/support/temp_home.h"

namespace {

// Sets the clock to a local date and time; 2026-12-14 is a Monday.
void SetLocal(int year, int month, int day, int hour, int minute) {
  const platform::LocalTime lt{.year = year, .month = month, .day = day, .hour = hour, .minute = minute};
  platform::SetClock(platform::FromLocalTime(lt));
}

// Clears the clock when the scope ends, however it ends, so the fixed date does not reach tests
// that run later in the same process.
struct ClockGuard {
  ~ClockGuard() { platform::ClearClock(); }
};

// One schedule entry with every field given.
SCHEDULESTRUCT MakeEntry(int32_t periodic, int32_t from, int32_t to, int32_t interval, int32_t days,
                         int32_t limit, char flag, const std::string& text) {
  SCHEDULESTRUCT e;
  e.periodic = periodic;
  e.from = from;
  e.to = to;
  e.interval = interval;
  e.days = days;
  e.limit = limit;
  e.flag = flag;
  e.text = text;
  return e;
}

TEST(FormatSchedule, PackedWordLayout) {
  SCHEDULESTRUCT e;
  e.periodic = 1;
  e.from = 480;
  e.to = 1080;
  e.interval = 15;
  e.days = 0x1F;
  std::string text;
  // Periodic sits in bit 0, the interval from bit 2, the start from bit 8 and the end from bit 19:
  // 1 + 60 + 122880 + 566231040 = 566353981. The tail below is limit 00000, days 031 (0x1F) and
  // flag 0.
  uint32_t packed = 1u | (15u << 2) | (480u << 8) | (1080u << 19);
  int32_t length = FormatSchedule(e, text);
  EXPECT_EQ(length, static_cast<int32_t>(text.size()));
  EXPECT_EQ(text, std::to_string(packed) + "000000310");

  SCHEDULESTRUCT back;
  ParseSchedule(back, text.c_str());
  EXPECT_EQ(back.periodic, 1);
  EXPECT_EQ(back.from, 480);
  EXPECT_EQ(back.to, 1080);
  EXPECT_EQ(back.interval, 15);
  EXPECT_EQ(back.days, 0x1F);
  EXPECT_EQ(back.limit, 0);
  EXPECT_EQ(back.flag, 0);
  EXPECT_EQ(back.text, "");
}

TEST(FormatSchedule, RoundTrips) {
  struct Case {
    SCHEDULESTRUCT in;
    SCHEDULESTRUCT out;
  };
  auto mk = MakeEntry;
  // The second column differs where packing loses something. The interval has six bits, so 60
  // still fits as minutes while 90 comes back as 2 hours.
  Case cases[] = {
      {mk(1, 0, 0, 90, 127, 0, 0, ""), mk(1, 0, 0, 120, 127, 0, 0, "")},      // rounded to 2 hours
      {mk(1, 0, 0, 60, 127, 0, 0, ""), mk(1, 0, 0, 60, 127, 0, 0, "")},       // stays minutes
      {mk(1, 0, 360, 30, 127, 0, 0, ""), mk(1, 0, 0, 30, 127, 0, 0, "")},     // 00:00 window is lost
      {mk(1, 600, 300, 30, 127, 0, 0, ""), mk(1, 0, 0, 30, 127, 0, 0, "")},   // to before from: no window
      {mk(0, 725, 0, 0, 0x41, 99999, 1, "dial"), mk(0, 725, 0, 0, 0x41, 99999, 1, "dial")},
      {mk(0, 0, 0, 0, 3, 500, 0, "a!b"), mk(0, 0, 0, 0, 3, 500, 0, "a!b")},  // "!" in the text survives
  };
  for (const auto& c : cases) {
    std::string text;
    FormatSchedule(c.in, text);
    SCHEDULESTRUCT b;
    ParseSchedule(b, text.c_str());
    EXPECT_EQ(b.periodic, c.out.periodic) << text;
    EXPECT_EQ(b.from, c.out.from) << text;
    EXPECT_EQ(b.to, c.out.to) << text;
    EXPECT_EQ(b.interval, c.out.interval) << text;
    EXPECT_EQ(b.days, c.out.days) << text;
    EXPECT_EQ(b.limit, c.out.limit) << text;
    EXPECT_EQ(b.flag, c.out.flag) << text;
    EXPECT_EQ(b.text, c.out.text) << text;
  }
  // Days is preset to tell a cleared entry from an untouched one; "1234" is shorter than the nine
  // characters of limit, days and flag.
  SCHEDULESTRUCT e;
  e.days = 5;
  ParseSchedule(e, "1234");
  EXPECT_EQ(e.days, 0);
  EXPECT_EQ(e.periodic, 0);
}

TEST(TimeOfDay, ParseAndFormat) {
  // 25:00 is 1500 - 1440 = 60, but exactly 24:00 stays 1440. 10:75 gives 615, not 675: the surplus
  // 60 minutes are dropped without raising the hour.
  struct Case {
    const char* text;
    int32_t minutes;
  } cases[] = {
      {"7:5", 425}, {"25:00", 60},  {"24:30", 30}, {"24:00", 1440}, {"12,15", 735},
      {"1/30", 90}, {"0830", -1},   {"10:75", 615}, {"", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseTimeOfDay(std::string(c.text)), c.minutes) << c.text;
  // This form writes a terminator over the separator, so it needs a writable array, not a literal.
  char cut[] = "08:30";
  ParseTimeOfDay(cut);
  EXPECT_STREQ(cut, "08");

  std::string t;
  EXPECT_EQ(FormatTimeOfDay(425, t), "07:05");
  EXPECT_EQ(FormatTimeOfDay(0, t), "00:00");
  EXPECT_EQ(FormatTimeOfDay(1440, t), "24:00");
}

// The same entry as text.
std::string Entry(int32_t periodic, int32_t from, int32_t to, int32_t interval, int32_t days, int32_t limit,
                  char flag, const std::string& text = "") {
  // Values pass through the packing and its rounding: an interval of 90 given here would be tested
  // as 120.
  std::string s;
  FormatSchedule(MakeEntry(periodic, from, to, interval, days, limit, flag, text), s);
  return s;
}

TEST(IsScheduleDue, PeriodicAndOnceEntries) {
  ClockGuard guard;
  SetLocal(2026, 12, 14, 9, 30);  // Monday 09:30
  std::string every15 = Entry(1, 0, 0, 15, 127, 0, 0);
  std::string window = Entry(1, 480, 600, 15, 127, 0, 0);          // 08:00-10:00
  std::string lateWindow = Entry(1, 600, 1080, 15, 127, 0, 0);     // 10:00-18:00
  std::string sundayOnly = Entry(1, 0, 0, 15, 0x40, 0, 0);
  std::string flagged = Entry(1, 0, 0, 15, 127, 0, 1);
  std::string at0930 = Entry(0, 570, 0, 0, 0x01, 0, 0);
  std::string startup = Entry(0, 0, 0, 0, 127, 0, 0);
  // A periodic entry is due when the counter is a multiple of its interval: 30 is one of 15, 31 is
  // not, and 0 does not count. With checkTime the window and weekday must also fit Monday 09:30.
  // at0930 starts at 9 * 60 + 30 = 570 and is due at a counter of 1 because it has no interval to
  // meet.
  struct Case {
    std::string list;
    int32_t minutes;
    bool checkTime, flaggedOnly, due;
  } cases[] = {
      {every15, 30, true, false, true},
      {every15, 31, true, false, false},
      {every15, 0, false, false, false},
      {window, 30, true, false, true},
      {lateWindow, 30, true, false, false},
      {lateWindow, 30, false, false, true},
      {sundayOnly, 30, true, false, false},
      {every15, 30, true, true, false},
      {every15 + ";" + flagged, 30, true, true, true},
      {at0930, 1, true, false, true},
      {startup, 0, false, false, true},
      {startup, 0, true, false, false},
      {";" + every15, 30, true, false, false},  // an empty entry ends the walk
  };
  for (const auto& c : cases) {
    // Filled beforehand, so that a result of not due must be seen to empty the entry text.
    std::string entry = "junk", extra = "junk";
    EXPECT_EQ(IsScheduleDue(c.list.c_str(), c.minutes, c.checkTime, nullptr, c.flaggedOnly, &entry, &extra),
              c.due)
        << c.list << " @" << c.minutes;
    if (!c.due) {
      EXPECT_EQ(entry, "") << c.list;
    }
  }

  std::string entry, extra;
  // The walk passes the Sunday entry and takes the second, as 20 is a multiple of 10. The text
  // returned is cut before "!", hence the comparison with an entry formatted without text.
  std::string list = sundayOnly + ";" + Entry(1, 0, 0, 10, 127, 0, 0, "host=relay");
  EXPECT_TRUE(IsScheduleDue(list.c_str(), 20, true, nullptr, false, &entry, &extra));
  EXPECT_EQ(entry, Entry(1, 0, 0, 10, 127, 0, 0));
  EXPECT_EQ(extra, "host=relay");

  // A single entry matches its exact minute, so one minute later it is no longer due.
  SetLocal(2026, 12, 14, 9, 31);
  EXPECT_FALSE(IsScheduleDue(at0930.c_str(), 1, true, nullptr, false, nullptr, nullptr));

  // What just arrived goes at once only under a start-up entry; no list at all never sends.
  EXPECT_TRUE(IsScheduleDueOnArrival((every15 + ";" + startup).c_str(), nullptr));
  EXPECT_FALSE(IsScheduleDueOnArrival(every15.c_str(), nullptr));
  EXPECT_FALSE(IsScheduleDueOnArrival(at0930.c_str(), nullptr));
  EXPECT_FALSE(IsScheduleDueOnArrival("", nullptr));
  EXPECT_FALSE(IsScheduleDueOnArrival(nullptr, nullptr));
}

TEST(IsScheduleDue, OutbasketLimitCountsFiles) {
  tavrin_test::TempHome home;
  std::string dir = home / "forward";
  // Ten names match *.out and other.ou$ does not. The count then equals the limit of 10, which is
  // not enough: the entry needs more.
  for (int i = 0; i < 10; ++i) tavrin_test::WriteTestFile(dir + "/m" + std::to_string(i) + ".out", "x");
  tavrin_test::WriteTestFile(dir + "/other.ou$", "x");
  std::string list = Entry(0, 0, 0, 0, 127, 10, 0);
  std::string pattern = dir + "/*.out";
  EXPECT_FALSE(IsScheduleDue(list.c_str(), 0, false, pattern.c_str(), false, nullptr, nullptr));
  // The eleventh match passes the limit, and its upper-case ending shows that letter case is
  // ignored.
  tavrin_test::WriteTestFile(dir + "/m10.OUT", "x");
  EXPECT_TRUE(IsScheduleDue(list.c_str(), 0, false, pattern.c_str(), false, nullptr, nullptr));
  EXPECT_FALSE(IsScheduleDue(list.c_str(), 0, false, pattern.c_str(), true, nullptr, nullptr));
  // The second entry has no limit and would be due by itself, but "!" ends the walk at the limited
  // first one.
  EXPECT_FALSE(IsScheduleDue((list + ";" + Entry(0, 0, 0, 0, 127, 0, 0)).c_str(), 0, false, "!", false,
                             nullptr, nullptr));
}

TEST(DescribeSchedule, EnglishAndGerman) {
  // 120 is told as 2 Hours, while 90 and 60 stay minutes. For kind 1 a limit replaces the whole
  // sentence, interval and days included; for kind 0 it is appended as a message size.
  struct Case {
    int32_t periodic, from, to, interval, days, limit, kind;
    const char* text;
  } cases[] = {
      {1, 480, 1080, 15, 0x1F, 0, 0, "> Every 15 Minutes between 08:00 and 18:00 on Mon,Tue,Wed,Thu,Fri"},
      {1, 0, 0, 120, 127, 0, 0, "> Every 2 Hours on all days"},
      {1, 0, 0, 90, 0x41, 0, 0, "> Every 90 Minutes on Mon,Sun"},
      {1, 0, 0, 60, 127, 0, 0, "> Every 60 Minutes on all days"},
      {0, 0, 0, 0, 127, 0, 0, "> Once at service startup on all days"},
      {0, 725, 0, 0, 0x20, 250, 0, "> Once at 12:05 on Sat, but only messages less than 250 KBytes"},
      {1, 0, 0, 30, 127, 5, 1, "> If the outbasket contains more than 5 messages"},
      {0, 0, 0, 0, 127, 0, 1, "> Immediatelly, when the mail arrives"},
      {0, 60, 0, 0, 127, 0, 1, "> Once at 01:00 on all days"},
      {1, 0, 0, 10, 127, 0, 1, "> Every 10 Minutes on all days"},
  };
  for (const auto& c : cases) {
    std::string d;
    EXPECT_EQ(DescribeSchedule(c.periodic, c.from, c.to, c.interval, c.days, c.limit, d, "> ", c.kind), 1);
    EXPECT_EQ(d, c.text);
  }
  std::string d;
  DescribeScheduleGerman(1, 480, 1080, 120, 0x41, 10, d, "", 0);
  EXPECT_EQ(d, "Alle 2 Stunden zwischen 08:00 und 18:00 an Mon,Son, aber nur Nachrichten kleiner als 10 KBytes sind");
  DescribeScheduleGerman(0, 0, 0, 0, 127, 3, d, "", 1);
  // \xE4 is the single Latin-1 byte of the umlaut; the escape stops there because "l" is no hex
  // digit.
  EXPECT_EQ(d, "Wenn der Postausgang mehr als 3 Nachrichten enth\xE4lt");
}

}  // namespace
