#include "mailproc/login_user.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/address.h"
#include "mailproc/maildb.h"
#include "mailproc/testkit_test.h"
#include "userdb/tvr_db.h"

namespace {

class LoginUserTest : public mailproc_test::MailprocTest {
 protected:
  void SetUp() override {
    MailprocTest::SetUp();
    AddDomain("one.test");
    AddDomain("two.test");
    // Made as tvrinit makes users: the login name is the whole address.
    AddLoginUser("ann", "one.test", "ann@one.test", "Ann-Pw");
    // Made as tvruser and the web form make them: the login name is the alias.
    AddLoginUser("bob", "one.test", "bob", "bob-pw");
    // One alias in two domains.
    AddLoginUser("sam", "one.test", "sam", "sam-one");
    AddLoginUser("sam", "two.test", "sam", "sam-two");
    // A login name that is not the alias.
    AddLoginUser("carl", "two.test", "cmiller", "carl-pw");
    AddLoginUser("eve", "two.test", "eve", "");
    // Users of two.test given login names users of one.test have.
    AddLoginUser("frank", "two.test", "bob", "frank-pw");
    AddLoginUser("gus", "two.test", "ann@one.test", "gus-pw");
  }


  // "alias@domain" of the user a login opens, or why it was refused.
  std::string Login(const std::string& name, const std::string& password) {
    USERSTRUCT u{};
    LoginUserResult r = CheckLoginUser(name, password, u);
    if (r != LoginUserResult::Found) return LoginUserReason(r);
    return std::string(u.Alias) + "@" + u.Domain;
  }
};

TEST_F(LoginUserTest, EveryUserLogsInWithTheAddressAndWithAnAliasOnlyOneDomainHas) {
  struct Case {
    const char* name;
    const char* password;
    const char* opens;
  } cases[] = {
      {"ann@one.test", "Ann-Pw", "ann@one.test"},
      {"ann", "ann-pw", "ann@one.test"},  // letter case of the password does not count
      {"ANN@ONE.TEST", "Ann-Pw", "ann@one.test"},
      {"bob", "bob-pw", "bob@one.test"},
      {"bob@one.test", "bob-pw", "bob@one.test"},
      // A user whose login name another user took keeps logging in with it,
      // and with his address; the other one's password opens the other.
      {"bob", "frank-pw", "frank@two.test"},
      {"ann@one.test", "Ann-Pw", "ann@one.test"},
      {"ANN@one.test", "ann-pw", "ann@one.test"},
      {"sam@one.test", "sam-one", "sam@one.test"},
      {"sam@two.test", "sam-two", "sam@two.test"},
      // Two users share the login name "sam": the password tells them apart.
      {"sam", "sam-two", "sam@two.test"},
      {"cmiller", "carl-pw", "carl@two.test"},
      {"carl@two.test", "carl-pw", "carl@two.test"},
      {"carl", "carl-pw", "carl@two.test"},
      {"bob@two.test", "bob-pw", "unknown user"},
      {"nobody", "x", "unknown user"},
      {"", "", "unknown user"},
      {"ann@one.test", "wrong", "wrong password"},
      {"ann@one.test", "", "wrong password"},
      {"eve", "", "the user has no password"},
      {"eve@two.test", "\n<empty password>\n", "the user has no password"},
  };
  for (const Case& c : cases) EXPECT_EQ(Login(c.name, c.password), c.opens) << c.name << " / " << c.password;
}

// A login name is the text given: a user's login name compared whole, or
// exactly an alias with or without its domain. An address read out of the
// text as a header reader reads one is no login name of its user, whatever
// the password.
TEST_F(LoginUserTest, ALoginNameIsTheTextGivenNeverAnAddressReadOutOfIt) {
  AddLoginUser("odd", "one.test", "Odd <x>", "odd-pw");  // an administrator's choice, taken as written
  struct Case {
    const char* name;
    const char* password;
    const char* opens;
  } cases[] = {
      {"Ann <ann@one.test>", "Ann-Pw", "unknown user"},
      {"<ann@one.test>", "Ann-Pw", "unknown user"},
      {"ann@one.test>", "Ann-Pw", "unknown user"},
      {"ann(x)@one.test", "Ann-Pw", "unknown user"},
      {"ann@one.test (Ann)", "Ann-Pw", "unknown user"},
      {"x:ann@one.test", "Ann-Pw", "unknown user"},
      {"\"ann\"@one.test", "Ann-Pw", "unknown user"},
      {"'ann@one.test'", "Ann-Pw", "unknown user"},
      {"ann@one.test.", "Ann-Pw", "unknown user"},
      {" ann@one.test", "Ann-Pw", "unknown user"},
      {"ann@one.test, x@two.test", "Ann-Pw", "unknown user"},
      {"@two.test:ann@one.test", "Ann-Pw", "unknown user"},
      {"ann@one.test@two.test", "Ann-Pw", "unknown user"},
      {"bob evil", "bob-pw", "unknown user"},
      {"evil bob", "bob-pw", "unknown user"},
      {"<bob>", "bob-pw", "unknown user"},
      {"bob@*", "bob-pw", "unknown user"},
      {"carl@two.test>", "carl-pw", "unknown user"},
      // What a user logs in with, in any letter case.
      {"BOB", "bob-pw", "bob@one.test"},
      {"Bob@One.Test", "bob-pw", "bob@one.test"},
      {"CMILLER", "carl-pw", "carl@two.test"},
      {"Odd <x>", "odd-pw", "odd@one.test"},
      {"odd@one.test", "odd-pw", "odd@one.test"},
      {"x", "odd-pw", "unknown user"},
  };
  for (const Case& c : cases) EXPECT_EQ(Login(c.name, c.password), c.opens) << c.name;
}

TEST_F(LoginUserTest, AnAliasOfTwoDomainsWithoutAnAccountOfItsNameNeedsItsDomain) {
  AddLoginUser("tom", "one.test", "tom@one.test", "t1");
  AddLoginUser("tom", "two.test", "tom@two.test", "t2");
  std::vector<USERSTRUCT> users;
  EXPECT_EQ(FindLoginUsers("tom", users), LoginUserResult::NoSuchUser);
  EXPECT_EQ(Login("tom", "t1"), "unknown user");
  EXPECT_EQ(Login("tom@two.test", "t2"), "tom@two.test");
}

TEST_F(LoginUserTest, AStoreThatCannotBeReadIsUnavailableNotAnUnknownUser) {
  // A name that cannot be opened (a loop) stands for a store that cannot
  // answer: even root cannot read through it.
  const std::string dat = ConfigPath() + "/tvruser.dat";
  ASSERT_EQ(std::rename(dat.c_str(), (dat + ".away").c_str()), 0);
  ASSERT_EQ(symlink("tvruser.dat", dat.c_str()), 0);
  USERSTRUCT u{};
  EXPECT_EQ(CheckLoginUser("ann@one.test", "Ann-Pw", u), LoginUserResult::Unavailable);
  std::vector<USERSTRUCT> users;
  EXPECT_EQ(FindLoginUsers("bob", users), LoginUserResult::Unavailable);

  ASSERT_EQ(unlink(dat.c_str()), 0);
  ASSERT_EQ(std::rename((dat + ".away").c_str(), dat.c_str()), 0);
  EXPECT_EQ(Login("ann@one.test", "Ann-Pw"), "ann@one.test");
}

TEST(LoginPasswordTest, AnEmptyStoredPasswordAdmitsNothing) {
  EXPECT_FALSE(LoginPasswordMatches("", ""));
  EXPECT_FALSE(LoginPasswordMatches("", "x"));
  EXPECT_TRUE(LoginPasswordMatches("Secret", "sECRET"));
  EXPECT_FALSE(LoginPasswordMatches("Secret", "Secret "));
  EXPECT_FALSE(LoginPasswordMatches("Secret", ""));
}

}  // namespace
