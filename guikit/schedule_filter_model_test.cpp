// The task and filter dialogs' rules without their widgets: an entry's
// controls and the entry the controls give in each form, the spin of the
// time boxes, and filter terms written, read back and checked against the
// route matcher.
#include <gtest/gtest.h>

#include "common/schedule.h"
#include "guikit/filter_model.h"
#include "guikit/schedule_model.h"
#include "mailproc/routetable.h"

namespace guikit {
namespace {

// A weekday is needed for a valid entry, so the tests start from the full week and change only
// what they are about.
SCHEDULESTRUCT NewTask() {
  SCHEDULESTRUCT e;
  e.days = ScheduleAllDays;
  return e;
}

// Times are minutes after midnight, so 360 is 6:00 and 1080 is 18:00. With both left at 0 the
// entry has no window and runs the whole day.
SCHEDULESTRUCT Periodic(int32_t interval, int32_t from = 0, int32_t to = 0) {
  SCHEDULESTRUCT e = NewTask();
  e.periodic = 1;
  e.interval = interval;
  e.from = from;
  e.to = to;
  return e;
}

// The same entry reads differently by form, so each case names its form. The expected texts
// include the proposals shown for values the entry does not hold.
TEST(ScheduleModel, ControlsForAnEntry) {
  struct Case {
    const char* what;
    SCHEDULESTRUCT entry;
    ScheduleForm form;
    ScheduleFrequency frequency;
    std::string interval;
    int unit;
    bool window;
    std::string limit;
  };
  // On the route and exchange forms a limit is an outbasket count and by itself makes the
  // frequency Outbasket. The account form reads the same field as a size limit and stays at Once,
  // as the entry below shows.
  SCHEDULESTRUCT outbasket = NewTask();
  outbasket.limit = 25;
  SCHEDULESTRUCT sized = NewTask();
  sized.limit = 300;
  // 120 minutes are shown as 2 Hours, while 90 is no whole number of hours and stays in Minutes.
  // 60 also stays "60" Minutes. An interval of 0 shows the proposal 30, and a limit of 0 shows
  // 2048 on the account form and 10 on the others.
  const Case cases[] = {
      {"new account task", NewTask(), ScheduleForm::Account, ScheduleFrequency::Once, "30", UnitMinutes, false, "2048"},
      {"new route task", NewTask(), ScheduleForm::Route, ScheduleFrequency::Arrival, "30", UnitMinutes, false, "10"},
      {"120 minutes", Periodic(120), ScheduleForm::Account, ScheduleFrequency::Periodic, "2", UnitHours, false, "2048"},
      {"90 minutes", Periodic(90), ScheduleForm::Account, ScheduleFrequency::Periodic, "90", UnitMinutes, false, "2048"},
      {"60 minutes", Periodic(60), ScheduleForm::Route, ScheduleFrequency::Periodic, "60", UnitMinutes, false, "10"},
      {"window", Periodic(15, 360, 1080), ScheduleForm::Route, ScheduleFrequency::Periodic, "15", UnitMinutes, true, "10"},
      {"outbasket count", outbasket, ScheduleForm::Exchange, ScheduleFrequency::Outbasket, "30", UnitMinutes, false, "25"},
      {"size limit", sized, ScheduleForm::Account, ScheduleFrequency::Once, "30", UnitMinutes, false, "300"},
  };
  for (const Case& c : cases) {
    ScheduleControls got = ScheduleControlsFor(c.entry, c.form);
    EXPECT_EQ(got.frequency, c.frequency) << c.what;
    EXPECT_EQ(got.interval, c.interval) << c.what;
    EXPECT_EQ(got.unit, c.unit) << c.what;
    EXPECT_EQ(got.window, c.window) << c.what;
    EXPECT_EQ(got.limit, c.limit) << c.what;
    EXPECT_EQ(got.days, ScheduleAllDays) << c.what;
  }
  ScheduleControls window = ScheduleControlsFor(Periodic(15, 360, 1080), ScheduleForm::Route);
  // Hours are written with two digits, although the controls accept "6:00" as well.
  EXPECT_EQ(window.windowFrom, "06:00");
  EXPECT_EQ(window.windowTo, "18:00");
  // A new account task runs at start-up; one at 7:45 shows its time.
  EXPECT_TRUE(ScheduleControlsFor(NewTask(), ScheduleForm::Account).atStartup);
  SCHEDULESTRUCT once = NewTask();
  // 465 is 7 * 60 + 45.
  once.from = 465;
  ScheduleControls at = ScheduleControlsFor(once, ScheduleForm::Account);
  EXPECT_FALSE(at.atStartup);
  EXPECT_EQ(at.onceTime, "07:45");
  // A start time above 0 is what tells a single run from "when the mail arrives" on the route
  // form; the new task above, with 0, reads as Arrival.
  EXPECT_EQ(ScheduleControlsFor(once, ScheduleForm::Route).frequency, ScheduleFrequency::Once);
}

// The numbers are checked for refused controls too, because ScheduleEntryFor fills the entry even
// when it answers false, and the dialog describes that incomplete entry to the user.
TEST(ScheduleModel, EntryFromTheControls) {
  struct Case {
    const char* what;
    ScheduleForm form;
    ScheduleControls controls;
    bool valid;
    int32_t periodic, from, to, interval, limit;
  };
  // Starts from the model's default controls and applies one change, so a case spells out only
  // what differs. The defaults show in the results: an interval of 30 minutes and a window from
  // 6:00 to 18:00. The days must be set here, or no case would be valid.
  auto with = [](auto change) {
    ScheduleControls c;
    c.days = ScheduleAllDays;
    change(c);
    return c;
  };
  // An unreadable time is stored as -1 and refused. 30 hours would be 1800 minutes, but the
  // interval stops at 1440, one day. A window's end of 0:00 counts as minute 0 and not as the end
  // of the day, so 6:00 to 0:00 is refused like 18:00 to 6:00. A size limit is taken as typed,
  // even -4, whereas an outbasket count of 0 is refused.
  const Case cases[] = {
      {"start-up", ScheduleForm::Account, with([](auto&) {}), true, 0, 0, 0, 0, 0},
      {"at 7:30", ScheduleForm::Account, with([](auto& c) { c.atStartup = false; c.onceTime = "7:30"; }), true, 0, 450, 0, 0, 0},
      {"unreadable time", ScheduleForm::Account, with([](auto& c) { c.atStartup = false; c.onceTime = "soon"; }), false, 0, -1, 0, 0, 0},
      {"no weekday", ScheduleForm::Account, with([](auto& c) { c.days = 0; }), false, 0, 0, 0, 0, 0},
      {"hours 30", ScheduleForm::Account,
       with([](auto& c) { c.frequency = ScheduleFrequency::Periodic; c.interval = "30"; c.unit = UnitHours; }), true, 1, 0, 0, 1440, 0},
      {"hours 2", ScheduleForm::Route,
       with([](auto& c) { c.frequency = ScheduleFrequency::Periodic; c.interval = "2"; c.unit = UnitHours; }), true, 1, 0, 0, 120, 0},
      {"interval 0", ScheduleForm::Route,
       with([](auto& c) { c.frequency = ScheduleFrequency::Periodic; c.interval = "0"; }), false, 1, 0, 0, 0, 0},
      {"no unit", ScheduleForm::Route,
       with([](auto& c) { c.frequency = ScheduleFrequency::Periodic; c.unit = UnitNone; }), false, 1, 0, 0, 30, 0},
      {"between 6 and 18", ScheduleForm::Account,
       with([](auto& c) { c.frequency = ScheduleFrequency::Periodic; c.window = true; }), true, 1, 360, 1080, 30, 0},
      {"between 18 and 6", ScheduleForm::Account,
       with([](auto& c) { c.frequency = ScheduleFrequency::Periodic; c.window = true; c.windowFrom = "18:00"; c.windowTo = "6:00"; }),
       false, 1, 1080, 360, 30, 0},
      {"ending at 0:00", ScheduleForm::Route,
       with([](auto& c) { c.frequency = ScheduleFrequency::Periodic; c.window = true; c.windowTo = "0:00"; }), false, 1, 360, 0, 30, 0},
      {"size limit", ScheduleForm::Account, with([](auto& c) { c.sizeLimit = true; c.limit = "512"; }), true, 0, 0, 0, 0, 512},
      {"size limit not checked", ScheduleForm::Account, with([](auto& c) { c.sizeLimit = true; c.limit = "-4"; }), true, 0, 0, 0, 0, -4},
      {"arrival", ScheduleForm::Route, with([](auto& c) { c.frequency = ScheduleFrequency::Arrival; }), true, 0, 0, 0, 0, 0},
      {"outbasket 12", ScheduleForm::Route,
       with([](auto& c) { c.frequency = ScheduleFrequency::Outbasket; c.limit = "12"; }), true, 0, 0, 0, 0, 12},
      {"outbasket 0", ScheduleForm::Route,
       with([](auto& c) { c.frequency = ScheduleFrequency::Outbasket; c.limit = "0"; }), false, 0, 0, 0, 0, 0},
      {"route once at 0:00", ScheduleForm::Route, with([](auto& c) { c.onceTime = "0:00"; }), true, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // A fresh entry for each case, so that no number can be left over from the one before.
    SCHEDULESTRUCT e;
    EXPECT_EQ(ScheduleEntryFor(c.controls, c.form, e), c.valid) << c.what;
    EXPECT_EQ(e.periodic, c.periodic) << c.what;
    EXPECT_EQ(e.from, c.from) << c.what;
    EXPECT_EQ(e.to, c.to) << c.what;
    EXPECT_EQ(e.interval, c.interval) << c.what;
    EXPECT_EQ(e.limit, c.limit) << c.what;
    // The days are copied as they are, even the 0 that makes the entry invalid.
    EXPECT_EQ(e.days, c.controls.days) << c.what;
  }
}

// The flag is the reverse of the box: checked gives 0, unchecked gives 1. The route form has
// neither the box nor the ETRN request, so it gives 1 and an empty text whatever these controls
// hold.
TEST(ScheduleModel, FlagAndEtrnTextOfTheRouteAndExchangeForms) {
  struct Case {
    const char* what;
    ScheduleForm form;
    bool onlyIfWaiting, etrn, toHost;
    const char* node;
    const char* host;
    char flag;
    const char* text;
  };
  // "#" and the host are added only when the request goes to a host and one is given, so an empty
  // host leaves just "N". Without the ETRN request the node and host are dropped, although both
  // boxes hold text.
  const Case cases[] = {
      {"route: always flagged, no text", ScheduleForm::Route, true, true, true, "N", "H", 1, ""},
      {"exchange: node to host", ScheduleForm::Exchange, true, true, true, "N", "H", 0, "N#H"},
      {"exchange: to the exchange host", ScheduleForm::Exchange, false, true, false, "N", "H", 1, "N"},
      {"exchange: host empty", ScheduleForm::Exchange, true, true, true, "N", "", 0, "N"},
      {"exchange: no ETRN", ScheduleForm::Exchange, true, false, true, "N", "H", 0, ""},
  };
  for (const Case& c : cases) {
    ScheduleControls controls;
    controls.days = ScheduleAllDays;
    // Arrival needs no time, interval or count, so each case is valid and only the flag and the
    // text are at stake.
    controls.frequency = ScheduleFrequency::Arrival;
    controls.onlyIfWaiting = c.onlyIfWaiting;
    controls.etrn = c.etrn;
    controls.etrnToHost = c.toHost;
    controls.etrnNode = c.node;
    controls.etrnHost = c.host;
    SCHEDULESTRUCT e;
    EXPECT_TRUE(ScheduleEntryFor(controls, c.form, e)) << c.what;
    EXPECT_EQ(e.flag, c.flag) << c.what;
    EXPECT_EQ(e.text, c.text) << c.what;
  }
  // Read back: the node and the host of "N#H", the flag as "connect only
  // if mail is waiting" (not for an outbasket count, which keeps the box).
  SCHEDULESTRUCT e = NewTask();
  e.text = "N#H";
  e.flag = 1;
  ScheduleControls back = ScheduleControlsFor(e, ScheduleForm::Exchange);
  EXPECT_TRUE(back.etrn);
  EXPECT_TRUE(back.etrnToHost);
  EXPECT_EQ(back.etrnNode, "N");
  EXPECT_EQ(back.etrnHost, "H");
  // Flag 1 reads back as an unchecked box.
  EXPECT_FALSE(back.onlyIfWaiting);
  e.limit = 5;
  // The flag is still 1, yet the box now shows checked: the limit of 5 has turned the entry into
  // an outbasket count, for which the flag is not consulted.
  EXPECT_TRUE(ScheduleControlsFor(e, ScheduleForm::Exchange).onlyIfWaiting);
  // An entry that goes through its text and back is the same entry.
  SCHEDULESTRUCT parsed;
  std::string text;
  // The way goes from entry to controls, to a second entry, to text and to a third entry. The
  // count and the ETRN text are compared at the end because the exchange form keeps both in one
  // entry.
  ScheduleControls c2 = ScheduleControlsFor(e, ScheduleForm::Exchange);
  ASSERT_TRUE(ScheduleEntryFor(c2, ScheduleForm::Exchange, parsed));
  FormatSchedule(parsed, text);
  SCHEDULESTRUCT again;
  ParseSchedule(again, text.c_str());
  EXPECT_EQ(again.limit, 5);
  EXPECT_EQ(again.text, "N#H");
}

// The text of a new task must come back character for character after parsing, the controls and
// formatting; otherwise opening the dialog and pressing OK would alter a task nobody edited.
TEST(ScheduleModel, TheNewRouteTaskAndDescriptions) {
  // "0000001271": every day, at once when the mail arrives.
  SCHEDULESTRUCT e;
  ParseSchedule(e, "0000001271");
  ScheduleControls c = ScheduleControlsFor(e, ScheduleForm::Route);
  EXPECT_EQ(c.frequency, ScheduleFrequency::Arrival);
  EXPECT_EQ(c.days, ScheduleAllDays);
  SCHEDULESTRUCT back;
  ASSERT_TRUE(ScheduleEntryFor(c, ScheduleForm::Route, back));
  std::string text;
  FormatSchedule(back, text);
  EXPECT_EQ(text, "0000001271");
  // The description starts with two blanks and uses the same unit as the controls, so 120 minutes
  // read as 2 hours in both.
  EXPECT_EQ(ScheduleDescription(Periodic(120), ScheduleForm::Account).substr(0, 2), "  ");
  EXPECT_NE(ScheduleDescription(Periodic(120), ScheduleForm::Account).find("2 Hours"), std::string::npos)
      << ScheduleDescription(Periodic(120), ScheduleForm::Account);
}

TEST(ScheduleModel, SpinByHalfHours) {
  struct Case {
    const char* from;
    bool up;
    const char* to;
  };
  // Going up from 24:00 gives 00:30, and going down from 00:00 gives 24:00, so the wrap never
  // shows 23:30 or 24:30. The "junk" results fit an unreadable time counted as -1: up is -1 + 30 =
  // 29, shown as 00:29, and down falls below 0 and becomes 24:00.
  const Case cases[] = {
      {"23:30", true, "24:00"}, {"24:00", true, "00:30"}, {"00:00", false, "24:00"},
      {"12:00", true, "12:30"}, {"6:00", false, "05:30"}, {"junk", true, "00:29"}, {"junk", false, "24:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(SpinTimeOfDay(c.from, c.up), c.to) << c.from << (c.up ? " up" : " down");
}

// ---------------------------------------------------------------------------
// Filter terms

// A header, host or size term as the dialog's controls hold it.
FilterControls HeaderTerm(int field, int op, const char* text, bool isAnd = true) {
  // The kind is not set, since a new FilterControls is a header term.
  FilterControls c;
  c.isAnd = isAnd;
  c.field = field;
  c.op = op;
  c.searchText = text;
  return c;
}
FilterControls SizeTerm(int compare, const char* n) {
  FilterControls c;
  c.isAnd = true;
  c.kind = FilterKind::Size;
  // 0 is "<", 1 is ">" and 2 is "=".
  c.sizeCompare = compare;
  c.size = n;
  return c;
}

// Each term is written, read back and written again. Comparing the two texts, and not the two sets
// of controls, checks the fields that the term's kind uses and leaves the unused ones aside.
TEST(FilterModel, TermsWrittenAndReadBack) {
  struct Case {
    const char* what;
    bool first;
    FilterControls controls;
    const char* term;
  };
  // The only host term here, so it is filled by hand without a helper.
  FilterControls host;
  host.isAnd = true;
  host.kind = FilterKind::Host;
  host.host = "relay1";
  // The operator number picks both the sign and the place of the asterisks. 0, 2, 3 and 6 (is,
  // starts, ends, contains) give "=", while 1, 4, 5 and 7 are their negations with "!=". So
  // operator 5 with "y" becomes !='*y'. Header names carry a colon before the sign; HOST and SIZE
  // do not. In the first case the controls say AND, but a first term is written with OR all the
  // same.
  const Case cases[] = {
      {"first term is OR", true, HeaderTerm(6, 6, "urgent"), "OR Subject:='*urgent*'"},
      {"host", false, host, "AND HOST='relay1'"},
      {"larger", false, SizeTerm(1, "2048"), "AND SIZE>2048"},
      {"smaller", false, SizeTerm(0, "10"), "AND SIZE<10"},
      {"equal", false, SizeTerm(2, "7"), "AND SIZE=7"},
      {"x-mailer is", false, HeaderTerm(11, 0, "X"), "AND X-Mailer:='X'"},
      {"is not", false, HeaderTerm(0, 1, "a@b"), "AND Recip:!='a@b'"},
      {"starts with", false, HeaderTerm(1, 2, "ann"), "AND Orig:='ann*'"},
      {"ends with", false, HeaderTerm(2, 3, ".test"), "AND To:='*.test'"},
      {"doesn't start", false, HeaderTerm(3, 4, "x"), "AND Cc:!='x*'"},
      {"doesn't end", false, HeaderTerm(4, 5, "y"), "AND From:!='*y'"},
      {"doesn't contain", false, HeaderTerm(5, 7, "z"), "AND Reply-To:!='*z*'"},
      {"or", false, HeaderTerm(7, 0, "Mon", false), "OR Date:='Mon'"},
      {"mime", false, HeaderTerm(8, 0, "1.0"), "AND MIME-Version:='1.0'"},
      {"content type", false, HeaderTerm(9, 6, "html"), "AND Content-Type:='*html*'"},
      {"encoding", false, HeaderTerm(10, 0, "base64"), "AND Content-Transfer-Encoding:='base64'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FilterTermFor(c.controls, c.first), c.term) << c.what;
    // The first argument is passed on, because it affects reading as well as writing.
    FilterControls back = FilterControlsFor(c.term, c.first);
    EXPECT_EQ(back.kind, c.controls.kind) << c.what;
    EXPECT_EQ(FilterTermFor(back, c.first), c.term) << c.what;
    // Whatever the dialog can write, it must also accept when the term is opened again, or OK
    // would be disabled for an unchanged term.
    EXPECT_TRUE(FilterTermAcceptable(back)) << c.what;
  }
  EXPECT_EQ(FilterControlsFor("AND HOST='relay1'", false).host, "relay1");
  FilterControls s = FilterControlsFor("AND SIZE>2048", false);
  EXPECT_EQ(s.sizeCompare, 1);
  EXPECT_EQ(s.size, "2048");
  // A term not first that begins with OR shows OR; a new one AND.
  EXPECT_FALSE(FilterControlsFor("OR Subject:='x'", false).isAnd);
  // An empty term has no joining word to read, so the choice falls to AND.
  EXPECT_TRUE(FilterControlsFor("", false).isAnd);
  // A term without a blank keeps the defaults.
  FilterControls junk = FilterControlsFor("Subject:='x'", false);
  EXPECT_EQ(junk.kind, FilterKind::Header);
  EXPECT_EQ(junk.field, 0);
  EXPECT_EQ(junk.searchText, "");
  // An empty first term is a header term without a search text, so a new filter starts with OK
  // disabled.
  EXPECT_FALSE(FilterTermAcceptable(FilterControlsFor("", true)));
}

// Each text is tried as a search text and as a host, because both end up between quotes in the
// term and the same rule must hold for them.
TEST(FilterModel, OkOnlyForTextsTheMatcherReadsAsWritten) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Only the capital words count, but at any place: "BAND" fails because it ends in AND, while
  // "and so" and "order" pass. A quote would end the text early, and a semicolon is what separates
  // the terms of a filter.
  const Case cases[] = {
      {"urgent", true},   {"order", true},   {"and so", true}, {"ORDER", false}, {"BAND", false},
      {"it's", false},    {"a;b", false},    {"a!=b", false},  {"", false},      {"x OR y", false},
  };
  for (const Case& c : cases) {
    FilterControls h;
    h.searchText = c.text;
    EXPECT_EQ(FilterTermAcceptable(h), c.ok) << "search text " << c.text;
    FilterControls host;
    host.kind = FilterKind::Host;
    host.host = c.text;
    EXPECT_EQ(FilterTermAcceptable(host), c.ok) << "host " << c.text;
  }
  // Digits only: a sign, a decimal point, a suffix or nothing at all is refused, while 0 is fine.
  // The first pair names its type so that the element type of the list can be deduced; the plain
  // braces after it are converted to that type.
  for (auto [size, ok] : {std::pair{"2048", true}, {"0", true}, {"", false}, {"2k", false}, {"-1", false}, {"1.5", false}}) {
    FilterControls c;
    c.kind = FilterKind::Size;
    c.size = size;
    EXPECT_EQ(FilterTermAcceptable(c), ok) << "size " << size;
  }
}

// Each term the dialog can write, joined as a route's filter, means to the
// route matcher what the dialog said.
TEST(FilterModel, TermsMeanToTheRouteMatcherWhatTheySay) {
  // The text the matcher reads is the mail's header, a blank line, and then lines with the
  // originator, size and recipient. The two mails differ in subject, sender, size and recipient,
  // so each term can tell them apart.
  const std::string order = "Subject: Your order of socks\r\nFrom: shop@far.test\r\n\r\nOrig:shop@far.test\r\n"
                            "SIZE: 40\r\nRecip: ann@dom.test";
  const std::string lunch = "Subject: Lunch\r\nFrom: bob@near.test\r\n\r\nOrig:bob@near.test\r\nSIZE: 4000\r\n"
                            "Recip: joe@dom.test";
  struct Case {
    const char* what;
    std::vector<FilterControls> terms;
    bool orderMatches, lunchMatches;
  };
  // "lun" finds "Lunch", so upper and lower case do not matter to the comparison. In "AND narrows"
  // each mail meets one half only: one has the subject but a size of 40, the other a size of 4000
  // but a different subject. In "OR widens" one half is enough, so both match.
  const Case cases[] = {
      {"contains order (lower case)", {HeaderTerm(6, 6, "order")}, true, false},
      {"is not", {HeaderTerm(6, 1, "Lunch")}, true, false},
      {"starts with", {HeaderTerm(6, 2, "lun")}, false, true},
      {"ends with", {HeaderTerm(4, 3, "near.test")}, false, true},
      {"doesn't contain", {HeaderTerm(6, 7, "sock")}, false, true},
      {"recipient", {HeaderTerm(0, 2, "ann@")}, true, false},
      {"originator", {HeaderTerm(1, 3, "@far.test")}, true, false},
      {"size larger", {SizeTerm(1, "1000")}, false, true},
      {"size smaller", {SizeTerm(0, "1000")}, true, false},
      {"AND narrows", {HeaderTerm(6, 6, "order"), SizeTerm(1, "1000")}, false, false},
      {"OR widens", {HeaderTerm(6, 6, "order"), HeaderTerm(6, 0, "Lunch", false)}, true, true},
  };
  for (const Case& c : cases) {
    std::string filter;
    for (size_t i = 0; i < c.terms.size(); ++i) {
      // A term the dialog would refuse proves nothing about the matcher, so the case stops here.
      ASSERT_TRUE(FilterTermAcceptable(c.terms[i])) << c.what;
      if (i) filter += ";";
      // Only the term at index 0 is written as a first one. "AND narrows" thus becomes "OR
      // Subject:='*order*';AND SIZE>1000", with the semicolon between the terms and none at the
      // end.
      filter += FilterTermFor(c.terms[i], i == 0);
    }
    EXPECT_EQ(MatchRuleExpression(filter.c_str(), order.c_str(), nullptr, true, true), c.orderMatches)
        << c.what << ": " << filter;
    // The second mail catches a filter that matches everything, which the first check alone could
    // let through.
    EXPECT_EQ(MatchRuleExpression(filter.c_str(), lunch.c_str(), nullptr, true, true), c.lunchMatches)
        << c.what << ": " << filter;
  }
  // What the OK rule keeps out: "ORDER" splits the term and matches any
  // subject.
  std::string widened = FilterTermFor(HeaderTerm(6, 6, "ORDER"), true);
  // The subject of this mail is "Lunch", without "order" in any spelling, yet the expression is
  // true.
  EXPECT_TRUE(MatchRuleExpression(widened.c_str(), lunch.c_str(), nullptr, true, true));
}

}  // namespace
}  // namespace guikit
