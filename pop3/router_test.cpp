// The POP3 service's router: what it adds to the shared local routing -
// remote mail only with the remote fallback, its own trace line and log,
// no forward of an unknown user to himself, and the outcome a collector
// reads.
#include "pop3/router.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "common/address.h"
#include "mailproc/maildb.h"
#include "mailproc/stored_recipients_test.h"
#include "platform/files.h"
#include "platform/home.h"
#include "pop3/testkit_test.h"
#include "userdb/tvr_db.h"

namespace pop3_test {
namespace {

class Pop3RouterTest : public Pop3Test {
 protected:
  void SetUp() override {
    Pop3Test::SetUp();
    RegisterPop3Router();
    spoolName_ = server_.TempPath + "/msg.spl";
    tavrin_test::WriteTestFile(spoolName_, Message("routed", "Routed body.\r\n"));
    spool_ = platform::OpenFile(spoolName_, O_RDONLY);
    ASSERT_TRUE(spool_);
  }
  RouteRequest Request(const std::string& recipients, bool fallback) {
    return RouteRequest{.depth = 0,
                        .recipients = Stored(recipients),
                        .originator = "ann@else.test",
                        .spoolName = spoolName_.c_str(),
                        .spoolFile = spool_.get(),
                        .local = true,
                        .fullProcessing = true,
                        .ruleFlag = true,
                        .remoteFallback = fallback};
  }
  std::vector<std::string> Queued() { return platform::ListDir(server_.MailPath + "/forward", "*.out", false); }
  std::string Log() {
    std::string all;
    for (const std::string& f : platform::ListDir(server_.LogPath, "p*.txt")) {
      std::string text;
      platform::ReadFile(server_.LogPath + "/" + f, text);
      all += text;
    }
    return all;
  }

  std::string spoolName_;
  platform::UniqueFd spool_;
};

TEST_F(Pop3RouterTest, RemoteRecipientsAreQueuedOnlyWithTheFallback) {
  AddUser("fwd", "", UserFlagRemote, "far@remote.example");
  auto queuedTo = [this] {
    std::vector<std::string> to;
    for (const std::string& name : Queued()) {
      std::string q = tavrin_test::ReadTestFile(server_.MailPath + "/forward/" + name);
      EXPECT_NE(q.find("Received: by mail.test with TAVRIN-SMTP/POP3/IMAP4-Server (v3.10.08 linux) for <"),
                std::string::npos)
          << q;
      to.push_back(q.substr(0, q.find("\r\n")));
    }
    std::sort(to.begin(), to.end());
    return to;
  };
  // A fetched message (no fallback): the address its header names does not
  // leave the server again and is reported unhandled; the local user's
  // forward does leave it, so the message may be let go.
  DeliveryOutcome fetched = Pop3DeliverMessage(Request("stranger@remote.example fwd@mail.test", false));
  EXPECT_TRUE(fetched.MayLetGo());
  EXPECT_EQ(fetched.unhandled, std::vector<std::string>{"stranger@remote.example"});
  EXPECT_EQ(queuedTo(), std::vector<std::string>{"To: far@remote.example"});

  // Mail processing's own messages (fallback set) reach remote recipients;
  // the recipient address is not carried along ("|").
  EXPECT_TRUE(Pop3RouteRecipients(Request("stranger@remote.example", true)));
  EXPECT_EQ(queuedTo(), (std::vector<std::string>{"To: far@remote.example", "To: stranger@remote.example"}));
}

TEST_F(Pop3RouterTest, UnknownUserForwardedToHimselfDoesNotLoop) {
  DOMAINSTRUCT d{};
  CopyBounded(d.Name, "loop.test", sizeof d.Name);
  CopyBounded(d.ForwardUnknown, "loop.test", sizeof d.ForwardUnknown);
  d.Flags = DomainFlagForwardUnknown | DomainForwardDomain;
  ASSERT_GE(TVR_DB_SaveDomain(MailDb(), &d), 0);
  EXPECT_FALSE(Pop3RouteRecipients(Request("nobody@loop.test", true)));
  EXPECT_EQ(Log().find("Too many hops"), std::string::npos) << Log();
  EXPECT_TRUE(Queued().empty());
}

TEST_F(Pop3RouterTest, OutcomeTellsAFailedCopyFromADeliveredOne) {
  AddUser("ann", "", 0, "mail.test/ann");
  DeliveryOutcome ok = Pop3DeliverMessage(Request("joe@mail.test ann@mail.test", false));
  EXPECT_TRUE(ok.handled);
  EXPECT_FALSE(ok.failed);
  EXPECT_TRUE(ok.MayLetGo());
  EXPECT_NE(Log().find("Saving mail for local user <ann@mail.test>"), std::string::npos);

  // A full disk refuses joe's copy: the message must not be let go.
  platform::SetFileFaultForTest(platform::FileFault::Create, ENOSPC, 0, "/mail.test/joe");
  DeliveryOutcome full = Pop3DeliverMessage(Request("joe@mail.test ann@mail.test", false));
  platform::ClearFileFaultForTest();
  EXPECT_TRUE(full.failed);
  EXPECT_FALSE(full.MayLetGo());

  DeliveryOutcome nobody = Pop3DeliverMessage(Request("nobody@mail.test", false));
  EXPECT_FALSE(nobody.handled);
  EXPECT_FALSE(nobody.MayLetGo());
}

}  // namespace
}  // namespace pop3_test
