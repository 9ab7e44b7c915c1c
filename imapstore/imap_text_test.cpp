// Date texts, IMAP strings and address lists.
#include <gtest/gtest.h>

#include "imapstore/imap_date.h"
#include "imapstore/imap_text.h"
#include "imapstore/structure.h"
#include "imapstore/testkit_test.h"

namespace imapstore_test {
namespace {

// Table-driven checks for reading and writing IMAP dates, for sending strings as quoted text,
// literals or atoms, and for building address lists and envelopes. Parsed times are turned into
// one fixed-width text before they are compared, so a failing row prints the whole date and time
// rather than a single field. In the date tables a null expected text means the parser has to
// refuse the input. The string and envelope rows compare the exact bytes produced.
std::string Fields(const platform::LocalTime& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return buf;
}

// The result is UTC: the zone is subtracted from the written time. 02:44:25 -0700 becomes
// 09:44:25, and 01:00 +0200 on 1 January 2027 becomes 23:00 on 31 December 2026. Quotes around the
// date, a leading space and any case of the month are accepted.
TEST(ImapDate, ClientDates) {
  struct Row {
    const char* text;
    const char* fields;  // null: refused
  } rows[] = {
      {"7-Feb-2026", "2026-02-07 00:00:00"},
      {"\"07-feb-2026\"", "2026-02-07 00:00:00"},
      {" 7-FEB-2026 10:11:12 +0000", "2026-02-07 10:11:12"},
      {"17-Jul-1996 02:44:25 -0700", "1996-07-17 09:44:25"},
      {"1-Jan-2027 01:00:00 +0200", "2026-12-31 23:00:00"},  // carries into day, month and year
      {"1-Mar-2026 12:00:00 +0530", "2026-03-01 06:30:00"},  // the zone's minutes count too
      {"1-Mar-2026 12:30", "2026-03-01 12:30:00"},           // parts stop, what was read stays
      {"31-Foo-2026", nullptr},
      {"Feb-7-2026", nullptr},
      {"", nullptr},
  };
  for (const Row& r : rows) {
    platform::LocalTime t;
    bool ok = ParseImapDate(r.text, t);
    EXPECT_EQ(ok, r.fields != nullptr) << r.text;
    // A row accepted by mistake has already failed above; checking the field too keeps the null
    // pointer out of the comparison.
    if (ok && r.fields) {
      EXPECT_EQ(Fields(t), r.fields) << r.text;
    }
  }
}

// The last argument picks the clock: false keeps the time as written, true moves it to UTC, so
// 23:30 -0100 turns into 00:30 on the next day. The rows also cover a missing weekday, missing
// seconds, a zone name followed by a comment, and two-digit years (05 is 2005, 99 is 1999).
TEST(ImapDate, HeaderDates) {
  struct Row {
    const char* text;
    const char* written;
    const char* utc;
  } rows[] = {
      {"Tue, 15 Dec 2026 09:30:00 +0100", "2026-12-15 09:30:00", "2026-12-15 08:30:00"},
      {"15 Dec 2026 23:30:00 -0100", "2026-12-15 23:30:00", "2026-12-16 00:30:00"},
      {"Sat, 1 Jan 05 10:00 GMT", "2005-01-01 10:00:00", "2005-01-01 10:00:00"},
      {"Fri, 31 Dec 99 20:00:00 EST (Eastern)", "1999-12-31 20:00:00", "2000-01-01 01:00:00"},
      {"Mon,14 Dec 2026 10:00:00 +0000", "2026-12-14 10:00:00", "2026-12-14 10:00:00"},
      {"yesterday", nullptr, nullptr},
  };
  for (const Row& r : rows) {
    platform::LocalTime written, utc;
    bool ok = ParseHeaderDate(r.text, written, false);
    EXPECT_EQ(ok, r.written != nullptr) << r.text;
    // A refused row has no expected texts to compare with.
    if (!ok) continue;
    ASSERT_TRUE(ParseHeaderDate(r.text, utc, true));
    EXPECT_EQ(Fields(written), r.written) << r.text;
    EXPECT_EQ(Fields(utc), r.utc) << r.text;
  }
}

// The offset has to be the one in force at the formatted moment, not at the time of the run.
// 1782000000 is midnight UTC in June, so Berlin shows 02:00 +0200, while the December moment gets
// +0100.
TEST(ImapDate, InternalDateCarriesTheZoneOfItsMoment) {
  ZoneGuard zone("Europe/Berlin");
  EXPECT_EQ(FormatInternalDate(1797176000), "13-Dec-2026 16:33:20 +0100");  // winter
  EXPECT_EQ(FormatInternalDate(1782000000), "21-Jun-2026 02:00:00 +0200");  // summer
  ZoneGuard west("America/New_York");
  // The same moment as the winter case, 15:33:20 UTC, now five hours behind instead of one ahead.
  EXPECT_EQ(FormatInternalDate(1797176000), "13-Dec-2026 10:33:20 -0500");
}

TEST(ImapText, QuotedOrLiteral) {
  // This function only escapes quotes and backslashes; the surrounding quotes are not part of its
  // result.
  EXPECT_EQ(QuoteImapString("a \"b\" \\c"), "a \\\"b\\\" \\\\c");
  // Both columns are std::string because one row holds a NUL byte, which a plain C string would
  // end at. Literals count bytes, not characters: "café" in UTF-8 is announced as {5}. Line
  // breaks, NUL and bytes outside ASCII force the literal form.
  struct Row {
    std::string text, sent;
  } rows[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"caf\xc3\xa9", "{5}\r\ncaf\xc3\xa9"},
      {"two\r\nlines", "{10}\r\ntwo\r\nlines"},
      {std::string("nul\0x", 5), std::string("{5}\r\nnul\0x", 10)},
  };
  for (const Row& r : rows) {
    std::string out;
    AppendImapString(out, r.text);
    EXPECT_EQ(out, r.sent) << r.text;
  }
  // Header field names go back as atoms where they are atoms.
  Row astrings[] = {
      {"X-TUID", "X-TUID"},
      {"Subject", "Subject"},
      {"", "\"\""},
      {"with space", "\"with space\""},
      {"paren(", "\"paren(\""},
      {"bracket]", "\"bracket]\""},
  };
  for (const Row& r : astrings) {
    std::string out;
    // An empty name is quoted because an atom needs at least one character; a space, a parenthesis
    // or a closing bracket also forces quotes.
    AppendImapAString(out, r.text);
    EXPECT_EQ(out, r.sent) << r.text;
  }
}

// An entry is (name route mailbox host). A group opens with an entry whose host is NIL and closes
// with one that is all NIL, which is why a bare "postmaster" gets an empty host string instead of
// NIL. A semicolon outside a group separates addresses like a comma, and a list with no address at
// all is NIL, not an empty pair of parentheses.
TEST(EnvelopeAddresses, ListsWithQuotesCommentsAndGroups) {
  struct Row {
    const char* value;
    const char* list;
  } rows[] = {
      {"joe@dom.test", "((NIL NIL \"joe\" \"dom.test\"))"},
      {"\"Doe, John\" <john@ex.test>, ann@ex.test", "((\"Doe, John\" NIL \"john\" \"ex.test\")(NIL NIL \"ann\" \"ex.test\"))"},
      {"Ann   Smith <ann@ex.test>", "((\"Ann Smith\" NIL \"ann\" \"ex.test\"))"},
      {"bob@ex.test (Bob Jones)", "((\"Bob Jones\" NIL \"bob\" \"ex.test\"))"},
      {"<@relay.test:carl@ex.test>", "((NIL \"@relay.test\" \"carl\" \"ex.test\"))"},
      {"undisclosed-recipients:;", "((NIL NIL \"undisclosed-recipients\" NIL)(NIL NIL NIL NIL))"},
      {"a@x.test; b@y.test", "((NIL NIL \"a\" \"x.test\")(NIL NIL \"b\" \"y.test\"))"},
      {"\"odd name\"@ex.test", "((NIL NIL \"\\\"odd name\\\"\" \"ex.test\"))"},
      {"postmaster", "((NIL NIL \"postmaster\" \"\"))"},
      {"", "NIL"},
      {" , ", "NIL"},
  };
  for (const Row& r : rows) {
    std::string out;
    BuildEnvelopeAddress(out, r.value);
    EXPECT_EQ(out, r.list) << r.value;
  }
}

// RFC 3501 7.4.2: a Sender or Reply-To field that is missing or empty is
// the From list; one that names somebody (a group too) is its own.
TEST(Envelope, SenderAndReplyToWithoutAddressesAreTheAuthor) {
  const std::string from = "((NIL NIL \"ann\" \"dom.test\"))";
  const std::string desk = "((NIL NIL \"desk\" \"dom.test\"))";
  // Each field falls back by itself, and to From: with Sender naming the desk and Reply-To empty,
  // Reply-To is still the From list, not the desk.
  struct Row {
    const char* fields;  // between From and the empty line
    std::string sender, replyTo;
  } rows[] = {
      {"", from, from},
      {"Sender:\r\nReply-To:\r\n", from, from},
      {"Sender:   \r\nReply-To: \t\r\n", from, from},
      {"Sender: , \r\nReply-To: ,\r\n", from, from},
      {"Reply-To:\r\n", from, from},
      {"Sender: desk@dom.test\r\nReply-To:\r\n", desk, from},
      {"Sender:\r\nReply-To: desk@dom.test\r\n", from, desk},
      {"Reply-To: undisclosed:;\r\n", from, "((NIL NIL \"undisclosed\" NIL)(NIL NIL NIL NIL))"},
  };
  for (const Row& r : rows) {
    const std::string header = std::string("From: ann@dom.test\r\n") + r.fields + "\r\n";
    std::string out;
    AppendEnvelope(out, header);
    // From, Sender and Reply-To are the third to fifth of ten envelope items; the two before them
    // and the five after are NIL because the header has no such fields.
    EXPECT_EQ(out, "(NIL NIL " + from + " " + r.sender + " " + r.replyTo + " NIL NIL NIL NIL NIL)") << r.fields;
  }
}

}  // namespace
}  // namespace imapstore_test
