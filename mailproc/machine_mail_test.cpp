/*
 * Checks the exact reasons given for leaving mail unanswered. The first test sends a table of
 * senders and header fields through WhyNotAnswer, which brings the sender, Auto-Submitted and bulk
 * checks together; the second calls WhyBulkHeader alone on scrambled content. Reasons are compared
 * as whole strings, so rewording one in the code under test means changing the expectation here
 * too. Rows with an empty reason matter as much as the others: they guard against passing over a
 * person's mail.
 */
#include "mailproc/machine_mail.h"

#include "common/scramble.h"
#include "mailproc/sender_authority.h"
#include "mailproc/testkit_test.h"

namespace mailproc_test {
namespace {

using MachineMailTest = MailprocTest;

// Matches no row of the robot name table, so in the rows that use it the header fields alone
// decide the outcome.
constexpr const char* kPerson = "ann@far.example";

// What an auto-responder makes of mail from elsewhere: a person's is
// answered; a robot's name, a mark in any form a header may write it, a
// list's fields are passed over, each with its reason.
TEST_F(MachineMailTest, ARobotsNameAnyFormOfAMarkAndAListsFieldsAreNotAnswered) {
  // Starts with a field of its own and holds the blank line that ends the header. A row's extra
  // fields go directly in front, so each must end in CRLF, or it would run into the Subject line;
  // an empty head still leaves a complete message.
  const std::string body = "Subject: hi\r\n\r\nhello\r\n";
  // Expected for different Auto-Submitted values alike, whether "auto-replied" or the unknown
  // "auto-notified": the reason does not repeat the value, while the Precedence reason does.
  const std::string marked = "it is marked Auto-Submitted";
  const std::string junk = "it is marked Precedence: junk";
  const struct {
    const char* name;
    const char* sender;
    std::string head;  // fields before the body
    std::string why;   // "": answered
  } rows[] = {
      {"a person", kPerson, "", ""},
      // The sender's name.
      {"MAILER-DAEMON", "MAILER-DAEMON@far.example", "", "its sender is no person's address (MAILER-DAEMON)"},
      {"mailer-daemon bare", "mailer-daemon", "", "its sender is no person's address (MAILER-DAEMON)"},
      {"Mailer_Daemon", "Mailer_Daemon@far.example", "", "its sender is no person's address (MAILER-DAEMON)"},
      {"postmaster", "PostMaster@far.example", "", "its sender is no person's address (postmaster)"},
      {"owner-", "owner-news@lists.example", "", "its sender is no person's address (owner-...)"},
      {"-owner", "News-Owner@lists.example", "", "its sender is no person's address (...-owner)"},
      {"-request", "news-REQUEST@lists.example", "", "its sender is no person's address (...-request)"},
      {"-request with a sub-address", "news-request+ann=far.example@lists.example", "",
       "its sender is no person's address (...-request)"},
      {"noreply", "noreply@shop.example", "", "its sender is no person's address (no-reply)"},
      {"no-reply", "No-Reply@shop.example", "", "its sender is no person's address (no-reply)"},
      {"no_reply", "no_reply@shop.example", "", "its sender is no person's address (no-reply)"},
      {"no.reply with a sub-address", "no.reply+4711@shop.example", "", "its sender is no person's address (no-reply)"},
      {"noreply at the start", "noreply-billing@shop.example", "", "its sender is no person's address (no-reply)"},
      {"do-not-reply", "Do-Not-Reply@shop.example", "", "its sender is no person's address (do-not-reply)"},
      {"donotreply", "donotreply@shop.example", "", "its sender is no person's address (do-not-reply)"},
      {"a list server elsewhere", "LISTSERV@lists.example", "", "its sender is no person's address (a list server)"},
      {"majordomo", "majordomo@lists.example", "", "its sender is no person's address (a list server)"},
      {"owner alone is a person", "owner@far.example", "", ""},
      {"norah is a person", "norah@far.example", "", ""},
      {"requests is a person", "requests@far.example", "", ""},
      {"a person at a robot-named domain", "ann@noreply.example", "", ""},
      // Auto-Submitted, in any form.
      {"a blank before the colon", kPerson, "Auto-Submitted : auto-replied\r\n", marked},
      {"a tab before the colon", kPerson, "Auto-Submitted\t: auto-replied\r\n", marked},
      {"no blank after the colon, capitals", kPerson, "AUTO-SUBMITTED:AUTO-GENERATED\r\n", marked},
      {"folded", kPerson, "Auto-Submitted:\r\n   auto-replied\r\n", marked},
      {"a comment", kPerson, "Auto-Submitted: (away) auto-replied (vacation)\r\n", marked},
      {"an unknown kind", kPerson, "Auto-Submitted: auto-notified; owner-email=\"x@y\"\r\n", marked},
      {"last field of many", kPerson, "Received: from a\r\nReceived: from b\r\nAuto-Submitted: auto-replied\r\n",
       marked},
      {"no", kPerson, "Auto-Submitted: no\r\n", ""},
      {"no, with a comment and a blank before the colon", kPerson, "Auto-Submitted : No (a person)\r\n", ""},
      {"no, with a parameter", kPerson, "Auto-Submitted: no; reason=typed\r\n", ""},
      // Precedence.
      {"Precedence: junk", kPerson, "Precedence: junk\r\n", junk},
      {"Precedence: BULK", kPerson, "Precedence: BULK\r\n", "it is marked Precedence: bulk"},
      {"precedence : list", kPerson, "precedence : list\r\n", "it is marked Precedence: list"},
      {"Precedence folded with a comment", kPerson, "Precedence:\r\n\tjunk (robot)\r\n", junk},
      {"Precedence: first-class", kPerson, "Precedence: first-class\r\n", ""},
      {"Precedence: urgent", kPerson, "Precedence: urgent\r\n", ""},
      // A mailing list's copy from elsewhere.
      {"List-Id", kPerson, "List-Id: News <news.lists.example>\r\n", "it is a mailing list's copy (it carries List-Id)"},
      {"list-id with a blank", kPerson, "list-id : <news.lists.example>\r\n",
       "it is a mailing list's copy (it carries List-Id)"},
      {"List-Post", kPerson, "LIST-POST: NO\r\n", "it is a mailing list's copy (it carries List-Post)"},
      {"X-List-Id is another field", kPerson, "X-List-Id: news\r\nX-Precedence: junk\r\n", ""},
      {"in a continuation line", kPerson, "X-Note: see\r\n List-Id: <x>\r\n", ""},
  };
  for (const auto& row : rows) {
    // Names the row in a failure message, since all rows share one expectation line.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(WhyNotAnswer(Delivery(row.sender, row.head + body)), row.why);
  }
  // What the body says is no field.
  EXPECT_EQ(WhyNotAnswer(Delivery(kPerson, body + "Precedence: junk\r\nList-Id: <x>\r\n")), "");
}

// Scrambled mail is read as its text.
TEST_F(MachineMailTest, AScrambledHeaderIsReadAsItsText) {
  // The zero byte is built with a count because a plain "\0" literal would convert to an empty
  // string and the byte would be lost. It stands in front of the scrambled text and is not
  // scrambled itself.
  const std::string scrambled = std::string(1, '\0') + ScrambleText("Precedence: bulk\r\n\r\nbody\r\n", false);
  // Calls the header check directly, so neither a sender nor an Auto-Submitted field can influence
  // the result.
  EXPECT_EQ(WhyBulkHeader(MessageFile(scrambled)), "it is marked Precedence: bulk");
}

}  // namespace
}  // namespace mailproc_test
