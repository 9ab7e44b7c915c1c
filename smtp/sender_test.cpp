// The queued message sender: envelope, attempt counting, retry, return and
// warning, host resolution and MX fallback, with a scripted peer.
#include "smtp/sender.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "common/eventlog.h"
#include "common/ipcache.h"
#include "common/scramble.h"
#include "dns/mx_resolver.h"
#include "mailproc/queuefile.h"
#include "platform/file_holds.h"
#include "smtp/delivery_queue.h"
#include "smtp/queue_hand_over.h"
#include "smtp/queuepass.h"
#include "smtp/session.h"
#include "smtp/session_testkit.h"
#include "smtp/smtpclient.h"
#include "smtp/smtpclient_testpeer.h"

namespace smtp_test {
namespace {

// "YYMMDDhhmmss" of a time, as the queue file names carry it.
std::string Stamp(int64_t t) {
  platform::LocalTime lt = platform::ToLocalTime(t);
  char text[32];
  std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02d", lt.year % 100, lt.month, lt.day, lt.hour,
                lt.minute, lt.second);
  return text;
}

class SenderTest : public SmtpTest {
 protected:
  void SetUp() override {
    SmtpTest::SetUp();
    ASSERT_TRUE(peer_.ok());
    // No peer here falls silent: a long limit only keeps a loaded machine
    // from giving up on one that answers.
    server_.ConnectTimeout = 1;
    server_.CommandTimeout = 60;
    smtp_.Flags = SmtpFlagEsmtp | SmtpFlagSendEsmtp | SmtpFlagDnsLookup;
    smtp_.Port = 25;
    smtp_.PortEx = peer_.port();
    smtp_.ReturnTimer = 259200;
    smtp_.WarnTimer = 259200;
    Apply();
    SetSmtpClientTimings({10, 0, 100, 10});
    forward_ = server_.MailPath + "/forward";
    platform::MakeDirs(forward_);
  }
  void TearDown() override {
    SetSmtpClientTimings(SmtpClientTimings());
    SetMailHostResolver(MailHostResolver());
    SmtpTest::TearDown();
  }

  // A held queue file written `age` seconds ago with the attempt counter.
  std::string Held(const std::string& to, int64_t age = 60, int counter = 0, int unique = 0,
                   const std::string& ext = "ou$") {
    char tail[8];
    std::snprintf(tail, sizeof tail, "%02d%02x", unique, counter);
    std::string path = forward_ + "/" + Stamp(kClock - age) + tail + "." + ext;
    tavrin_test::WriteTestFile(path, "To: " + to + "\r\nFrom: <ann@far.example>\r\n" + message_);
    // Written then, as the file's time says.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(kClock - age), 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    return path;
  }

  // Runs the sender the way a pass does (raising the sender count first).
  void Send(const std::string& parameter) {
    SmtpState().ActiveSenders.fetch_add(1);
    SendQueuedMessage(parameter);
  }

  // Program alias pa@mail.test (it ends at once, and keeps a copy in
  // kat); this server is the best mail host of every domain, so a queue
  // file to pa is delivered here, handed over in its place.
  void AddProgramAliasKeepingACopy() {
    AddDomain("mail.test");
    AddUser("kat", "mail.test", "kat");
    EXECSTRUCT e{};
    CopyBounded(e.Alias, "pa", sizeof e.Alias);
    CopyBounded(e.Domain, "mail.test", sizeof e.Domain);
    CopyBounded(e.Name, "Keeper", sizeof e.Name);
    CopyBounded(e.Application, "/bin/true", sizeof e.Application);
    CopyBounded(e.Mailbox, "kat", sizeof e.Mailbox);
    e.Flags = ExecFlagMailbox;
    ASSERT_GE(TVR_DB_SaveExec(MailDb(), &e), 0);
    server_.NameServer = "127.0.0.1";
    Apply();
    MailHostResolver resolver;
    resolver.queryMx = [](const char*, const char*, std::string& hosts) {
      hosts.clear();
      return kMxThisHostIsBest;
    };
    SetMailHostResolver(resolver);
  }

  std::vector<std::string> Queue() {
    std::vector<std::string> names;
    for (const std::string& n : platform::ListDir(forward_, "*")) names.push_back(n);
    return names;
  }
  std::string Log() { return tavrin_test::ReadTestFile(LogFilePath("s", platform::Now())); }

  ScriptedSmtpPeer peer_{"127.0.0.3"};
  std::string forward_;
  const std::string message_ = "Received: by mail.test\r\nSubject: hi\r\n\r\nbody";
};

TEST(SenderMarks, WarnOnceAndReturnByTimeOrByAttempts) {
  struct Case {
    const char* name;
    int32_t flags, warnTimer, returnTimer, attempt;
    int64_t age;
    bool warn, ret, twice;
  };
  const int32_t delay = SmtpFlagInfoOriginatorDelay;
  const Case cases[] = {
      {"young message", delay, 3600, 86400, 2, 1800, false, false, false},
      // average interval 2000 s: the window is [3600, 5600)
      {"first attempt past the warn time", delay, 3600, 86400, 2, 4000, true, false, false},
      {"next attempt is past the window", delay, 3600, 86400, 3, 6000, false, false, false},
      {"no warning without the flag", 0, 3600, 86400, 2, 4000, false, false, false},
      {"return once past the timer", 0, 3600, 86400, 9, 86401, false, true, false},
      {"not at the timer exactly", 0, 3600, 86400, 9, 86400, false, false, false},
      {"twice overdue", 0, 3600, 86400, 20, 172801, false, true, true},
      {"warn by attempts", delay | SmtpFlagWarnInAttempts, 3, 10, 3, 99999999, true, true, true},
      {"warn by attempts only then", delay | SmtpFlagWarnInAttempts, 3, 10, 4, 5, false, false, false},
      {"return by attempts", SmtpFlagReturnInAttempts, 3, 10, 10, 60, false, true, false},
      {"not before", SmtpFlagReturnInAttempts, 3, 10, 9, 60, false, false, false},
      {"past the count (it was lowered)", SmtpFlagReturnInAttempts, 3, 10, 12, 60, false, true, false},
      {"twice by attempts", SmtpFlagReturnInAttempts, 3, 10, 20, 60, false, true, true},
      // The name's counter stops at 0xff: attempt 256 is every one after.
      {"a count beyond the counter's top, at the top", SmtpFlagReturnInAttempts, 3, 300, 256, 60, false, true, true},
      {"a count beyond the counter's top, before it", SmtpFlagReturnInAttempts, 3, 300, 255, 60, false, false, false},
      {"warn beyond the top: the last count passed once", delay | SmtpFlagWarnInAttempts, 300, 86400, 255, 60, true,
       false, false},
      {"warn beyond the top: not again at the top", delay | SmtpFlagWarnInAttempts, 300, 86400, 256, 60, false,
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpSettingsBlock smtp;
    smtp.Flags = c.flags;
    smtp.WarnTimer = c.warnTimer;
    smtp.ReturnTimer = c.returnTimer;
    QueueAttemptMarks m = ComputeAttemptMarks(c.attempt, c.age, smtp);
    EXPECT_EQ(m.warn, c.warn);
    EXPECT_EQ(m.returnNow, c.ret);
    EXPECT_EQ(m.twiceOverdue, c.twice);
  }
}

// A queued message's age comes from its file's time, and only from a true
// clock's: a message written while the clock stood at 1970, or by a clock
// that ran ahead, ages from the first true clock that sends it; none is old
// by a clock that cannot be true, nor by a file dated a moment ahead.
TEST(SenderMarks, AgeOnlyByTrueClocks) {
  const int64_t now = 1797176000;  // December 2026
  const int64_t y2100 = 4102444800;
  struct Case {
    const char* name;
    int64_t written, now, age;
    bool restamp;
  } cases[] = {
      {"written an hour ago", now - 3600, now, 3600, false},
      {"written in 2100, an hour ago", y2100 - 3600, y2100, 3600, false},
      {"dated a day ahead of the clock", now + 86400, now, 0, true},
      {"dated a minute ahead of the clock", now + 60, now, 0, false},
      {"written while the clock stood at 1970", 300, now, 0, true},
      {"sent while the clock stands at 1970", now - 3600, 300, 0, false},
      {"both at 1970", 300, 600, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool restamp = !c.restamp;
    EXPECT_EQ(QueuedMessageAge(c.written, c.now, restamp), c.age);
    EXPECT_EQ(restamp, c.restamp);
  }
}

TEST(SenderMarks, DelayTexts) {
  EXPECT_EQ(FormatDelayText(45), "45 minutes");
  EXPECT_EQ(FormatDelayText(60), "60 minutes");
  EXPECT_EQ(FormatDelayText(180), "3 hours");
  EXPECT_EQ(FormatDelayText(1440), "24 hours");
  EXPECT_EQ(FormatDelayText(4320), "3 days");
}

TEST_F(SenderTest, DeliveredFileIsDeletedAndTheRecipientAddressIsUsed) {
  std::string held = Held("x@#127.0.0.3|bob@remote.test");
  Send(held);
  EXPECT_EQ(SmtpState().ActiveSenders.load(), 0);
  EXPECT_TRUE(Queue().empty());
  std::vector<std::string> commands = peer_.Commands();
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(commands[2], "RCPT TO:<bob@remote.test>\r\n");
  ASSERT_EQ(peer_.Messages().size(), 1u);
  EXPECT_EQ(peer_.Messages()[0], message_ + "\r\n");
  EXPECT_NE(Log().find("Sending SMTP-Mail forward to <x@#127.0.0.3>"), std::string::npos);
}

TEST_F(SenderTest, TemporaryFailuresCountAttemptsUntilDelivered) {
  PeerScript busy;
  busy.rcpt = "452 4.2.2 Mailbox full, try later\r\n";
  peer_.SetScript(busy);
  std::string path = Held("bob@[127.0.0.3]", 60, 0, 0, "ou$");
  const std::string stem = path.substr(forward_.size() + 1, 14);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    Send(path);
    std::vector<std::string> queue = Queue();
    ASSERT_EQ(queue.size(), 1u);
    char tail[16];
    std::snprintf(tail, sizeof tail, "%02x.out", attempt);
    EXPECT_EQ(queue[0], stem + tail);
    // the next pass takes it again
    path = forward_ + "/" + queue[0];
    std::string held = path.substr(0, path.size() - 1) + "$";
    ASSERT_EQ(::rename(path.c_str(), held.c_str()), 0);
    path = held;
  }
  peer_.SetScript(PeerScript());
  Send(path);
  EXPECT_TRUE(Queue().empty());
  EXPECT_EQ(peer_.Messages().size(), 1u);
}

TEST_F(SenderTest, RequeueTakesTheNextFreeUniquifier) {
  std::string held = Held("bob@remote.test", 60, 0, 7);
  std::string other = Held("carl@remote.test", 60, 1, 7, "ou+");
  std::string again = Held("dora@remote.test", 60, 1, 8, "out");
  std::string next = RequeueHeldFile(held, true);
  EXPECT_EQ(next, held.substr(0, held.size() - 8) + "0901.out");
  EXPECT_EQ(tavrin_test::ReadTestFile(next).substr(0, 19), "To: bob@remote.test");

  // 99 wraps to 0
  std::string last = Held("eve@remote.test", 60, 4, 99);
  Held("fay@remote.test", 60, 5, 99, "out");
  next = RequeueHeldFile(last, true);
  EXPECT_EQ(next, last.substr(0, last.size() - 8) + "0005.out");
}

TEST_F(SenderTest, ReturnTimeReturnsToTheOriginatorOrDeletesSilently) {
  for (bool toOriginator : {true, false}) {
    SCOPED_TRACE(toOriginator ? "returned" : "deleted");
    smtp_.Flags = SmtpFlagDnsLookup | (toOriginator ? SmtpFlagReturnToOriginator : 0);
    Apply();
    std::string held = Held("bob@#127.0.0.3|bob@remote.test", 4 * 86400);
    Send(held);
    EXPECT_EQ(peer_.Connections(), 0);
    std::vector<std::string> queue = Queue();
    ASSERT_EQ(queue.size(), toOriginator ? 1u : 0u);
    if (toOriginator) {
      std::string bounce = tavrin_test::ReadTestFile(forward_ + "/" + queue[0]);
      // From the null sender: a return is never returned again.
      EXPECT_EQ(bounce.find("To: ann@far.example"), 0u) << bounce;
      EXPECT_EQ(bounce.substr(bounce.find("\r\n"), 10), "\r\nFrom: \r\n") << bounce;
      EXPECT_NE(bounce.find("Subject: Delivery unsuccesful: Host unreachable\r\nTo: <ann@far.example>\r\n"),
                std::string::npos)
          << bounce;
      EXPECT_NE(bounce.find("\r\n\r\nThe following mail address is unreachable: <bob@#127.0.0.3>\r\n\r\n"
                            "*** Original Message ***\r\n" + message_),
                std::string::npos)
          << bounce;
      EXPECT_NE(Log().find("Return SMTP-Mail back to sender <ann@far.example>"), std::string::npos);
      ::unlink((forward_ + "/" + queue[0]).c_str());
    }
  }
}

TEST_F(SenderTest, WarningGoesOutOnTheThirdAttemptOnly) {
  smtp_.Flags |= SmtpFlagInfoOriginatorDelay | SmtpFlagWarnInAttempts | SmtpFlagReturnInAttempts;
  smtp_.WarnTimer = 3;
  smtp_.ReturnTimer = 10;
  Apply();
  PeerScript busy;
  busy.greeting = "421 busy\r\n";
  peer_.SetScript(busy);
  for (int counter : {1, 2, 3}) {
    SCOPED_TRACE(counter);
    for (const std::string& n : Queue()) ::unlink((forward_ + "/" + n).c_str());
    Send(Held("bob@#127.0.0.3|bob@remote.test", 3 * 3600, counter));
    std::vector<std::string> queue = Queue();
    // the requeued file and, on the third attempt, the warning
    ASSERT_EQ(queue.size(), counter == 2 ? 2u : 1u);
    if (counter == 2) {
      std::string warning;
      for (const std::string& n : queue) {
        std::string text = tavrin_test::ReadTestFile(forward_ + "/" + n);
        if (text.find("Warning message") != std::string::npos) warning = text;
      }
      EXPECT_NE(warning.find("Subject: Delivery problems\r\nTo: <ann@far.example>\r\n"), std::string::npos);
      EXPECT_NE(warning.find("\r\n\r\n*** Warning message ***\r\n"
                             "The mail to <bob@#127.0.0.3> has been undeliverable for 3 hours. The service "
                             "will attempt delivery for further 10 hours.\r\n\r\n*** Original Message ***\r\n"),
                std::string::npos)
          << warning;
    }
  }
}

// A file whose envelope lines cannot be read is no message that can be
// sent, nor one to delete: it is kept aside, as it waits in the queue.
TEST_F(SenderTest, BrokenFilesAreLoggedAndKeptAside) {
  struct Case {
    const char* content;
    const char* log;
  };
  const Case cases[] = {
      {"Received: by x\r\nTo: bob@remote.test\r\n", "Cannot forward message; No destination address is given"},
      {"To: @remote.test\r\nFrom: a@b\r\n\r\nx", "Cannot forward message; Invalid mail address <@remote.test>"},
      {"To: bob@remote.test\r\nSubject: x\r\n\r\nx", "Cannot forward message; Invalid file format"},
      // a control character would split an SMTP command at the peer
      {"To: bob@remote.test\rRSET\r\nFrom: a@b\r\n\r\nx", "Cannot forward message; Invalid mail address <bob@remote.test"},
      {"To: carl@remote.test\r\nFrom: a@b\nRCPT TO:<x@y>\r\n\r\nx", "Cannot forward message; Invalid mail address <carl@remote.test>"},
  };
  const std::string aside = forward_ + "/unreadable";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    std::string path = Held("bob@remote.test");
    tavrin_test::WriteTestFile(path, c.content);
    Send(path);
    EXPECT_EQ(platform::ListDir(forward_, "*.ou?"), std::vector<std::string>());
    const std::string name = path.substr(forward_.size() + 1, 16) + ".out";
    EXPECT_EQ(tavrin_test::ReadTestFile(aside + "/" + name), c.content);
    const std::string log = Log();
    EXPECT_NE(log.find(c.log), std::string::npos);
    const size_t kept = log.find("Cannot send queue file " + name + "; " + std::string(c.log).substr(24));
    ASSERT_NE(kept, std::string::npos) << log;
    EXPECT_NE(log.find("; it is kept in " + aside + "\r\n", kept), std::string::npos) << log;
    ::unlink((aside + "/" + name).c_str());
  }
  EXPECT_EQ(peer_.Connections(), 0);
}

// A resolver standing in for the name servers: fixed MX and A answers.
MailHostResolver FixedResolver(std::map<std::string, std::string> mx,
                               std::map<std::string, std::string> a) {
  MailHostResolver r;
  r.queryMx = [mx](const char*, const char* domain, std::string& hosts) -> int32_t {
    auto it = mx.find(domain);
    hosts = it == mx.end() ? "" : it->second;
    if (hosts.empty()) return 0;
    return static_cast<int32_t>(std::count(hosts.begin(), hosts.end(), ' ') + 1);
  };
  r.queryAddresses = [a](const char*, const char* host, std::string& addresses) -> int32_t {
    auto it = a.find(host);
    addresses = it == a.end() ? "" : it->second;
    return addresses.empty() ? 0 : 1;
  };
  return r;
}

TEST_F(SenderTest, MailHostsFromMxParentsDomainAndExchangeHost) {
  server_.NameServer = "127.0.0.1";
  Apply();
  SetMailHostResolver(FixedResolver({{"remote.test", "mx1.remote.test mx2.remote.test"},
                                     {"parent.test", "mx.parent.test"}},
                                    {}));
  struct Case {
    const char* name;
    int32_t flags;
    std::string exchange;
    std::string domain;
    int count;
    std::string hosts;
  };
  const Case cases[] = {
      {"MX hosts in order", SmtpFlagDnsLookup, "", "remote.test", 2, "mx1.remote.test mx2.remote.test"},
      {"no MX", SmtpFlagDnsLookup, "", "sub.parent.test", 0, ""},
      {"parent domain", SmtpFlagDnsLookup | SmtpFlagSearchSubDomains, "", "a.sub.parent.test", 1, "mx.parent.test"},
      {"domain as host", SmtpFlagDnsLookup | SmtpFlagDomainAsHost, "", "nomx.test", 1, "nomx.test"},
      {"exchange hosts follow", SmtpFlagDnsLookup | SmtpFlagExchangeHost, "ex1.test; ex2.test,ex3.test",
       "remote.test", 5, "mx1.remote.test mx2.remote.test ex1.test ex2.test ex3.test"},
      {"exchange host only", SmtpFlagExchangeHost, "ex1.test", "remote.test", 1, "ex1.test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    smtp_.Flags = c.flags;
    smtp_.ExchangeHost = c.exchange;
    Apply();
    std::string hosts;
    EXPECT_EQ(ResolveMailHosts(c.domain, hosts), c.count);
    EXPECT_EQ(hosts, c.hosts);
  }
}

TEST_F(SenderTest, IpCacheAnswersOnceFilledAndForgetsFailedHosts) {
  server_.NameServer = "127.0.0.1";
  server_.Flags |= SysFlagIpCache;
  server_.CachePath = home_ / "cache";
  server_.IpCacheSize = 64;
  platform::MakeDirs(server_.CachePath);
  Apply();
  SetMailHostResolver(FixedResolver({{"remote.test", "mx1.remote.test"}}, {}));
  std::string hosts;
  EXPECT_EQ(ResolveMailHosts("remote.test", hosts), 1);
  SetMailHostResolver(FixedResolver({}, {{"mx1.remote.test", "127.0.0.2"}}));
  EXPECT_EQ(ResolveMailHosts("remote.test", hosts), 1);
  EXPECT_EQ(hosts, "mx1.remote.test");
  EXPECT_NE(Log().find("Using IP cache information"), std::string::npos);

  // mx1 does not resolve: the attempt fails and the cache forgets it.
  Send(Held("bob@remote.test"));
  std::string cached;
  EXPECT_EQ(IpCacheLookup("remote.test", cached), 0);
}

TEST_F(SenderTest, FallsBackToTheNextMailExchanger) {
  server_.NameServer = "127.0.0.1";
  Apply();
  SetMailHostResolver(FixedResolver({{"remote.test", "mx1.remote.test mx2.remote.test"}},
                                    {{"mx1.remote.test", "127.0.0.2"}, {"mx2.remote.test", "127.0.0.3"}}));
  Send(Held("bob@remote.test"));
  EXPECT_TRUE(Queue().empty());
  EXPECT_EQ(peer_.Messages().size(), 1u);
  std::string log = Log();
  EXPECT_NE(log.find("Forwarding to MX host 'mx1.remote.test' failed"), std::string::npos);
  EXPECT_EQ(log.find("Forwarding to MX host 'mx2.remote.test' failed"), std::string::npos);
}

// The returns a queued message may end in: the file is gone and only the
// return to its originator is queued.
std::string OnlyReturnIn(const std::vector<std::string>& queue, const std::string& forward) {
  if (queue.size() != 1) return "queue holds " + std::to_string(queue.size()) + " files";
  return tavrin_test::ReadTestFile(forward + "/" + queue[0]);
}

// A message that has gone round between servers is returned, not sent
// again; one at the limit still goes out.
TEST_F(SenderTest, MessagePastTheHopLimitIsReturnedNotSent) {
  auto queued = [&](int hops) {
    std::string path = Held("bob@#127.0.0.3|bob@remote.test");
    std::string text = "To: bob@#127.0.0.3|bob@remote.test\r\nFrom: <ann@far.example>\r\n";
    for (int i = 0; i < hops; ++i) text += "Received: from h" + std::to_string(i) + "\r\n\tby x.test\r\n";
    tavrin_test::WriteTestFile(path, text + "Subject: round\r\n\r\nbody\r\n");
    return path;
  };
  Send(queued(kMaxReceivedFields + 1));
  EXPECT_EQ(peer_.Connections(), 0);
  std::string bounce = OnlyReturnIn(Queue(), forward_);
  EXPECT_EQ(bounce.find("To: ann@far.example|ann@far.example\r\nFrom: \r\n"), 0u) << bounce;
  EXPECT_NE(bounce.find("The message has passed 101 mail servers, more than the 100 a message may pass: it is "
                        "going round in a mail loop.\r\n"),
            std::string::npos)
      << bounce;
  EXPECT_NE(bounce.find("Subject: round"), std::string::npos);
  EXPECT_NE(Log().find("Cannot forward message to <bob@#127.0.0.3>; Too many hops (101 Received lines)"),
            std::string::npos);
  ::unlink((forward_ + "/" + Queue()[0]).c_str());

  Send(queued(kMaxReceivedFields));
  EXPECT_TRUE(Queue().empty());
  EXPECT_EQ(peer_.Messages().size(), 1u);
}

// This server among the mail hosts of a domain: first, for a domain it
// does not serve, it is an error returned to the sender (nothing connects
// anywhere, nothing is queued again); after a better host that failed the
// message waits for that host; for a domain it serves it is delivered here.
TEST_F(SenderTest, ThisServerAsAMailHostIsNoPlaceToSendTo) {
  // The service listens on 127.0.0.9 only, at the port it sends to: the
  // peer on 127.0.0.3 is another server.
  server_.NameServer = "127.0.0.1";
  server_.Flags |= SysFlagSpecialIp;
  server_.UseSpecialIP = "127.0.0.9";
  smtp_.Port = smtp_.PortEx;
  Apply();
  MailHostResolver resolver = FixedResolver(
      {{"loop.test", "self.loop.test other.loop.test"},
       {"late.test", "down.late.test self.loop.test other.loop.test"},
       {"mail.test", "self.loop.test other.loop.test"}},
      {{"self.loop.test", "127.0.0.9"}, {"other.loop.test", "127.0.0.3"}, {"down.late.test", "127.0.0.2"}});
  // The name servers name this host (by HostName) the best exchanger: the
  // resolver says so instead of naming hosts.
  resolver.queryMx = [mx = resolver.queryMx](const char* ns, const char* domain, std::string& hosts) {
    if (std::string(domain) != "named.test") return mx(ns, domain, hosts);
    hosts.clear();
    return kMxThisHostIsBest;
  };
  SetMailHostResolver(resolver);

  for (const char* domain : {"loop.test", "named.test"}) {
    SCOPED_TRACE(domain);
    Send(Held(std::string("bob@") + domain));
    EXPECT_EQ(peer_.Connections(), 0);
    std::string bounce = OnlyReturnIn(Queue(), forward_);
    EXPECT_EQ(bounce.find("To: ann@far.example|ann@far.example\r\nFrom: \r\n"), 0u) << bounce;
    EXPECT_NE(bounce.find("The name servers give this server (mail.test) as the best mail host of " +
                          std::string(domain) + ", a domain it does not serve: the message cannot leave it.\r\n"),
              std::string::npos)
        << bounce;
    EXPECT_NE(Log().find("Cannot forward message to <bob@" + std::string(domain) +
                         ">; This server is the best MX host of '" + domain + "', a domain it does not serve"),
              std::string::npos);
    ::unlink((forward_ + "/" + Queue()[0]).c_str());
  }

  Send(Held("bob@late.test"));
  EXPECT_EQ(peer_.Connections(), 0);
  std::vector<std::string> queue = Queue();
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_NE(queue[0].find("0001.out"), std::string::npos) << "kept for the better host";
  EXPECT_NE(Log().find("MX host 'self.loop.test' is this server; the hosts before it are tried again later"),
            std::string::npos);
  ::unlink((forward_ + "/" + queue[0]).c_str());

  AddDomain("mail.test");
  AddUser("bob", "mail.test", "bob");
  Send(Held("bob@mail.test"));
  EXPECT_EQ(peer_.Connections(), 0);
  EXPECT_TRUE(Queue().empty());
  EXPECT_EQ(Files("bob", "*.in").size(), 1u);
}

// A message this server sends to itself for a program alias is handed
// over as a pending message of its own in its queue file's place. A crash
// (the process ends at once) once the pending message is safe and before
// the queue file is removed leaves one of them owed, never both: the next
// start delivers the message once - its program alias stores one copy.
TEST_F(SenderTest, ACrashInTheMiddleOfAHandOverToItselfDeliversOnce) {
  AddProgramAliasKeepingACopy();
  const std::string queued = Held("pa@mail.test");

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SetQueueHandOverHook([] { ::_exit(7); });
    Send(queued);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << "the hand-over never reached the window";
  EXPECT_TRUE(Files("kat", "*.in").empty());

  // The next start, a moment later (the test's clock stands still, and the
  // names of new files come from it): held queue files back, pending
  // messages delivered,
  // then a queue pass over what is queued, and what that hands over.
  platform::SetClock(kClock + 1);
  RecoverHeldQueueFiles();
  RecoverPendingDeliveries();
  for (const std::string& name : platform::ListDir(forward_, "*.out")) {
    const std::string path = forward_ + "/" + name;
    const std::string held = path.substr(0, path.size() - 1) + "$";
    ASSERT_TRUE(platform::RenameFile(path, held));
    Send(held);
  }
  WaitForBackgroundDeliveries();
  RecoverPendingDeliveries();

  EXPECT_EQ(Files("kat", "*.in").size(), 1u) << Log();
  EXPECT_EQ(Queue(), std::vector<std::string>());
  EXPECT_TRUE(platform::ListDir(server_.TempPath, "*.spl*").empty());
}

// A hand-over in its queue file's place that goes on while a start
// settles the files moved aside: its envelope comes and its spool goes
// between the start's first look at it and its hold. The start decides
// from what it holds then - the envelope names the file - and the message
// is delivered once, never queued beside it.
TEST_F(SenderTest, AHandOverThatFinishesWhileAStartSettlesItIsDeliveredOnce) {
  AddProgramAliasKeepingACopy();
  const std::string queued = Held("pa@mail.test");

  std::mutex m;
  std::condition_variable cv;
  int reached = 0;  // 1: before its envelope, 2: its envelope in place
  int allowed = 0;
  auto pause = [&](int step) {
    std::unique_lock<std::mutex> lock(m);
    reached = step;
    cv.notify_all();
    cv.wait(lock, [&] { return allowed >= step; });
  };
  auto waitFor = [&](int step) {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return reached >= step; });
  };
  auto allow = [&](int step) {
    std::lock_guard<std::mutex> lock(m);
    allowed = step;
    cv.notify_all();
  };
  std::string spool;
  platform::SetFileHookForTest([&](platform::FileFault step, const std::string& path) {
    if (step != platform::FileFault::Rename || path.size() < 8 || path.substr(path.size() - 8) != ".spl.env") return;
    spool = path.substr(0, path.size() - 4);
    pause(1);
  });
  SetQueueHandOverHook([&] { pause(2); });
  std::thread sender([&] { Send(queued); });
  waitFor(1);
  EXPECT_EQ(platform::ListDir(forward_, "*.hnd").size(), 1u);

  bool gap = false;
  platform::SetHoldHookForTest([&](const std::string& path) {
    if (path != spool || gap) return;
    gap = true;
    allow(1);
    waitFor(2);
  });
  EXPECT_EQ(SettleHandedOverQueueFiles(forward_), 0);
  platform::SetHoldHookForTest(nullptr);
  allow(2);
  sender.join();
  platform::SetFileHookForTest(nullptr);
  SetQueueHandOverHook(nullptr);
  EXPECT_TRUE(gap);

  EXPECT_EQ(Queue(), std::vector<std::string>());
  // The retry a hand-over starts, then what it left.
  WaitForBackgroundDeliveries();
  RecoverPendingDeliveries();
  EXPECT_EQ(Files("kat", "*.in").size(), 1u) << Log();
  EXPECT_EQ(Queue(), std::vector<std::string>());
}

// What a start finds of a hand-over that a crash cut off: the queue file
// moved aside goes back into the queue unless the envelope beside its
// spool names it - only then was it handed over.
TEST_F(SenderTest, AStartSettlesAQueueFileMovedAsideForAHandOver) {
  struct Case {
    const char* what;
    bool envelope;
    const char* names;
    bool queuedAgain;
  };
  const Case cases[] = {
      {"moved aside, no envelope yet", false, "", true},
      {"its envelope names it", true, "QUEUE", false},
      {"an envelope of that spool names another", true, "260101000000000.tvr0000000000.hnd", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string held = Held("pa@mail.test");
    const std::string stem = held.substr(held.find_last_of('/') + 1, 16);
    const std::string name = stem + ".tvr1200000000.hnd";
    ASSERT_TRUE(platform::RenameFile(held, forward_ + "/" + name));
    const std::string spool = server_.TempPath + "/tvr1200000000.spl";
    tavrin_test::WriteTestFile(spool, "message");
    if (c.envelope) {
      PendingEnvelope env;
      env.originator = "ann@far.example";
      env.replaces = std::string(c.names) == "QUEUE" ? name : c.names;
      tavrin_test::WriteTestFile(spool + ".env", PendingEnvelopeText(env));
    }
    const std::string removed = "Removed '" + name + "', a queue file whose message a pending delivery holds";
    auto said = [&] {
      size_t n = 0;
      for (size_t at = 0; (at = Log().find(removed, at)) != std::string::npos; at += removed.size()) ++n;
      return n;
    };
    const size_t saidBefore = said();
    EXPECT_EQ(SettleHandedOverQueueFiles(forward_), c.queuedAgain ? 1 : 0);
    // The copy its envelope owns goes, and the log says so.
    EXPECT_EQ(said() - saidBefore, c.queuedAgain ? 0u : 1u) << Log();
    const std::vector<std::string> queue = Queue();
    if (c.queuedAgain) {
      ASSERT_EQ(queue.size(), 1u);
      EXPECT_EQ(queue[0], stem + ".out");
    } else {
      EXPECT_EQ(queue, std::vector<std::string>());
    }
    for (const std::string& n : queue) ::unlink((forward_ + "/" + n).c_str());
    ::unlink((spool + ".env").c_str());
    ::unlink(spool.c_str());
  }
}

// The same where temporary files go to the mail folder itself: the start
// holds the spool once, and does not take its own hold for a hand-over at
// work that would keep the file aside for ever.
TEST_F(SenderTest, AStartSettlesAQueueFileMovedAsideWhenTheTemporaryFolderIsTheMailFolder) {
  const std::string mailPath = server_.MailPath;
  for (const std::string& spelling : {mailPath, mailPath + "/"})
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "its envelope names it" : "moved aside, no envelope yet");
    SCOPED_TRACE("TempPath " + spelling);
    server_.TempPath = spelling;
    Apply();
    const std::string held = Held("pa@mail.test");
    const std::string stem = held.substr(held.find_last_of('/') + 1, 16);
    const std::string name = stem + ".tvr1200000000.hnd";
    ASSERT_TRUE(platform::RenameFile(held, forward_ + "/" + name));
    const std::string spool = mailPath + "/tvr1200000000.spl";
    tavrin_test::WriteTestFile(spool, "message");
    if (named) {
      PendingEnvelope env;
      env.originator = "ann@far.example";
      env.replaces = name;
      tavrin_test::WriteTestFile(spool + ".env", PendingEnvelopeText(env));
    }
    EXPECT_EQ(SettleHandedOverQueueFiles(forward_), named ? 0 : 1);
    EXPECT_TRUE(platform::ListDir(forward_, "*.hnd").empty());
    const std::vector<std::string> queue = Queue();
    EXPECT_EQ(queue, named ? std::vector<std::string>() : std::vector<std::string>{stem + ".out"});
    for (const std::string& n : queue) ::unlink((forward_ + "/" + n).c_str());
    ::unlink((spool + ".env").c_str());
    ::unlink(spool.c_str());
  }
}

// A message that goes back to its sender - at its return time, past the
// hop limit, refused for good by the next server - leaves the queue only
// once its return is stored or kept. With the sender's mailbox blocked and
// no folder to keep a copy in, the return can be neither: the queue file
// stays and the log says no return was made; once there is room, the next
// attempt returns it, once.
TEST_F(SenderTest, AReturnThatCanBeNeitherStoredNorKeptLeavesTheMessageQueued) {
  AddDomain("mail.test");
  AddUser("ann", "mail.test", "ann");
  const std::string tempPath = server_.TempPath;
  std::string hops;
  for (int i = 0; i <= kMaxReceivedFields; ++i) hops += "Received: from h" + std::to_string(i) + "\r\n\tby x.test\r\n";
  struct Case {
    const char* what;
    int64_t age;
    std::string header;  // before the Subject line
    bool refused;        // the next server refuses the recipient for good
  } cases[] = {
      {"at its return time", 4 * 86400, "", false},
      {"past the hop limit", 60, hops, false},
      {"refused for good", 60, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    smtp_.Flags = SmtpFlagDnsLookup | SmtpFlagReturnToOriginator;
    Apply();
    PeerScript script;
    if (c.refused) script.rcpt = "550 5.1.1 No such user\r\n";
    peer_.SetScript(script);
    std::string path = Held("bob@#127.0.0.3|bob@remote.test", c.age);
    tavrin_test::WriteTestFile(path, "To: bob@#127.0.0.3|bob@remote.test\r\nFrom: <ann@mail.test>\r\n" + c.header +
                                         "Subject: " + c.what + "\r\n\r\nbody\r\n");
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(kClock - c.age), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

    const std::string blocked = server_.MailPath + "/ann";
    std::filesystem::remove_all(blocked);
    tavrin_test::WriteTestFile(blocked, "in the way");
    server_.TempPath = "";
    Apply();
    const size_t logged = Log().size();
    Send(path);
    std::vector<std::string> queue = Queue();
    ASSERT_EQ(queue.size(), 1u) << Log();
    EXPECT_NE(tavrin_test::ReadTestFile(forward_ + "/" + queue[0]).find("Subject: " + std::string(c.what)),
              std::string::npos);
    const std::string log = Log().substr(logged);
    EXPECT_NE(log.find("back to sender <ann@mail.test> now; it stays queued"), std::string::npos) << log;
    EXPECT_EQ(log.find("Return SMTP-Mail back to sender"), std::string::npos) << log;

    ::unlink(blocked.c_str());
    server_.TempPath = tempPath;
    Apply();
    path = forward_ + "/" + queue[0];
    const std::string held = path.substr(0, path.size() - 1) + "$";
    ASSERT_TRUE(platform::RenameFile(path, held));
    Send(held);
    EXPECT_EQ(Queue(), std::vector<std::string>()) << Log();
    const std::vector<std::string> returned = Files("ann", "*.in");
    ASSERT_EQ(returned.size(), 1u) << Log();
    EXPECT_NE(Read(returned[0]).find("Subject: " + std::string(c.what)), std::string::npos);
    std::filesystem::remove_all(blocked);
  }
}

// A message this server delivers to one of its own users leaves the queue
// only once the copy is stored or kept: a copy that can be neither keeps
// the queue file for the next attempt, which delivers it once.
TEST_F(SenderTest, ADeliveryHereThatCanBeNeitherStoredNorKeptLeavesTheMessageQueued) {
  AddDomain("mail.test");
  AddUser("bob", "mail.test", "bob");
  server_.NameServer = "127.0.0.1";
  Apply();
  MailHostResolver resolver;
  resolver.queryMx = [](const char*, const char*, std::string& hosts) {
    hosts.clear();
    return kMxThisHostIsBest;
  };
  SetMailHostResolver(resolver);
  const std::string tempPath = server_.TempPath;
  const std::string blocked = server_.MailPath + "/bob";
  tavrin_test::WriteTestFile(blocked, "in the way");
  server_.TempPath = "";
  Apply();
  Send(Held("bob@mail.test"));
  std::vector<std::string> queue = Queue();
  ASSERT_EQ(queue.size(), 1u) << Log();
  EXPECT_NE(queue[0].find("0001.out"), std::string::npos);

  ::unlink(blocked.c_str());
  server_.TempPath = tempPath;
  Apply();
  const std::string path = forward_ + "/" + queue[0];
  const std::string held = path.substr(0, path.size() - 1) + "$";
  ASSERT_TRUE(platform::RenameFile(path, held));
  Send(held);
  EXPECT_EQ(Queue(), std::vector<std::string>()) << Log();
  EXPECT_EQ(Files("bob", "*.in").size(), 1u) << Log();
}

TEST_F(SenderTest, NoMailHostKeepsTheMessageQueued) {
  Send(Held("bob@nowhere.test"));
  std::vector<std::string> queue = Queue();
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_NE(queue[0].find("0001.out"), std::string::npos);
  EXPECT_NE(Log().find("There is no MX host available"), std::string::npos);
}

// Where a queued message comes from travels in its file, and so does whose
// post a list's copy carries: written, they are read back as they were (a
// posting sender that is no single word as nobody's, never as the list's
// owner). The Origin line is never sent on.
TEST_F(SenderTest, WhereAQueuedMessageComesFromTravelsInItsFile) {
  const std::string spool = server_.TempPath + "/m.spl";
  tavrin_test::WriteTestFile(spool, "Subject: lists\r\n\r\nLISTS\r\n");
  platform::UniqueFd message = platform::OpenFile(spool, O_RDONLY);
  ASSERT_TRUE(message);
  const struct {
    QueuedFrom written;
    QueuedFrom read;
  } cases[] = {
      {{MailOrigin::Outside, ""}, {MailOrigin::Outside, ""}},
      {{MailOrigin::WebMail, ""}, {MailOrigin::WebMail, ""}},
      {{MailOrigin::ServerMade, ""}, {MailOrigin::ServerMade, ""}},
      {{MailOrigin::ListCopy, "ann@far.example"}, {MailOrigin::ListCopy, "ann@far.example"}},
      {{MailOrigin::ListCopy, "<>"}, {MailOrigin::ListCopy, "<>"}},
      {{MailOrigin::ListCopy, "ann@far.example owner@mail.test"}, {MailOrigin::ListCopy, "<>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(MailOriginName(c.written.origin)) + " " + c.written.postedBy);
    std::string name;
    ASSERT_GE(WriteOutgoingQueueFile("", "ls@lists.test", "owner@mail.test", c.written, "ls", "lists.test",
                                     "client (192.0.2.1)", message.get(), "ls@lists.test", false, nullptr, &name),
              0);
    platform::UniqueFd fd = platform::OpenFile(name, O_RDONLY);
    ASSERT_TRUE(fd);
    QueueEnvelope env;
    ASSERT_EQ(ReadQueueEnvelope(fd.get(), env), 0);
    EXPECT_EQ(env.from.origin, c.read.origin);
    EXPECT_EQ(env.from.postedBy, c.read.postedBy);
    EXPECT_EQ(env.originator, "owner@mail.test");
    EXPECT_EQ(tavrin_test::ReadTestFile(name).compare(static_cast<size_t>(env.messageOffset), 15, "Received: from "), 0);
    fd.reset();
    ::unlink(name.c_str());
  }
}

// A queue file names where its message comes from on an Origin line. One
// written before that line existed has its Received line after the From
// line, and is taken for what it most likely was: an SMTP client's message
// when that line names the peer it came from (only such mail is written
// so), else mail the server made, which acts for nobody. The older files
// as that version wrote them.
TEST_F(SenderTest, AQueueFileOfAnOlderVersionIsReadAsWhatItMostLikelyWas) {
  const std::string received = "Received: from client (192.0.2.1)\r\n          by mail.test with "
                               "TAVRIN-SMTP/POP3/IMAP4-Server (v3.10.18 linux)\r\n          for <ls@mail.test>; "
                               "Fri, 18 Dec 2026  04:36:09 +0000\r\n";
  const std::string composed = "Received: by mail.test with TAVRIN-SMTP/POP3/IMAP4-Server (v3.10.18 linux) for "
                               "<ls@mail.test>; Fri, 18 Dec 2026  04:36:09 +0000\r\n";
  const std::string envelope = "To: ls@mail.test\r\nFrom: ann@far.example\r\n";
  const std::string message = "Subject: lists\r\n\r\nLISTS\r\n";
  const struct {
    const char* what;
    std::string text;
    bool scrambled;
    MailOrigin origin;
    const char* sentFrom;  // the start of what is sent on
  } cases[] = {
      {"an SMTP client's message", envelope + received + message, false, MailOrigin::Outside, "Received: from"},
      {"the same, scrambled", envelope + received + message, true, MailOrigin::Outside, "Received: from"},
      {"mail the server composed", envelope + composed + message, false, MailOrigin::ServerMade, "Received: by"},
      {"a support report", envelope + "Date: Fri, 18 Dec 2026  04:36:09 +0000\r\n" + message, false,
       MailOrigin::ServerMade, "Date:"},
      {"named by a later version", envelope + "Origin: someday\r\n" + received + message, false,
       MailOrigin::ServerMade, "Received: from"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = forward_ + "/read.out";
    std::string bytes = c.text;
    if (c.scrambled) {
      for (char& ch : bytes) ch = static_cast<char>(ScrambleByte(static_cast<unsigned char>(ch)));
      bytes.insert(0, 1, '\0');
    }
    tavrin_test::WriteTestFile(path, bytes);
    platform::UniqueFd fd = platform::OpenFile(path, O_RDONLY);
    ASSERT_TRUE(fd);
    QueueEnvelope env;
    ASSERT_EQ(ReadQueueEnvelope(fd.get(), env), 0);
    EXPECT_EQ(env.from.origin, c.origin);
    EXPECT_EQ(env.from.postedBy, "");
    EXPECT_EQ(env.originator, "ann@far.example");
    const size_t plainAt = static_cast<size_t>(env.messageOffset) - (c.scrambled ? 1 : 0);
    EXPECT_EQ(c.text.compare(plainAt, std::strlen(c.sentFrom), c.sentFrom), 0) << c.text.substr(plainAt, 20);
  }
}

}  // namespace
}  // namespace smtp_test
