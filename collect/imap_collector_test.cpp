// The IMAP4 collector's dialogue against a scripted server on a socket
// pair: replies split anywhere over reads, literals read to their count,
// and what it flags deleted and remembers only for delivered messages.
#include "collect/imap_collector.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "collect/removal_ledger.h"
#include "collect/testkit_test.h"
#include "common/address.h"
#include "common/msgfiles.h"
#include "common/settings.h"
#include "mailproc/recipient_codec.h"
#include "platform/files.h"
#include "platform/home.h"
#include "tests/support/socket_pair_peer.h"
#include "tests/support/temp_home.h"

namespace {

struct Script {
  std::vector<std::string> messages;
  std::vector<int> refuseFetch;  // FETCH n (BODY[]) answers NO
  int cutInside = 0;          // FETCH n (BODY[]) sends half the literal, then closes
  // FETCH n (BODY[]) announces a literal this large, sends a little, closes
  long long bodyAnnounced = 0;
  // The first FETCH (UID RFC822.SIZE) answer announces a literal this large
  long long infoAnnounced = 0;
};

// Sends every reply one byte per write, so the client sees a tagged line
// split over many reads.
class ScriptedImapServer {
 public:
  explicit ScriptedImapServer(Script script) : script_(std::move(script)) {
    peer_.Start([this] { Serve(); });
  }
  ~ScriptedImapServer() { peer_.Join(); }
  int client() const { return peer_.client(); }
  std::vector<std::string> Commands() {
    peer_.Join();
    return commands_;
  }
  std::set<int> Expunged() {
    peer_.Join();
    return expunged_;
  }

 private:
  void Send(const std::string& s) { peer_.SendBytewise(s); }
  void Serve() {
    Send("* OK [CAPABILITY IMAP4rev1 LITERAL+ IDLE] scripted ready\r\n");
    std::string line;
    std::set<int> flagged;
    while (peer_.ReadLine(line)) {
      std::string tag = line.substr(0, line.find(' '));
      std::string cmd = line.substr(tag.size() + 1);
      commands_.push_back(cmd.substr(0, 5) == "LOGIN" ? "LOGIN" : cmd);
      const int count = static_cast<int>(script_.messages.size());
      int n = 0;
      if (cmd.compare(0, 6, "FETCH ") == 0 || cmd.compare(0, 6, "STORE ") == 0) n = atoi(cmd.c_str() + 6);
      if (cmd.compare(0, 5, "LOGIN") == 0) {
        Send(tag + " OK [CAPABILITY IMAP4rev1] Logged in\r\n");
      } else if (cmd == "SELECT INBOX") {
        Send("* FLAGS (\\Answered \\Deleted \\Seen)\r\n* " + std::to_string(count) +
             " EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY 7] UIDs valid\r\n" + tag + " OK [READ-WRITE] done\r\n");
      } else if (cmd.find("(UID RFC822.SIZE)") != std::string::npos) {
        if (script_.infoAnnounced > 0) {
          // One write, all of it before the client can break off and close.
          peer_.Send("* " + std::to_string(n) + " FETCH (UID " + std::to_string(100 + n) + " X-NOTE {" +
                     std::to_string(script_.infoAnnounced) + "}\r\nxxxx");
          peer_.CloseServer();
          return;
        }
        Send("* " + std::to_string(n) + " FETCH (UID " + std::to_string(100 + n) + " RFC822.SIZE " +
             std::to_string(script_.messages[n - 1].size()) + ")\r\n" + tag + " OK Fetch completed.\r\n");
      } else if (cmd.find("(BODY[])") != std::string::npos) {
        if (std::find(script_.refuseFetch.begin(), script_.refuseFetch.end(), n) != script_.refuseFetch.end()) {
          Send(tag + " NO Message is gone\r\n");
          continue;
        }
        const std::string& m = script_.messages[n - 1];
        if (script_.bodyAnnounced > 0) {
          peer_.Send("* " + std::to_string(n) + " FETCH (BODY[] {" + std::to_string(script_.bodyAnnounced) + "}\r\n" +
                     m);
          peer_.CloseServer();
          return;
        }
        std::string head = "* " + std::to_string(n) + " FETCH (BODY[] {" + std::to_string(m.size()) + "}\r\n";
        if (script_.cutInside == n) {
          Send(head + m.substr(0, m.size() / 2));
          peer_.CloseServer();
          return;
        }
        Send(head + m + " FLAGS (\\Seen))\r\n" + tag + " OK Fetch completed.\r\n");
      } else if (cmd.compare(0, 6, "STORE ") == 0) {
        flagged.insert(n);
        Send("* " + std::to_string(n) + " FETCH (FLAGS (\\Deleted))\r\n" + tag + " OK Store completed.\r\n");
      } else if (cmd == "CLOSE") {
        expunged_ = flagged;
        Send(tag + " OK Close completed.\r\n");
      } else if (cmd == "LOGOUT") {
        Send("* BYE Logging out\r\n" + tag + " OK Logout completed.\r\n");
        return;
      } else {
        Send(tag + " BAD unknown\r\n");
      }
    }
  }

  Script script_;
  tavrin_test::SocketPairPeer peer_;
  std::vector<std::string> commands_;
  std::set<int> expunged_;
};

class ImapCollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerSettingsBlock g;
    g.TempPath = home_ / "temp";
    g.CachePath = home_ / "cache";
    g.LogPath = home_ / "log";
    g.LogLevel = 5;
    for (const std::string& d : {g.TempPath, g.CachePath, g.LogPath}) platform::MakeDirs(d);
    SetServerSettings(g);
    CopyBounded(account_.Name, "far", sizeof account_.Name);
  }

  MailboxRun Run(int sock) { return JoeMailboxRun(sock, account_, "remote \"joe\""); }

  // Records each delivered message; `handled` decides what delivery says.
  CollectRouter Router() {
    return [this](const RouteRequest& r) {
      delivered_.push_back(tavrin_test::ReadOpenFile(r.spoolFile));
      recipients_.push_back(EncodeRecipients(r.recipients));
      DeliveryOutcome o;
      o.handled = handled_;
      return o;
    };
  }

  std::string Log() {
    std::string log;
    for (const std::string& f : platform::ListDir(home_ / "log", "i*.txt")) {
      std::string part;
      platform::ReadFile(home_ / ("log/" + f), part);
      log += part;
    }
    return log;
  }

  tavrin_test::TempHome home_;
  ACCOUNTSTRUCT account_{};
  std::vector<std::string> delivered_, recipients_;
  bool handled_ = true;
};

const std::string kMessage1 = "From: a@far.test\r\nTo: joe@mail.test\r\nSubject: one\r\n\r\nbody\r\n.\r\nend\r\n";
const std::string kMessage2 = "From: b@far.test\r\nSubject: two\r\n\r\n" + std::string(3000, 'x') + "\r\n";

TEST_F(ImapCollectorTest, ReadsRepliesSplitOverReadsAndLiteralsToTheirCount) {
  account_.Flags = AccountFlagDelete;
  ScriptedImapServer server(Script{{kMessage1, kMessage2}, {}, 0});
  EXPECT_TRUE(FetchImapMailbox(Run(server.client()), Router()));
  EXPECT_EQ(delivered_, (std::vector<std::string>{kMessage1, kMessage2}));
  EXPECT_EQ(recipients_[0], "joe@mail.test");
  EXPECT_EQ(server.Commands(),
            (std::vector<std::string>{"LOGIN", "SELECT INBOX", "FETCH 1 (UID RFC822.SIZE)", "FETCH 1 (BODY[])",
                                      "STORE 1 +FLAGS (\\Deleted)", "FETCH 2 (UID RFC822.SIZE)",
                                      "FETCH 2 (BODY[])", "STORE 2 +FLAGS (\\Deleted)", "CLOSE", "LOGOUT"}));
  EXPECT_EQ(server.Expunged(), (std::set<int>{1, 2}));
  std::string log = Log();
  EXPECT_EQ(log.find("remote-secret"), std::string::npos);
  EXPECT_NE(log.find("LOGIN \"remote \\\"joe\\\"\" **********"), std::string::npos) << log;
}

TEST_F(ImapCollectorTest, OnlyDeliveredMessagesAreFlaggedOrRemembered) {
  struct Case {
    const char* name;
    int32_t flags;
    Script script;
    int64_t sizeLimit;
    bool handled;
    std::set<int> expunged;
    std::vector<std::string> delivered;
    std::vector<std::string> uids;
    bool complete;
  };
  std::vector<Case> cases = {
      {"refused FETCH", AccountFlagDelete, {{kMessage1, kMessage2}, {1}, 0}, 0, true, {2}, {kMessage2}, {}, true},
      {"over the size limit", AccountFlagDelete, {{kMessage2, kMessage1}, {}, 0}, 1024, true, {2}, {kMessage1}, {},
       true},
      {"cut inside a literal", AccountFlagDelete, {{kMessage1, kMessage2}, {}, 2}, 0, true, {}, {kMessage1}, {},
       false},
      {"delivered to nobody", AccountFlagDelete, {{kMessage1}, {}, 0}, 0, false, {}, {kMessage1}, {}, true},
      {"UIDs", AccountFlagUnread, {{kMessage1, kMessage2}, {2}, 0}, 0, true, {}, {kMessage1}, {"101"}, true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    delivered_.clear();
    recipients_.clear();
    handled_ = c.handled;
    account_.Flags = c.flags;
    std::string uidFile = home_ / "cache/mail.test.far";
    unlink(uidFile.c_str());
    std::filesystem::remove_all(home_ / "cache/removing");
    ScriptedImapServer server(c.script);
    MailboxRun run = Run(server.client());
    run.sizeLimit = c.sizeLimit;
    EXPECT_EQ(FetchImapMailbox(run, Router()), c.complete);
    EXPECT_EQ(server.Expunged(), c.expunged);
    EXPECT_EQ(delivered_, c.delivered);
    for (const char* uid : {"101", "102"}) {
      bool want = std::find(c.uids.begin(), c.uids.end(), uid) != c.uids.end();
      EXPECT_EQ(UidFileContains(uidFile, uid), want) << uid;
    }
  }
}

// The server expunges flagged messages only at CLOSE: after a connection
// cut before it, the next run flags again what was delivered - even though
// it still carries the \Deleted flag - and delivers it no second time.
TEST_F(ImapCollectorTest, DeleteModeDeliversNothingTwiceAfterACut) {
  account_.Flags = AccountFlagDelete;
  {
    ScriptedImapServer server(Script{{kMessage1, kMessage2}, {}, 2});
    EXPECT_FALSE(FetchImapMailbox(Run(server.client()), Router()));
    EXPECT_TRUE(server.Expunged().empty());
  }
  EXPECT_EQ(delivered_, std::vector<std::string>{kMessage1});

  ScriptedImapServer again(Script{{kMessage1, kMessage2}, {}, 0});
  EXPECT_TRUE(FetchImapMailbox(Run(again.client()), Router()));
  EXPECT_EQ(again.Commands(),
            (std::vector<std::string>{"LOGIN", "SELECT INBOX", "FETCH 1 (UID RFC822.SIZE)",
                                      "STORE 1 +FLAGS (\\Deleted)", "FETCH 2 (UID RFC822.SIZE)", "FETCH 2 (BODY[])",
                                      "STORE 2 +FLAGS (\\Deleted)", "CLOSE", "LOGOUT"}));
  EXPECT_EQ(again.Expunged(), (std::set<int>{1, 2}));
  EXPECT_EQ(delivered_, (std::vector<std::string>{kMessage1, kMessage2}));
  // CLOSE was answered: nothing is held back any longer.
  EXPECT_TRUE(RemovalLedger(home_ / "cache/removing/far", "remote \"joe\"").entries().empty());
}

// A server decides how much it sends, not how much is held: a message's
// literal goes to its spool file as it arrives, never beyond the run's size
// limit whatever size was announced for it before, and a literal elsewhere
// in a reply is kept only within a line's bound. Either is broken off
// before its bytes are read, and nothing is delivered or flagged.
TEST_F(ImapCollectorTest, ALiteralLargerThanItMayBeIsNotRead) {
  struct Case {
    const char* name;
    Script script;
    int64_t sizeLimit;
    const char* logged;
  } cases[] = {
      {"message over the size limit", {{kMessage1}, {}, 0, 50LL * 1024 * 1024, 0}, 1024,
       "A literal of 52428800 bytes is over the size limit"},
      {"other literal over a line", {{kMessage1}, {}, 0, 0, 1LL << 20}, 0, "A literal of 1048576 bytes is more than a reply holds"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    delivered_.clear();
    account_.Flags = AccountFlagDelete;
    ScriptedImapServer server(c.script);
    MailboxRun run = Run(server.client());
    run.sizeLimit = c.sizeLimit;
    EXPECT_FALSE(FetchImapMailbox(run, Router()));
    EXPECT_TRUE(delivered_.empty());
    EXPECT_TRUE(server.Expunged().empty());
    EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
  }
}

}  // namespace
