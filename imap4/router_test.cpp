// The IMAP4 service's router: what it adds to the shared local routing.
#include "imap4/router.h"

#include <fcntl.h>

#include <cerrno>

#include "common/address.h"
#include "imap4/testkit_test.h"
#include "mailproc/maildb.h"
#include "mailproc/routetable.h"
#include "mailproc/stored_recipients_test.h"
#include "platform/files.h"
#include "platform/home.h"
#include "userdb/tvr_db.h"

namespace imap4_test {
namespace {

class ImapRouterTest : public ImapTest {
 protected:
  void SetUp() override {
    ImapTest::SetUp();
    spoolName_ = server_.TempPath + "/msg.spl";
    tavrin_test::WriteTestFile(spoolName_, Message("routed", "Routed body.\r\n"));
    spool_ = platform::OpenFile(spoolName_, O_RDONLY);
    ASSERT_TRUE(spool_);
  }
  bool Route(const std::string& recipients, bool local = true, int32_t depth = 0) {
    return ImapRouteRecipients({.depth = depth,
                                .recipients = Stored(recipients),
                                .originator = "ann@else.test",
                                .spoolName = spoolName_.c_str(),
                                .spoolFile = spool_.get(),
                                .local = local,
                                .fullProcessing = local,
                                .ruleFlag = local});
  }
  std::vector<std::string> Below(const std::string& dir, const std::string& pattern) {
    return platform::ListDir(server_.MailPath + "/" + dir, pattern, false);
  }
  std::string ReadBelow(const std::string& dir, const std::string& name) {
    return tavrin_test::ReadTestFile(server_.MailPath + "/" + dir + "/" + name);
  }
  std::string Log() {
    std::string all;
    for (const std::string& f : platform::ListDir(server_.LogPath, "i*.txt")) {
      std::string text;
      platform::ReadFile(server_.LogPath + "/" + f, text);
      all += text;
    }
    return all;
  }

  std::string spoolName_;
  platform::UniqueFd spool_;
};

// ";" and "," separate tokens like blanks; "target|address" delivers to the
// target; an IMAP4 user's copy lands in the inbox folder.
TEST_F(ImapRouterTest, TokensAndMailboxes) {
  AddUser("ann", "", 0, "mail.test/ann");
  EXPECT_TRUE(Route("joe@mail.test ann@mail.test nobody@mail.test"));
  EXPECT_EQ(Files("inbox").size(), 1u);
  EXPECT_EQ(Below("mail.test/ann", "*.in").size(), 1u);
  EXPECT_TRUE(Route("joe@mail.test|written@mail.test"));
  EXPECT_EQ(Files("inbox").size(), 2u);
  EXPECT_NE(Log().find("Saving mail for local user <written@mail.test>"), std::string::npos);
  // Nothing local and nothing queued: not handled.
  EXPECT_FALSE(Route("nobody@mail.test"));
}

// A forward to a remote address met while classifying is queued for the
// SMTP service, with this service's trace line, not dropped.
TEST_F(ImapRouterTest, RemoteForwardIsQueued) {
  AddUser("fwd", "", UserFlagRemote, "far@remote.example");
  EXPECT_TRUE(Route("fwd@mail.test"));
  std::vector<std::string> queued = Below("forward", "*.out");
  ASSERT_EQ(queued.size(), 1u);
  std::string q = ReadBelow("forward", queued[0]);
  EXPECT_EQ(q.rfind("To: far@remote.example", 0), 0u) << q;
  EXPECT_NE(q.find("\r\nFrom: ann@else.test\r\nOrigin: server\r\nReceived: by mail.test with TAVRIN-SMTP/POP3/IMAP4-Server "
                   "(v3.10.14 linux) for <far@remote.example>; "),
            std::string::npos)
      << q;
  EXPECT_NE(q.find("Routed body.\r\n"), std::string::npos);
}

// A token whose queue file cannot be made is not handled, and the log says so.
TEST_F(ImapRouterTest, QueueFileThatCannotBeMadeIsNotHandled) {
  tavrin_test::WriteTestFile(server_.MailPath + "/forward", "in the way");
  EXPECT_FALSE(Route("x@remote.example", false));
  EXPECT_NE(Log().find("Cannot save message file for <x@remote.example>; Cannot create message file"),
            std::string::npos);
}

// The rule text is the header and its size; a route whose test names the
// recipient is found through the recipient field, and a mail-host route
// writes its queue file with the route queue's trace line.
TEST_F(ImapRouterTest, RouteByRecipientFieldWritesTheRouteQueue) {
  ROUTESTRUCT r{};
  CopyBounded(r.Name, "hub", sizeof r.Name);
  CopyBounded(r.Filter, "Recip:='carl@*'", sizeof r.Filter);
  CopyBounded(r.Destination, "mx.hub.example", sizeof r.Destination);
  r.Type = RouteTypeHost;
  ASSERT_GE(TVR_DB_SaveRoute(MailDb(), &r), 0);
  LoadRouteTable();
  EXPECT_TRUE(Route("carl@far.example"));
  std::vector<std::string> queued = Below("forward/hub", "*.out");
  ASSERT_EQ(queued.size(), 1u);
  std::string q = ReadBelow("forward/hub", queued[0]);
  EXPECT_EQ(q.rfind("To: carl@far.example\r\n", 0), 0u) << q;
  EXPECT_NE(q.find("(v3.10.08 linux) for <carl@far.example>"), std::string::npos) << q;
  EXPECT_NE(Log().find("Executing static route 'hub' for <carl@far.example>"), std::string::npos);
}

TEST_F(ImapRouterTest, TooManyHops) {
  EXPECT_FALSE(Route("joe@mail.test", true, 50));
  EXPECT_NE(Log().find("Message delivery interupted; Too many hops"), std::string::npos);
  EXPECT_TRUE(Files("inbox").empty());
}

// A collected message is let go only when no copy failed: a full disk for
// one recipient keeps it on the remote server.
TEST_F(ImapRouterTest, OutcomeTellsAFailedCopyFromADeliveredOne) {
  AddUser("ann", "", 0, "mail.test/ann");
  RouteRequest request{.depth = 0,
                       .recipients = Stored("joe@mail.test ann@mail.test"),
                       .originator = "ann@else.test",
                       .spoolName = spoolName_.c_str(),
                       .spoolFile = spool_.get(),
                       .local = true,
                       .fullProcessing = true,
                       .ruleFlag = true};
  DeliveryOutcome ok = ImapDeliverMessage(request);
  EXPECT_TRUE(ok.MayLetGo());

  platform::SetFileFaultForTest(platform::FileFault::Create, ENOSPC, 0, "/mail.test/joe");
  DeliveryOutcome full = ImapDeliverMessage(request);
  platform::ClearFileFaultForTest();
  EXPECT_TRUE(full.handled);
  EXPECT_TRUE(full.failed);
  EXPECT_FALSE(full.MayLetGo());

  request.recipients = Stored("nobody@mail.test");
  EXPECT_FALSE(ImapDeliverMessage(request).MayLetGo());
}

}  // namespace
}  // namespace imap4_test
