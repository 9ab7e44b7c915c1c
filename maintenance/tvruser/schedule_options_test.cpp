/*
 * Checks the option parsing through its visible results: the German description of an entry, the
 * refusal messages and the finished filter text. Describe plays the part of a command, applying
 * options in order to a fresh entry, storing it as text and reading that text back. The tests are
 * tables of cases, so a new rule mostly needs a new row.
 */
#include "maintenance/tvruser/schedule_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace tvruser {
namespace {

// Applies the options as a command would and describes the stored entry the
// way SHOW does (account wording unless `route`).
std::string Describe(const std::vector<Option>& options, bool route, std::string* error = nullptr) {
  // One entry serves all options of a case, so order matters; the first option that is not Done
  // ends it, and its message goes out if the caller asked for one.
  SCHEDULESTRUCT e;
  bool days = false;
  for (const Option& o : options) {
    std::string err;
    if (ApplyScheduleOption(e, o, route, err) != ScheduleResult::Done) {
      if (error) *error = err;
      return "refused";
    }
    // Mirrors what a command must remember, since ScheduleText replaces the days with every day
    // unless -w was seen.
    days = days || o.letter == 'w';
  }
  // Parsing into a second entry makes the test cover what survives storage, not merely what the
  // options set.
  SCHEDULESTRUCT stored;
  ParseSchedule(stored, ScheduleText(e, days).c_str());
  std::string text;
  DescribeScheduleGerman(stored.periodic, stored.from, stored.to, stored.interval, stored.days, stored.limit,
                         text, "", route ? 1 : 0);
  return text;
}

// The rows pin edges: "60 M" is still told in minutes, a lone -t keeps the default start, and -o
// after -i turns a periodic entry into a single run. The \xE4 is one Latin-1 byte, so the expected
// text is not UTF-8.
TEST(ScheduleOptions, StoredEntriesReadBackInGerman) {
  struct Case {
    const char* name;
    std::vector<Option> options;
    bool route;
    const char* text;
  } cases[] = {
      {"window, hours, two days",
       {{'w', "Mon, Fri"}, {'b', "08:00..17:00"}, {'i', "2 H"}},
       true,
       "Alle 2 Stunden zwischen 08:00 und 17:00 an Mon,Fre"},
      {"unit without blank", {{'w', "Mo"}, {'i', "2H"}}, false, "Alle 2 Stunden an Mon"},
      {"sixty minutes stay minutes", {{'w', "Tu"}, {'i', "60 M"}}, false, "Alle 60 Minuten an Die"},
      {"a number alone counts minutes", {{'w', "We"}, {'i', "30"}}, false, "Alle 30 Minuten an Mit"},
      {"no days: every day", {{'i', "30 M"}}, false, "Alle 30 Minuten an allen Tagen"},
      {"once", {{'w', "Sa,Su"}, {'o', "06:30"}}, false, "Einmalig um 06:30 an Sam,Son"},
      {"start-up",
       {{'t', "2048"}},
       false,
       "Einmalig um Programmstart an allen Tagen, aber nur Nachrichten "
       "kleiner als 2048 KBytes sind"},
      {"route limit", {{'t', "10"}}, true, "Wenn der Postausgang mehr als 10 Nachrichten enth\xE4lt"},
      {"route on arrival", {{'m', ""}}, true, "Sofort, wenn die Nachricht eintrifft"},
      {"last one wins", {{'i', "30 M"}, {'o', "12:00"}}, false, "Einmalig um 12:00 an allen Tagen"},
      {"window without end", {{'b', "08:00.."}, {'i', "15"}}, false, "Alle 15 Minuten an allen Tagen"},
  };
  for (const Case& c : cases) EXPECT_EQ(Describe(c.options, c.route), c.text) << c.name;
}

// Values sit just past a limit where there is one: 64 hours against 63, 100000 against 99999, 0
// against 1. "8..17:00" fails on its start, which has no colon, and "mon" because day names are
// case-sensitive.
TEST(ScheduleOptions, ValuesThatCannotBeStoredAreRefused) {
  struct Case {
    Option option;
    bool route;
    const char* error;
  } cases[] = {
      {{'o', "noon"}, false, "Invalid time: noon\n"},
      {{'o', "12"}, false, "Invalid time: 12\n"},
      {{'b', "08:00-17:00"}, false, "Invalid time: 08:00-17:00\n"},
      {{'b', "8..17:00"}, false, "Invalid time: 8..17:00\n"},
      {{'i', "90 M"}, false, "Invalid interval: 90 M\n"},
      {{'i', "64 H"}, false, "Invalid interval: 64 H\n"},
      {{'i', "0 M"}, false, "Invalid interval: 0 M\n"},
      {{'i', "H"}, false, "Invalid interval: H\n"},
      {{'t', "100000"}, false, "Invalid limit: 100000\n"},
      {{'t', "ten"}, false, "Invalid limit: ten\n"},
      {{'w', "mon"}, false, "Invalid days: mon\n"},
  };
  for (const Case& c : cases) {
    std::string error;
    // "refused" alone would not tell which check fired, so the message is compared too.
    EXPECT_EQ(Describe({c.option}, c.route, &error), "refused") << c.option.value;
    EXPECT_EQ(error, c.error);
  }
  // Unclaimed letters must come back as NotMine and not Refused, so that the caller can try them
  // elsewhere: -m without a route, and -k even with one.
  SCHEDULESTRUCT e;
  std::string error;
  EXPECT_EQ(ApplyScheduleOption(e, {'m', ""}, false, error), ScheduleResult::NotMine);
  EXPECT_EQ(ApplyScheduleOption(e, {'k', "x"}, true, error), ScheduleResult::NotMine);
}

// "Orig:=" guards the blank in the connective match: without it the term would pass as beginning
// with OR and get no prefix.
TEST(FilterTerms, FirstTermBeginsWithOrAndLaterOnesFollowAsGiven) {
  struct Case {
    const char* name;
    std::vector<std::string> terms;
    const char* filter;
  } cases[] = {
      {"connective added", {"Subject:=*offer*"}, "OR Subject:=*offer*"},
      {"leading AND dropped", {"AND Subject:=x"}, "OR Subject:=x"},
      {"OR kept", {"OR HOST=mail.x.test"}, "OR HOST=mail.x.test"},
      {"lower-case connective", {"or To:=a@b"}, "OR To:=a@b"},
      {"a field beginning with O", {"Orig:=*@x.test"}, "OR Orig:=*@x.test"},
      {"two terms", {"Subject:=a", "AND SIZE>100"}, "OR Subject:=a;AND SIZE>100"},
      {"later connective capitalised", {"OR To:=a", "and From:=b"}, "OR To:=a;AND From:=b"},
  };
  for (const Case& c : cases) {
    // Starts with old text to prove that the first term replaces it; the count must restart at 0
    // for each row, or the first term would be appended.
    std::string filter = "OR Old:=replaced";
    int n = 0;
    for (const std::string& t : c.terms) AddFilterTerm(filter, n, t);
    EXPECT_EQ(filter, c.filter) << c.name;
  }
}

}  // namespace
}  // namespace tvruser
