#include "common/streamlines.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/sample_records.h"

namespace {

using tavrin_test::SampleRecord;

template <size_t N>
void Set(char (&field)[N], const std::string& text) {
  ASSERT_LT(text.size(), N);
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), text.size());
}

template <class R>
R Zeroed() {
  R r;
  std::memset(static_cast<void*>(&r), 0, sizeof r);
  return r;
}

// The line of each kind's sample record (tests/support/sample_records.h),
// byte for byte.
const char kDomainLine[] =
    "example.org|Main domain|postmaster;abuse|admin|listserv|mailusers|.|catch@example.org|69|12|\r\n";

const char kUserLine[] =
    "jane|example.org|s3cret|Jane Doe|jane|remote1|4161|in@example.org|out@example.org|away|fans|30|20|"
    "archive@example.org|5000|7|jdoe|9\r\n";

const char kListLine[] =
    "fans|example.org|Fan club|/srv/lists/fans.mbr|jane|example.org|769|fanreply|/srv/lists/fans.log|"
    "/srv/lists/fans.idx|127|12|1|/srv/lists/head.txt|/srv/lists/foot.txt|100|500|3|\r\n";

const char kExecLine[] = "run|example.org|Runner|/usr/bin/prog|-f %s|go;stop|3|runbox|44|\r\n";

const char kAutoLine[] =
    "away|/srv/away.txt|29|/srv/away.log|*daemon*|example.org|Back soon|5|9825|24576|9856|1|\r\n";

const char kAccountLine[] =
    "remote1|pop.example.net|jd|pw1|0|every hour|isp|389|example.org|raslogin|raspw|8|\r\n";

const char kRouteLine[] =
    "To:*@partner.example|1|partner|mx.partner.example|filter.so|nightly|isp|rl|rp|160|2|\r\n";

const char kMemberLine[] = "bob@example.net|Bob|\r\n";

const char kListFileLine[] = "faq.txt|/srv/lists/faq.txt|Questions|1|\r\n";

template <class R>
void ExpectExactAndRoundTrip(const R& sample, const std::string& line) {
  std::string out = "prefix:";
  ASSERT_TRUE(FormatRecordLine(sample, &out));
  EXPECT_EQ(out, "prefix:" + line);

  R back;
  std::memset(static_cast<void*>(&back), 0x5A, sizeof back);  // the parser must zero it
  EXPECT_EQ(ParseRecordLine(line, &back), "");
  EXPECT_EQ(std::memcmp(&back, &sample, sizeof back), 0);

  // The server form: an operation word first, every field one later.
  EXPECT_EQ(ParseRecordLine("EDIT|" + line, &back, true), "EDIT");
  EXPECT_EQ(std::memcmp(&back, &sample, sizeof back), 0);
}

TEST(RecordLines, EveryKindIsExactAndRoundTrips) {
  ExpectExactAndRoundTrip(SampleRecord<DOMAINSTRUCT>(), kDomainLine);
  ExpectExactAndRoundTrip(SampleRecord<USERSTRUCT>(), kUserLine);
  ExpectExactAndRoundTrip(SampleRecord<LISTSTRUCT>(), kListLine);
  ExpectExactAndRoundTrip(SampleRecord<EXECSTRUCT>(), kExecLine);
  ExpectExactAndRoundTrip(SampleRecord<AUTOSTRUCT>(), kAutoLine);
  ExpectExactAndRoundTrip(SampleRecord<ACCOUNTSTRUCT>(), kAccountLine);
  ROUTESTRUCT route = SampleRecord<ROUTESTRUCT>();
  Set(route.EtrnNode, "");  // does not travel (below)
  ExpectExactAndRoundTrip(route, kRouteLine);
  ExpectExactAndRoundTrip(SampleRecord<LISTMEMBER>(), kMemberLine);
  ExpectExactAndRoundTrip(SampleRecord<LISTFILE>(), kListFileLine);
}

TEST(RecordLines, EmptyRecordLines) {
  // The answer for a record that was not found.
  struct {
    std::string got, expected;
  } cases[] = {
      {[] { std::string s; FormatRecordLine(Zeroed<DOMAINSTRUCT>(), &s); return s; }(), "||||||||0|0|\r\n"},
      {[] { std::string s; FormatRecordLine(Zeroed<USERSTRUCT>(), &s); return s; }(),
       "||||||0|||||0|0||0|0||0\r\n"},
      {[] { std::string s; FormatRecordLine(Zeroed<ACCOUNTSTRUCT>(), &s); return s; }(), "||||0|||0||||0|\r\n"},
      {[] { std::string s; FormatRecordLine(Zeroed<LISTFILE>(), &s); return s; }(), "|||0|\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(RecordLines, RouteLosesItsEtrnNode) {
  ROUTESTRUCT r = SampleRecord<ROUTESTRUCT>();
  ASSERT_STRNE(r.EtrnNode, "");
  std::string line;
  ASSERT_TRUE(FormatRecordLine(r, &line));
  EXPECT_EQ(line, kRouteLine);
  ROUTESTRUCT back;
  ParseRecordLine(line, &back);
  EXPECT_STREQ(back.EtrnNode, "");
}

TEST(RecordLines, ParsingFollowsTheCommonRules) {
  USERSTRUCT u;
  // Leading blanks go; a field of one blank is empty; missing fields stay 0.
  ParseRecordLine("ADD|  jane| |pw\r\n", &u, true);
  EXPECT_STREQ(u.Alias, "jane");
  EXPECT_STREQ(u.Domain, "");
  EXPECT_STREQ(u.Password, "pw");
  EXPECT_EQ(u.Flags, 0);
  EXPECT_EQ(u.Id, 0);

  // Texts are cut to the field width - 1, numbers that are none give 0.
  ACCOUNTSTRUCT a;
  ParseRecordLine(std::string(40, 'n') + "|h|l|p|0|s|r|flags|d|rl|rp|12abc|", &a);
  EXPECT_EQ(std::string(a.Name), std::string(31, 'n'));
  EXPECT_EQ(a.Flags, 0);
  EXPECT_EQ(a.Id, 12);

  // The fifth POPA field is ignored whatever it holds.
  ParseRecordLine("n|h|l|p|junk|s|", &a);
  EXPECT_STREQ(a.Password, "p");
  EXPECT_STREQ(a.Schedule, "s");

  // The operation word keeps at most 31 characters.
  DOMAINSTRUCT d;
  EXPECT_EQ(ParseRecordLine(std::string(50, 'W') + "|x.org|", &d, true), std::string(31, 'W'));
  EXPECT_STREQ(d.Name, "x.org");

  // A text that holds "|" splits there: every later field moves on by one.
  ParseRecordLine("a|b|c|d", &u);
  USERSTRUCT shifted;
  ParseRecordLine("a|b|c|x|d", &shifted);
  EXPECT_STREQ(shifted.Name, "x");
  EXPECT_STREQ(shifted.Mailbox, "d");
}

// The mended fault: a password such as "x|||||||4" would, written as it is,
// give its owner the administrator bit on the next read.
TEST(RecordLines, TextsThatWouldSplitAreNeverWritten) {
  USERSTRUCT u = SampleRecord<USERSTRUCT>();
  Set(u.Password, "x|||||||4");
  std::string out = "kept";
  EXPECT_FALSE(FormatRecordLine(u, &out));
  EXPECT_EQ(out, "kept");
  EXPECT_FALSE(RecordTextsTravel(u));

  for (const char* bad : {"a\rb", "a\nb", "|"}) {
    LISTMEMBER m = SampleRecord<LISTMEMBER>();
    Set(m.Name, bad);
    EXPECT_FALSE(FormatRecordLine(m, &out)) << bad;
    ROUTESTRUCT r = SampleRecord<ROUTESTRUCT>();
    Set(r.Filter, bad);
    EXPECT_FALSE(FormatRecordLine(r, &out)) << bad;
  }
  EXPECT_EQ(out, "kept");
  EXPECT_TRUE(RecordTextsTravel(SampleRecord<DOMAINSTRUCT>()));
}

}  // namespace
