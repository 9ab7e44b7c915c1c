/*
 * Checks the settings lines by loading known settings blocks, formatting them, and comparing the
 * text byte for byte or field by field. The format and parse functions under test take no block as
 * an argument but work on the current settings of the process, so the fixture loads those before a
 * test and resets them after it. Tests that need other values set a changed block before they
 * format, and some reload or clear the blocks halfway through. The parse tests go the other way:
 * they feed a line in and read the result back from the settings.
 */
#include "common/stream_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <string>
#include <thread>
#include <vector>

#include "common/settings.h"
#include "common/stream_fields.h"

namespace {

// A global block in which every carried field has its own value, so a field
// written to or read from the wrong position shows.
ServerSettingsBlock DistinctGlobal() {
  ServerSettingsBlock g;
  g.HostName = "mail.example.org";
  g.Domain = "example.org";
  g.NameServer = "10.0.0.53";
  // Set so that the tests can show two things: the CONTROL line leaves it out, and parsing such a
  // line keeps the value.
  g.InstallPath = "/opt/tavrin";
  g.MailPath = "/srv/mail";
  g.TempPath = "/srv/temp";
  g.LogPath = "/srv/log";
  g.ConfigPath = "/srv/config";
  g.CachePath = "/srv/cache";
  g.HTMLPath = "/srv/html";
  g.LogLevel = 3;
  g.LogViewer = "less";
  g.MaxLogTime = 14;
  g.Port = 32001;
  g.PasswordPort = 1106;
  // Numbers travel in decimal: 0x4A03 is 16384 + 2560 + 3 = 18947, the text expected at position
  // 14 of the CONTROL line.
  g.Flags = 0x4A03;
  g.RASEntry = "provider";
  g.RASUser = "dialer";
  g.RASPassword = "ras secret";
  g.ClosingTime = 95;
  g.AdministratorName = "postmaster;root";
  g.AdministratorMailBox = "example.org/admin";
  g.NoResponse = "*daemon*;*bounce*";
  g.ODBCUserSource = "users-dsn";
  g.ODBCUserLogin = "ulogin";
  g.ODBCUserPass = "upass";
  g.ODBCLogSource = "log-dsn";
  g.ODBCLogTable = "logtable";
  g.ODBCLogLogin = "llogin";
  g.ODBCLogPass = "lpass";
  g.PriorityHigh = "urgent";
  g.PriorityLow = "newsletter";
  g.IpCacheSize = 4;
  g.WatchInterval = 6;
  g.UseSpecialIP = "192.168.7.1";
  g.GrantedAccess = "old-list";
  g.MinDiskSpace = 11;
  g.ClientTimeout = 31;
  g.ConnectTimeout = 91;
  g.CommandTimeout = 32;
  // Negative on purpose: formatting and the parsers without a refusal pass it through with its
  // sign, while the judging parsers accept only 1 to 86400 here.
  g.DnsTimeout = -181;
  g.WinsockDescription = "sockets 1.1";
  g.WinsockStatus = "running";
  g.LocalAddressList = "192.168.7.1;10.1.1.1";
  g.SmtpVersion = "3.10.18";
  g.Pop3Version = "3.10.08";
  g.Imap4Version = "3.10.14";
  g.ControlVersion = "3.10.02";
  return g;
}

SmtpSettingsBlock DistinctSmtp() {
  SmtpSettingsBlock s;
  s.ExchangeHost = "relay.example.net";
  s.SMTPSchedule = "sched-normal";
  s.SMTPScheduleHigh = "sched-high";
  s.SMTPScheduleLow = "sched-low";
  s.ReturnTimer = 259200;
  s.WarnTimer = 172800;
  s.Port = 2525;
  s.PortEx = 2526;
  s.DnsPort = 5353;
  // In the SERVICE line this reads 4227, which is 4096 + 128 + 3.
  s.Flags = 0x1083;
  s.ForwardUnknown = "catchall@example.org";
  s.ESMTPMaxMsgSize = 2000000;
  s.MaxExtRecipients = 50;
  s.InfoExtRecipients = 40;
  s.MaxThreads = 30;
  s.ForwardType = 2;
  s.GrantedAccess = "smtp-old";
  return s;
}

// The settings belong to the process, not to this object, so what a test stores would reach the
// next test if it were not reset.
class SettingsStreamTest : public ::testing::Test {
 protected:
  // Replaces all four blocks whole, so a test may call it again at any point to undo its own
  // changes.
  void SetUp() override {
    SetServerSettings(DistinctGlobal());
    SetSmtpSettings(DistinctSmtp());
    Pop3SettingsBlock p;
    p.Port = 1110;
    p.PortEx = 1995;
    p.Flags = 1;
    p.GrantedAccess = "pop-old";
    SetPop3Settings(p);
    Imap4SettingsBlock i;
    i.Port = 1143;
    i.PortEx = 1993;
    i.Flags = 2;
    i.GrantedAccess = "imap-old";
    SetImap4Settings(i);
  }
  // Stores default-constructed blocks. The round-trip test also calls this to clear the settings
  // between formatting and parsing.
  void TearDown() override {
    SetServerSettings(ServerSettingsBlock());
    SetSmtpSettings(SmtpSettingsBlock());
    SetPop3Settings(Pop3SettingsBlock());
    SetImap4Settings(Imap4SettingsBlock());
  }
};

// Copies each piece into its own string because the splitter returns views into the line; a caller
// here passes a temporary, whose views would dangle. The closing "|" and the CRLF add no extra
// field, so a CONTROL line gives exactly 40.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  for (std::string_view f : SplitStreamLine(line)) out.emplace_back(f);
  return out;
}

TEST_F(SettingsStreamTest, ServiceLineIsExact) {
  std::string line;
  ASSERT_TRUE(FormatServiceStream(&line));
  // The SMTP fields stand in two groups, at positions 0 to 10 and 19 to 24, with POP3 at 11 to 14
  // and IMAP4 at 15 to 18 between them. Port comes before PortEx in each.
  EXPECT_EQ(line,
            "relay.example.net|sched-normal|sched-high|sched-low|259200|2525|2526|4227|"
            "catchall@example.org|2000000|smtp-old|1110|1995|1|pop-old|1143|1993|2|imap-old|"
            "50|40|172800|5353|30|2\r\n");
}

TEST_F(SettingsStreamTest, SystemLineIsAppendedExactly) {
  // Starts with text in the buffer because the SYSTEM formatter appends, while the other three
  // replace what they find.
  std::string buffer = "before\r\n";
  ASSERT_TRUE(FormatSystemStream(&buffer));
  EXPECT_EQ(buffer, "before\r\n192.168.7.1;10.1.1.1|3.10.18|3.10.08|3.10.14|3.10.02|\r\n");
}

TEST_F(SettingsStreamTest, ControlLineCarriesFortyFieldsInOrder) {
  std::string line;
  ASSERT_TRUE(FormatControlStream(&line));
  // Stops the test on a shorter line, where size() - 3 would wrap round to a huge position and
  // substr would throw.
  ASSERT_GE(line.size(), 3u);
  EXPECT_EQ(line.substr(line.size() - 3), "|\r\n");
  std::vector<std::string> f = Fields(line);
  ASSERT_EQ(f.size(), 40u);
  // Positions 17, 24 and 28 are the passwords that can be hidden; 39 is the last field and keeps
  // its minus sign.
  const std::vector<std::pair<size_t, std::string>> expected = {
      {0, "mail.example.org"}, {1, "example.org"},  {3, "/srv/mail"},     {8, "/srv/html"},
      {9, "3"},                {14, "18947"},       {17, "ras secret"},   {19, "postmaster;root"},
      {24, "upass"},           {28, "lpass"},       {33, "192.168.7.1"},  {34, "old-list"},
      {35, "11"},              {39, "-181"}};
  for (const auto& [pos, text] : expected) EXPECT_EQ(f[pos], text) << "position " << pos;
  // Not carried: InstallPath, the remote connection, the machine facts.
  EXPECT_EQ(line.find("/opt/tavrin"), std::string::npos);
  EXPECT_EQ(line.find("3.10.18"), std::string::npos);
}

TEST_F(SettingsStreamTest, ControlLineWithoutPasswords) {
  std::string line;
  ASSERT_TRUE(FormatControlStream(&line, true));
  std::vector<std::string> f = Fields(line);
  // Hidden passwords leave empty places rather than missing ones, so the count stays 40 and no
  // later field moves.
  ASSERT_EQ(f.size(), 40u);
  EXPECT_EQ(f[17], "");
  EXPECT_EQ(f[24], "");
  EXPECT_EQ(f[28], "");
  EXPECT_EQ(f[23], "ulogin");
  EXPECT_EQ(GetServerSettings()->RASPassword, "ras secret");  // only the answer hides them
}

// Each parse copies the current block, changes its fields and swaps the
// copy in; two parses of the same block at once must not drop each other's
// fields.
TEST_F(SettingsStreamTest, ConcurrentParsesLoseNoField) {
  // Each thread alone writes its field, so right after its own parse the
  // current block must hold what it wrote.
  constexpr int kRounds = 2000;
  // Atomic because both threads may count a loss at the same moment.
  std::atomic<int> lost{0};
  std::thread hosts([&] {
    for (int i = 0; i < kRounds; ++i) {
      std::string host = "host" + std::to_string(i);
      // A line with one field: only HostName changes, and the parser must carry all other fields
      // over from the block it copied.
      ParseControlStream(host + "|");
      if (GetServerSettings()->HostName != host) ++lost;
    }
  });
  std::thread versions([&] {
    for (int i = 0; i < kRounds; ++i) {
      std::string version = "v" + std::to_string(i);
      // Writes the same global block as the other thread. If this parse copied the block while it
      // held host6 and stored its copy after host7 had been set, HostName would fall back to host6
      // and the other thread would count a loss.
      ParseSystemStream("1.1.1.1|" + version + "|");
      if (GetServerSettings()->SmtpVersion != version) ++lost;
    }
  });
  hosts.join();
  versions.join();
  EXPECT_EQ(lost.load(), 0);
  auto g = GetServerSettings();
  EXPECT_EQ(g->HostName, "host" + std::to_string(kRounds - 1));
  EXPECT_EQ(g->SmtpVersion, "v" + std::to_string(kRounds - 1));
  EXPECT_EQ(g->Domain, "example.org");
}

TEST_F(SettingsStreamTest, OptionsLineHasNoCrlfAndEmptyPositions) {
  std::string line;
  ASSERT_TRUE(FormatOptionsStream(&line));
  EXPECT_EQ(line.back(), '|');
  EXPECT_EQ(line.find('\r'), std::string::npos);
  EXPECT_EQ(std::count(line.begin(), line.end(), '|'), 40);
  std::vector<std::string> f = Fields(line);
  ASSERT_EQ(f.size(), 40u);
  // These places are written empty but still have their "|", which keeps the later positions
  // fixed.
  for (size_t empty : {1, 16, 18, 19, 24}) EXPECT_EQ(f[empty], "") << "position " << empty;
  EXPECT_EQ(f[0], "mail.example.org");
  EXPECT_EQ(f[23], "relay.example.net");
  EXPECT_EQ(f[33], "1");
  EXPECT_EQ(f[36], "192.168.7.1;10.1.1.1");
  EXPECT_EQ(f[39], "3.10.02");
}

// Every kind formatted from one set of blocks and parsed into cleared
// blocks gives the carried values back.
TEST_F(SettingsStreamTest, EveryKindRoundTrips) {
  std::string control, service, system, options;
  ASSERT_TRUE(FormatControlStream(&control));
  ASSERT_TRUE(FormatServiceStream(&service));
  ASSERT_TRUE(FormatSystemStream(&system));
  ASSERT_TRUE(FormatOptionsStream(&options));

  // CONTROL, SERVICE and SYSTEM together carry every field the line kinds
  // know; formatting again after parsing into empty blocks must give the
  // same bytes.
  TearDown();
  // The form without a refusal is needed here: the line carries DnsTimeout -181, which the judging
  // form would refuse.
  ASSERT_TRUE(ParseControlStream(control));
  ASSERT_TRUE(ParseServiceStream(service));
  // Shares the global block with the CONTROL line, so the comparison below also shows that this
  // parse kept the fields stored two steps earlier.
  ASSERT_TRUE(ParseSystemStream(system));
  std::string again;
  ASSERT_TRUE(FormatControlStream(&again));
  EXPECT_EQ(again, control);
  ASSERT_TRUE(FormatServiceStream(&again));
  EXPECT_EQ(again, service);
  // The SYSTEM formatter appends, so without this the SERVICE line would still stand in front of
  // the result.
  again.clear();
  ASSERT_TRUE(FormatSystemStream(&again));
  EXPECT_EQ(again, system);

  // Clears the blocks again, so that whatever the OPTIONS line gives back cannot be left over from
  // the three parses above.
  TearDown();
  ASSERT_TRUE(ParseOptionsStream(options));
  ASSERT_TRUE(FormatOptionsStream(&again));
  EXPECT_EQ(again, options);
  EXPECT_EQ(GetServerSettings()->WinsockStatus, "running");
  EXPECT_EQ(GetPop3Settings()->PortEx, 1995);
  EXPECT_EQ(GetServerSettings()->Domain, "");  // position 1 is not Domain
}

TEST_F(SettingsStreamTest, EmptyFieldClearsAndMissingFieldsStay) {
  std::string line;
  ASSERT_TRUE(FormatControlStream(&line));
  std::vector<std::string> f = Fields(line);
  f[0] = "new.example.org";
  // An empty field counts as a value and clears the setting, unlike a field the line does not
  // reach.
  f[17] = "";  // RASPassword
  std::string edited;
  for (const std::string& x : f) edited += x + "|";
  ASSERT_TRUE(ParseControlStream(edited + "\r\n"));
  EXPECT_EQ(GetServerSettings()->HostName, "new.example.org");
  EXPECT_EQ(GetServerSettings()->RASPassword, "");

  // A line that ends after field 13 leaves positions 14 to 39 as they were.
  ASSERT_TRUE(ParseControlStream("h|d|ns|m|t|l|c|ca|ht|5|v|1|2|3\r\n"));
  auto g = GetServerSettings();
  EXPECT_EQ(g->HostName, "h");
  // The 3 is position 13; it has no "|" after it, and the CRLF that follows is taken as the line
  // end, not as part of the field.
  EXPECT_EQ(g->PasswordPort, 3);
  EXPECT_EQ(g->Flags, 0x4A03);
  EXPECT_EQ(g->RASEntry, "provider");
  EXPECT_EQ(g->DnsTimeout, -181);
  EXPECT_EQ(g->InstallPath, "/opt/tavrin");  // never carried
}

TEST_F(SettingsStreamTest, FieldsAreReadAsTheCommonParseSays) {
  // Leading blanks go, a text is cut to its width - 1, a non-number is 0,
  // a number is stored without any range check.
  std::string longHost(200, 'h');
  // Position 3 is a single blank and reads as empty, positions 5 to 8 are empty, and "abc" lands
  // at 9, which is LogLevel.
  ASSERT_TRUE(ParseControlStream("   " + longHost + "|  spaced.example|| |x|||||abc\r\n"));
  auto g = GetServerSettings();
  EXPECT_EQ(g->HostName, std::string(127, 'h'));
  EXPECT_EQ(g->Domain, "spaced.example");
  EXPECT_EQ(g->NameServer, "");
  EXPECT_EQ(g->MailPath, "");
  EXPECT_EQ(g->TempPath, "x");
  EXPECT_EQ(g->LogLevel, 0);

  // Has 25 fields and no CRLF. The 1000 at position 23 is above the limit of 999 threads that the
  // judging parser applies, yet it is stored here.
  ASSERT_TRUE(ParseServiceStream("a|b|c|d|1|2|3|4|e|5|f|6|7|8|g|9|10|11|h|12|13|14|15|1000|16"));
  EXPECT_EQ(GetSmtpSettings()->MaxThreads, 1000);
  EXPECT_EQ(GetSmtpSettings()->ForwardType, 16);
  EXPECT_EQ(GetImap4Settings()->GrantedAccess, "h");
}

TEST_F(SettingsStreamTest, OptionsPositionOneNeverChangesDomain) {
  ASSERT_TRUE(ParseOptionsStream("host.example|other.example|ns|"));
  EXPECT_EQ(GetServerSettings()->HostName, "host.example");
  EXPECT_EQ(GetServerSettings()->Domain, "example.org");
  EXPECT_EQ(GetServerSettings()->NameServer, "ns");
}

TEST_F(SettingsStreamTest, AddressListWholeInSystemShortenedInOptions) {
  ServerSettingsBlock g = DistinctGlobal();
  g.LocalAddressList.clear();
  // Makes 40 addresses of 12 characters and 39 separators, 519 characters in all, far over the 127
  // that OPTIONS allows.
  for (int i = 0; i < 40; ++i) g.LocalAddressList += (i ? ";" : "") + ("10.20.30." + std::to_string(100 + i));
  SetServerSettings(g);

  std::string system;
  ASSERT_TRUE(FormatSystemStream(&system));
  EXPECT_EQ(Fields(system)[0], g.LocalAddressList);

  std::string options;
  ASSERT_TRUE(FormatOptionsStream(&options));
  std::string shortList = Fields(options)[36];
  EXPECT_LE(shortList.size(), 127u);
  EXPECT_EQ(g.LocalAddressList.compare(0, shortList.size(), shortList), 0);
  EXPECT_EQ(g.LocalAddressList[shortList.size()], ';');  // ends on a whole address
  // A tenth address would need 13 more characters, giving 129.
  EXPECT_EQ(shortList.size(), 116u);                     // 9 addresses of 12 characters, 8 ";"
}

TEST(ShortenAddressList, KeepsWholeAddressesOnly) {
  // In the fifth row the first 127 characters end in ";", which goes too. In the last row the
  // second address would end at 120 + 1 + 7 = 128, one too many, so the list is cut back to 120.
  struct Case {
    std::string list, expected;
  } cases[] = {
      {"", ""},
      {"1.2.3.4", "1.2.3.4"},
      {"1.2.3.4;5.6.7.8", "1.2.3.4;5.6.7.8"},  // a short list stays whole
      {std::string(127, '1'), std::string(127, '1')},
      {std::string(126, '1') + ";2.2.2.2", std::string(126, '1')},
      {std::string(127, '1') + ";2.2.2.2", std::string(127, '1')},  // the cut falls on the ";"
      {std::string(120, '1') + ";2.2.2.2;3", std::string(120, '1')},
  };
  for (const Case& c : cases) EXPECT_EQ(ShortenAddressList(c.list), c.expected) << c.list;
}

// A "|", CR or LF in a setting would shift every later field of the line:
// a formatter refuses to write it, a parser refuses the whole line.
TEST_F(SettingsStreamTest, ForgeableTextsAreRefused) {
  ServerSettingsBlock g = DistinctGlobal();
  for (const char* bad : {"a|b", "a\rb", "a\nb"}) {
    g.NoResponse = bad;
    SetServerSettings(g);
    // Old text in the buffer shows that a refusal empties it instead of leaving a line the caller
    // might send.
    std::string line = "stale";
    EXPECT_FALSE(FormatControlStream(&line)) << bad;
    EXPECT_EQ(line, "");
    EXPECT_FALSE(FormatOptionsStream(&line)) << bad;
  }
  g = DistinctGlobal();
  g.SmtpVersion = "3|1";
  SetServerSettings(g);
  std::string buffer = "kept";
  EXPECT_FALSE(FormatSystemStream(&buffer));
  EXPECT_EQ(buffer, "kept");

  SmtpSettingsBlock s = DistinctSmtp();
  s.ForwardUnknown = "x\r\n";
  SetSmtpSettings(s);
  EXPECT_FALSE(FormatServiceStream(&buffer));

  // Brings back the clean blocks, since the checks below compare with their values.
  SetUp();
  // The second line goes wrong only at position 17, after 17 good fields. A parser that stored
  // fields as it read them would already have set HostName to "h".
  for (const char* line : {"evil\nhost|d|\r\n", "h|d|n|m|t|l|c|ca|ht|1|v|1|2|3|4|e|u|pass\rword|\r\n"}) {
    EXPECT_FALSE(ParseControlStream(line)) << line;
    EXPECT_EQ(GetServerSettings()->HostName, "mail.example.org");
    EXPECT_EQ(GetServerSettings()->RASPassword, "ras secret");
  }
  EXPECT_FALSE(ParseServiceStream("relay\n|x"));
  EXPECT_EQ(GetSmtpSettings()->ExchangeHost, "relay.example.net");
}

// A line a person sends to be stored is judged number by number, by the
// rule of each setting: one number refused and nothing of the line is
// stored, the refusal naming the field and the reason.
TEST_F(SettingsStreamTest, AStoredLineWithARefusedNumberStoresNothing) {
  ServerSettingsBlock g = DistinctGlobal();
  // The fixture's -181 would itself be refused, so without this the CONTROL rows would hold a
  // second bad number and the OK outcome of a line could not be told from its own field.
  g.DnsTimeout = 181;
  SetServerSettings(g);
  struct Row {
    const char* kind;
    size_t field;
    const char* text;
    std::string refusal;
  };
  const std::string port = "a port is a whole number from 1 to 65535";
  // An empty refusal marks a row that must be stored. A tab before and a blank after a number are
  // accepted; hexadecimal, trailing letters and an empty field are not.
  const std::vector<Row> rows = {
      {"CONTROL", 12, "99999",
       "Port \"99999\": a port to listen on is a whole number from 0 to 65535 (0: a free port the system picks)"},
      {"CONTROL", 9, "2525x", "LogLevel \"2525x\": a log level is a whole number from 0 to 5"},
      {"CONTROL", 39, "", "DnsTimeout \"\": a timeout in seconds is a whole number from 1 to 86400"},
      {"SERVICE", 6, "152869", "SMTP PortEx \"152869\": " + port},
      {"SERVICE", 12, "-5", "POP3 PortEx \"-5\": " + port},
      {"SERVICE", 16, "abc", "IMAP4 PortEx \"abc\": " + port},
      {"SERVICE", 23, "1000", "SMTP MaxThreads \"1000\": a thread count is a whole number from 1 to 999"},
      {"OPTIONS", 27, "0x19", "SMTP PortEx \"0x19\": " + port},
      {"SERVICE", 6, "\t587 ", ""},
      {"SERVICE", 7, "not a number", ""},  // a flags word has no rule
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.kind) + " field " + std::to_string(r.field) + " \"" + r.text + "\"");
    SetUp();
    // Must follow SetUp, which has just put -181 back.
    SetServerSettings(g);
    const std::string kind = r.kind;
    std::string line;
    ASSERT_TRUE(kind == "CONTROL"   ? FormatControlStream(&line)
                : kind == "SERVICE" ? FormatServiceStream(&line)
                                    : FormatOptionsStream(&line));
    // An OPTIONS line has no CR; find then returns npos and substr keeps the whole line.
    std::vector<std::string> fields = Fields(line.substr(0, line.find('\r')));
    ASSERT_LT(r.field, fields.size());
    fields[r.field] = r.text;
    // A valid edit beside the tested number: NameServer at position 2, or ExchangeHost at 0 for
    // SERVICE. It shows whether the rest of the line was stored.
    fields[kind == "SERVICE" ? 0 : 2] = "changed";  // another edit on the same line
    std::string sent;
    for (size_t i = 0; i < fields.size(); ++i) sent += (i ? "|" : "") + fields[i];
    if (kind != "SERVICE") sent += "|";  // these lines end each field with "|"
    std::string refusal = "untouched";
    const bool stored = kind == "CONTROL"   ? ParseControlStream(sent, &refusal)
                        : kind == "SERVICE" ? ParseServiceStream(sent, &refusal)
                                            : ParseOptionsStream(sent, &refusal);
    EXPECT_EQ(stored, r.refusal.empty());
    EXPECT_EQ(refusal, r.refusal.empty() ? "untouched" : r.refusal);
    const std::string edited = kind == "SERVICE" ? GetSmtpSettings()->ExchangeHost : GetServerSettings()->NameServer;
    EXPECT_EQ(edited, stored ? "changed" : kind == "SERVICE" ? "relay.example.net" : "10.0.0.53");
  }
  EXPECT_EQ(GetSmtpSettings()->PortEx, 2526);  // the flags row above stored the line as sent
  // The text "not a number" was read as 0 and replaced 4227.
  EXPECT_EQ(GetSmtpSettings()->Flags, 0);
}

}  // namespace
