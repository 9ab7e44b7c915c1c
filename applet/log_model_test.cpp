// The dated logs as the Event-Log page lists them: names turned into dates,
// their order over the turn of the century, and the listing answer.
#include "applet/log_model.h"

#include <gtest/gtest.h>

namespace applet {
namespace {

// LogEntryFromFileName picks from these names by position, so a shifted list would give wrong
// texts below.
const char* kMonths = "Jan;Feb;Mar;Apr;May;Jun;Jul;Aug;Sep;Oct;Nov;Dec";
const char* kDays = "Monday;Tuesday;Wednesday;Thursday;Friday;Saturday;Sunday";

TEST(LogModelTest, FileNamesBecomeDates) {
  struct Case {
    const char* name;
    const char* text;  // null: not a dated log
  };
  // The cases around the century rule are 90, which reads as 1990, and 89, which reads as 2089.
  // Month 13 and 29 Feb 2023 fail the calendar check, while names of the wrong length fail before
  // a digit is looked at.
  const Case cases[] = {
      {"s000101.txt", "Saturday, 1. Jan 2000"},
      {"s991231.txt", "Friday, 31. Dec 1999"},
      {"p240229.txt", "Thursday, 29. Feb 2024"},
      {"i261215.txt", "Tuesday, 15. Dec 2026"},
      {"s900101.txt", "Monday, 1. Jan 1990"},
      {"s891231.txt", "Saturday, 31. Dec 2089"},
      {"s230229.txt", nullptr},  // no such day
      {"s001301.txt", nullptr},
      {"smtp.txt", nullptr},
      {"s12345.txt", nullptr},
      {"S000101.TXT", "Saturday, 1. Jan 2000"},
      {"s000101.txt.bak", nullptr},
      {"s000101/../../x.txt", nullptr},  // a server's name never leaves the cache folder
  };
  for (const Case& c : cases) {
    LogEntry e;
    bool ok = LogEntryFromFileName(c.name, kMonths, kDays, e);
    EXPECT_EQ(ok, c.text != nullptr) << c.name;
    if (ok && c.text) {
      EXPECT_EQ(e.text, c.text) << c.name;
      EXPECT_EQ(e.fileName, c.name);
    }
  }
}

// As bare numbers 991231 would beat 261215; by full date 19991231 is older than 20261215, so the
// 2026 log leads.
TEST(LogModelTest, NewestFirstOverTheTurnOfTheCentury) {
  std::vector<LogEntry> entries;
  for (const char* name : {"s991231.txt", "s000101.txt", "s990101.txt", "s261215.txt", "s000102.txt"}) {
    LogEntry e;
    ASSERT_TRUE(LogEntryFromFileName(name, kMonths, kDays, e)) << name;
    InsertLogEntry(entries, e);
  }
  std::string order;
  for (const LogEntry& e : entries) order += e.fileName + " ";
  EXPECT_EQ(order, "s261215.txt s000102.txt s000101.txt s991231.txt s990101.txt ");
  // Year 00 leaves no leading zeros in the number, 000101 becoming 101; LogFileName pads them
  // back.
  EXPECT_EQ(entries[2].date, 101);
  EXPECT_EQ(LogFileName('s', entries[2].date), "s000101.txt");
  EXPECT_EQ(LogFileName('i', 991231), "i991231.txt");
}

TEST(LogModelTest, ListingAnswersSortedByService) {
  // The answer mixes services, upper case, a foreign name and empty parts; the matches keep the
  // listing's order and spelling, so sorting is left to InsertLogEntry.
  std::string answer = "s991231.txt|s000101.txt|p000101.txt|I000102.TXT|x.txt||\r\n";
  EXPECT_EQ(LogNamesOf(answer, 's'), (std::vector<std::string>{"s991231.txt", "s000101.txt"}));
  EXPECT_EQ(LogNamesOf(answer, 'p'), (std::vector<std::string>{"p000101.txt"}));
  EXPECT_EQ(LogNamesOf(answer, 'i'), (std::vector<std::string>{"I000102.TXT"}));
  EXPECT_TRUE(LogNamesOf("|\r\n", 's').empty());
}

}  // namespace
}  // namespace applet
