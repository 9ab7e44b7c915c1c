// The IMAP4 collector's dialogue against a scripted server on a socket
// pair: replies split anywhere over reads, literals read to their count,
// and what it flags deleted and remembers only for delivered messages.
#include "collect/imap_collector.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "common/address.h"
#include "common/msgfiles.h"
#include "common/settings.h"
#include "platform/files.h"
#include "platform/home.h"
#include "tests/support/temp_home.h"

namespace {

struct Script {
  std::vector<std::string> messages;
  std::set<int> refuseFetch;  // FETCH n (BODY[]) answers NO
  int cutInside = 0;          // FETCH n (BODY[]) sends half the literal, then closes
};

// Sends every reply one byte per write, so the client sees a tagged line
// split over many reads.
class ScriptedImapServer {
 public:
  explicit ScriptedImapServer(Script script) : script_(std::move(script)) {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    client_.reset(sv[0]);
    server_.reset(sv[1]);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedImapServer() { Join(); }
  int client() const { return client_.get(); }
  std::vector<std::string> Commands() {
    Join();
    return commands_;
  }
  std::set<int> Expunged() {
    Join();
    return expunged_;
  }

 private:
  void Join() {
    if (thread_.joinable()) {
      client_.reset();
      thread_.join();
    }
  }
  void Send(const std::string& s) {
    for (char c : s)
      if (write(server_.get(), &c, 1) != 1) return;
  }
  bool ReadLine(std::string& line) {
    line.clear();
    char c;
    while (read(server_.get(), &c, 1) == 1) {
      line += c;
      if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
        line.resize(line.size() - 2);
        return true;
      }
    }
    return false;
  }
  void Serve() {
    Send("* OK [CAPABILITY IMAP4rev1 LITERAL+ IDLE] scripted ready\r\n");
    std::string line;
    std::set<int> flagged;
    while (ReadLine(line)) {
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
        Send("* " + std::to_string(n) + " FETCH (UID " + std::to_string(100 + n) + " RFC822.SIZE " +
             std::to_string(script_.messages[n - 1].size()) + ")\r\n" + tag + " OK Fetch completed.\r\n");
      } else if (cmd.find("(BODY[])") != std::string::npos) {
        if (script_.refuseFetch.count(n)) {
          Send(tag + " NO Message is gone\r\n");
          continue;
        }
        const std::string& m = script_.messages[n - 1];
        std::string head = "* " + std::to_string(n) + " FETCH (BODY[] {" + std::to_string(m.size()) + "}\r\n";
        if (script_.cutInside == n) {
          Send(head + m.substr(0, m.size() / 2));
          server_.reset();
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
  platform::UniqueFd client_, server_;
  std::thread thread_;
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

  MailboxRun Run(int sock) {
    MailboxRun run;
    run.sock = sock;
    run.account = &account_;
    run.userAlias = "joe";
    run.userDomain = "mail.test";
    run.logUser = "joe";
    run.login = "remote \"joe\"";
    run.password = "remote-secret";
    run.serverAddress = "127.0.0.1";
    return run;
  }

  // Records each delivered message; `handled` decides what delivery says.
  CollectRouter Router() {
    return [this](const RouteRequest& r) {
      std::string text;
      std::string dir;
      char buf[4096];
      ssize_t n;
      off_t at = 0;
      while ((n = pread(r.spoolFile, buf, sizeof buf, at)) > 0) {
        text.append(buf, static_cast<size_t>(n));
        at += n;
      }
      delivered_.push_back(text);
      recipients_.push_back(r.recipients);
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
    ScriptedImapServer server(c.script);
    MailboxRun run = Run(server.client());
    run.sizeLimit = c.sizeLimit;
    EXPECT_EQ(FetchImapMailbox(run, Router()), c.complete);
    EXPECT_EQ(server.Expunged(), c.expunged);
    EXPECT_EQ(delivered_, c.delivered);
    for (const char* uid : {"101", "102"}) {
      bool want = std::find(c.uids.begin(), c.uids.end(), uid) != c.uids.end();
      EXPECT_EQ(ImapUidKnown("far", "mail.test", uid), want) << uid;
    }
  }
}

TEST_F(ImapCollectorTest, UidFilesStayInTheCacheFolder) {
  EXPECT_TRUE(ImapRememberUid("far", "", "7"));
  EXPECT_TRUE(FileExists(home_ / "cache/.far"));
  EXPECT_TRUE(ImapUidKnown("far", "", "7"));
  EXPECT_FALSE(ImapUidKnown("far", "mail.test", "7"));
  for (auto [account, qualifier] : std::initializer_list<std::pair<const char*, const char*>>{
           {"../x", ""}, {"x", "../.."}, {"..", "."}, {"", "d"}, {"a/b", "d"}}) {
    EXPECT_FALSE(ImapRememberUid(account, qualifier, "1")) << account << " " << qualifier;
  }
  // Nothing was written beside the cache folder's own file.
  EXPECT_TRUE(platform::ListDir(home_.path(), "*").empty());
  EXPECT_EQ(platform::ListDir(home_.path(), "*", true).size(), 3u);
  EXPECT_EQ(platform::ListDir(home_ / "cache", "*"), std::vector<std::string>{".far"});
}

}  // namespace
