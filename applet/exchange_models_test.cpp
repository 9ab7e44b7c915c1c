// The Exchange page's model: the picture of each outbasket task, a schedule
// list saved byte for byte, the 511-character limit of a list, and the bits
// and values a save sets.
#include "applet/exchange_models.h"

#include <gtest/gtest.h>
#include <tuple>

namespace applet {
namespace {

// Builds an entry with times in minutes after midnight, so 480 is 08:00. A periodic one always
// runs until 1080 (18:00) every 30 minutes; for the others `to` and `interval` stay 0, so that
// only the arguments make the difference between the rows of a test.
SCHEDULESTRUCT Entry(int32_t periodic, int32_t from, int32_t limit, char flag, const std::string& text = "") {
  SCHEDULESTRUCT e;
  e.periodic = periodic;
  e.from = from;
  e.to = periodic ? 1080 : 0;
  e.interval = periodic ? 30 : 0;
  e.days = ScheduleAllDays;
  e.limit = limit;
  e.flag = flag;
  e.text = text;
  return e;
}

// Gives the expected text from the same formatter that MakeScheduleRow uses, so the tests do not
// depend on how an entry is spelled.
std::string TextOf(const SCHEDULESTRUCT& e) {
  std::string t;
  FormatSchedule(e, t);
  return t;
}

// Several rows set more than one property on purpose, to pin down which one wins: a count beats
// the times and the flag, and a node text beats a count.
TEST(ExchangeModel, EachTaskGetsThePictureOfItsKind) {
  struct Row {
    const char* name;
    SCHEDULESTRUCT entry;
    int image;
  };
  for (const Row& r : std::vector<Row>{
           {"every 30 minutes", Entry(1, 480, 0, 0), 0},
           {"every 30 minutes, even without mail", Entry(1, 480, 0, 1), 5},
           {"once at 08:00", Entry(0, 480, 0, 0), 0},
           {"on arrival", Entry(0, 0, 0, 0), 4},
           {"on arrival, even without mail", Entry(0, 0, 0, 1), 6},
           {"outbasket count", Entry(0, 0, 10, 0), 3},
           {"outbasket count, flagged", Entry(1, 480, 10, 1), 3},
           {"ETRN on arrival", Entry(0, 0, 0, 0, "node1#relay.test"), 7},
           {"ETRN with a count", Entry(1, 480, 10, 1, "node1"), 7},
       }) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ScheduleImage(r.entry), r.image);
    ScheduleRow row = MakeScheduleRow(r.entry);
    EXPECT_EQ(row.image, r.image);
    EXPECT_EQ(row.text, TextOf(r.entry));
    EXPECT_FALSE(row.description.empty());
  }
  // The limit of 10 has to reach the description as a number, not just choose the picture.
  EXPECT_NE(MakeScheduleRow(Entry(0, 0, 10, 0)).description.find("If the outbasket contains more than 10 messages"),
            std::string::npos);
}

// Formats four different kinds of entry, splits the list and joins it again. Equality of the whole
// string shows that neither the order nor any character is lost on the way through the rows.
TEST(ExchangeModel, AScheduleListSavesByteForByte) {
  const std::string list = TextOf(Entry(1, 480, 0, 0)) + ";" + TextOf(Entry(0, 0, 10, 1)) + ";" +
                           TextOf(Entry(0, 0, 0, 0, "node1#relay.test")) + ";" + TextOf(Entry(0, 600, 0, 1));
  std::vector<ScheduleRow> rows = ScheduleRows(list);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[2].image, 7);
  EXPECT_EQ(JoinSchedules(rows), list);
  // Empty parts are no entries; an empty list is an empty value.
  EXPECT_EQ(JoinSchedules(ScheduleRows(";" + list + ";;")), list);
  EXPECT_TRUE(ScheduleRows("").empty());
  EXPECT_EQ(JoinSchedules({}), "");
}

TEST(ExchangeModel, AListStaysWithin511Characters) {
  // Tasks with a node text of 100 characters: 112 each with the separator.
  std::vector<ScheduleRow> rows;
  // All rows are copies of this one, so the length of the list follows from their number alone.
  ScheduleRow big = MakeScheduleRow(Entry(0, 0, 0, 0, std::string(100, 'n')));
  const size_t one = big.text.size();
  while ((rows.size() + 1) * (one + 1) - 1 <= 511) rows.push_back(big);
  const std::string joined = JoinSchedules(rows);
  // At 112 characters an entry the loop stops at four rows: 4 * 112 - 1 = 447, while a fifth would
  // make 559. The 1 taken off is the separator that the last entry does not have.
  EXPECT_EQ(joined.size(), rows.size() * (one + 1) - 1);
  // One more does not fit; in place of one of them it does.
  EXPECT_FALSE(ScheduleFits(rows, big, SIZE_MAX));
  // Row 0 is left out of the sum before the new one is added, so the length is 447 again.
  EXPECT_TRUE(ScheduleFits(rows, big, 0));
  ScheduleRow small = MakeScheduleRow(Entry(0, 0, 0, 0));
  // The expected answer is worked out from the real length of the short entry, so this holds on
  // either side of the limit.
  EXPECT_EQ(ScheduleFits(rows, small, SIZE_MAX), joined.size() + 1 + small.text.size() <= 511);
  // A longer list than that (never made by the page) is cut at the last
  // whole entry that fits.
  rows.push_back(big);
  EXPECT_EQ(JoinSchedules(rows), joined);
}

// Three parts, each starting from fresh settings: the ESMTP ticks that depend on each other, the
// remaining bits with empty number fields, and the values that are checked before they are stored.
TEST(ExchangeModel, SaveSetsTheBitsTheChecksAllow) {
  struct Row {
    const char* name;
    bool esmtp, maxSize, sendEsmtp, sendSize;
    int32_t flags;
  };
  for (const Row& r : std::vector<Row>{
           {"all", true, true, true, true, SmtpFlagEsmtp | SmtpFlagMaxSize | SmtpFlagSendEsmtp | SmtpFlagSendSize},
           {"no ESMTP drops the other three", false, true, true, true, 0},
           {"no sending with ESMTP drops the size", true, false, false, true, SmtpFlagEsmtp},
           {"size only", true, true, false, false, SmtpFlagEsmtp | SmtpFlagMaxSize},
       }) {
    SCOPED_TRACE(r.name);
    AppletSettings s;
    s.g.IpCacheSize = 2;  // as a load gives them: the rules of the settings refuse
    s.smtp.ESMTPMaxMsgSize = 2000000;  // a size of 0
    ExchangeModel m = ExchangeFromSettings(s);
    m.esmtp = r.esmtp;
    m.maxSize = r.maxSize;
    m.sendEsmtp = r.sendEsmtp;
    m.sendSize = r.sendSize;
    ASSERT_EQ(ExchangeToSettings(m, s), "");
    // The whole word is compared, so a bit set by mistake fails the test just as a missing one
    // does.
    EXPECT_EQ(s.smtp.Flags, r.flags);
  }

  AppletSettings s;
  s.smtp.ExchangeHost = "relay.a.test";
  // A stored limit below 1 cannot be kept when the field is empty, so the save has to fall back to
  // 2000000, as checked below.
  s.smtp.ESMTPMaxMsgSize = 0;
  ExchangeModel m = ExchangeFromSettings(s);
  m.dnsLookup = m.ipCache = m.domainAsHost = m.searchSubDomains = true;
  m.exchangeHost = "bad host";  // not ticked: neither checked nor stored
  m.ipCacheSize = "";
  m.maxMsgSize = "";
  m.schedules = {"a", "b", "c"};
  ASSERT_EQ(ExchangeToSettings(m, s), "");
  EXPECT_EQ(s.smtp.Flags, SmtpFlagDnsLookup | SmtpFlagDomainAsHost | SmtpFlagSearchSubDomains);
  EXPECT_EQ(s.g.Flags, SysFlagIpCache);
  EXPECT_EQ(s.smtp.ExchangeHost, "relay.a.test");
  EXPECT_EQ(s.g.IpCacheSize, 2);
  EXPECT_EQ(s.smtp.ESMTPMaxMsgSize, 2000000);
  // One comparison covers all three lists: had two of them changed places, the result would not
  // read "abc".
  EXPECT_EQ(s.smtp.SMTPSchedule + s.smtp.SMTPScheduleHigh + s.smtp.SMTPScheduleLow, "abc");

  struct Host {
    std::string typed, refusal;
  };
  // An empty host is accepted even with the box ticked; only a name that is filled in gets
  // checked.
  for (const Host& h : std::vector<Host>{{"", ""},
                                         {"relay.b.test", ""},
                                         {"bad host", "The hostname 'bad host' is not valid !"},
                                         {"a..b", "The hostname 'a..b' is not valid !"}}) {
    AppletSettings t;
    t.g.IpCacheSize = 2;
    m = ExchangeFromSettings(t);
    m.exchangeHostOn = true;
    m.exchangeHost = h.typed;
    // Left empty so that the number rule has no say and the host alone decides the result.
    m.maxMsgSize = "";
    EXPECT_EQ(ExchangeToSettings(m, t), h.refusal) << h.typed;
    if (h.refusal.empty()) {
      EXPECT_EQ(t.smtp.ExchangeHost, h.typed);
      EXPECT_EQ(t.smtp.Flags, SmtpFlagExchangeHost);
      EXPECT_EQ(t.smtp.ESMTPMaxMsgSize, 2000000);
    }
  }

  // A size typed is judged by the rule of its setting.
  const std::string size = "a size is a whole number from 1 to 2147483647 !";
  for (auto [cache, msg, refusal] : std::vector<std::tuple<const char*, const char*, std::string>>{
           {"4", "5000000", ""},
           {"4", "0", "The field 'Max. message size' is refused: " + size},
           {"4", "2MB", "The field 'Max. message size' is refused: " + size},
           {"-1", "5000000",
            "The field 'IP-Cache size' is refused: a size (0: none) is a whole number from 0 to 2147483647 !"}}) {
    AppletSettings t;
    // These start values differ from the typed ones, so a value stored in spite of a refusal would
    // show. In the second row the cache size "4" is valid, yet it must stay 3 because the message
    // size "0" is refused after it.
    t.g.IpCacheSize = 3;
    t.smtp.ESMTPMaxMsgSize = 1000;
    m = ExchangeFromSettings(t);
    m.ipCacheSize = cache;
    m.maxMsgSize = msg;
    EXPECT_EQ(ExchangeToSettings(m, t), refusal) << cache << " " << msg;
    EXPECT_EQ(t.g.IpCacheSize, refusal.empty() ? 4 : 3);
    EXPECT_EQ(t.smtp.ESMTPMaxMsgSize, refusal.empty() ? 5000000 : 1000);
  }
}

}  // namespace
}  // namespace applet
