// The support report: its two forms, its sections and its request line.
#include "control/support_report.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "common/address.h"
#include "common/msgfiles.h"
#include "common/scramble.h"
#include "common/settings.h"
#include "common/stream_fields.h"
#include "mailproc/maildb.h"
#include "mailproc/queuefile.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/home.h"
#include "tests/support/temp_home.h"
#include "userdb/tvr_db.h"

namespace {

// Checks the report by comparing its text with what was put in: whole mails, log attachments,
// settings lines, database records and request lines. The fixture fixes the clock at 3 March 2026,
// 10:00 local time, because log file names follow from today's date, and points the mail, log and
// config paths into a temporary home. Mail and File write a request in either form and hand back
// the bytes read from disk. TearDown closes the database and resets settings and clock for the
// next test; the request-line tests need none of this and do without the fixture.
class SupportReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const platform::LocalTime lt{.year = 2026, .month = 3, .day = 3, .hour = 10};
    platform::SetClock(platform::FromLocalTime(lt));
    ServerSettingsBlock g;
    g.MailPath = home_ / "mail";
    g.LogPath = home_ / "log";
    g.ConfigPath = home_ / "config";
    for (const std::string* d : {&g.MailPath, &g.LogPath, &g.ConfigPath}) ASSERT_TRUE(platform::MakeDirs(*d));
    SetServerSettings(g);
  }
  void TearDown() override {
    TVR_DB_CloseDatabase(nullptr);
    SetServerSettings(ServerSettingsBlock());
    SetSmtpSettings(SmtpSettingsBlock());
    platform::ClearClock();
  }
  // Writes the report in mail form and returns the queue file.
  std::string Mail(const SupportRequest& r) {
    std::string name;
    // EXPECT rather than ASSERT, as gtest's ASSERT macros return from the function and so need a
    // void one.
    EXPECT_TRUE(WriteSupportReport("", r, &name));
    std::string data;
    EXPECT_TRUE(platform::ReadFile(name, data)) << name;
    return data;
  }
  std::string File(const SupportRequest& r) {
    const std::string name = home_ / "preview.txt";
    EXPECT_TRUE(WriteSupportReport(name, r));
    std::string data;
    EXPECT_TRUE(platform::ReadFile(name, data));
    return data;
  }
  // The POP3 and IMAP4 day counts stay 0, so a test that sets their section bits must set the days
  // too, or no log file is looked for.
  static SupportRequest Request(int32_t sections, int32_t smtpDays = 0) {
    SupportRequest r;
    r.originator = "admin@a.test";
    r.recipient = "help@vendor.test";
    r.description = "Mail stays in the queue.";
    r.sections = sections;
    r.smtpDays = smtpDays;
    return r;
  }

  // gtest builds a fixture object for each test, so each has a home of its own; it is destroyed
  // only after TearDown has closed the database.
  tavrin_test::TempHome home_;
};

TEST_F(SupportReportTest, WithoutSectionsTheMailHoldsHeaderAndDescriptionOnly) {
  std::string mail = Mail(Request(0));
  // The date is cut out of the mail and put back into the expected text: from 6 characters past
  // the start of "Date: " up to the line break before Subject. All the rest is compared exactly.
  const std::string date = mail.substr(mail.find("Date: ") + 6, mail.find("\r\nSubject") - mail.find("Date: ") - 6);
  EXPECT_EQ(mail, "To: help@vendor.test\r\nFrom: admin@a.test\r\nDate: " + date +
                      "\r\nSubject: TAVRIN Support Message\r\nFrom: admin@a.test\r\n"
                      "To: VORNAK Support <help@vendor.test>\r\n\r\n"
                      "\r\n\r\n----- Problem description -----\r\n\r\nMail stays in the queue.\r\n\r\n");
  // The sender reads it as a queue file for the support address.
  auto files = platform::ListDir(GetServerSettings()->MailPath + "/forward", "*.out");
  ASSERT_EQ(files.size(), 1u);
  platform::UniqueFd fd = platform::OpenFile(GetServerSettings()->MailPath + "/forward/" + files[0], O_RDONLY);
  QueueEnvelope envelope;
  EXPECT_EQ(ReadQueueEnvelope(fd.get(), envelope), 0);
  EXPECT_EQ(envelope.target, "help@vendor.test");
  EXPECT_EQ(envelope.originator, "admin@a.test");
}

TEST_F(SupportReportTest, LogsTravelAsBase64PartsOrAsText) {
  const std::string log = GetServerSettings()->LogPath;
  std::string content;
  // 20 characters, the number and a line break: 10 lines of 23 bytes and 30 of 24 make 950. That
  // is 16 full Base64 lines of 57 bytes and a last one of 38, so a short line and the padding are
  // tried too.
  for (int i = 0; i < 40; ++i) content += "00042  client  line " + std::to_string(i) + "\r\n";
  tavrin_test::WriteTestFile(log + "/s260302.txt", content);  // yesterday; today's and the day before are missing
  tavrin_test::WriteTestFile(log + "/s260228.txt", "too old");

  // Three days are 3, 2 and 1 March; 28 February would be the fourth.
  std::string mail = Mail(Request(SupportSmtpLogs, 3));
  EXPECT_NE(mail.find("MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"--TVR30CB001D.B7F49390\"\r\n"
                      "\r\n----TVR30CB001D.B7F49390\r\nContent-Type: text/plain; charset=us-ascii\r\n"),
            std::string::npos);
  const std::string part = "\r\n----TVR30CB001D.B7F49390\r\nContent-Type: application/octet-stream; "
                           "name=\"s260302.txt\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  size_t at = mail.find(part);
  ASSERT_NE(at, std::string::npos) << mail;
  EXPECT_EQ(mail.find("application/octet-stream", at + part.size()), std::string::npos);  // one part only
  // The first line break ends the last Base64 line, the second is the one AddLogSection puts after
  // the SMTP logs. The cut below keeps the first (end + 2).
  size_t end = mail.find("\r\n\r\n----TVR30CB001D.B7F49390--\r\n", at);
  ASSERT_NE(end, std::string::npos);
  std::string encoded = mail.substr(at + part.size(), end + 2 - at - part.size());
  // A full line takes 76 characters and a line break, 78 in all, so the breaks stand at 76, 154,
  // 232 and so on, each leaving 76; the short last line leaves less.
  for (size_t p = 0; (p = encoded.find("\r\n", p)) != std::string::npos; p += 2) ASSERT_LE(p % 78, 76u);
  std::string joined;
  for (char c : encoded)
    if (c != '\r' && c != '\n') joined += c;
  EXPECT_EQ(Base64DecodeString(joined), content);

  // The file form has no envelope, no header and no MIME delimiters.
  std::string text = File(Request(SupportSmtpLogs, 3));
  EXPECT_EQ(text.rfind("\r\n\r\n----- Problem description -----", 0), 0u);
  EXPECT_NE(text.find("\r\n----- SMTP Logs -----\r\n\r\nSMTP Log at  2.03.2026:\r\n" + content + "\r\n"),
            std::string::npos);
  EXPECT_EQ(text.find("To: "), std::string::npos);
  EXPECT_EQ(text.find("TVR30CB001D"), std::string::npos);
}

TEST_F(SupportReportTest, ConfigurationSection) {
  SmtpSettingsBlock s;
  // Neither timer is flagged as a count of attempts, so 3600 and 259200 are read as seconds.
  s.Flags = SmtpFlagEsmtp | SmtpFlagReturnToOriginator | SmtpFlagInfoOriginatorDelay;
  s.WarnTimer = 3600;
  s.ReturnTimer = 259200;
  s.SMTPSchedule = "";
  SetSmtpSettings(s);
  std::string text = SupportConfigurationSection();
  EXPECT_NE(text.find("Protocol:             Use ESMTP\r\n"), std::string::npos);
  EXPECT_NE(text.find("Undeliverable mail:   Return to sender, Warning after 1 hours, Return after 3 days\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Update outbasket:\r\nProtocol:"), std::string::npos);  // no schedule, no heading
  EXPECT_NE(text.find("Firewall:             \r\n"), std::string::npos);

  // The unit is the largest that divides evenly: 5400 s is one and a half hours and stays 90
  // minutes, 90000 s is more than a day and stays 25 hours.
  struct Timer {
    int32_t seconds;
    bool attempts;
    const char* text;
  } timers[] = {{3600, false, "1 hours"}, {259200, false, "3 days"}, {5400, false, "90 minutes"},
                {120, false, "2 minutes"}, {7, true, "7 retries"}, {86400 + 3600, false, "25 hours"}};
  for (const Timer& t : timers) EXPECT_EQ(SupportTimerText(t.seconds, t.attempts), t.text);
}

TEST_F(SupportReportTest, UserDatabaseSectionAndTheDatabaseStaysOpen) {
  ASSERT_NE(TVR_DB_InitDatabase(BackendFiles, GetServerSettings()->ConfigPath.c_str(), 0, false), 0);
  struct U {
    const char* alias;
    int32_t flags;
  } users[] = {{"full", UserFlagAdmin}, {"dom", UserFlagAdmin | UserFlagAdminDomainOnly}, {"plain", UserFlagLocalOnly}};
  for (const U& u : users) {
    // Zeroed, so the optional fields are empty and the expected lines can end right after the
    // mailbox and flag words.
    USERSTRUCT r{};
    CopyBounded(r.Alias, u.alias, sizeof r.Alias);
    CopyBounded(r.Domain, "a.test", sizeof r.Domain);
    CopyBounded(r.Name, u.alias, sizeof r.Name);
    CopyBounded(r.Account, u.alias, sizeof r.Account);
    CopyBounded(r.Mailbox, "a.test/box", sizeof r.Mailbox);
    r.Flags = u.flags;
    ASSERT_GE(TVR_DB_SaveUser(MailDb(), &r), 0);
  }
  std::string text = SupportUserDatabaseSection();
  EXPECT_NE(text.find("full@a.test (full), Account: full, Local: a.test/box, ADMIN\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("dom@a.test (dom), Account: dom, Local: a.test/box, ADMINDOMAIN\r\n"), std::string::npos);
  EXPECT_NE(text.find("plain@a.test (plain), Account: plain, Local: a.test/box, LOCALONLY\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n-- Static routes --\r\n"), std::string::npos);
  USERSTRUCT u;
  char domain[128] = "a.test";
  // The database must still answer after the report: building the section may not close it.
  EXPECT_TRUE(TVR_DB_GetUser(MailDb(), "full", domain, &u));
}

TEST(SupportRequestLine, FieldsOfTheRequest) {
  SupportRequest r = ParseSupportLine(" a@x.test | help@v.test|  it hangs |7| 3|2|1\r\nNOOP");
  // Only leading blanks are dropped, which is why the blank at the end stays.
  EXPECT_EQ(r.originator, "a@x.test ");
  EXPECT_EQ(r.recipient, "help@v.test");
  EXPECT_EQ(r.description, "it hangs ");
  EXPECT_EQ(r.sections, 7);
  EXPECT_EQ(r.smtpDays, 3);
  EXPECT_EQ(r.pop3Days, 2);
  EXPECT_EQ(r.imap4Days, 1);
  SupportRequest shortOne = ParseSupportLine("a@x.test|b@y.test");
  EXPECT_EQ(shortOne.description, "");
  EXPECT_EQ(shortOne.sections, 0);
  EXPECT_EQ(ParseSupportLine(std::string(200, 'o')).originator.size(), 127u);
}

TEST(SupportRequestLine, AnEscapedDescriptionArrivesWhole) {
  // A bar, both kinds of line break, stray percent signs and "%7c", which looks like an escape
  // already: each must survive the round trip.
  const std::string text = "line one | bar\r\nline two 100% %zz %7c\nend";
  std::string line = "a@x.test|b@y.test|" + EncodeFieldText(text) + "|1|2|3|4\r\n";
  EXPECT_EQ(line.find_first_of("\r\n"), line.size() - 2);
  SupportRequest r = ParseSupportLine(line);
  EXPECT_EQ(r.description, text);
  EXPECT_EQ(r.sections, 1);
  EXPECT_EQ(r.imap4Days, 4);
  // A client that does not escape: its "%" stays, its text is cut at 1,023.
  EXPECT_EQ(ParseSupportLine("a|b|50% done|0").description, "50% done");
  EXPECT_EQ(ParseSupportLine("a|b|" + std::string(2000, '%') + "|0").description.size(), 1023u);
}

}  // namespace
