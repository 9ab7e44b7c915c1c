// The Options page's model: times in their units (and what an untouched
// time keeps), the two-thirds rule of the warning, the keyword lists, the
// free-space limit and the bits a save sets.
#include "applet/options_models.h"

#include <gtest/gtest.h>

namespace applet {
namespace {

// The free-space limit of 20 differs from the default of 10, so a test can tell a kept limit from
// a defaulted one.
AppletSettings Stored(int32_t returnTimer, int32_t warnTimer, int32_t flags = 0) {
  AppletSettings s;
  s.smtp.ReturnTimer = returnTimer;
  s.smtp.WarnTimer = warnTimer;
  s.smtp.Flags = flags;
  s.g.MinDiskSpace = 20;
  return s;
}

// A save as the dialog runs it: the page's bits cleared first.
std::string Save(const OptionsModel& m, AppletSettings& s) {
  // Without this step a switch turned off in the model would keep its bit, since OptionsToSettings
  // clears none.
  ClearOwnedFlags(s, OptionsOwnedFlags());
  return OptionsToSettings(m, s);
}

// Marks the field as edited; without the mark a save ignores the value and keeps the stored time.
TimerField Typed(const char* value, int unit) { return {value, unit, true}; }

// Covers whole division and the limits where the unit changes. 9,000 s are two and a half hours
// and show as 2; 86,400 s are exactly 24 hours, not above, so they are not yet 1 Days; 30 s show
// as 0 Minutes.
TEST(OptionsModel, TimesShowInTheLargestUnitTheyReach) {
  struct Row {
    int32_t value;
    bool inAttempts;
    std::string shown;
    int unit;
  };
  for (const Row& r : std::vector<Row>{{259200, false, "3", TimerDays},
                                       {9000, false, "2", TimerHours},
                                       {5400, false, "1", TimerHours},
                                       {86400, false, "24", TimerHours},
                                       {3600, false, "60", TimerMinutes},
                                       {30, false, "0", TimerMinutes},
                                       {5, true, "5", TimerRetries}}) {
    SCOPED_TRACE(r.value);
    TimerField f = TimerShown(r.value, r.inAttempts);
    EXPECT_EQ(f.value, r.shown);
    EXPECT_EQ(f.unit, r.unit);
    // A time that was only shown must not count as edited, or saving it unchanged would store the
    // rounded value.
    EXPECT_FALSE(f.edited);
  }
}

TEST(OptionsModel, TimesSaveInTheirUnitsWithTheTwoThirdsRule) {
  struct Row {
    const char* name;
    AppletSettings stored;
    TimerField ret, warn;  // value "" = as shown, untouched
    int32_t returnTimer, warnTimer, attemptFlags;
  };
  const int32_t kRet = SmtpFlagReturnInAttempts, kWarn = SmtpFlagWarnInAttempts;
  // A typed warning of 4 Days is 345,600 s, not below the return time of 259,200 s, so it becomes
  // 259,200 * 2 / 3 = 172,800 s. Where the return is 3 retries the two cannot be compared, and
  // 345,600 s is kept. In the second row the stored 5,400 s survives beside an edited warning;
  // computed from the shown 1 Hours it would be 3,600 s.
  for (const Row& r : std::vector<Row>{
           {"untouched 5,400 s stays", Stored(5400, 3600), {}, {}, 5400, 3600, 0},
           {"untouched after a shown 1 Hours", Stored(5400, 60), {}, Typed("2", TimerMinutes), 5400, 120, 0},
           {"3 Days", Stored(5400, 3600), Typed("3", TimerDays), {}, 259200, 3600, 0},
           {"2 Hours", Stored(5400, 3600), Typed("2", TimerHours), {}, 7200, 3600, 0},
           {"45 Minutes", Stored(5400, 600), Typed("45", TimerMinutes), {}, 2700, 600, 0},
           {"5 Retries", Stored(5400, 3600), Typed("5", TimerRetries), {}, 5, 3600, kRet},
           {"untouched retries stay retries", Stored(7, 3600, kRet | kWarn), {}, {}, 7, 3600, kRet | kWarn},
           {"warning at or after the return: two thirds", Stored(259200, 86400), {}, Typed("4", TimerDays), 259200,
            172800, 0},
           {"equal: two thirds", Stored(259200, 86400), {}, Typed("3", TimerDays), 259200, 172800, 0},
           {"a shorter return pulls the stored warning", Stored(259200, 86400), Typed("1", TimerHours), {}, 3600, 2400,
            0},
           {"warning in retries is kept", Stored(259200, 86400), {}, Typed("4", TimerRetries), 259200, 4, kWarn},
           {"return in retries: no rule", Stored(259200, 86400), Typed("3", TimerRetries), Typed("4", TimerDays), 3,
            345600, kRet},
       }) {
    SCOPED_TRACE(r.name);
    AppletSettings s = r.stored;
    OptionsModel m = OptionsFromSettings(s);
    // An empty value leaves the field from OptionsFromSettings, with edited still false, so the
    // save takes the untouched path.
    if (!r.ret.value.empty()) m.returnTimer = r.ret;
    if (!r.warn.value.empty()) m.warnTimer = r.warn;
    EXPECT_EQ(Save(m, s), "");
    EXPECT_EQ(s.smtp.ReturnTimer, r.returnTimer);
    EXPECT_EQ(s.smtp.WarnTimer, r.warnTimer);
    EXPECT_EQ(s.smtp.Flags & (kRet | kWarn), r.attemptFlags);
  }
}

// A time or a free-space limit its setting's rule refuses is named with
// its field and the rule, and nothing of the page is stored.
TEST(OptionsModel, ANumberItsRuleRefusesStoresNothing) {
  const char* count = "a count is a whole number from 0 to 2147483647 !";
  const char* size = "a size in MB (0: 10) is a whole number from 0 to 2147483647 !";
  const char* undeliverable = "Mail is undeliverable after";
  const char* originator = "Info to originator, during delivery problems after";
  const char* freeSpace = "Info to administrator, if free disk space less than";
  // The rows hold no string of their own: GCC 12's optimiser takes the
  // strings of such rows for uninitialised where a later row's text could
  // have thrown (-Wmaybe-uninitialized in a Release build).
  struct Row {
    const char* name;
    const char* ret;
    int retUnit;
    const char* warn;
    int warnUnit;
    const char* minDiskSpace;
    const char* field;
    const char* rule;
  };
  // 99,999 days are 8,639,913,600 s, above 2,147,483,647: the typed number alone would fit, its
  // product does not. The other rows fail on the text or the sign, and each message must name the
  // field that was refused.
  const Row rows[] = {
      {"not a number", "soon", TimerHours, "", 0, "20", undeliverable, count},
      {"days beyond the setting", "99999", TimerDays, "", 0, "20", undeliverable, count},
      {"negative retries", "", 0, "-2", TimerRetries, "20", originator, count},
      {"a negative free space", "", 0, "", 0, "-1", freeSpace, size},
      {"a free space with a unit", "", 0, "", 0, "250MB", freeSpace, size},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // SmtpFlagEsmtp is no bit of this page; it must be the only one left after the refusal.
    AppletSettings s = Stored(259200, 86400, SmtpFlagEsmtp);
    OptionsModel m = OptionsFromSettings(s);
    // A valid change beside the refused number: its bit would show in Flags if part of the page
    // were stored.
    m.replyTo = true;
    if (*r.ret) m.returnTimer = Typed(r.ret, r.retUnit);
    if (*r.warn) m.warnTimer = Typed(r.warn, r.warnUnit);
    m.minDiskSpace = r.minDiskSpace;
    EXPECT_EQ(OptionsToSettings(m, s), std::string("The field '") + r.field + "' is refused: " + r.rule);
    EXPECT_EQ(s.smtp.ReturnTimer, 259200);
    EXPECT_EQ(s.smtp.WarnTimer, 86400);
    EXPECT_EQ(s.smtp.Flags, SmtpFlagEsmtp);
    EXPECT_EQ(s.g.MinDiskSpace, 20);
  }
}

TEST(OptionsModel, KeywordListsSplitJoinAndFit) {
  struct Row {
    std::string stored;
    std::vector<std::string> keywords;
  };
  // The third row has empty and blank entries and a ";" at the end, none of which makes a keyword.
  // In the last row 3 of 130 characters are dropped, and the next keyword still starts after the
  // ";".
  for (const Row& r : std::vector<Row>{{"urgent;asap", {"urgent", "asap"}},
                                       {"urgent; asap", {"urgent", "asap"}},
                                       {" urgent;; ;asap;", {"urgent", "asap"}},
                                       {"two words;x", {"two words", "x"}},
                                       {"", {}},
                                       {std::string(130, 'k') + ";y", {std::string(127, 'k'), "y"}}}) {
    SCOPED_TRACE(r.stored);
    EXPECT_EQ(SplitKeywords(r.stored), r.keywords);
  }
  EXPECT_EQ(JoinKeywords({"urgent", "asap"}), "urgent;asap");
  EXPECT_EQ(JoinKeywords({}), "");

  // 511 characters in all: five keywords of 100 and the separators leave
  // room for one of 6, not of 7.
  std::vector<std::string> five(5, std::string(100, 'a'));
  // The five take 504 characters with their four separators; one more separator and 6 characters
  // make 511, with 7 it is 512.
  EXPECT_TRUE(KeywordFits(five, std::string(6, 'b')));
  EXPECT_FALSE(KeywordFits(five, std::string(7, 'b')));
  EXPECT_TRUE(KeywordFits({}, std::string(127, 'b')));
}

TEST(OptionsModel, SwitchesLimitAndKeywordTextsSave) {
  AppletSettings s = Stored(259200, 86400);
  // The blank shows that the text is passed on as stored; splitting and joining it again would
  // lose the blank.
  s.g.PriorityHigh = "urgent; asap";
  OptionsModel m = OptionsFromSettings(s);
  EXPECT_EQ(m.priorityHigh, "urgent; asap");
  m.returnToOriginator = m.infoAdmin = m.attachOriginal = m.infoOriginatorDelay = true;
  m.replyTo = m.receipts = m.diskSpaceWarning = true;
  m.priorityLow = "bulk";
  s.smtp.Flags = SmtpFlagEsmtp;  // not the page's: kept
  EXPECT_EQ(Save(m, s), "");
  EXPECT_EQ(s.smtp.Flags, SmtpFlagEsmtp | SmtpFlagReturnToOriginator | SmtpFlagInfoAdmin | SmtpFlagAttachOriginal |
                              SmtpFlagInfoOriginatorDelay | SmtpFlagReplyTo | SmtpFlagReceipts);
  EXPECT_EQ(s.g.Flags, SysFlagDiskSpaceWarning);
  EXPECT_EQ(s.g.PriorityLow, "bulk");
  EXPECT_EQ(OptionsFromSettings(s).diskSpaceWarning, true);

  // An empty field takes the default, 0 is turned into the same 10, and a blank ahead of the
  // number is accepted.
  for (auto [text, stored] : std::vector<std::pair<const char*, int32_t>>{{"", 10}, {"0", 10}, {" 250", 250}}) {
    m.minDiskSpace = text;
    EXPECT_EQ(Save(m, s), "");
    EXPECT_EQ(s.g.MinDiskSpace, stored) << text;
  }
  // All switches are off and no field is edited: the empty times are not read as numbers because
  // edited is false, and the page's bits go while SmtpFlagEsmtp stays.
  m = OptionsModel{};
  EXPECT_EQ(Save(m, s), "");
  EXPECT_EQ(s.smtp.Flags, SmtpFlagEsmtp);
  EXPECT_EQ(s.g.Flags, 0);
}

}  // namespace
}  // namespace applet
