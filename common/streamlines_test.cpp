#include "common/streamlines.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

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

// One record of each kind with every carried field distinct, and its line
// byte for byte.
DOMAINSTRUCT SampleDomain() {
  auto r = Zeroed<DOMAINSTRUCT>();
  Set(r.Name, "example.org");
  Set(r.Description, "Main domain");
  Set(r.AdminAlias, "postmaster;abuse");
  Set(r.AdminMailbox, "admin");
  Set(r.ListservAlias, "listserv");
  Set(r.NTAccount, "mailusers");
  Set(r.NTDomain, ".");
  Set(r.ForwardUnknown, "catch@example.org");
  r.Flags = 0x45;
  r.Id = 12;
  return r;
}
const char kDomainLine[] =
    "example.org|Main domain|postmaster;abuse|admin|listserv|mailusers|.|catch@example.org|69|12|\r\n";

USERSTRUCT SampleUser() {
  auto r = Zeroed<USERSTRUCT>();
  Set(r.Alias, "jane");
  Set(r.Domain, "example.org");
  Set(r.Password, "s3cret");
  Set(r.Name, "Jane Doe");
  Set(r.Mailbox, "jane");
  Set(r.MailAccount, "remote1");
  r.Flags = 0x1041;
  Set(r.CopyIn, "in@example.org");
  Set(r.CopyOut, "out@example.org");
  Set(r.Responder, "away");
  Set(r.AddToList, "fans");
  r.DeleteOlder = 30;
  r.ForwardOlder = 20;
  Set(r.ForwardOlderTo, "archive@example.org");
  r.Limit = 5000;
  r.Id = 7;
  Set(r.Account, "jdoe");
  r.InfoOlder = 9;
  return r;
}
const char kUserLine[] =
    "jane|example.org|s3cret|Jane Doe|jane|remote1|4161|in@example.org|out@example.org|away|fans|30|20|"
    "archive@example.org|5000|7|jdoe|9\r\n";

LISTSTRUCT SampleList() {
  auto r = Zeroed<LISTSTRUCT>();
  Set(r.Alias, "fans");
  Set(r.Domain, "example.org");
  Set(r.Name, "Fan club");
  Set(r.MemberFile, "/srv/lists/fans.mbr");
  Set(r.OwnerAlias, "jane");
  Set(r.OwnerDomain, "example.org");
  r.Flags = 0x301;
  Set(r.Responder, "fanreply");
  Set(r.LogFile, "/srv/lists/fans.log");
  Set(r.IndexFile, "/srv/lists/fans.idx");
  r.OwnerPerm = 127;
  r.MemberPerm = 12;
  r.AllPerm = 1;
  Set(r.HeaderFile, "/srv/lists/head.txt");
  Set(r.FooterFile, "/srv/lists/foot.txt");
  r.MaxSize = 100;
  r.MaxRecip = 500;
  r.Id = 3;
  return r;
}
const char kListLine[] =
    "fans|example.org|Fan club|/srv/lists/fans.mbr|jane|example.org|769|fanreply|/srv/lists/fans.log|"
    "/srv/lists/fans.idx|127|12|1|/srv/lists/head.txt|/srv/lists/foot.txt|100|500|3|\r\n";

EXECSTRUCT SampleExec() {
  auto r = Zeroed<EXECSTRUCT>();
  Set(r.Alias, "run");
  Set(r.Domain, "example.org");
  Set(r.Name, "Runner");
  Set(r.Application, "/usr/bin/prog");
  Set(r.Arguments, "-f %s");
  Set(r.Keywords, "go;stop");
  r.Flags = 3;
  Set(r.Mailbox, "runbox");
  r.Id = 44;
  return r;
}
const char kExecLine[] = "run|example.org|Runner|/usr/bin/prog|-f %s|go;stop|3|runbox|44|\r\n";

AUTOSTRUCT SampleAuto() {
  auto r = Zeroed<AUTOSTRUCT>();
  Set(r.Name, "away");
  Set(r.FileName, "/srv/away.txt");
  r.Flags = 0x1D;
  Set(r.LogFile, "/srv/away.log");
  Set(r.Mask, "*daemon*");
  Set(r.Domain, "example.org");
  Set(r.ResText, "Back soon");
  r.Id = 5;
  r.BeginDate = 9825;
  r.BeginTime = 24576;
  r.ExpireDate = 9856;
  r.ExpireTime = 1;
  return r;
}
const char kAutoLine[] =
    "away|/srv/away.txt|29|/srv/away.log|*daemon*|example.org|Back soon|5|9825|24576|9856|1|\r\n";

ACCOUNTSTRUCT SampleAccount() {
  auto r = Zeroed<ACCOUNTSTRUCT>();
  Set(r.Name, "remote1");
  Set(r.Host, "pop.example.net");
  Set(r.Login, "jd");
  Set(r.Password, "pw1");
  Set(r.Schedule, "every hour");
  Set(r.RasProfile, "isp");
  r.Flags = 0x185;
  Set(r.Domain, "example.org");
  Set(r.RasLogin, "raslogin");
  Set(r.RasPassword, "raspw");
  r.Id = 8;
  return r;
}
const char kAccountLine[] =
    "remote1|pop.example.net|jd|pw1|0|every hour|isp|389|example.org|raslogin|raspw|8|\r\n";

ROUTESTRUCT SampleRoute() {
  auto r = Zeroed<ROUTESTRUCT>();
  Set(r.Filter, "To:*@partner.example");
  r.Type = 1;
  Set(r.Name, "partner");
  Set(r.Destination, "mx.partner.example");
  Set(r.DLLName, "filter.so");
  Set(r.Schedule, "nightly");
  Set(r.RasProfile, "isp");
  Set(r.RasLogin, "rl");
  Set(r.RasPassword, "rp");
  r.Flags = 0xA0;
  r.Id = 2;
  return r;
}
const char kRouteLine[] =
    "To:*@partner.example|1|partner|mx.partner.example|filter.so|nightly|isp|rl|rp|160|2|\r\n";

LISTMEMBER SampleMember() {
  auto r = Zeroed<LISTMEMBER>();
  Set(r.Address, "bob@example.net");
  Set(r.Name, "Bob");
  return r;
}
const char kMemberLine[] = "bob@example.net|Bob|\r\n";

LISTFILE SampleListFile() {
  auto r = Zeroed<LISTFILE>();
  Set(r.FileName, "faq.txt");
  Set(r.Path, "/srv/lists/faq.txt");
  Set(r.Description, "Questions");
  r.Flags = 1;
  return r;
}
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
  ExpectExactAndRoundTrip(SampleDomain(), kDomainLine);
  ExpectExactAndRoundTrip(SampleUser(), kUserLine);
  ExpectExactAndRoundTrip(SampleList(), kListLine);
  ExpectExactAndRoundTrip(SampleExec(), kExecLine);
  ExpectExactAndRoundTrip(SampleAuto(), kAutoLine);
  ExpectExactAndRoundTrip(SampleAccount(), kAccountLine);
  ExpectExactAndRoundTrip(SampleRoute(), kRouteLine);
  ExpectExactAndRoundTrip(SampleMember(), kMemberLine);
  ExpectExactAndRoundTrip(SampleListFile(), kListFileLine);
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
  ROUTESTRUCT r = SampleRoute();
  Set(r.EtrnNode, "node1");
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
  USERSTRUCT u = SampleUser();
  Set(u.Password, "x|||||||4");
  std::string out = "kept";
  EXPECT_FALSE(FormatRecordLine(u, &out));
  EXPECT_EQ(out, "kept");
  EXPECT_FALSE(RecordTextsTravel(u));

  for (const char* bad : {"a\rb", "a\nb", "|"}) {
    LISTMEMBER m = SampleMember();
    Set(m.Name, bad);
    EXPECT_FALSE(FormatRecordLine(m, &out)) << bad;
    ROUTESTRUCT r = SampleRoute();
    Set(r.Filter, bad);
    EXPECT_FALSE(FormatRecordLine(r, &out)) << bad;
  }
  EXPECT_EQ(out, "kept");
  EXPECT_TRUE(RecordTextsTravel(SampleDomain()));
}

}  // namespace
