/*
 * Runs the notice, return and receipt functions against a test server and checks what they write,
 * where it goes and what they refuse. Results show up in two places: notices are read back as
 * files, from a mailbox or from the forward folder, while returns and receipts are read from
 * `routed`, which holds the messages handed to the router. Most texts are compared whole or by
 * exact runs of headers, so a change of wording, header order or line ends must be made here too.
 */
#include "mailproc/notices.h"

#include <unistd.h>

#include "common/address.h"
#include "common/eventlog.h"
#include "common/msgfiles.h"
#include "mailproc/testkit_test.h"
#include "tests/support/planted_records.h"
#include "platform/home.h"
#include "platform/suite_version.h"

namespace mailproc_test {
namespace {

// Adds to the shared mail fixture a way to take a notice out of a mailbox, so a test can write
// several in a row and look at each alone.
class NoticeTest : public MailprocTest {
 protected:
  // The one notice file of a mailbox, without its Received line.
  std::string NoticeIn(const std::string& mailbox) {
    std::vector<std::string> files = MailboxFiles(mailbox);
    // An ASSERT cannot be used in a function that returns a value, so the count is expected here
    // and tested again below; without that second test an empty mailbox would lead to reading
    // files[0] of an empty list.
    EXPECT_EQ(files.size(), 1u) << mailbox;
    if (files.size() != 1) return std::string();
    // The text is returned from its first byte, Received line included, and the file is then
    // removed, so the next notice to the same mailbox is again the only one.
    std::string text = tavrin_test::ReadTestFile(files[0]);
    ::unlink(files[0].c_str());
    return text;
  }
};

TEST_F(NoticeTest, EachTypeWritesItsSubjectAndBody) {
  const std::string original = "Subject: orig\r\n\r\noriginal body\r\n";
  const std::string rule = "---------------\r\n";
  // `withFile` decides whether a message file or -1 is passed. `subjectAndBody` is only the tail
  // of the expected file, since the headers before it are the same for all types in the table.
  struct Case {
    int32_t type;
    std::string extra;
    bool withFile;
    std::string subjectAndBody;
  };
  const Case cases[] = {
      {NoticeUnknownUser, "", false,
       "Subject: Message for unknown user\r\n\r\n" + rule +
           "The following user address is unknown and was rejected:\r\n --> From: ann@far.example\r\n --> To:   nobody@dom.test\r\n"},
      {NoticeHostUnreachable, "", false,
       "Subject: Delivery unsuccesful: Host unreachable\r\n\r\n" + rule +
           "A message from 'ann@far.example' to 'nobody@dom.test' is undeliverable.\r\n"},
      {NoticeHostUnreachableOriginal, "", true,
       "Subject: Delivery unsuccesful: Host unreachable\r\n\r\n" + rule +
           "The following message is undeliverable:\r\n\r\n" + original},
      {NoticeDeliveryProblems, "550 no such user\r\n", false,
       "Subject: Delivery unsuccesful: Delivery problems\r\n\r\n" + rule +
           "The following address has delivery problems:\r\n  nobody@dom.test\r\n\r\n550 no such user\r\n"},
      {NoticeDeliveryProblemsOriginal, "550 no\r\n", true,
       "Subject: Delivery unsuccesful: Delivery problems\r\n\r\n" + rule +
           "The following address has delivery problems:\r\n  nobody@dom.test\r\n\r\n550 no\r\n" + original},
      {NoticeNoReturn, "", false,
       "Subject: Delivery unsuccesful: Host unreachable\r\n\r\n" + rule +
           "Cannot create return message to 'nobody@dom.test'.\r\n"},
      {NoticeNoReturnOriginal, "", true,
       "Subject: Delivery unsuccesful: Host unreachable\r\n\r\n" + rule +
           "Cannot create return message for 'nobody@dom.test'.\r\nThe following message is undeliverable:\r\n\r\n" + original},
      {NoticeTooManyRecipients, "a@x.example|A@X.example b@y.example|b@y.example c@z.example", true,
       "Subject: Message with too many recipients\r\n\r\n" + rule +
           "The following message contains too many recipients:\r\n --> From: ann@far.example\r\n --> To the following recipients:\r\n"
           "      A@X.example\r\n      b@y.example\r\n      c@z.example\r\n\r\n" + rule + "Original message:\r\n" + original},
      {NoticeDiskSpace, "", false,
       "Subject: DISKSPACE !!!\r\n\r\nThe the minumum free space of 10 MB on your server harddrive ist reached !!!\r\n"},
      {NoticeMailboxInfo, "Old mail in your mailbox\r\n.", false,
       "Subject: Mailbox Information\r\n\r\nOld mail in your mailbox\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    int fd = c.withFile ? MessageFile(original) : -1;
    // WriteSystemNotice changes `extra` in place and the table is const, so each call gets a copy.
    std::string extra = c.extra;
    ASSERT_TRUE(WriteSystemNotice(c.type, "ann@far.example", "nobody@dom.test", &extra, fd));
    std::string date = FormatLocalDate();
    EXPECT_EQ(NoticeIn("postmaster"),
              "Received: by mail.test with TAVRIN-SMTP/POP3/IMAP4-Server (v" + std::string(kSuiteVersion) + " linux) for "
              "<postmaster@mail.test>; " + date + "\r\nFrom: mail.test\r\nTo: postmaster@mail.test\r\nDate: " +
                  date + "\r\nAuto-Submitted: auto-generated\r\n" + c.subjectAndBody);
  }
}

TEST_F(NoticeTest, DomainAdministratorGetsTheNoticeOfItsDomain) {
  // The administrator field names two people, and the first one, boss, is expected in the address.
  // The file lands in bossbox, so address and mailbox need not share a name.
  AddDomain("dom.test", "boss;deputy", "bossbox");
  server().Flags = SysFlagScrambleMessages;  // notices are never scrambled
  ApplySettings();
  ASSERT_TRUE(WriteSystemNotice(NoticeUnknownUser, "someone@dom.test", "x@dom.test", nullptr, -1));
  std::string text = NoticeIn("bossbox");
  // Finding the plain text at position 0 also shows that the file was not scrambled, although the
  // flag is set.
  EXPECT_EQ(text.rfind("Received: by mail.test", 0), 0u);
  EXPECT_NE(text.find("for <boss@dom.test>"), std::string::npos);
  EXPECT_NE(text.find("\r\nTo: boss@dom.test\r\n"), std::string::npos);
}

TEST_F(NoticeTest, AdministratorMailboxOutsideMailPathGetsNothing) {
  // As an older program stored it: no save takes such a mailbox now.
  DOMAINSTRUCT d{};
  CopyBounded(d.Name, "dom.test", sizeof d.Name);
  CopyBounded(d.AdminAlias, "boss", sizeof d.AdminAlias);
  // Copied before the mailbox is filled in, so the two records differ only in the path that climbs
  // out of the mail folder.
  DOMAINSTRUCT good = d;
  CopyBounded(d.AdminMailbox, "../escape", sizeof d.AdminMailbox);
  tavrin_test::PlantRecord(d, good, ConfigPath());
  EXPECT_FALSE(WriteSystemNotice(NoticeUnknownUser, "someone@dom.test", "x@dom.test", nullptr, -1));
  EXPECT_FALSE(FileExists(Home("escape")));
  // The mail folder stays empty too: the refused notice is not put into another mailbox there
  // instead.
  EXPECT_TRUE(platform::ListDir(MailPath(), "*").empty());
}

TEST_F(NoticeTest, UnknownForwardedGoesToTheQueueForTheOriginator) {
  ASSERT_TRUE(WriteSystemNotice(NoticeUnknownForwarded, "ann@far.example", "lost@dom.test", nullptr, -1));
  std::vector<std::string> queued = platform::ListDir(MailPath() + "/forward", "*.out");
  ASSERT_EQ(queued.size(), 1u);
  // Twelve digits of date and time, four more characters and the four of ".out" make 20.
  EXPECT_EQ(queued[0].size(), 20u) << "YYMMDDhhmmssUU00.out";
  std::string text = tavrin_test::ReadTestFile(MailPath() + "/forward/" + queued[0]);
  // In this type Date comes before From and To, whereas a notice to an administrator has it after
  // them.
  std::string date = FormatLocalDate();
  // The envelope names the null sender; the text names the administrator.
  EXPECT_EQ(text, "To: ann@far.example\r\nFrom: \r\n"
                  "Received: by mail.test with TAVRIN-SMTP/POP3/IMAP4-Server (v" + std::string(kSuiteVersion) + " linux) for "
                  "<postmaster@mail.test>; " + date + "\r\nDate: " + date +
                      "\r\nFrom: postmaster@mail.test\r\nTo: ann@far.example\r\n"
                      "Auto-Submitted: auto-replied\r\nSubject: Message for unknown user\r\n\r\n---------------\r\n"
                      "The following user address is unknown and was forward:\r\n --> To:   lost@dom.test\r\n");
}

TEST_F(NoticeTest, MessagePositionIsRestored) {
  int fd = MessageFile("Subject: s\r\n\r\nbody\r\n");
  ::lseek(fd, 7, SEEK_SET);
  // A type that carries the original is used, because the file has to be read for its position to
  // be at risk.
  ASSERT_TRUE(WriteSystemNotice(NoticeHostUnreachableOriginal, "a@b", "c@d", nullptr, fd));
  // Moving by 0 from the current position only reports it. The file has 20 bytes, so 7 can be
  // mistaken neither for a rewind to the start nor for the end reached by copying.
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 7);
}

TEST_F(NoticeTest, DeliveryProblemIsRoutedToTheSender) {
  // "Subject: s" and its line end take 12 bytes, so reading from position 12 leaves the blank line
  // and the body. That is why the expected content ends with an empty line and "body" but lacks
  // the original subject.
  int fd = MessageFile("Subject: s\r\n\r\nbody\r\n");
  ::lseek(fd, 12, SEEK_SET);
  EXPECT_TRUE(ReturnDeliveryProblem("ann@far.example", "joe@dom.test", "why\r\n", fd));
  ASSERT_EQ(routed.size(), 1u);
  const RoutedMessage& m = routed[0];
  EXPECT_EQ(m.list, "ann@far.example");
  EXPECT_EQ(m.originator, "");  // the null sender: never returned again
  // No delivery context is passed, so the return counts as a delivery of its own and starts at
  // depth 0.
  EXPECT_EQ(m.depth, 0);
  EXPECT_TRUE(m.local && m.fullProcessing && m.ruleFlag && !m.rewriteTo && !m.servedGiven);
  EXPECT_EQ(m.origin, MailOrigin::Notice);
  EXPECT_EQ(m.content, "From: postmaster@mail.test\r\nTo: ann@far.example\r\nDate: " +
                           std::string(FormatLocalDate()) +
                           "\r\nAuto-Submitted: auto-replied\r\nSubject: Delivery unsuccesful: Delivery problems\r\n\r\n---------------\r\n"
                           "The following address has delivery problems:\r\n  joe@dom.test\r\n\r\nwhy\r\n"
                           "\r\nbody\r\n");
  // The composed message is gone once routed.
  EXPECT_TRUE(platform::ListDir(server().TempPath, "tvr*").size() <= 1u);

  // Mail from the null sender is never returned.
  for (const char* nullSender : {"", "<>"}) EXPECT_FALSE(ReturnDeliveryProblem(nullSender, "joe@dom.test", "why\r\n", -1));
  // Still the one return from above: neither refused call reached the router.
  EXPECT_EQ(routed.size(), 1u);
}

TEST_F(NoticeTest, ReceiptForMessageFromNullSenderShowsHostName) {
  EXPECT_TRUE(SendDeliveryReceipt("<>", "ann@far.example", "joe@dom.test"));
  EXPECT_TRUE(SendDeliveryReceipt("boss@dom.test", "ann@far.example", "joe@dom.test"));
  ASSERT_EQ(routed.size(), 2u);
  // The null sender is no address to show in a From line, so the host name stands there; the
  // second receipt shows the originator it was given.
  EXPECT_EQ(routed[0].content.rfind("From: mail.test\r\nTo: ann@far.example\r\n", 0), 0u);
  EXPECT_EQ(routed[1].content.rfind("From: boss@dom.test\r\n", 0), 0u);
  EXPECT_EQ(routed[1].originator, "boss@dom.test");
  for (const RoutedMessage& m : routed) {
    EXPECT_NE(m.content.find("\r\nAuto-Submitted: auto-replied\r\nSubject: *** Receipt ***\r\n"), std::string::npos);
    EXPECT_EQ(m.origin, MailOrigin::Notice);
  }
}

// Mail about mail goes back only to the one plain address its sender, its
// Return-Receipt-To or its originator is: to none of what the routers once
// read as a delivery kind, a written address or a mail host - and the log
// says so.
TEST_F(NoticeTest, MailAboutMailGoesOnlyToAPlainAddress) {
  const int fd = MessageFile("Subject: s\r\n\r\nbody\r\n");
  // Several of these contain a usable address with something around it, such as a prefix in
  // brackets, a bar or a second address. The text is judged as a whole, so no part of it is picked
  // out and mailed.
  for (const char* to : {"[N]ghostc@dom.test", "[N]dom.test/eve@dom.test", "[P]x@dom.test", "[S]listserv@dom.test",
                         "x|joe@dom.test", "a@#10.0.0.1", "a@dom.test b@dom.test"}) {
    SCOPED_TRACE(to);
    EXPECT_FALSE(ReturnDeliveryProblem(to, "joe@dom.test", "why\r\n", fd));
    // The originator is the null sender here, which a receipt accepts, so the refusal can only
    // come from the receipt address.
    EXPECT_FALSE(SendDeliveryReceipt("<>", to, "joe@dom.test"));
    EXPECT_FALSE(WriteSystemNotice(NoticeUnknownForwarded, to, "lost@dom.test", nullptr, -1));
    // Each of the three calls logs its own word, and the line holds the full address, so a line
    // from an earlier round cannot satisfy this one.
    for (const char* what : {"return", "receipt", "notice"})
      EXPECT_NE(EventLog().find("No " + std::string(what) + " sent to <" + to + ">; it is no plain mail address"),
                std::string::npos)
          << what;
  }
  EXPECT_TRUE(routed.empty());
  // The pattern is "*" rather than "*.out", so a leftover file of another name would be noticed as
  // well.
  EXPECT_TRUE(platform::ListDir(MailPath() + "/forward", "*").empty());

  // A bare local part (a local client's "MAIL FROM:<joe>") is the local
  // user of that name: the return is made.
  EXPECT_TRUE(ReturnDeliveryProblem("joe", "ann@far.example", "why\r\n", fd));
  ASSERT_EQ(routed.size(), 1u);
  // The name is handed on bare, with no domain added to it.
  EXPECT_EQ(routed[0].list, "joe");
}

}  // namespace
}  // namespace mailproc_test
