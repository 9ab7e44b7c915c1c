/*
 * Runs route queue releases from a file in the route's folder to a message at a local test peer. A
 * release is set off by a direct call, by ETRN, by the route releaser hook or by a scheduler tick,
 * and is judged by what the peer received, what is left in the folder and what was logged. The
 * fixture points route r1 at the peer and installs the hooks, which its teardown takes out again.
 * Direct calls and the scheduler send on the test's own thread; the other ways use a release
 * thread, which must be waited for with StopRouteQueueReleases before its results are checked.
 */
#include "smtp/routequeue.h"

#include <filesystem>

#include "common/dialup.h"
#include "common/msgfiles.h"
#include "platform/ras.h"
#include "smtp/etrn_testpeer.h"
#include "smtp/housekeeping.h"
#include "smtp/queuepass.h"
#include "smtp/scheduler.h"
#include "smtp/session_hooks.h"
#include "smtp/session_testkit.h"
#include "smtp/smtpclient.h"
#include "smtp/timers.h"
#include "tests/support/source_tree.h"

namespace smtp_test {
namespace {

class RouteQueueTest : public SmtpTest {
 protected:
  void SetUp() override {
    SmtpTest::SetUp();
    ASSERT_TRUE(peer_.ok());
    server_.ConnectTimeout = 1;
    server_.CommandTimeout = 60;
    smtp_.Port = 25;
    smtp_.PortEx = peer_.port();
    Apply();
    // The earlier timings are kept so that TearDown can put them back; the short ones keep polls
    // and retries from slowing the tests.
    timings_ = GetSmtpClientTimings();
    SmtpClientTimings quick = timings_;
    quick.replyPollMs = 10;
    quick.connectRetryMs = 50;
    quick.sendRetryMs = 10;
    quick.dataBlockPauseMs = 0;
    SetSmtpClientTimings(quick);
    InstallRouteQueueHooks();

    ROUTESTRUCT r{};
    r.Type = RouteTypeHost;
    CopyBounded(r.Name, "r1", sizeof r.Name);
    CopyBounded(r.Destination, "127.0.0.1", sizeof r.Destination);
    CopyBounded(r.EtrnNode, "node1", sizeof r.EtrnNode);
    r.Flags = RouteFlagWaitEtrn;
    route_ = r;
    SaveRoute();
  }
  void TearDown() override {
    // Comes first: a release thread still at work would go on sending while the timings and the
    // peer it uses are taken away.
    EXPECT_TRUE(StopRouteQueueReleases(60000));
    SetSmtpRouteReleaser(nullptr);
    SetRouteQueueFlusher(nullptr);
    SetEtrnPoller(nullptr);
    SetSmtpClientTimings(timings_);
    SmtpTest::TearDown();
  }

  // A waiting route-queue file for `to`, the n-th of the folder.
  std::string Queue(const std::string& route, const std::string& to, int n) {
    char name[32];
    // Files are sent in name order, so `n` sets the order. With n = 2 the name is
    // 2612131500000200.out; its last two digits count the attempts, so a refused file comes back
    // ending in 0201.out.
    std::snprintf(name, sizeof name, "261213150000%02d00.out", n);
    std::string path = server_.MailPath + "/forward/" + route + "/" + name;
    tavrin_test::WriteTestFile(path, "To: " + to + "|" + to + "\r\nFrom: ann@near.test\r\n" +
                                         "Received: from near.test\r\nSubject: " + to + "\r\n\r\nfor " +
                                         to + "\r\n");
    return path;
  }
  void SaveRoute() {
    ASSERT_GE(TVR_DB_SaveRoute(MailDb(), &route_), 0);
    LoadRouteTable();
  }
  std::vector<std::string> Rcpts() {
    std::vector<std::string> out;
    for (const std::string& c : peer_.Commands())
      if (c.rfind("RCPT", 0) == 0) out.push_back(c);
    return out;
  }

  EtrnTestPeer peer_;
  SmtpClientTimings timings_;
  ROUTESTRUCT route_{};
};

TEST_F(RouteQueueTest, EtrnOfTheRouteNodeSendsEveryFileToTheDestination) {
  Queue("r1", "bob@far.example", 1);
  Queue("r1", "eve@other.example", 2);
  SmtpSession& s = NewSession();
  Cmd(s, "EHLO client.test");
  EXPECT_EQ(Cmd(s, "ETRN node1"), "250 Queuing for node node1 started\r\n");
  // The ETRN reply does not wait for the sending, which runs on the release thread; the checks
  // below hold only once that thread has ended.
  ASSERT_TRUE(StopRouteQueueReleases(60000));
  // Two recipient domains but one host: the route's Destination decides where both files go.
  EXPECT_EQ(Rcpts(), (std::vector<std::string>{"RCPT TO:<bob@far.example>", "RCPT TO:<eve@other.example>"}));
  ASSERT_EQ(peer_.Messages().size(), 2u);
  EXPECT_NE(peer_.Messages()[0].find("for bob@far.example"), std::string::npos);
  EXPECT_FALSE(FileExists(server_.MailPath + "/forward/r1"));
  // SendOne counts a sender up for each file and does not count it down itself, so zero shows that
  // both sends ended their count.
  EXPECT_EQ(SmtpState().ActiveSenders.load(), 0);
  EXPECT_NE(Log().find("*** Updating virtual route queue 'r1'\r\n"), std::string::npos);
  // Nothing left: the node is answered without a release.
  EXPECT_EQ(Cmd(s, "ETRN node1"), "251 No messages waiting for node node1\r\n");
}

TEST_F(RouteQueueTest, EmptyFolderIsRemovedAndUnknownRoutesTouchNothing) {
  platform::MakeDirs(server_.MailPath + "/forward/r1");
  // With no file to send the release still returns 1, because the route was found; the closing
  // rmdir succeeds only on an empty folder.
  EXPECT_EQ(FlushVirtualRouteQueue("r1"), 1);
  EXPECT_FALSE(FileExists(server_.MailPath + "/forward/r1"));
  EXPECT_NE(Log().find("Updating virtual route queue 'r1'"), std::string::npos);

  std::string kept = Queue("r1", "bob@far.example", 1);
  // "nosuch" is a plain folder name and fails at the database lookup; the other six are refused
  // before a path is made from them. Only "nosuch" therefore starts a thread below, and that
  // thread ends as soon as its flush finds no route.
  for (const char* name : {"nosuch", "", ".", "..", "../r1", "r1/..", "a\\b"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(FlushVirtualRouteQueue(name), 0);
    StartRouteQueueRelease(name);
  }
  ASSERT_TRUE(StopRouteQueueReleases(60000));
  EXPECT_TRUE(FileExists(kept));
  EXPECT_EQ(peer_.Connections(), 0);
}

TEST_F(RouteQueueTest, RefusedFileWaitsForTheNextReleaseAndTheOthersGo) {
  EtrnPeerScript script;
  script.refuseRecipient = "later@";
  peer_.SetScript(script);
  Queue("r1", "bob@far.example", 1);
  // The refused file lies between two good ones, so a release that gave up at the first refusal
  // would deliver one message, not two.
  Queue("r1", "later@far.example", 2);
  Queue("r1", "eve@far.example", 3);
  EXPECT_EQ(FlushVirtualRouteQueue("R1"), 1);  // names are found without regard to case
  EXPECT_EQ(peer_.Messages().size(), 2u);
  std::vector<std::string> left = Files("forward/r1");
  ASSERT_EQ(left.size(), 1u);
  // Back as a waiting file with its attempt counted.
  EXPECT_EQ(left[0].substr(left[0].size() - 8), "0201.out") << left[0];
  EXPECT_NE(Read(left[0]).find("To: later@far.example"), std::string::npos);

  peer_.SetScript(EtrnPeerScript{});
  EXPECT_EQ(FlushVirtualRouteQueue("r1"), 1);
  EXPECT_EQ(peer_.Messages().size(), 3u);
  EXPECT_FALSE(FileExists(server_.MailPath + "/forward/r1"));
}

TEST_F(RouteQueueTest, RequestsWhileAReleaseRunsShareItsThread) {
  for (int i = 1; i <= 4; ++i) Queue("r1", "u" + std::to_string(i) + "@far.example", i);
  int most = 0;
  for (int i = 0; i < 20; ++i) {
    // Releases are keyed by the lower-cased name, so both spellings meet the same entry. A request
    // that finds the entry there only marks it to go through the folder again.
    StartSmtpRouteRelease(i % 2 ? "r1" : "R1");  // as a connecting host or the router would
    most = std::max(most, static_cast<int>(RunningRouteReleases()));
  }
  ASSERT_TRUE(StopRouteQueueReleases(60000));
  EXPECT_EQ(most, 1);
  // A further pass lists the folder afresh and no longer finds the files already sent, so repeated
  // requests add no messages.
  EXPECT_EQ(peer_.Messages().size(), 4u);  // each file once
  EXPECT_FALSE(FileExists(server_.MailPath + "/forward/r1"));
}

TEST_F(RouteQueueTest, SchedulerReleasesAScheduledRouteOnItsThread) {
  CopyBounded(route_.Schedule, "5000001270", sizeof route_.Schedule);  // every minute
  SaveRoute();
  Queue("r1", "bob@far.example", 1);
  // The tick calls the installed flusher on this thread, so the message has been sent when it
  // returns and no wait is needed.
  QueueSchedulerTick(1);
  EXPECT_EQ(RunningRouteReleases(), 0);  // inline, no thread of its own
  EXPECT_EQ(peer_.Messages().size(), 1u);
  EXPECT_FALSE(FileExists(server_.MailPath + "/forward/r1"));
}

TEST_F(RouteQueueTest, StopLeavesTheRestQueued) {
  Queue("r1", "bob@far.example", 1);
  Queue("r1", "eve@far.example", 2);
  SmtpState().ServiceStopping.store(true);
  // The flag is checked before each file is renamed, so both keep their waiting names. The result
  // is still 1: a stop is not reported as a failure.
  EXPECT_EQ(FlushVirtualRouteQueue("r1"), 1);
  SmtpState().ServiceStopping.store(false);
  EXPECT_EQ(Files("forward/r1", "*.out").size(), 2u);
  EXPECT_EQ(peer_.Connections(), 0);
}

TEST_F(RouteQueueTest, DialUpLineIsOpenedForTheReleaseAndReleasedAfterIt) {
  // The script serves as the dial, hang-up and status command. The test steers it and reads it
  // back through files in `state`: fail-isp makes a dial fail, and log holds the calls made.
  std::string script = tavrin_test::SourcePath("common/testdata/ras_script.sh");
  std::string state = home_ / "ras";
  tavrin_test::WriteTestFile(home_ / "peers/isp", "linkname isp\n");
  tavrin_test::WriteTestFile(state + "/.keep", "");
  platform::RasConfig cfg;
  cfg.peersDir = home_ / "peers";
  cfg.dialCommand = {"/bin/sh", script, "dial", state};
  cfg.hangUpCommand = {"/bin/sh", script, "hangup", state};
  cfg.statusCommand = {"/bin/sh", script, "status", state};
  cfg.dialWaitMs = 2000;
  platform::SetRasConfig(cfg);
  DialUpTimings t;
  t.openingPollMs = 20;
  t.openingLimitMs = 2000;
  t.redialWaitMs = 10;
  t.hangUpPollMs = 10;
  t.hangUpLimitMs = 1000;
  SetDialUpTimings(t);

  route_.Flags |= RouteFlagRas;
  CopyBounded(route_.RasProfile, "isp", sizeof route_.RasProfile);
  CopyBounded(route_.RasLogin, "dialer", sizeof route_.RasLogin);
  CopyBounded(route_.RasPassword, "secret", sizeof route_.RasPassword);
  SaveRoute();

  // A dial that fails leaves every file queued.
  tavrin_test::WriteTestFile(state + "/fail-isp", "");
  std::string kept = Queue("r1", "bob@far.example", 1);
  // The failed dial returns 0 ahead of the send loop, so the file is not even renamed to its held
  // form.
  EXPECT_EQ(FlushVirtualRouteQueue("r1"), 0);
  EXPECT_TRUE(FileExists(kept));
  EXPECT_EQ(peer_.Connections(), 0);
  std::string log = Log();
  EXPECT_NE(log.find("*** Could not open dial-up profile 'isp';"), std::string::npos) << log;
  // The logged line carries the profile name and the dial error; the route's password must not
  // appear with them.
  EXPECT_EQ(log.find("secret"), std::string::npos);

  // A working line: dialled for the release, hung up after it.
  std::filesystem::remove(state + "/fail-isp");
  // Removed so that the log read below holds this release's calls alone.
  std::filesystem::remove(state + "/log");
  EXPECT_EQ(FlushVirtualRouteQueue("r1"), 1);
  EXPECT_EQ(peer_.Messages().size(), 1u);
  // The handle is cleared only when closing the shared connection returns 1; left set, it would
  // keep the next release from dialling.
  EXPECT_EQ(SmtpState().DialUpHandle.load(), 0);
  std::string ras = Read(state + "/log");
  EXPECT_NE(ras.find("dial isp user=dialer"), std::string::npos) << ras;
  EXPECT_NE(ras.find("hangup isp"), std::string::npos) << ras;

  // A line the service already holds is neither dialled nor hung up here.
  std::filesystem::remove(state + "/log");
  // Any handle other than 0 makes the release skip the dial. Its `dialled` then stays false, so it
  // neither hangs up nor resets the handle, and 42 must still be there afterwards.
  SmtpState().DialUpHandle.store(42);
  Queue("r1", "eve@far.example", 2);
  EXPECT_EQ(FlushVirtualRouteQueue("r1"), 1);
  EXPECT_EQ(SmtpState().DialUpHandle.load(), 42);
  SmtpState().DialUpHandle.store(0);
  EXPECT_FALSE(FileExists(state + "/log"));

  // The fixture sets neither of these, so the test that changed them puts them back itself.
  platform::ClearRasConfig();
  SetDialUpTimings(DialUpTimings{});
}

}  // namespace
}  // namespace smtp_test
