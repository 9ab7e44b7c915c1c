// The web mail: the mailbox listing, the message page and sending.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/msgfiles.h"
#include "mailproc/maildb.h"
#include "platform/suite_version.h"
#include "userdb/tvr_db.h"
#include "control/web_admin.h"
#include "control/web_test_kit_test.h"

namespace {

using web_test::WebTest;

class WebMailTest : public WebTest {
 protected:
  std::vector<std::string> QueueFiles() {
    std::vector<std::string> files;
    const std::string dir = home_ / "mail/forward";
    if (!std::filesystem::exists(dir)) return files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().extension() == ".out") files.push_back(tavrin_test::ReadTestFile(e.path().string()));
    std::sort(files.begin(), files.end());
    return files;
  }
};

TEST_F(WebMailTest, TheListingShowsEachMessagesHeader) {
  const std::string row = "<a href=\"%%mail_id%%\">%%mail_from%%</a>|%%mail_subject%%|%%mail_date%%|%%mail_size%%\r\n";
  EXPECT_EQ(Render(row, "", admin_), "<a href=\"\">No messages available !</a>|||\r\n");

  const std::string head = "From: Alice <alice@x.test>\r\nSubject: a <b> & c\r\nDate: Tue, 15 Dec 1998 10:20:30 +0100\r\n\r\n";
  tavrin_test::WriteTestFile(home_ / "mail/admin/100.in", head + std::string(2000 - head.size(), 'x'));
  tavrin_test::WriteTestFile(home_ / "mail/admin/200.in", "From: bob@y.test\r\n\r\nno subject\r\n");
  tavrin_test::WriteTestFile(home_ / "mail/admin/.tvrpart.1.in", "hidden\r\n");
  // Rows are joined into one line; "<" and ">" of the header show as
  // parentheses; a missing header is one blank.
  EXPECT_EQ(Render(row, "", admin_),
            "<a href=\"/~mail/admin/100.in\">Alice (alice@x.test)</a>|a (b) &amp; c|Tue, 15 Dec 1998 |1,10 KB"
            "<a href=\"/~mail/admin/200.in\">bob@y.test</a>| | |0,1 KB\r\n");
}

// The listing is in the order the store gives the messages: mail that
// came after the turn of the message names' year field (2029-01-01) has
// names below the older mail's, and still comes after it.
TEST_F(WebMailTest, TheListingKeepsArrivalOrderAcrossTheTurnOfTheNames) {
  const std::string row = "%%mail_id%%=%%mail_subject%%;";
  const std::string box = home_ / "mail/admin";
  ASSERT_TRUE(platform::MakeDirs(box));
  const int64_t turn = platform::FromLocalTime(platform::LocalTime{2029, 1, 1, 0, 0, 0});
  const std::pair<int64_t, const char*> arrivals[] = {
      {turn - 3600, "before"}, {turn - 60, "just before"}, {turn + 60, "after"}, {turn + 3600, "later"}};
  for (const auto& [at, subject] : arrivals) {
    platform::SetClock(at);
    const std::string text = std::string("Subject: ") + subject + "\r\n\r\nx\r\n";
    ASSERT_EQ(WriteNewMessageFile(
                  home_ / "mail", "admin", "in", false,
                  [&](int fd, const std::string&, std::string&) { return platform::WriteAll(fd, text.data(), text.size()); },
                  nullptr, NameWait::Always),
              NewFileResult::Written)
        << subject;
  }
  std::string subjects;
  const std::string page = Render(row, "", admin_);
  for (size_t at = page.find('='); at != std::string::npos; at = page.find('=', at + 1))
    subjects += page.substr(at + 1, page.find(';', at) - at);
  EXPECT_EQ(subjects, "before;just before;after;later;") << page;

}

TEST_F(WebMailTest, TheMessagePageEscapesWhatTheMessageSays) {
  tavrin_test::WriteTestFile(home_ / "mail/a.test/admin/100.in",
                             "From: Eve <eve@x.test>\r\nSubject: <script>hi</script>\r\n\r\n<b>bold</b>\r\n.\r\n");
  RenderedWebFile fd = RenderWebFile({home_ / "mail/a.test/admin/100.in", WebFileOrigin::MailStore}, "", admin_);
  ASSERT_TRUE(fd);
  EXPECT_STREQ(fd.contentType, "text/html");
  std::string page;
  platform::ReadUpTo(fd.fd.get(), page, 1 << 20);
  EXPECT_NE(page.find("href=\"/sendmail.html&mail_to=eve@x.test+mail_subject=Re:%20%3Cscript%3Ehi%3C/script%3E\""),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<b>Eve (eve@x.test)</b>"), std::string::npos);
  EXPECT_NE(page.find("&lt;b&gt;bold&lt;/b&gt;<br>\r\n.<br>\r\n</body></html>"), std::string::npos) << page;
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_NE(page.find("name=\"mail_delete\" value=\"/a.test/admin/100.in\"><input type=\"submit\" value=\"Delete\">"),
            std::string::npos);
  for (const char* button : {"\">Reply</b>", "\">Forward</b>", "\">Back to the start page</b>"})
    EXPECT_NE(page.find(button), std::string::npos) << button;
}

TEST_F(WebMailTest, SendingWritesOneQueueFilePerRecipientAsWritten) {
  const std::string form = "action=mail_send\nmail_to=a@b.test, c@d.test\nmail_cc=\nmail_subject=Hi\n"
                           "mail_body=first\r\n.\r\n..two\r\nlast";
  EXPECT_TRUE(ApplyWebForm(form, admin_));
  std::vector<std::string> files = QueueFiles();
  ASSERT_EQ(files.size(), 2u);
  for (const std::string& f : files) {
    EXPECT_NE(f.find("\r\nFrom: admin@a.test\r\nReceived: by mail.a.test with TAVRIN-SMTP/POP3/IMAP4-Server (v" +
                     std::string(kSuiteVersion) + " "),
              std::string::npos);
    // The date follows a ";", as RFC 5322 has it.
    EXPECT_NE(f.find("for <a@b.test, c@d.test>; "), std::string::npos) << f;
    EXPECT_NE(f.find("\r\nTo: a@b.test, c@d.test\r\n"), std::string::npos);
    EXPECT_EQ(f.find("\r\nCc:"), std::string::npos);
    // The text as written: dots are stuffed on the wire, not here.
    EXPECT_NE(f.find("Subject: Hi\r\n\r\nfirst\r\n.\r\n..two\r\nlast\r\n"), std::string::npos) << f;
  }
  EXPECT_EQ(files[0].substr(0, files[0].find("\r\n")), "To: a@b.test");
  EXPECT_EQ(files[1].substr(0, files[1].find("\r\n")), "To: c@d.test");
  EXPECT_FALSE(ApplyWebForm("action=mail_send\nmail_to=x@y.test\n", admin_));  // no mail text, nothing sent
  EXPECT_EQ(QueueFiles().size(), 2u);

  // Scrambled storage: the marker, then no clear text.
  std::filesystem::remove_all(home_ / "mail/forward");
  ServerSettingsBlock g = *GetServerSettings();
  g.Flags |= SysFlagScrambleMessages;
  SetServerSettings(g);
  ApplyWebForm("action=mail_send\nmail_to=a@b.test\nmail_body=secret text", admin_);
  files = QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0][0], '\0');
  EXPECT_EQ(files[0].find("secret text"), std::string::npos);
}

// A form that also asks for what is refused (a delete of no message of
// this mailbox) still sends its message and says it did: a "not sent"
// answer would have the user send it again. One that cannot send gives
// the send's own reason, not the other refusal's.
TEST_F(WebMailTest, ARefusedDeleteBesideASendNeitherHidesNorStopsTheSend) {
  std::string notice, refusal;
  EXPECT_TRUE(ApplyWebForm("action=mail_send\nmail_delete=/a.test/admin/999.in\nmail_to=a@b.test\nmail_body=hi",
                           admin_, &notice, &refusal));
  EXPECT_EQ(QueueFiles().size(), 1u);
  EXPECT_NE(refusal.find("not deleted"), std::string::npos) << refusal;
  notice.clear();
  refusal.clear();
  EXPECT_FALSE(ApplyWebForm("action=mail_send\nmail_delete=/a.test/admin/999.in\nmail_to=a@b.test\n", admin_,
                            &notice, &refusal));
  EXPECT_EQ(refusal.find("not deleted"), std::string::npos) << refusal;
  EXPECT_FALSE(refusal.empty());
  EXPECT_EQ(QueueFiles().size(), 1u);
}

// A header field of the form that holds a control character is never
// written into a message: nothing is queued. A tab is a blank.
TEST_F(WebMailTest, AControlCharacterInAHeaderFieldSendsNothing) {
  const std::string body = "\nmail_body=text";
  struct Case {
    std::string fields;
    bool sent;
  } cases[] = {
      {"mail_to=a@b.test\nmail_subject=" + std::string("a\0b", 3), false},
      {"mail_to=a@b.test\nmail_subject=bell\x07", false},
      {"mail_to=a@b.test\nmail_subject=del\x7f", false},
      {"mail_to=a@b.test\x1b[31m\nmail_subject=x", false},
      {"mail_to=a@b.test\nmail_cc=" + std::string("c@d.test\0", 9) + "\nmail_subject=x", false},
      {"mail_to=a@b.test\nmail_subject=tab\tstop", true},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(home_ / "mail/forward");
    const std::string form = "action=mail_send\n" + c.fields + body;
    EXPECT_EQ(WebMailRefusal(form).empty(), c.sent) << c.fields;
    EXPECT_EQ(ApplyWebForm(form, admin_), c.sent) << c.fields;
    EXPECT_EQ(QueueFiles().size(), c.sent ? 1u : 0u) << c.fields;
  }
}

// What a mail client reads in the message: the To and Cc fields as RFC 5322
// address lists (comma separated, display names kept), each address once;
// and each address gets the message once.
TEST_F(WebMailTest, AddressListsAreWrittenAsMailClientsReadThem) {
  struct Case {
    const char* name;
    std::string to, cc;
    std::string toField, ccField;  // "" = no such field
    std::vector<std::string> queued;
  } cases[] = {
      {"comma separated", "alice@x.test, carol@x.test", "", "To: alice@x.test, carol@x.test\r\n", "",
       {"alice@x.test", "carol@x.test"}},
      {"display name kept", "Alice <alice@x.test>", "", "To: Alice <alice@x.test>\r\n", "", {"alice@x.test"}},
      {"quoted name with a comma", "\"Smith, J\" <j@x.test>; bob@x.test", "Eve (boss) <eve@x.test>",
       "To: \"Smith, J\" <j@x.test>, bob@x.test\r\n", "Cc: Eve (boss) <eve@x.test>\r\n",
       {"bob@x.test", "eve@x.test", "j@x.test"}},
      {"blank separated, as before", "a@x.test b@x.test", "", "To: a@x.test, b@x.test\r\n", "",
       {"a@x.test", "b@x.test"}},
      {"duplicates once, where first written", "a@x.test, A@X.TEST", "Ann <a@x.test>, Bo <b@x.test>",
       "To: a@x.test\r\n", "Cc: Bo <b@x.test>\r\n", {"a@x.test", "b@x.test"}},
      {"long lists folded between addresses",
       "first.person@x.test, second.person@x.test, third.person@x.test, fourth.person@x.test", "",
       "To: first.person@x.test, second.person@x.test, third.person@x.test,\r\n fourth.person@x.test\r\n", "",
       {"first.person@x.test", "fourth.person@x.test", "second.person@x.test", "third.person@x.test"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home_ / "mail/forward");
    std::string notice;
    ASSERT_TRUE(WebMailSend("action=mail_send\nmail_to=" + c.to + "\nmail_cc=" + c.cc +
                                "\nmail_subject=Hi\nmail_body=hello",
                            admin_, &notice));
    EXPECT_EQ(notice.find("not sent"), std::string::npos) << notice;
    std::vector<std::string> files = QueueFiles();
    std::vector<std::string> queued;
    for (const std::string& f : files) {
      queued.push_back(f.substr(4, f.find("\r\n") - 4));
      const std::string header = f.substr(f.find("\r\nFrom: admin@a.test\r\n", f.find("Received:")) + 2);
      EXPECT_EQ(header.substr(0, header.find("Date: ")),
                "From: admin@a.test\r\n" + c.toField + c.ccField) << f;
    }
    EXPECT_EQ(queued, c.queued);
  }
}

// A CR or LF in a header field ends the value in the decoded form; read as
// the browser encoded it, the line break is still there, and the message is
// refused whole instead of sent cut short. The mail text may hold line
// breaks, and what follows its entry is text.
TEST_F(WebMailTest, ALineBreakInAnEncodedHeaderFieldIsRefused) {
  struct Case {
    const char* name;
    std::string body, pathFields;
    bool refused;
  } cases[] = {
      {"LF in To", "action=mail_send&mail_to=a%40b.test%0ABcc%3A+x%40y.test&mail_body=x", "", true},
      {"CR LF in the subject", "action=mail_send&mail_to=a%40b.test&mail_subject=hi%0D%0Athere&mail_body=x", "", true},
      {"lone CR in Cc", "action=mail_send&mail_to=a%40b.test&MAIL_CC=c%40d.test%0D&mail_body=x", "", true},
      {"in a field of the path", "action=mail_send&mail_body=x", "mail_to=a@b.test+mail_subject=Re:%0Dx", true},
      {"line breaks in the text", "action=mail_send&mail_to=a%40b.test&mail_body=one%0D%0Atwo", "", false},
      {"after the text's entry", "action=mail_send&mail_to=a%40b.test&mail_body=one&mail_cc=%0A", "", false},
      {"an encoded tab", "action=mail_send&mail_to=a%40b.test&mail_subject=a%09b&mail_body=x", "", false},
  };
  for (const Case& c : cases) {
    std::string form = DecodeFormBody(c.body);
    AppendUrlFields(form, c.pathFields);
    const std::string why = WebMailRefusal(form, c.body, c.pathFields);
    EXPECT_EQ(!why.empty(), c.refused) << c.name << ": " << why;
    if (c.refused) {
      EXPECT_NE(why.find("holds a line break"), std::string::npos) << why;
    }
  }
}

// Web mail opens the folder of the user's record only where it may: never
// a remote user's forward address, and for a domain administrator only a
// mailbox of its own domain, whatever its record says.
TEST_F(WebMailTest, OnlyAMailboxOfTheOwnDomainOpens) {
  tavrin_test::WriteTestFile(home_ / "mail/a.test/admin/100.in", "From: x@y.test\r\nSubject: private\r\n\r\nhi\r\n");
  auto user = [](const char* domain, const char* mailbox, int32_t flags) {
    USERSTRUCT u{};
    SetField(u.Alias, "eve");
    SetField(u.Domain, domain);
    SetField(u.Mailbox, mailbox);
    u.Flags = flags;
    return u;
  };
  const int32_t domainAdmin = UserFlagAdmin | UserFlagAdminDomainOnly;
  struct Case {
    const char* name;
    USERSTRUCT u;
    const char* folder;
  } cases[] = {
      {"own mailbox", user("b.test", "b.test/eve", domainAdmin), "b.test/eve"},
      {"IMAP4 inbox", user("b.test", "b.test/eve", domainAdmin | UserFlagImap4), "b.test/eve/inbox"},
      {"another domain's mailbox", user("b.test", "a.test/admin", domainAdmin), ""},
      {"the same, flagged remote", user("b.test", "a.test/admin", domainAdmin | UserFlagRemote), ""},
      {"own mailbox flagged remote", user("b.test", "b.test/eve", domainAdmin | UserFlagRemote), ""},
      {"a climbing name", user("b.test", "b.test/../a.test/admin", domainAdmin), ""},
      {"an administrator's mailbox", user("a.test", "a.test/admin", UserFlagAdmin), "a.test/admin"},
      {"an administrator's forward address", user("a.test", "a.test/admin", UserFlagAdmin | UserFlagRemote), ""},
  };
  const std::string row = "%%mail_id%%|%%mail_subject%%\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WebMailboxDir(c.u, true), c.folder);
    const bool reads = std::string(c.folder) == "a.test/admin";
    EXPECT_EQ(Render(row, "", c.u).find("private") != std::string::npos, reads);
    EXPECT_EQ(DeleteWebMessage("mail_delete=/a.test/admin/100.in", c.u), reads);
    tavrin_test::WriteTestFile(home_ / "mail/a.test/admin/100.in", "From: x@y.test\r\nSubject: private\r\n\r\nhi\r\n");
  }
}

TEST_F(WebMailTest, LocalRecipientsAreDeliveredAndEveryRecipientIsNamed) {
  // A domain named after its host, without a dot.
  DOMAINSTRUCT d{};
  CopyBounded(d.Name, "vm", sizeof d.Name);
  ASSERT_GE(TVR_DB_SaveDomain(MailDb(), &d), 0);
  for (const char* alias : {"alice", "bob"}) {
    USERSTRUCT u{};
    CopyBounded(u.Alias, alias, sizeof u.Alias);
    CopyBounded(u.Domain, "vm", sizeof u.Domain);
    CopyBounded(u.Mailbox, (std::string("vm/") + alias).c_str(), sizeof u.Mailbox);
    ASSERT_GE(TVR_DB_SaveUser(MailDb(), &u), 0);
  }
  std::string notice;
  ASSERT_TRUE(WebMailSend("action=mail_send\nmail_to=<alice@vm>, nobody\nmail_cc=bob@vm ALICE@vm far@x.test\n"
                          "mail_subject=Hi\nmail_body=hello",
                          admin_, &notice));
  EXPECT_EQ(notice,
            "alice@vm: delivered; nobody: not sent, not a mail address; bob@vm: delivered; far@x.test: queued for sending");
  for (const char* alias : {"alice", "bob"}) {
    std::vector<std::string> got;
    for (const auto& e : std::filesystem::directory_iterator(home_ / ("mail/vm/" + std::string(alias))))
      if (e.path().extension() == ".in") got.push_back(tavrin_test::ReadTestFile(e.path().string()));
    ASSERT_EQ(got.size(), 1u) << alias << " gets the message once";
    EXPECT_NE(got[0].find("\r\nFrom: admin@a.test\r\n"), std::string::npos) << got[0];
    EXPECT_NE(got[0].find("\r\nSubject: Hi\r\n"), std::string::npos) << got[0];
    EXPECT_NE(got[0].find("\r\n\r\nhello\r\n"), std::string::npos) << got[0];
  }
  std::vector<std::string> queued = QueueFiles();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].substr(0, queued[0].find("\r\n")), "To: far@x.test");

  // Nothing that can be sent: not sent, and the page says why.
  EXPECT_FALSE(WebMailSend("action=mail_send\nmail_to=\nmail_body=x", admin_, &notice));
  EXPECT_EQ(notice, "Not sent: no recipient given");
  std::string refusal;
  EXPECT_FALSE(ApplyWebForm("action=mail_send\nmail_to=\nmail_body=x", admin_, nullptr, &refusal));
  EXPECT_EQ(refusal, "Not sent: no recipient given");
}

}  // namespace
