// The auto responder's dates as typed and as stored, and the room of its
// exception masks.
#include "usermgr/responder_rules.h"

#include <gtest/gtest.h>

namespace usermgr {
namespace {

// Each accepted row runs both ways, from typed text to packed words and back to display text. The
// date word is (year - 1980) << 9 | month << 5 | day, so 1.2.05 gives 25 * 512 + 2 * 32 + 1 =
// 12865. The time word is hour << 11 | minute << 5, so 24:00 is expected as 0 on the same date.
TEST(ResponderRules, TypedDatesBecomeDosWordsOrNothing) {
  struct Case {
    const char* date;
    const char* time;
    bool ok;
    int32_t dosDate;
    int32_t dosTime;
    const char* shown;  // the date and time as the pane shows them again
  };
  const Case cases[] = {
      {"1.2.05", "24:00", true, 12865, 0, "01.02.2005 00:00"},
      {"31.12.99", "23:59", true, (19 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5), "31.12.1999 23:59"},
      {"15.6.2050", "8:5", true, (70 << 9) | (6 << 5) | 15, (8 << 11) | (5 << 5), "15.06.2050 08:05"},
      {"31/12/2107", "0.0", true, (127 << 9) | (12 << 5) | 31, 0, "31.12.2107 00:00"},
      {"1:1:1980", "12/30", true, (1 << 5) | 1, (12 << 11) | (30 << 5), "01.01.1980 12:30"},
      {"1.1.29", "", true, (49 << 9) | (1 << 5) | 1, 0, "01.01.2029 00:00"},
      {"1.1.30", "", false, 0, 0, nullptr},  // 1930: before the date words begin
      {"1.1.1975", "10:00", false, 0, 0, nullptr},
      {"1.1.2108", "10:00", false, 0, 0, nullptr},
      {"1.13.2020", "10:00", false, 0, 0, nullptr},
      {"0.1.2020", "10:00", false, 0, 0, nullptr},
      {"32.1.2020", "10:00", false, 0, 0, nullptr},
      {"1.1.2020", "25:00", false, 0, 0, nullptr},
      {"1.1.2020", "10:60", false, 0, 0, nullptr},
      {"", "", false, 0, 0, nullptr},
      {"12", "", false, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.date) + " " + c.time);
    // The -1 start values show that a refused input leaves both outputs untouched.
    int32_t date = -1, time = -1;
    bool ok = ParseResponderDate(c.date, c.time, date, time);
    EXPECT_EQ(ok, c.ok);
    if (!c.ok) {
      EXPECT_EQ(date, -1);
      EXPECT_EQ(time, -1);
      continue;
    }
    EXPECT_EQ(date, c.dosDate);
    EXPECT_EQ(time, c.dosTime);
    EXPECT_EQ(ShowDosDate(date) + " " + ShowDosTime(time), c.shown);
  }
}

// Masks count with one separator between them: 250 + 1 + 250 = 501, and a new mask adds its own
// separator, so 501 + 1 + 9 = 511 is the largest total accepted. An empty list needs no separator,
// so a single mask may use all 511.
TEST(ResponderRules, MasksFitWithinTheField) {
  std::vector<std::string> masks = {std::string(250, 'a'), std::string(250, 'b')};  // 501 with the separator
  EXPECT_TRUE(MaskFits(masks, std::string(9, 'c')));    // 511
  EXPECT_FALSE(MaskFits(masks, std::string(10, 'c')));  // 512
  EXPECT_TRUE(MaskFits({}, std::string(511, 'x')));
  EXPECT_FALSE(MaskFits({}, std::string(512, 'x')));
}

}  // namespace
}  // namespace usermgr
