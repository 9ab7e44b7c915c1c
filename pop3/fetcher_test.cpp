// The POP3 fetcher's dialogue against a scripted server on a socket pair:
// what it delivers, deletes and remembers, and what it leaves alone when a
// message does not arrive whole or reaches nobody.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <set>

#include "collect/removal_ledger.h"
#include "collect/testkit_test.h"
#include "common/address.h"
#include "common/dotstuff.h"
#include "common/msgfiles.h"
#include "mailproc/maildb.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/home.h"
#include "pop3/fetcher.h"
#include "pop3/router.h"
#include "pop3/testkit_test.h"
#include "tests/support/socket_pair_peer.h"
#include "tests/support/test_programs.h"
#include "userdb/tvr_db.h"

namespace pop3_test {
namespace {

// A remote POP3 server that answers from a script: its messages (as
// stored), and what it does wrong on purpose.
struct RemoteScript {
  std::vector<std::string> messages;
  std::set<int> refuseRetr;  // RETR n answers -ERR
  int cutInside = 0;         // RETR n sends half the message, then closes
  bool listSmall = false;    // LIST says every message is 10 bytes
};

class ScriptedServer {
 public:
  explicit ScriptedServer(RemoteScript script) : script_(std::move(script)) {
    peer_.Start([this] { Serve(); });
  }
  ~ScriptedServer() { peer_.Join(); }
  int client() const { return peer_.client(); }
  // The commands received, PASS included.
  std::vector<std::string> commands() {
    peer_.Join();
    return commands_;
  }
  std::set<int> deleted() const { return deleted_; }

 private:
  void Send(const std::string& s) { peer_.Send(s); }
  void Serve() {
    Send("+OK scripted\r\n");
    std::string line;
    std::set<int> marked;
    while (peer_.ReadLine(line)) {
      commands_.push_back(line);
      std::string word = line.substr(0, line.find(' '));
      int n = line.find(' ') == std::string::npos ? 0 : atoi(line.c_str() + line.find(' ') + 1);
      const int count = static_cast<int>(script_.messages.size());
      if (word == "USER" || word == "PASS" || word == "NOOP") {
        Send("+OK\r\n");
      } else if (word == "STAT") {
        Send("+OK " + std::to_string(count) + " 0\r\n");
      } else if (word == "UIDL") {
        Send("+OK " + std::to_string(n) + " uid-" + std::to_string(n) + "\r\n");
      } else if (word == "LIST") {
        const size_t size = script_.listSmall ? 10 : script_.messages[n - 1].size();
        Send("+OK " + std::to_string(n) + " " + std::to_string(size) + "\r\n");
      } else if (word == "RETR") {
        if (script_.refuseRetr.count(n)) {
          Send("-ERR no such message\r\n");
          continue;
        }
        std::string wire = DotStuff(script_.messages[n - 1]);
        if (script_.cutInside == n) {
          Send("+OK\r\n" + wire.substr(0, wire.size() / 2));
          peer_.CloseServer();
          return;
        }
        if (script_.listSmall) {
          // One write: the client breaks off before the end and closes.
          Send("+OK\r\n" + wire);
          continue;
        }
        // In two pieces, split inside the end marker's line.
        Send("+OK\r\n" + wire.substr(0, wire.size() - 2));
        Send(wire.substr(wire.size() - 2));
      } else if (word == "DELE") {
        marked.insert(n);
        Send("+OK\r\n");
      } else if (word == "QUIT") {
        deleted_ = marked;
        Send("+OK bye\r\n");
        return;
      } else {
        Send("-ERR unknown\r\n");
      }
    }
  }

  RemoteScript script_;
  tavrin_test::SocketPairPeer peer_;
  std::vector<std::string> commands_;
  std::set<int> deleted_;
};

class FetcherTest : public Pop3Test {
 protected:
  void SetUp() override {
    Pop3Test::SetUp();
    RegisterPop3Router();
    account_ = ACCOUNTSTRUCT{};
    CopyBounded(account_.Name, "remote", sizeof account_.Name);
    CopyBounded(account_.Host, "127.0.0.1", sizeof account_.Host);
  }

  MailboxRun PerUser(int sock) {
    MailboxRun run = JoeMailboxRun(sock, account_, "remote-joe");
    run.peerText = "pop.far.example (127.0.0.1)";
    return run;
  }

  bool Fetch(ScriptedServer&, MailboxRun run) { return FetchPop3Mailbox(run, Pop3DeliverMessage); }

  // The messages in joe's mailbox, oldest first, without the lines local
  // delivery puts ahead of them.
  std::vector<std::string> Delivered() {
    std::vector<std::string> out;
    std::vector<std::string> names = platform::ListDir(Box(), "*.in");
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      std::string text;
      platform::ReadFile(Box(n), text);
      out.push_back(text);
    }
    return out;
  }

  ACCOUNTSTRUCT account_{};
};

TEST_F(FetcherTest, DeliversEveryMessageAsItsSenderWroteIt) {
  RemoteScript script;
  script.messages = {Message("one", "a lone dot follows\r\n.\r\n..and a stuffed one\r\n"), Message("two")};
  ScriptedServer server(script);
  ASSERT_TRUE(Fetch(server, PerUser(server.client())));
  std::vector<std::string> got = Delivered();
  ASSERT_EQ(got.size(), 2u);
  const std::string& one = got[0].find("Subject: one") != std::string::npos ? got[0] : got[1];
  EXPECT_NE(one.find("\r\na lone dot follows\r\n.\r\n..and a stuffed one\r\n"), std::string::npos) << one;
  EXPECT_NE(one.find("Received: from pop.far.example (127.0.0.1)"), std::string::npos) << one;
  EXPECT_EQ(server.commands(), (std::vector<std::string>{"USER remote-joe", "PASS remote-secret", "STAT",
                                                         "LIST 1", "RETR 1", "LIST 2", "RETR 2", "NOOP", "QUIT"}));
  EXPECT_TRUE(server.deleted().empty());
  // The password stays out of the log.
  std::string log;
  for (const std::string& f : platform::ListDir(server_.LogPath, "p*.txt")) {
    std::string part;
    platform::ReadFile(server_.LogPath + "/" + f, part);
    log += part;
  }
  EXPECT_EQ(log.find("remote-secret"), std::string::npos);
  EXPECT_NE(log.find("PASS **********"), std::string::npos);
}

TEST_F(FetcherTest, OnlyWholeDeliveredMessagesAreDeletedOrRemembered) {
  struct Case {
    const char* name;
    int32_t flags;
    RemoteScript script;
    int64_t sizeLimit;
    std::vector<std::string> commands;
    std::set<int> deleted;
    size_t delivered;
    bool complete;
  };
  const std::string big = Message("big", std::string(3000, 'x') + "\r\n");
  std::vector<Case> cases = {
      {"refused RETR", AccountFlagDelete, {{Message("1"), Message("2")}, {1}, 0}, 0,
       {"USER remote-joe", "PASS remote-secret", "STAT", "UIDL 1", "LIST 1", "RETR 1", "UIDL 2", "LIST 2", "RETR 2",
        "DELE 2", "QUIT"},
       {2}, 1, true},
      {"over the size limit", AccountFlagDelete, {{big, Message("2")}, {}, 0}, 1024,
       {"USER remote-joe", "PASS remote-secret", "STAT", "UIDL 1", "LIST 1", "UIDL 2", "LIST 2", "RETR 2", "DELE 2",
        "QUIT"},
       {2}, 1, true},
      {"cut inside a message", AccountFlagDelete, {{Message("1"), big, Message("3")}, {}, 2}, 0,
       {"USER remote-joe", "PASS remote-secret", "STAT", "UIDL 1", "LIST 1", "RETR 1", "DELE 1", "UIDL 2", "LIST 2",
        "RETR 2"},
       {}, 1, false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Box());
    std::filesystem::remove_all(server_.CachePath + "/removing");
    account_.Flags = c.flags;
    ScriptedServer server(c.script);
    MailboxRun run = PerUser(server.client());
    run.sizeLimit = c.sizeLimit;
    EXPECT_EQ(Fetch(server, run), c.complete);
    EXPECT_EQ(server.commands(), c.commands);
    EXPECT_EQ(server.deleted(), c.deleted);
    EXPECT_EQ(Delivered().size(), c.delivered);
  }
}

// The server removes what DELE marked only at QUIT: after a connection cut
// before it, the next run asks again for the removal of what was delivered,
// and delivers it no second time.
TEST_F(FetcherTest, DeleteModeDeliversNothingTwiceAfterACut) {
  account_.Flags = AccountFlagDelete;
  RemoteScript script;
  script.messages = {Message("1"), Message("2"), Message("3")};
  script.cutInside = 2;
  {
    ScriptedServer server(script);
    EXPECT_FALSE(Fetch(server, PerUser(server.client())));
    EXPECT_TRUE(server.deleted().empty());
  }
  EXPECT_EQ(Delivered().size(), 1u);

  script.cutInside = 0;
  ScriptedServer again(script);
  EXPECT_TRUE(Fetch(again, PerUser(again.client())));
  EXPECT_EQ(again.commands(),
            (std::vector<std::string>{"USER remote-joe", "PASS remote-secret", "STAT", "UIDL 1", "DELE 1", "UIDL 2",
                                      "LIST 2", "RETR 2", "DELE 2", "UIDL 3", "LIST 3", "RETR 3", "DELE 3", "QUIT"}));
  EXPECT_EQ(again.deleted(), (std::set<int>{1, 2, 3}));
  std::vector<std::string> got = Delivered();
  ASSERT_EQ(got.size(), 3u);
  for (const char* subject : {"Subject: 1\r\n", "Subject: 2\r\n", "Subject: 3\r\n"})
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [&](const std::string& m) { return m.find(subject) != m.npos; }),
              1)
        << subject;
  // QUIT was answered: nothing is held back any longer.
  EXPECT_TRUE(RemovalLedger(server_.CachePath + "/removing/remote", "remote-joe").entries().empty());
}

// A server that listed a message within the run's size limit and then
// sends more is broken off once the limit is passed: nothing is delivered,
// nothing deleted.
TEST_F(FetcherTest, AMessageLargerThanListedStopsAtTheSizeLimit) {
  account_.Flags = AccountFlagDelete;
  RemoteScript script;
  script.messages = {"From: x@far.example\r\nSubject: big\r\n\r\n" + std::string(8000, 'x') + "\r\n"};
  script.listSmall = true;
  ScriptedServer server(script);
  MailboxRun run = PerUser(server.client());
  run.sizeLimit = 1024;
  EXPECT_FALSE(Fetch(server, run));
  EXPECT_TRUE(server.deleted().empty());
  EXPECT_TRUE(Delivered().empty());
}

TEST_F(FetcherTest, UnreadModeRemembersOnlyWhatArrived) {
  account_.Flags = AccountFlagUnread;
  RemoteScript script;
  script.messages = {Message("1"), Message("2"), Message("3")};
  script.refuseRetr = {2};
  {
    ScriptedServer server(script);
    EXPECT_TRUE(Fetch(server, PerUser(server.client())));
  }
  EXPECT_EQ(Delivered().size(), 2u);
  EXPECT_TRUE(UidListContains("remote", "mail.test", "uid-1\r\n"));
  EXPECT_FALSE(UidListContains("remote", "mail.test", "uid-2\r\n"));
  EXPECT_TRUE(UidListContains("remote", "mail.test", "uid-3\r\n"));
  EXPECT_TRUE(FileExists(server_.CachePath + "/remote.mail.test.uid"));

  // The next run fetches only the one that did not arrive.
  script.refuseRetr.clear();
  ScriptedServer again(script);
  EXPECT_TRUE(Fetch(again, PerUser(again.client())));
  EXPECT_EQ(again.commands(),
            (std::vector<std::string>{"USER remote-joe", "PASS remote-secret", "STAT", "UIDL 1", "UIDL 2", "LIST 2",
                                      "RETR 2", "UIDL 3", "NOOP", "QUIT"}));
  EXPECT_EQ(Delivered().size(), 3u);
}

TEST_F(FetcherTest, SharedAccountDeliversToTheLocalRecipientsItsHeaderNames) {
  AddUser("ann", "pw", 0, "mail.test/ann");
  account_.Flags = AccountFlagShared | AccountFlagDelete;
  RemoteScript script;
  script.messages = {
      "From: x@far.example\r\nTo: someone@far.example,\r\n joe@mail.test\r\nCc: Ann <ann@mail.test>\r\n\r\nhi\r\n",
      "From: x@far.example\r\nTo: nobody@far.example\r\n\r\nfor nobody here\r\n",
  };
  ScriptedServer server(script);
  MailboxRun run = PerUser(server.client());
  run.shared = true;
  run.userAlias.clear();
  run.userDomain.clear();
  EXPECT_TRUE(Fetch(server, run));
  // The second message reached nobody (and SMTP's ForwardUnknown is off):
  // it stays on the server, and nothing was queued for the remote address.
  EXPECT_EQ(server.deleted(), (std::set<int>{1}));
  EXPECT_EQ(Delivered().size(), 1u);
  EXPECT_EQ(platform::ListDir(server_.MailPath + "/mail.test/ann", "*.in").size(), 1u);
  EXPECT_TRUE(platform::ListDir(server_.MailPath + "/forward", "*").empty());
}

// A message whose copy for one recipient could not be stored stays on the
// server; the next run serves only that recipient, and then lets it go.
TEST_F(FetcherTest, EachRecipientGetsAMessageOnce) {
  AddUser("ann", "pw", 0, "mail.test/ann");
  for (int32_t mode : {AccountFlagDelete, AccountFlagUnread}) {
    SCOPED_TRACE(mode == AccountFlagDelete ? "delete mode" : "unread mode");
    std::filesystem::remove_all(server_.MailPath + "/mail.test");
    std::filesystem::remove_all(server_.CachePath);
    platform::MakeDirs(server_.CachePath);
    account_.Flags = AccountFlagShared | mode;
    RemoteScript script;
    script.messages = {"From: x@far.example\r\nTo: joe@mail.test, ann@mail.test\r\n\r\nhi\r\n"};
    MailboxRun run;
    {
      ScriptedServer server(script);
      run = PerUser(server.client());
      run.shared = true;
      platform::SetFileFaultForTest(platform::FileFault::Create, ENOSPC, 0, "/mail.test/ann");
      EXPECT_TRUE(Fetch(server, run));
      platform::ClearFileFaultForTest();
      EXPECT_TRUE(server.deleted().empty());
    }
    EXPECT_EQ(Delivered().size(), 1u);
    EXPECT_TRUE(platform::ListDir(server_.MailPath + "/mail.test/ann", "*.in").empty());

    ScriptedServer again(script);
    run.sock = again.client();
    EXPECT_TRUE(Fetch(again, run));
    EXPECT_EQ(again.deleted(), mode == AccountFlagDelete ? std::set<int>{1} : std::set<int>{});
    EXPECT_EQ(Delivered().size(), 1u);
    EXPECT_EQ(platform::ListDir(server_.MailPath + "/mail.test/ann", "*.in").size(), 1u);
    // Let go: a third run finds nothing more to do for it.
    if (mode == AccountFlagUnread) {
      ScriptedServer third(script);
      run.sock = third.client();
      EXPECT_TRUE(Fetch(third, run));
      const std::vector<std::string> commands = third.commands();
      EXPECT_EQ(std::count(commands.begin(), commands.end(), std::string("RETR 1")), 0);
    }
    EXPECT_TRUE(RemovalLedger(server_.CachePath + "/removing/remote", "remote-joe").Served("uid-1").empty());
  }
}

// A collected message for list lk: u1, pa (a program that ends at once
// and keeps a copy in kat's mailbox), pz (a program that runs until the
// test lets it end), u2. The collection is killed while pz runs: the
// message stays on the server, and the next run - its delivery's steps
// recorded in the removal ledger as each ended - runs pz once more and
// serves u2, nobody else again, and lets the message go.
TEST_F(FetcherTest, AKillDuringAListsDistributionRepeatsOnlyTheMemberUnderWay) {
  for (const char* user : {"u1", "u2", "kat"}) AddUser(user, "pw", 0, std::string("mail.test/") + user);
  tavrin_test::TestPrograms programs;
  for (const char* alias : {"pa", "pz"}) {
    EXECSTRUCT e = tavrin_test::ProgramAliasRecord(alias, "mail.test", programs.Add(alias),
                                                   std::string(alias) == "pa" ? "mail.test/kat" : "");
    ASSERT_GE(TVR_DB_SaveExec(MailDb(), &e), 0);
  }
  LISTSTRUCT list{};
  CopyBounded(list.Alias, "lk", sizeof list.Alias);
  CopyBounded(list.Domain, "mail.test", sizeof list.Domain);
  CopyBounded(list.MemberFile, "lk.mls", sizeof list.MemberFile);
  list.OwnerPerm = list.MemberPerm = list.AllPerm = 0x7f;
  ASSERT_GE(TVR_DB_SaveList(MailDb(), &list), 0);
  for (const char* member : {"u1@mail.test", "pa@mail.test", "pz@mail.test", "u2@mail.test"}) {
    LISTMEMBER m{};
    CopyBounded(m.Address, member, sizeof m.Address);
    ASSERT_TRUE(TVR_DB_SaveListMember(MailDb(), &m, (server_.ConfigPath + "/lk.mls").c_str()));
  }
  auto copies = [&](const char* user) { return platform::ListDir(server_.MailPath + "/mail.test/" + user, "*.in"); };
  account_.Flags = AccountFlagShared | AccountFlagDelete;
  RemoteScript script;
  script.messages = {"From: x@far.example\r\nTo: lk@mail.test\r\n\r\nonce each\r\n"};
  programs.Block("pz");
  {
    ScriptedServer server(script);
    MailboxRun run = PerUser(server.client());
    run.shared = true;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Fetch(server, run);
      ::_exit(1);
    }
    int status = 0;
    while (programs.Runs("pz").empty()) {
      ASSERT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the collection ended before pz ran";
      platform::SleepMs(10);
    }
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(server.deleted().empty());
  }
  programs.Unblock("pz");
  tavrin_test::TestPrograms::EndIfBlocked(programs.Runs("pz")[0]);
  EXPECT_EQ(copies("u1").size(), 1u);
  EXPECT_TRUE(copies("u2").empty());

  // The next run, a moment later (the names of new files come from the
  // clock, which stands still in the test).
  platform::SetClock(platform::Now() + 1);
  ScriptedServer again(script);
  MailboxRun run = PerUser(again.client());
  run.shared = true;
  EXPECT_TRUE(Fetch(again, run));
  EXPECT_EQ(again.deleted(), std::set<int>{1});
  for (const char* user : {"u1", "u2", "kat"}) EXPECT_EQ(copies(user).size(), 1u) << user;
  EXPECT_EQ(programs.Runs("pa").size(), 1u);
  EXPECT_EQ(programs.Runs("pz").size(), 2u);
  EXPECT_TRUE(platform::ListDir(server_.TempPath, "*.spl*").empty());
}

TEST_F(FetcherTest, SharedAccountFallsBackToTheForwardOfUnknownRecipients) {
  smtp_.Flags |= SmtpFlagForwardUnknown;
  smtp_.ForwardUnknown = "joe@mail.test";
  Apply();
  account_.Flags = AccountFlagShared | AccountFlagDelete;
  RemoteScript script;
  script.messages = {"From: x@far.example\r\nTo: nobody@far.example\r\n\r\nfor nobody here\r\n"};
  ScriptedServer server(script);
  MailboxRun run = PerUser(server.client());
  run.shared = true;
  EXPECT_TRUE(Fetch(server, run));
  EXPECT_EQ(server.deleted(), (std::set<int>{1}));
  EXPECT_EQ(Delivered().size(), 1u);
}

}  // namespace
}  // namespace pop3_test
