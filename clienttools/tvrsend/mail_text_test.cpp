/*
 * Checks the text functions against literal expected strings, mostly in tables of rows. The date
 * test switches the process's time zone for each row and puts the old one back. The header tests
 * run ReadMessageFileHeader on empty and on partly filled jobs, to pin down which values win.
 */
#include "clienttools/tvrsend/mail_text.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>

#include "clienttools/tvrsend/send_job.h"
#include "platform/clock.h"

namespace tvrsend {
namespace {

TEST(MailDate, DayWithoutZeroTwoBlanksAndTheZoneOfLocalTime) {
  platform::LocalTime utc;
  utc.year = 1997; utc.month = 1; utc.day = 5; utc.hour = 9; utc.minute = 20; utc.second = 30;
  // One fixed instant, 09:20:30 UTC, serves all rows; just the zone differs.
  const long long t = platform::FromUtcTime(utc);
  struct Row {
    const char* tz;
    const char* expected;
  } rows[] = {
      {"CET-1", "Sun, 5 Jan 1997  10:20:30 +0100"},
      {"UTC0", "Sun, 5 Jan 1997  09:20:30 +0000"},
      {"EST5", "Sun, 5 Jan 1997  04:20:30 -0500"},
      {"NST3:30", "Sun, 5 Jan 1997  05:50:30 -0330"},
      {"XYZ-13", "Sun, 5 Jan 1997  22:20:30 +1300"},
  };
  const char* before = std::getenv("TZ");
  // Copied, because setenv may invalidate the pointer that getenv gave.
  const std::string saved = before != nullptr ? before : "";
  for (const Row& r : rows) {
    setenv("TZ", r.tz, 1);
    // Makes the C library read the changed TZ.
    tzset();
    // EXPECT rather than ASSERT, so that a failing row still reaches the code that restores TZ.
    EXPECT_EQ(FormatMailDateAt(t), r.expected) << r.tz;
  }
  if (before != nullptr) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(MailText, QuotedPrintableEncodesOnlyEightBitBytes) {
  // The literal is split before "e" because a hex escape would otherwise take that letter as one
  // more digit.
  EXPECT_EQ(EncodeQuotedPrintable("Gr\xfc\xdf" "e =\r\n\x80\xff."), "Gr=FC=DFe =\r\n=80=FF.");
  EXPECT_EQ(EncodeQuotedPrintable(""), "");
}

TEST(MailText, CutFirstWord) {
  std::string_view rest;
  EXPECT_EQ(CutFirstWord("  alpha beta gamma", rest), "alpha");
  EXPECT_EQ(rest, "beta gamma");
  EXPECT_EQ(CutFirstWord("alone", rest), "alone");
  EXPECT_TRUE(rest.empty());
  EXPECT_EQ(CutFirstWord("   ", rest), "");
}

TEST(RecipientLists, EachAddressOnceWhateverItsCase) {
  struct Row {
    const char* list;
    const char* header;
    const char* envelope;
  } rows[] = {
      {"Bob@X.com", "Bob@X.com", "Bob@X.com"},
      {"Ann@X.com ANN@x.COM carl@y.org", "ann@x.com, carl@y.org", "Ann@X.com carl@y.org"},
      // A name that is part of one already listed is another person.
      {"jbob@x.com bob@x.com", "jbob@x.com, bob@x.com", "jbob@x.com bob@x.com"},
      {"bob@x.com jbob@x.com  bob@x.com", "bob@x.com, jbob@x.com", "bob@x.com jbob@x.com"},
      {"  ", "", ""},
  };
  for (const Row& r : rows) {
    RecipientLists lists = MakeRecipientLists(r.list);
    EXPECT_EQ(lists.header, r.header) << r.list;
    EXPECT_EQ(lists.envelope, r.envelope) << r.list;
  }
}

TEST(MessageFileHeader, FillsTheJobAndKeepsOtherLines) {
  SendJob job;
  EXPECT_TRUE(ReadMessageFileHeader(
      "From: Ann <ann@x.test>\r\nTo: <b@y.test>, Carl <c@y.test>\r\nCc: <d@z.test>\r\n"
      "Date: Mon, 1 Dec 2026 10:00:00 +0000\r\nSubject: Report\r\nX-Mailer: own\r\nMIME-Version: 1.0",
      job));
  EXPECT_EQ(job.originator, "ann@x.test");
  EXPECT_EQ(job.toList, "b@y.test c@y.test");
  EXPECT_EQ(job.ccList, "d@z.test");
  EXPECT_EQ(job.dateText, "Mon, 1 Dec 2026 10:00:00 +0000");
  EXPECT_EQ(job.subject, "Report");
  // The last input line has no CR LF, yet the kept copy gets one.
  EXPECT_EQ(job.extraHeaders, "X-Mailer: own\r\nMIME-Version: 1.0\r\n");

  // What the command line gave wins over From, To and Subject; Cc adds up.
  SendJob given;
  given.originator = "me@x.test";
  given.toList = "you@y.test";
  given.ccList = "first@y.test";
  given.subject = "Mine";
  ReadMessageFileHeader("From: <ann@x.test>\r\nTo: <b@y.test>\r\nCc: <d@z.test>\r\nSubject: Theirs", given);
  EXPECT_EQ(given.originator, "me@x.test");
  EXPECT_EQ(given.toList, "you@y.test");
  EXPECT_EQ(given.ccList, "first@y.test d@z.test");
  EXPECT_EQ(given.subject, "Mine");

  // Without angle brackets there is no originator.
  SendJob bare;
  // The line counts as known, so the result is true even though it yields no address.
  EXPECT_TRUE(ReadMessageFileHeader("From: ann@x.test", bare));
  EXPECT_EQ(bare.originator, "");

  // A block without any of the known lines is no header at all.
  SendJob none;
  // Starts with an old value to show that it is cleared, not just left unset.
  none.extraHeaders = "old\r\n";
  EXPECT_FALSE(ReadMessageFileHeader("Dear Ann,\r\nhow are you", none));
  EXPECT_EQ(none.extraHeaders, "");
}

}  // namespace
}  // namespace tvrsend
