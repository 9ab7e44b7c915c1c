// The one login path as a guesser meets it: spellings of one name from many
// addresses, a login as the same alias of another domain between guesses, a
// login name two users share, and a user database that does not answer.
// The test clock stands in for the pauses.
#include "mailproc/login_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/firewall.h"
#include "platform/files.h"
#include "mailproc/testkit_test.h"
#include "platform/clock.h"
#include "tests/support/held_answer.h"

namespace {

using Ids = std::vector<std::string>;

class LoginCheckTest : public mailproc_test::MailprocTest {
 protected:
  void SetUp() override {
    MailprocTest::SetUp();
    AddDomain("local.test");
    AddDomain("other.test");
    AddLoginUser("dave", "local.test", "dave@local.test", "dave-pw");  // as tvrinit makes users
    AddLoginUser("dave", "other.test", "dave", "mallory-pw");          // the guesser's own user
    AddLoginUser("alice", "local.test", "alice", "alice-pw");
    // A domain administrator of other.test gave his user alice's login name.
    AddLoginUser("frank", "other.test", "alice", "frank-pw");
  }


  static LoginRequest Request(const std::string& address, const std::string& name, const std::string& password = "") {
    LoginRequest r;
    r.clientAddress = address;
    r.name = name;
    r.password = password;
    return r;
  }

  // A login as a port makes it; a refusal's answer is waited out only when
  // `wait` (a client that keeps to the pauses).
  LoginResult Login(const std::string& address, const std::string& name, const std::string& password,
                    bool wait = true) {
    LoginResult r = CheckLogin(Request(address, name, password), guard_);
    if (wait) tavrin_test::WaitOutHeldAnswer(r.delayMs);
    return r;
  }

  static std::string Who(const LoginResult& r) {
    return r.verdict == LoginVerdict::LoggedIn ? std::string(r.user.Alias) + "@" + r.user.Domain : r.reason;
  }

  LoginGuard guard_;
};

TEST_F(LoginCheckTest, EverySpellingOfANameIsCountedAsTheOneUserOrNameItIs) {
  const std::string dave = LoginIdentityOfUser("dave", "local.test");
  const std::string nobody = LoginIdentityOfName("nobody", "local.test");
  struct Case {
    const char* name;
    Ids identities;
  } cases[] = {
      {"dave@local.test", {dave}},
      {"DAVE@Local.Test", {dave}},
      {"<dave@local.test>", {dave}},
      {"k1:dave@local.test", {dave}},
      {"Dave Jones <dave@local.test>", {dave}},
      {"x:alice", {LoginIdentityOfUser("alice", "local.test")}},
      // A login name two users hold is both of them.
      {"alice", {LoginIdentityOfUser("alice", "local.test"), LoginIdentityOfUser("frank", "other.test")}},
      {"dave", {LoginIdentityOfUser("dave", "other.test")}},
      {"nobody@local.test", {nobody}},
      {"<NOBODY@local.test>", {nobody}},
      {"x:nobody@Local.Test", {nobody}},
  };
  for (const Case& c : cases) EXPECT_EQ(LoginIdentities(Request("10.0.0.1", c.name)), c.identities) << c.name;

  // Fifty addresses, each with a spelling of its own, sent one after
  // another: one guess is checked, the others wait the user's pause.
  const char* spellings[] = {"dave@local.test", "<dave@local.test>", "k1:dave@local.test", "DAVE@LOCAL.TEST",
                             "x <dave@local.test>"};
  int checked = 0;
  for (int i = 0; i < 50; ++i) {
    const LoginResult r = Login("127.0.0." + std::to_string(i + 2), spellings[i % 5], "guess", false);
    checked += r.verdict == LoginVerdict::Refused ? 1 : 0;
    if (r.verdict != LoginVerdict::Refused) {
      EXPECT_EQ(r.verdict, LoginVerdict::Paused) << i;
    }
  }
  EXPECT_EQ(checked, 1);
}

TEST_F(LoginCheckTest, ALoginAsTheSameAliasOfAnotherDomainForgivesNothing) {
  // The guesser owns dave@other.test (login name "dave") and logs in as
  // him between guesses at dave@local.test: each guess still waits longer
  // than the one before, and his address never becomes known for the
  // other dave. The owner logged in from his own machine before.
  EXPECT_EQ(Who(Login("10.0.0.7", "dave@local.test", "dave-pw")), "dave@local.test");
  EXPECT_EQ(Who(Login("10.0.0.66", "dave", "mallory-pw")), "dave@other.test");
  int32_t last = 0;
  for (int i = 0; i < 5; ++i) {
    const LoginResult guess = Login("10.0.0.66", "dave@local.test", "guess-" + std::to_string(i));
    ASSERT_EQ(guess.verdict, LoginVerdict::Refused) << i;
    EXPECT_GT(guess.delayMs, last) << i;
    EXPECT_NE(guess.reason.find("(failure " + std::to_string(i + 1) + " for dave@local.test;"), std::string::npos)
        << guess.reason;
    last = guess.delayMs;
    EXPECT_EQ(Who(Login("10.0.0.66", "dave", "mallory-pw")), "dave@other.test");
    EXPECT_FALSE(guard_.Look("10.0.0.66", {LoginIdentityOfUser("dave", "local.test")}).known);
  }
  EXPECT_EQ(last, 16000);
  // While the latest guess's pause runs, the owner gets in from his own
  // machine at once; from another, he waits like everybody.
  EXPECT_EQ(Login("10.0.0.66", "dave@local.test", "one-more", false).verdict, LoginVerdict::Refused);
  EXPECT_EQ(Login("10.0.0.8", "dave@local.test", "dave-pw", false).verdict, LoginVerdict::Paused);
  EXPECT_EQ(Who(Login("10.0.0.7", "dave@local.test", "dave-pw", false)), "dave@local.test");
}

TEST_F(LoginCheckTest, AUserWhoseLoginNameAnotherTookStillLogsInAndBothAreGuarded) {
  EXPECT_EQ(Who(Login("10.0.0.1", "alice", "alice-pw")), "alice@local.test");
  EXPECT_EQ(Who(Login("10.0.0.1", "alice", "frank-pw")), "frank@other.test");
  EXPECT_EQ(Who(Login("10.0.0.1", "alice@local.test", "alice-pw")), "alice@local.test");
  // A guess at the shared name is a guess at both: each counts it.
  EXPECT_EQ(Login("10.0.0.2", "alice", "guess").verdict, LoginVerdict::Refused);
  for (const char* who : {"alice@local.test", "frank@other.test"}) {
    std::string alias, domain, copy = who;
    ParseHeaderAddress(copy, alias, domain, nullptr);
    EXPECT_EQ(guard_.Look("10.0.0.3", {LoginIdentityOfUser(alias, domain)}).identityFailures, 1) << who;
  }
  // Alice's own machine is known for her, whoever else guesses.
  EXPECT_TRUE(guard_.Look("10.0.0.1", {LoginIdentityOfUser("alice", "local.test")}).known);
  EXPECT_EQ(Login("10.0.0.1", "alice", "alice-pw", false).verdict, LoginVerdict::LoggedIn);
}

TEST_F(LoginCheckTest, TheOwnerOfASharedLoginNameGuessesTheOtherUsersPasswordOnlyAtItsPace) {
  // Frank holds alice's login name. His own machine is known for him; he
  // guesses alice's password through the shared name as fast as he may,
  // logging in as himself between guesses to win back his known tries.
  const Ids alice = {LoginIdentityOfUser("alice", "local.test")};
  EXPECT_EQ(Who(Login("10.0.0.9", "alice", "frank-pw")), "frank@other.test");
  int checkedForAlice = 0;
  for (int i = 0; i < 12; ++i) {
    const bool aliceOpen = guard_.Look("10.0.0.99", alice).waitMs == 0;
    const int32_t before = guard_.Look("10.0.0.99", alice).identityFailures;
    const LoginResult guess = Login("10.0.0.9", "alice", "guess-" + std::to_string(i), false);
    EXPECT_NE(guess.verdict, LoginVerdict::LoggedIn) << i;
    if (guard_.Look("10.0.0.99", alice).identityFailures > before) {
      ++checkedForAlice;
      EXPECT_TRUE(aliceOpen) << "guess " << i << " was checked for alice within her pause";
    }
    // His own login: answered when the guard lets it be checked.
    LoginResult own;
    for (int tries = 0; tries < 4 && own.verdict != LoginVerdict::LoggedIn; ++tries)
      own = Login("10.0.0.9", "alice", "frank-pw");
    EXPECT_EQ(Who(own), "frank@other.test") << i;
  }
  EXPECT_GE(checkedForAlice, 1);
  EXPECT_LT(checkedForAlice, 12);
  // While her pause runs, alice's own password from frank's machine is
  // not taken for a failure: it is answered as a login to come back with.
  ASSERT_GT(guard_.Look("10.0.0.99", alice).waitMs, 0);
  const LoginResult hers = Login("10.0.0.9", "alice", "alice-pw", false);
  EXPECT_EQ(hers.verdict, LoginVerdict::Paused) << hers.reason;
  EXPECT_GT(hers.delayMs, 0);
  tavrin_test::WaitOutHeldAnswer(hers.delayMs);
  EXPECT_EQ(Who(Login("10.0.0.9", "alice", "alice-pw")), "alice@local.test");
}

// A port that does not serve a user (an IMAP4 login of a POP3 user, the
// control protocol for a user without the right) refuses his right password
// as it refuses a wrong one - the same verdict, held back as long - but
// counts no failure, so the ports that do serve him let him in at once.
TEST_F(LoginCheckTest, AUserThePortDoesNotServeIsRefusedLikeAWrongPasswordAndNothingIsCounted) {
  auto notFrank = [](const USERSTRUCT& u) { return std::string(u.Alias) != "frank"; };
  auto onPort = [&](const std::string& address, const std::string& name, const std::string& password) {
    LoginRequest r = Request(address, name, password);
    r.serves = notFrank;
    r.notServed = "no such user here";
    return CheckLogin(r, guard_);
  };
  const Ids frank = {LoginIdentityOfUser("frank", "other.test")};
  for (int i = 0; i < 5; ++i) {
    const LoginResult r = onPort("10.0.0.5", "frank@other.test", "frank-pw");
    EXPECT_EQ(r.verdict, LoginVerdict::Refused) << i;
    EXPECT_EQ(r.delayMs, 1000) << i;  // as long as a first failure's
    EXPECT_EQ(r.reason, "no such user here (the password was right: no failure counted)");
    EXPECT_EQ(guard_.Look("10.0.0.5", frank).identityFailures, 0) << i;
    EXPECT_EQ(guard_.Look("10.0.0.5", frank).addressFailures, 0) << i;
  }
  // A port that serves him: in at once, from the same address.
  EXPECT_EQ(Who(Login("10.0.0.5", "frank@other.test", "frank-pw", false)), "frank@other.test");
  // A wrong password gets the same verdict after as long, and counts.
  const LoginResult wrong = onPort("10.0.0.6", "frank@other.test", "guess");
  EXPECT_EQ(wrong.verdict, LoginVerdict::Refused);
  EXPECT_EQ(wrong.delayMs, 1000);
  tavrin_test::WaitOutHeldAnswer(wrong.delayMs);
  // After it, his right password is held as long as a second failure would be.
  EXPECT_EQ(onPort("10.0.0.6", "frank@other.test", "frank-pw").delayMs, 2000);
  EXPECT_EQ(guard_.Look("10.0.0.6", frank).identityFailures, 1);

  // Through the login name he shares with alice, from his own machine,
  // while her pause runs: a wrong password is a login to come back with
  // (Paused), and so is his right one.
  EXPECT_EQ(Who(Login("10.0.0.9", "alice", "frank-pw")), "frank@other.test");
  const Ids alice = {LoginIdentityOfUser("alice", "local.test")};
  EXPECT_EQ(Login("10.0.0.66", "alice@local.test", "guess", false).verdict, LoginVerdict::Refused);
  const int32_t aliceWait = guard_.Look("10.0.0.99", alice).waitMs;
  ASSERT_GT(aliceWait, 0);
  const int32_t frankFailures = guard_.Look("10.0.0.9", frank).identityFailures;
  const LoginResult right = onPort("10.0.0.9", "alice", "frank-pw");
  EXPECT_EQ(right.verdict, LoginVerdict::Paused) << right.reason;
  EXPECT_GE(right.delayMs, aliceWait);
  EXPECT_EQ(guard_.Look("10.0.0.9", frank).identityFailures, frankFailures);
  const LoginResult guess = onPort("10.0.0.9", "alice", "guess");
  EXPECT_EQ(guess.verdict, LoginVerdict::Paused) << guess.reason;
  EXPECT_EQ(guard_.Look("10.0.0.9", frank).identityFailures, frankFailures + 1);
}

// A name or a password that a lookup or a system's logon would read only
// up to a NUL (or a name holding another control character) is refused
// whole, unchecked, and counted against nobody: cut, "dave@local.test\0..."
// would log in as dave with his password.
TEST_F(LoginCheckTest, ANameOrPasswordHoldingANulIsRefusedWholeAndCountsNothing) {
  using namespace std::string_literals;
  const struct {
    std::string name, password;
  } kCases[] = {
      {"dave@local.test\0evil@other.test"s, "dave-pw"},
      {"alice\0"s, "alice-pw"},
      {"\0dave@local.test"s, "dave-pw"},
      {"dave@local.test\x01"s, "dave-pw"},
      {"dave@local.test\t"s, "dave-pw"},
      {"dave@local.test", "dave-pw\0guess"s},
      {"dave@local.test", "\0"s},
  };
  const Ids dave = {LoginIdentityOfUser("dave", "local.test")};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.name) + " " + testing::PrintToString(c.password));
    const LoginResult r = Login("10.0.0.7", c.name, c.password, false);
    EXPECT_EQ(r.verdict, LoginVerdict::Refused);
    EXPECT_EQ(r.delayMs, 0);
    EXPECT_NE(r.reason.find("refused unchecked"), std::string::npos) << r.reason;
  }
  const LoginGuard::State s = guard_.Look("10.0.0.7", dave);
  EXPECT_EQ(s.addressFailures, 0);
  EXPECT_EQ(s.identityFailures, 0);
  EXPECT_EQ(Who(Login("10.0.0.7", "dave@local.test", "dave-pw")), "dave@local.test");
}

TEST_F(LoginCheckTest, ADatabaseThatDoesNotAnswerCountsNothing) {
  // A name that cannot be opened (a loop) stands for a store that cannot
  // answer: even root cannot read through it.
  const std::string dat = ConfigPath() + "/tvruser.dat";
  ASSERT_EQ(std::rename(dat.c_str(), (dat + ".away").c_str()), 0);
  ASSERT_EQ(symlink("tvruser.dat", dat.c_str()), 0);
  const LoginResult r = Login("10.0.0.1", "dave@local.test", "guess");
  EXPECT_EQ(r.verdict, LoginVerdict::Unavailable);
  EXPECT_EQ(r.delayMs, 0);
  ASSERT_EQ(unlink(dat.c_str()), 0);
  ASSERT_EQ(std::rename((dat + ".away").c_str(), dat.c_str()), 0);
  const LoginGuard::State s = guard_.Look("10.0.0.1", {LoginIdentityOfUser("dave", "local.test")});
  EXPECT_EQ(s.addressFailures, 0);
  EXPECT_EQ(s.identityFailures, 0);
  EXPECT_EQ(Who(Login("10.0.0.1", "dave@local.test", "dave-pw")), "dave@local.test");
}

// A check that could not read what its verdict rests on - the firewall
// rules, the domains whose system accounts log in - because the
// process ran out of descriptors is no refusal: the client is told to come
// back (Unavailable), nothing is counted against it, and once there is room
// again its right password logs in at once.
TEST_F(LoginCheckTest, ACheckThatRanShortOfDescriptorsIsNoRefusalAndCountsNothing) {
  AddDomain("sys.test", "admin", "sys.test/admin", "listserv", DomainFlagNtUsers);
  FIREWALLSTRUCT elsewhere;
  elsewhere.flags = FwPop3 | FwDeny;
  elsewhere.ip = "10.9.9.9";
  elsewhere.mask = "255.255.255.255";
  ASSERT_TRUE(WriteFirewallRules({elsewhere}));
  struct Case {
    const char* file;  // the one that cannot be opened
    const char* name;
    const char* password;
  } cases[] = {
      {"firewall.dat", "dave@local.test", "dave-pw"},
      {"tvrdom.", "sam@sys.test", "guess"},
  };
  for (const Case& c : cases) {
    LoginRequest request = Request("10.0.0.1", c.name, c.password);
    request.firewallService = FwPop3;
    request.systemAccounts = true;
    request.systemDomainFromName = true;
    platform::SetFileFaultForTest(platform::FileFault::Open, EMFILE, 0, c.file);
    const LoginResult r = CheckLogin(request, guard_);
    platform::ClearFileFaultForTest();
    const Ids identities = LoginIdentities(request);
    ASSERT_FALSE(identities.empty()) << c.file;
    EXPECT_EQ(r.verdict, LoginVerdict::Unavailable) << c.file << ": " << r.reason;
    EXPECT_EQ(r.delayMs, 0) << c.file;
    EXPECT_NE(r.reason.find("short of resources"), std::string::npos) << c.file << ": " << r.reason;
    const LoginGuard::State state = guard_.Look("10.0.0.1", identities);
    EXPECT_EQ(state.addressFailures, 0) << c.file;
    EXPECT_EQ(state.identityFailures, 0) << c.file;
  }
  EXPECT_EQ(Who(Login("10.0.0.1", "dave@local.test", "dave-pw", false)), "dave@local.test");
}

}  // namespace
