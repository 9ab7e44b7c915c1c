/*
 * Polls a scripted peer on a loopback port and checks both the return value and the exact command
 * lines that arrive there. The fixture points PortEx at the peer; a test that changes settings
 * calls Apply() before it polls. One peer serves the whole table of dialogues, so its record grows
 * from case to case and each case compares only what was added since the last. The other tests
 * take the paths without a dialogue: the host is this server, does not resolve, or refuses the
 * connection.
 */
#include "smtp/etrn_client.h"

#include "smtp/etrn_testpeer.h"
#include "smtp/session_testkit.h"
#include "smtp/smtpclient.h"
#include "tests/support/loopback.h"
#include "tests/support/wait_until.h"

namespace smtp_test {
namespace {

class EtrnClientTest : public SmtpTest {
 protected:
  void SetUp() override {
    SmtpTest::SetUp();
    ASSERT_TRUE(peer_.ok());
    server_.ConnectTimeout = 1;
    server_.CommandTimeout = 60;
    smtp_.Port = 25;
    smtp_.PortEx = peer_.port();
    Apply();
    timings_ = GetSmtpClientTimings();
    SmtpClientTimings quick = timings_;
    // Only the polling and retry intervals shrink; how long the client waits in all still comes
    // from ConnectTimeout and CommandTimeout.
    quick.replyPollMs = 10;
    quick.connectRetryMs = 50;
    quick.sendRetryMs = 10;
    SetSmtpClientTimings(quick);
  }
  void TearDown() override {
    SetSmtpClientTimings(timings_);
    SmtpTest::TearDown();
  }

  EtrnTestPeer peer_;
  SmtpClientTimings timings_;
};

TEST_F(EtrnClientTest, DialogueByPeerAnswers) {
  struct Case {
    const char* name;
    std::string greeting;           // empty: the default
    std::map<std::string, std::string> replies;  // changes to the default script
    std::string nodeText;
    std::string exchangeHost;
    int result;
    std::vector<std::string> commands;
    // Seconds the client waits for a reply: long for a peer that answers,
    // short where the peer falls silent and the time-out is what is tested.
    int32_t commandTimeout = 60;
  };
  // A refusal is not a failure: 502 to EHLO does not begin with "25", so ETRN is skipped, yet QUIT
  // follows and the result is 1. Only a wrong greeting or silence gives 0, and then no QUIT is
  // sent.
  const std::vector<Case> cases = {
      {"two nodes in one command to the host after #", "", {}, "a.test;b.test#127.0.0.1", "", 1,
       {"EHLO mail.test", "ETRN a.test;b.test", "QUIT"}},
      {"exchange host from the settings", "", {}, "node1", "127.0.0.1", 1,
       {"EHLO mail.test", "ETRN node1", "QUIT"}},
      {"multi-line greeting", "220-peer.test\r\n220-more\r\n220 ready\r\n", {}, "node1#127.0.0.1", "", 1,
       {"EHLO mail.test", "ETRN node1", "QUIT"}},
      {"EHLO refused: QUIT without ETRN", "", {{"EHLO", "502 no ESMTP here\r\n"}}, "node1#127.0.0.1", "",
       1, {"EHLO mail.test", "QUIT"}},
      {"ETRN refused: QUIT all the same", "", {{"ETRN", "458 Unable to queue\r\n"}}, "node1#127.0.0.1",
       "", 1, {"EHLO mail.test", "ETRN node1", "QUIT"}},
      {"greeting other than 220", "421 busy\r\n", {}, "node1#127.0.0.1", "", 0, {}},
      {"peer silent after EHLO", "", {{"EHLO", ""}}, "node1#127.0.0.1", "", 0, {"EHLO mail.test"}, 1},
  };
  // Lines the peer had recorded before the current case: the first case adds three, so the second
  // compares from index 3.
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EtrnPeerScript script;
    if (!c.greeting.empty()) script.greeting = c.greeting;
    for (const auto& [verb, reply] : c.replies) script.replies[verb] = reply;
    // Set before the poll, because the peer copies its script when it begins to serve a
    // connection.
    peer_.SetScript(script);
    smtp_.ExchangeHost = c.exchangeHost;
    server_.CommandTimeout = c.commandTimeout;
    Apply();
    EXPECT_EQ(EtrnClientPoll(c.nodeText), c.result);
    // The peer records on its own thread; the client is done, the peer may
    // still be reading the last line.
    tavrin_test::WaitUntil([&] { return peer_.Commands().size() >= seen + c.commands.size(); });
    std::vector<std::string> all = peer_.Commands();
    std::vector<std::string> got(all.begin() + static_cast<long>(std::min(seen, all.size())), all.end());
    EXPECT_EQ(got, c.commands);
    // Taken from the real count, so a case with a missing or extra line does not shift the ones
    // after it.
    seen = all.size();
  }
  std::string log = Log();
  EXPECT_NE(log.find("*** Connecting to 127.0.0.1\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("<-- ETRN a.test;b.test\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("--> 250 Queuing started\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("*** Connection closed\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("*** Connection timed out\r\n"), std::string::npos) << log;
}

TEST_F(EtrnClientTest, ThisServerIsNotAsked) {
  smtp_.Port = smtp_.PortEx;  // the exchange host is us: same address, same port
  Apply();
  EXPECT_EQ(EtrnClientPoll("node1#127.0.0.1"), 1);
  // Without a "#" in the node text the host comes from this setting, so both sources of the host
  // are tried.
  smtp_.ExchangeHost = "10.0.0.5";  // one of our interface addresses
  Apply();
  EXPECT_EQ(EtrnClientPoll("node1"), 1);
  EXPECT_EQ(peer_.Connections(), 0);
  EXPECT_EQ(Log().find("Connecting to"), std::string::npos);
}

TEST_F(EtrnClientTest, UnknownOrUnreachableHostFails) {
  // The top-level name "invalid" is reserved and never resolves; the poll ends before it logs a
  // connection attempt.
  EXPECT_EQ(EtrnClientPoll("node1#no-such-host.invalid"), 0);
  EXPECT_EQ(Log().find("Connecting to"), std::string::npos);

  tavrin_test::LoopbackSocket closed = tavrin_test::LoopbackSocket::Refusing();
  ASSERT_TRUE(closed.ok());
  smtp_.PortEx = closed.port();
  Apply();
  EXPECT_EQ(EtrnClientPoll("node1#127.0.0.1"), 0);
  std::string log = Log();
  EXPECT_NE(log.find("*** Connecting to 127.0.0.1\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("*** Connection timed out\r\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace smtp_test
