// Mail that local delivery stores is what the folder store serves, and so is
// mail the real SMTP service delivered (checked from the end-to-end test
// tests/e2e/test_imap_store_delivery.py, which runs the last test here).
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "common/settings.h"
#include "imapstore/folder_store.h"
#include "imapstore/reply_output.h"
#include "imapstore/search_fetch.h"
#include "imapstore/testkit_test.h"
#include "mailproc/delivery.h"

namespace imapstore_test {
namespace {

class DeliveryTest : public StoreTest {
 protected:
  // Delivers `text` to joe's inbox as the SMTP router does for an IMAP4 user.
  std::string Deliver(const std::string& text) {
    std::string spool = home_ / "temp/spool.tmp";
    tavrin_test::WriteTestFile(spool, text);
    int fd = open(spool.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    std::string name;
    EXPECT_TRUE(StoreLocalMessage("dom.test/joe\\inbox", "joe", "dom.test", "ann@dom.test", fd, false, &name, 0,
                                  "client.test [192.0.2.1]", nullptr));
    close(fd);
    return name;
  }
};

TEST_F(DeliveryTest, ADeliveredMessageIsScannedSearchedAndFetched) {
  FixedClock clock(1797176000);  // December 2026: the file name is negative
  std::string name = Deliver(PlainMessage("Delivered", "Body line one.\r\n.dotted line stays as sent\r\n"));
  std::string file = name.substr(name.rfind('/') + 1);
  ASSERT_EQ(file.substr(file.size() - 3), ".in");
  ASSERT_EQ(file[0], '-');
  Select("INBOX");
  ASSERT_EQ(session.folder.messageCount, 1);
  const MessageTableEntry& entry = session.folder.table[0];
  EXPECT_EQ(entry.uid, static_cast<uint32_t>(std::strtol(file.c_str(), nullptr, 10)));
  EXPECT_GT(entry.uid, 0x80000000u);
  std::string uid = std::to_string(entry.uid);
  EXPECT_EQ(Search("SUBJECT delivered", true), "* SEARCH " + uid + "\r\n");
  EXPECT_EQ(Search("BODY \".dotted\"", false), "* SEARCH 1\r\n");
  std::string reply = Fetch(uid, "(ENVELOPE BODY[TEXT])", true);
  EXPECT_EQ(reply.rfind("* 1 FETCH (UID " + uid + " ENVELOPE (\"Mon, 14 Dec 2026 10:00:00 +0000\" \"Delivered\" "
                        "((\"Ann Smith\" NIL \"ann\" \"dom.test\"))", 0), 0u) << reply;
  EXPECT_NE(reply.find("BODY[TEXT] {44}\r\nBody line one.\r\n.dotted line stays as sent\r\n FLAGS (\\Seen))\r\n"),
            std::string::npos)
      << reply;
  EXPECT_EQ(Files("inbox"), std::vector<std::string>{file.substr(0, file.size() - 3) + ".i8"});
}

// Run by the end-to-end test against a home the real SMTP service delivered
// into: TAVRIN_STORE_CHECK="<mailbox>|<subject>|<body text>".
TEST(DeliveredBySmtpService, FoundByTheStore) {
  const char* check = getenv("TAVRIN_STORE_CHECK");
  if (check == nullptr) GTEST_SKIP() << "only run from the end-to-end test";
  std::string spec = check;
  size_t a = spec.find('|'), b = spec.find('|', a + 1);
  ASSERT_NE(b, std::string::npos);
  ASSERT_TRUE(LoadGlobalSettings());
  ImapStoreSession session;
  session.mailbox = spec.substr(0, a);
  std::string subject = spec.substr(a + 1, b - a - 1), body = spec.substr(b + 1);
  ASSERT_TRUE(ImapScanFolder(session.mailbox, "INBOX", session.folder));
  session.selectedFolder = "INBOX";
  ASSERT_EQ(session.folder.messageCount, 1);

  std::string reply;
  ASSERT_TRUE(ImapSearchFolder(session, "", "SUBJECT \"" + subject + "\" BODY \"" + body + "\"", reply, "t", false));
  EXPECT_EQ(reply, "* SEARCH 1\r\nt OK SEARCH completed\r\n");
  ReplyOutput out;
  ASSERT_TRUE(ImapFetchMessagesTo(session, "1", "(FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT)] BODY.PEEK[TEXT])", false,
                                  out));
  std::string header = "Subject: " + subject + "\r\n\r\n";
  EXPECT_NE(out.text().find("BODY[HEADER.FIELDS (SUBJECT)] {" + std::to_string(header.size()) + "}\r\n" + header),
            std::string::npos)
      << out.text();
  EXPECT_NE(out.text().find(body), std::string::npos) << out.text();
}

}  // namespace
}  // namespace imapstore_test
