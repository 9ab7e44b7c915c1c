// The login guard as guessers meet it: one address on many connections, an
// attacker who holds an account of his own (in this domain or another), many
// addresses on one user, a flood of addresses, and several processes of one
// home sharing the table, a restart, a damaged table and a full disk. The
// test clock stands in for waiting.
#include "common/login_guard.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/home.h"
#include "tests/support/temp_home.h"

namespace {

using Ids = std::vector<std::string>;

Ids User(const std::string& alias, const std::string& domain = "local.test") {
  return {LoginIdentityOfUser(alias, domain)};
}

class LoginGuardTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetClock(1800000000); }
  void TearDown() override {
    platform::ClearFileFaultForTest();
    platform::ClearClock();
  }

  static void Wait(int32_t ms) { platform::SetClock(platform::Now() + (ms + 999) / 1000); }

  // One attempt as a service makes it: admitted, checked, failed (the
  // password is wrong) or succeeded. Returns the refusal's pause, 0 for a
  // success, or -1 when the attempt was refused unchecked.
  static int32_t Try(LoginGuard& g, const std::string& address, const Ids& ids, bool right = false) {
    LoginGuard::Ticket t = g.Admit(address, ids);
    if (!t.Admitted()) return -1;
    if (right) {
      g.Succeeded(address, ids.front());
      return 0;
    }
    return g.Failed(address, ids).pauseMs;
  }

  static int Admitted(const std::vector<LoginGuard::Ticket>& tickets, LoginGuard::Verdict verdict) {
    int n = 0;
    for (const auto& t : tickets) n += t.verdict() == verdict ? 1 : 0;
    return n;
  }

  std::string TablePath() const { return home_ / "run/loginguard.tbl"; }

  tavrin_test::TempHome home_;
};

TEST_F(LoginGuardTest, EachFailureWaitsTwiceAsLongUpToTheLimitAndNothingIsCheckedMeanwhile) {
  LoginGuard g(1000, 8000);
  const int32_t expected[] = {1000, 2000, 4000, 8000, 8000};
  for (int32_t pause : expected) {
    EXPECT_EQ(Try(g, "10.0.0.1", User("joe")), pause);
    // Until the pause is over no password of the address is checked, on
    // whichever connection and for whichever user it comes.
    EXPECT_EQ(Try(g, "10.0.0.1", User("joe")), -1);
    EXPECT_EQ(Try(g, "10.0.0.1", User("ann")), -1);
    EXPECT_EQ(g.Admit("10.0.0.1", User("ann")).WaitMs(), pause);
    EXPECT_EQ(g.Admit("10.0.0.1", User("ann")).verdict(), LoginGuard::Verdict::Paused);
    Wait(pause);
  }
  // Another address starts from the beginning, but not on joe.
  EXPECT_EQ(g.Look("10.0.0.2", User("ann")).waitMs, 0);
  EXPECT_EQ(g.Look("10.0.0.2", User("joe")).identityFailures, 5);
  // Fifteen quiet minutes forget the failures.
  platform::AdvanceClock(15 * 60 + 1);
  EXPECT_EQ(Try(g, "10.0.0.1", User("ann")), 1000);
}

TEST_F(LoginGuardTest, ASuccessForgivesOnlyTheFailuresOfItsOwnUser) {
  LoginGuard g;
  // A user who mistyped his own password twice logs in: forgiven.
  Wait(Try(g, "10.0.0.1", User("joe")));
  Wait(Try(g, "10.0.0.1", User("joe")));
  EXPECT_EQ(Try(g, "10.0.0.1", User("joe"), true), 0);
  EXPECT_EQ(g.Look("10.0.0.1", User("joe")).identityFailures, 0);
  EXPECT_EQ(Try(g, "10.0.0.1", User("ann")), 1000);
  Wait(1000);

  // An attacker guesses the password of dave@local.test and logs in between
  // guesses as himself - as mallory, and as dave of his own domain: his own
  // logins open nothing of dave@local.test, and his pause goes on growing.
  LoginGuard h;
  for (const Ids& own : {User("mallory", "other.test"), User("dave", "other.test")}) {
    h.Clear();
    EXPECT_EQ(Try(h, "10.0.0.66", own, true), 0);
    int32_t last = 0;
    for (int i = 0; i < 5; ++i) {
      const int32_t pause = Try(h, "10.0.0.66", User("dave"));
      ASSERT_GT(pause, last) << own[0] << " " << i;
      last = pause;
      EXPECT_EQ(Try(h, "10.0.0.66", own, true), 0);
      EXPECT_EQ(Try(h, "10.0.0.66", User("dave")), -1) << own[0] << " " << i;
      EXPECT_FALSE(h.Look("10.0.0.66", User("dave")).known);
      Wait(pause);
    }
    EXPECT_EQ(last, 16000) << own[0];
  }
}

TEST_F(LoginGuardTest, LoginsUnderWayAreLimitedOnlyWhereFailuresWereSeen) {
  LoginGuard g;
  // 90 connections of one address log one user in at once (a web mail
  // front end, a NAT): nothing failed, so every one is checked.
  std::vector<LoginGuard::Ticket> burst;
  for (int i = 0; i < 90; ++i) burst.push_back(g.Admit("10.0.0.5", User("joe")));
  EXPECT_EQ(Admitted(burst, LoginGuard::Verdict::Admitted), 90);
  for (int i = 0; i < 90; ++i) g.Succeeded("10.0.0.5", User("joe")[0]);
  burst.clear();

  // Once a guess failed, one check at a time: 90 guesses sent the moment
  // the pause ends get one check; the others are told another is being
  // checked, not that they failed.
  for (int round = 0; round < 4; ++round) {
    Try(g, "10.0.0.6", User("cfo"));
    Wait(g.Look("10.0.0.6", User("cfo")).waitMs);
    std::vector<LoginGuard::Ticket> again;
    for (int i = 0; i < 90; ++i) again.push_back(g.Admit("10.0.0.6", User("cfo")));
    EXPECT_EQ(Admitted(again, LoginGuard::Verdict::Admitted), 1) << round;
    EXPECT_EQ(Admitted(again, LoginGuard::Verdict::Busy), 89) << round;
    EXPECT_GT(again.back().WaitMs(), 0);
  }
  // A check that ends without a verdict (the database did not answer)
  // leaves room for the next.
  Wait(g.Look("10.0.0.6", User("cfo")).waitMs);
  { LoginGuard::Ticket t = g.Admit("10.0.0.6", User("cfo")); }
  EXPECT_TRUE(g.Admit("10.0.0.6", User("cfo")).Admitted());
}

TEST_F(LoginGuardTest, ManyAddressesGuessingOneUserShareItsPauseAndEverySpellingCountsOnce) {
  LoginGuard g;
  // 127.0.0.0/8 gives one host millions of addresses: each makes one guess.
  EXPECT_EQ(Try(g, "127.0.0.2", User("boss")), 1000);
  EXPECT_EQ(Try(g, "127.0.0.3", User("boss")), -1);
  Wait(1000);
  EXPECT_EQ(Try(g, "127.0.0.3", User("boss")), 2000);
  for (int i = 4; i < 20; ++i) {
    Wait(g.Look("127.0.0." + std::to_string(i), User("boss")).waitMs);
    EXPECT_GT(Try(g, "127.0.0." + std::to_string(i), User("boss")), 0);
    EXPECT_EQ(Try(g, "127.0.0." + std::to_string(i + 100), User("boss")), -1);
  }
  // Other users from those addresses are not held by boss's pause.
  EXPECT_EQ(g.Look("127.0.0.200", User("ann")).waitMs, 0);

  // The identities are one form: letter case and the parts' spelling do
  // not make a new user, nor a new name that names nobody.
  EXPECT_EQ(LoginIdentityOfUser("Boss", "LOCAL.test"), User("boss")[0]);
  EXPECT_EQ(LoginIdentityOfName("Nobody", "Local.Test"), LoginIdentityOfName("nobody", "local.test"));
  EXPECT_NE(LoginIdentityOfName("boss", "local.test"), User("boss")[0]);
  EXPECT_EQ(LoginIdentityOfSystemAccount("Root"), LoginIdentityOfSystemAccount("root"));

  // A name several users hold is all of them: a guess at it counts on each.
  Try(g, "127.0.0.250", {LoginIdentityOfUser("alice", "local.test"), LoginIdentityOfUser("frank", "other.test")});
  EXPECT_EQ(g.Look("127.0.0.251", User("alice")).identityFailures, 1);
  EXPECT_EQ(g.Look("127.0.0.251", User("frank", "other.test")).identityFailures, 1);
}

TEST_F(LoginGuardTest, AKnownAddressKeepsItsOwnTriesWhateverOthersDo) {
  // The address-user pairs, and the users' known addresses, fit one
  // bucket each: a flood of failures fills the first.
  LoginGuard g(1000, 16000, GuardShape{{64, 64, 64, 8, 8}});
  EXPECT_EQ(Try(g, "10.1.1.1", User("boss"), true), 0);  // boss's own machine
  // Guesses on boss, and on boss of another domain, from many addresses;
  // logins as boss of that other domain (its owner's own) from four.
  for (int i = 2; i < 40; ++i) {
    const std::string a = "10.2.2." + std::to_string(i);
    Try(g, a, User("boss"));
    Try(g, a, User("boss", "other.test"));
    Wait(g.Look(a, User("boss", "other.test")).waitMs);
  }
  for (int i = 2; i < 6; ++i) EXPECT_EQ(Try(g, "10.4.4." + std::to_string(i), User("boss", "other.test"), true), 0);
  // Boss's own machine is still known, and gets in while others wait.
  Wait(g.Look("10.2.2.99", User("boss")).waitMs);
  EXPECT_GT(Try(g, "10.2.2.99", User("boss")), 0);
  EXPECT_GT(g.Look("10.3.3.3", User("boss")).waitMs, 0);
  EXPECT_TRUE(g.Look("10.1.1.1", User("boss")).known);
  EXPECT_EQ(Try(g, "10.1.1.1", User("boss"), true), 0);
  // A known address that keeps failing on its user waits as others do.
  for (int i = 0; i < 3; ++i) EXPECT_GT(Try(g, "10.1.1.1", User("boss")), 0) << i;
  EXPECT_EQ(Try(g, "10.1.1.1", User("boss")), -1);
  EXPECT_EQ(Try(g, "10.1.1.1", User("boss"), true), -1);
  // Fifteen quiet minutes give it its tries back, while the guessing
  // elsewhere goes on.
  for (int i = 0; i < 4; ++i) {
    platform::AdvanceClock(5 * 60);
    EXPECT_GT(Try(g, "10.2.2.50", User("boss")), 0) << i;
  }
  EXPECT_EQ(Try(g, "10.1.1.1", User("boss"), true), 0);
}

// What the owner of a name meets after a flood of others' logins, as the
// services' table is shaped: while his password is guessed from elsewhere,
// his known address gets in every time, and the guessers still wait.
class KnownAfterFloodTest : public LoginGuardTest {
 protected:
  static std::string Address(int i) {
    return "127." + std::to_string((i >> 16) & 255) + "." + std::to_string((i >> 8) & 255) + "." +
           std::to_string(i & 255);
  }

  // The owner has logged in from his machine before the flood.
  static void OwnersMachine(LoginGuard& g) {
    ASSERT_EQ(Try(g, "10.1.1.1", User("frank", "other.test"), true), 0);
    ASSERT_EQ(Try(g, "10.1.1.2", User("admin"), true), 0);  // the server's administrator
  }

  static void OwnersGetIn(LoginGuard& g) {
    for (const Ids& owner : {User("frank", "other.test"), User("admin")}) {
      for (int round = 0; round < 4; ++round) {
        const std::string guesser = "10.9.9." + std::to_string(round);
        Wait(g.Look(guesser, owner).waitMs);
        EXPECT_GT(Try(g, guesser, owner), 0) << owner[0] << " " << round;  // a guess, checked and counted
        EXPECT_EQ(Try(g, "10.9.8.1", owner), -1) << owner[0] << " " << round;  // the next one waits
        const std::string own = owner == User("admin") ? "10.1.1.2" : "10.1.1.1";
        EXPECT_TRUE(g.Look(own, owner).known) << owner[0] << " " << round;
        EXPECT_EQ(Try(g, own, owner, true), 0) << owner[0] << " " << round;
      }
    }
  }
};

TEST_F(KnownAfterFloodTest, AnAttackerLoggingInToHisOwnAccountFromManyAddressesTakesNoOnesKnownAddress) {
  LoginGuard g;
  OwnersMachine(g);
  for (int i = 0; i < 60000; ++i) {
    if (i % 1000 == 0) platform::AdvanceClock(1);  // the flood is newer than what it would push out
    g.Succeeded(Address(i), User("mallory")[0]);
  }
  OwnersGetIn(g);
  // His own addresses: the last few he logged in from.
  EXPECT_TRUE(g.Look(Address(59999), User("mallory")).known);
  EXPECT_FALSE(g.Look(Address(0), User("mallory")).known);
}

TEST_F(KnownAfterFloodTest, ADomainAdministratorsManyUsersPushOutOnlyHisOwnDomainsKnownAddresses) {
  LoginGuard g;
  OwnersMachine(g);
  for (int a = 0; a < 300; ++a) {
    platform::AdvanceClock(1);
    for (int u = 0; u < 200; ++u) g.Succeeded(Address(a), LoginIdentityOfUser("u" + std::to_string(u), "evil.test"));
  }
  OwnersGetIn(g);
  EXPECT_TRUE(g.Look(Address(299), User("u7", "evil.test")).known);
}

TEST_F(LoginGuardTest, AKnownEntryGivesWayOnlyToAUserOfItsOwnDomain) {
  // The users' known addresses fit one bucket of eight.
  LoginGuard g(1000, 16000, GuardShape{{64, 64, 64, 64, 8}});
  for (int u = 0; u < 7; ++u) {
    platform::AdvanceClock(1);
    Try(g, "10.0.0." + std::to_string(u), User("u" + std::to_string(u), "evil.test"), true);
  }
  platform::AdvanceClock(1);
  Try(g, "10.1.1.1", User("frank", "other.test"), true);
  // A user has his last four addresses; his fifth takes the place of the
  // one he used least lately.
  for (int i = 2; i <= 5; ++i) {
    platform::AdvanceClock(1);
    Try(g, "10.1.1." + std::to_string(i), User("frank", "other.test"), true);
  }
  EXPECT_FALSE(g.Look("10.1.1.1", User("frank", "other.test")).known);
  for (int i = 2; i <= 5; ++i) EXPECT_TRUE(g.Look("10.1.1." + std::to_string(i), User("frank", "other.test")).known);
  // The bucket is full: the users of evil.test push out their own quietest
  // (u0, then u1 ...), never frank; a user of a third domain finds no room.
  for (int u = 7; u < 40; ++u) {
    platform::AdvanceClock(1);
    Try(g, "10.0.0." + std::to_string(u), User("u" + std::to_string(u), "evil.test"), true);
  }
  EXPECT_TRUE(g.Look("10.1.1.5", User("frank", "other.test")).known);
  EXPECT_FALSE(g.Look("10.0.0.0", User("u0", "evil.test")).known);
  EXPECT_TRUE(g.Look("10.0.0.39", User("u39", "evil.test")).known);
  Try(g, "10.2.2.2", User("ann", "third.test"), true);
  EXPECT_FALSE(g.Look("10.2.2.2", User("ann", "third.test")).known);
  // Thirty quiet days free an entry for anyone.
  platform::AdvanceClock(30 * 24 * 3600 - 30);
  Try(g, "10.1.1.5", User("frank", "other.test"), true);
  platform::AdvanceClock(60);
  Try(g, "10.2.2.2", User("ann", "third.test"), true);
  EXPECT_TRUE(g.Look("10.2.2.2", User("ann", "third.test")).known);
  EXPECT_TRUE(g.Look("10.1.1.5", User("frank", "other.test")).known);
}

TEST_F(LoginGuardTest, AGuesserSharingAKnownAddressGetsOnlyItsFewTries) {
  // Someone behind boss's address first fails on other users (as many as
  // he likes), then guesses boss's password: the known address's few tries
  // are all he gets, one after another or sent at once.
  for (bool atOnce : {false, true}) {
    LoginGuard g;
    EXPECT_EQ(Try(g, "10.1.1.1", User("boss"), true), 0);
    for (int i = 0; i < 6; ++i) {
      Try(g, "10.1.1.1", User("x" + std::to_string(i)));
      Wait(g.Look("10.1.1.1", User("x")).waitMs);
    }
    for (int i = 2; i < 12; ++i) Try(g, "10.2.2." + std::to_string(i), User("boss"));  // boss is under attack
    int checked = 0;
    if (atOnce) {
      std::vector<LoginGuard::Ticket> burst;
      for (int i = 0; i < 90; ++i) burst.push_back(g.Admit("10.1.1.1", User("boss")));
      checked = Admitted(burst, LoginGuard::Verdict::Admitted);
      for (auto& t : burst)
        if (t.Admitted()) g.Failed("10.1.1.1", User("boss"));
    } else {
      for (int i = 0; i < 20; ++i) checked += Try(g, "10.1.1.1", User("boss")) >= 0 ? 1 : 0;
    }
    EXPECT_EQ(checked, 3) << atOnce;
    EXPECT_GT(g.Look("10.1.1.1", User("boss")).waitMs, 0) << atOnce;
  }
}

TEST_F(LoginGuardTest, AnIpv6HostCountsAsItsWholeNetwork) {
  LoginGuard g;
  struct Case {
    const char* failing;
    const char* asking;
    bool waits;
  } cases[] = {
      {"2001:db8::1", "2001:db8::ffff:2", true},  // one /64
      {"2001:db8:0:1::1", "2001:db8:0:2::1", false},
      {"::ffff:192.0.2.7", "192.0.2.7", true},  // an IPv4-mapped address is the IPv4 one
  };
  for (const Case& c : cases) {
    g.Clear();
    Try(g, c.failing, User("joe"));
    EXPECT_EQ(g.Look(c.asking, User("other")).waitMs > 0, c.waits) << c.failing << " " << c.asking;
  }
}

TEST_F(LoginGuardTest, AFloodOfAddressesAndNamesIsBoundedAndPushesOutNoUsersCount) {
  LoginGuard g(1000, 16000, GuardShape{{64, 64, 64, 64, 64}});
  Try(g, "10.0.0.1", User("boss"));
  // Far more addresses than the table holds, each failing once on a name
  // that names nobody: the first address is forgotten, the latest held,
  // and boss's count stays.
  for (int i = 0; i < 5000; ++i) {
    if (i % 64 == 0) platform::AdvanceClock(1);  // the flood is newer than what it pushes out
    const std::string address = "127." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) + "." +
                                std::to_string(i & 255);
    g.Failed(address, {LoginIdentityOfName("n" + std::to_string(i), "")});
  }
  EXPECT_EQ(g.Look("10.0.0.1", User("x")).addressFailures, 0);
  EXPECT_EQ(g.Look("127.0.19.135", User("x")).addressFailures, 1);  // the last one
  EXPECT_EQ(g.Look("10.9.9.9", User("boss")).identityFailures, 1);
}

TEST_F(LoginGuardTest, EveryProcessOfAHomeCountsInOneTableThatOutlivesThem) {
  // Eight processes (a guard each, with a descriptor of its own) fail at
  // once: every failure counts.
  {
    std::vector<std::unique_ptr<LoginGuard>> processes;
    for (int p = 0; p < 8; ++p) {
      processes.push_back(std::make_unique<LoginGuard>(1, 1 << 30));
      processes.back()->UseTable(TablePath(), nullptr);
    }
    std::vector<std::thread> threads;
    for (auto& p : processes)
      threads.emplace_back([&g = *p] {
        for (int i = 0; i < 3; ++i) g.Failed("10.0.0.9", User("boss"));
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(processes[0]->Look("10.0.0.9", User("x")).waitMs, 1 << 23);  // 24 failures
    processes[3]->Succeeded("10.0.0.8", User("ceo")[0]);
  }
  // A service started afresh finds the counts, and the known address.
  LoginGuard restarted(1, 1 << 30);
  restarted.UseTable(TablePath(), nullptr);
  const LoginGuard::State s = restarted.Look("10.0.0.9", User("boss"));
  EXPECT_EQ(s.addressFailures, 24);
  EXPECT_EQ(s.identityFailures, 24);
  EXPECT_TRUE(restarted.Look("10.0.0.8", User("ceo")).known);
}

TEST_F(LoginGuardTest, ADamagedTableForgetsCountsButNeverLocksAnyoneOut) {
  LoginGuard g;
  g.UseTable(TablePath(), nullptr);
  for (int i = 0; i < 5; ++i) Wait(Try(g, "10.0.0.1", User("boss")));
  Try(g, "10.0.0.1", User("boss"));
  ASSERT_GT(g.Look("10.0.0.2", User("boss")).waitMs, 0);

  // Every entry's bytes changed: none reads as a count, none as a lock.
  std::string table;
  ASSERT_TRUE(platform::ReadFile(TablePath(), table));
  for (size_t i = 64; i < table.size(); ++i) table[i] = static_cast<char>(table[i] ^ 0x5a);
  tavrin_test::WriteTestFile(TablePath(), table);
  EXPECT_EQ(g.Look("10.0.0.1", User("boss")).waitMs, 0);
  EXPECT_EQ(g.Look("10.0.0.1", User("boss")).identityFailures, 0);

  // A header that is not the table's (or a file cut short): made afresh,
  // and counting goes on.
  for (const std::string& damage : {std::string("garbage"), table.substr(0, 4096)}) {
    tavrin_test::WriteTestFile(TablePath(), damage);
    EXPECT_TRUE(g.Admit("10.0.0.1", User("boss")).Admitted());
    EXPECT_EQ(Try(g, "10.0.0.1", User("boss")), 1000);
    EXPECT_EQ(Try(g, "10.0.0.3", User("boss")), -1);
    Wait(1000);
  }

  // A clock set back does not make a pause longer than it is.
  Try(g, "10.0.0.4", User("ann"));
  platform::AdvanceClock(-3600);
  EXPECT_LE(g.Look("10.0.0.4", User("ann")).waitMs, 1000);
}

TEST_F(LoginGuardTest, ALinkPlantedWhereTheTableGoesIsNeverWrittenThrough) {
  // A symbolic link, and a hard link, to a file elsewhere under the
  // table's name: the guard counts in a table of its own there, and the
  // file the link led to keeps its bytes.
  const std::string target = home_ / "precious";
  platform::MakeDirs(home_ / "run", 0755);
  for (bool symbolic : {true, false}) {
    tavrin_test::WriteTestFile(target, "precious bytes");
    ::unlink(TablePath().c_str());
    ASSERT_EQ(symbolic ? ::symlink(target.c_str(), TablePath().c_str()) : ::link(target.c_str(), TablePath().c_str()),
              0);
    LoginGuard g;
    g.UseTable(TablePath(), nullptr);
    EXPECT_EQ(Try(g, "10.0.0.1", User("boss")), 1000) << symbolic;
    std::string text;
    ASSERT_TRUE(platform::ReadFile(target, text));
    EXPECT_TRUE(text == "precious bytes") << symbolic << " " << CleanForLog(text.substr(0, 16));
    struct stat st {};
    ASSERT_EQ(::lstat(TablePath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1) << symbolic;
    // The shared table, not the process's own: another process sees the count.
    LoginGuard other;
    other.UseTable(TablePath(), nullptr);
    EXPECT_EQ(other.Look("10.0.0.1", User("x")).addressFailures, 1) << symbolic;
  }
}

TEST_F(LoginGuardTest, ATableThatCannotBeWrittenLetsNoGuessThroughUnchecked) {
  LoginGuard g;
  g.UseTable(TablePath(), nullptr);
  // The disk is full as the table is made: the process counts on its own.
  platform::SetFileFaultForTest(platform::FileFault::Write, ENOSPC, 0, "loginguard");
  EXPECT_EQ(Try(g, "10.0.0.1", User("boss")), 1000);
  EXPECT_EQ(Try(g, "10.0.0.1", User("boss")), -1);
  Wait(1000);
  EXPECT_EQ(Try(g, "10.0.0.1", User("boss")), 2000);

  // A minute on, the table is made and used; a write that then fails (a
  // broken disk) still counts, in the process's own table.
  platform::AdvanceClock(61);
  EXPECT_EQ(Try(g, "10.0.0.2", User("ann")), 1000);
  Wait(1000);
  platform::SetFileFaultForTest(platform::FileFault::Write, EIO, 0, "loginguard");
  EXPECT_GT(Try(g, "10.0.0.5", User("cto")), 0);
  EXPECT_EQ(Try(g, "10.0.0.5", User("cto")), -1);
  EXPECT_EQ(Try(g, "10.0.0.6", User("cto")), -1);
}

TEST(LoginGuardLog, PeerTextIsCutAndCleanedForTheLog) {
  EXPECT_EQ(CleanForLog("a\r\nb\x7f"), "a??b?");
  EXPECT_EQ(CleanForLog(std::string(100, 'x')).size(), 64u);
}

}  // namespace
