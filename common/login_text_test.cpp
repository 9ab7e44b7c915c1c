#include "common/login_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace std::string_literals;

TEST(LoginText, NamesHoldingAControlCharacterAreNoLoginNames) {
  const struct {
    std::string name;
    bool ok;
  } kCases[] = {
      {"bob", true},
      {"bob@local.test", true},
      {"Bob Smith", true},         // a login name may hold a blank
      {"b\xf6rje@local.test", true},  // and an 8-bit letter
      {"", false},
      {"bob\0evil@local.test"s, false},
      {"\0bob"s, false},
      {"bob\0"s, false},
      {"bob\t", false},
      {"bob\r\nx", false},
      {"bob\x7f", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(IsLoginName(c.name), c.ok) << testing::PrintToString(c.name);
  EXPECT_TRUE(IsLoginPassword("a b\tc"));
  EXPECT_TRUE(IsLoginPassword(""));
  EXPECT_FALSE(IsLoginPassword("pw\0more"s));
}

// A new password is stored whole or not at all: a NUL, an empty one or one
// longer than the field are refused and leave the record as it was.
TEST(LoginText, ANewPasswordIsStoredWholeOrRefusedAndTheRecordKept) {
  const struct {
    std::string password;
    const char* fault;  // "" when it is stored
  } kCases[] = {
      {"second one", ""},
      {std::string(80, 'p'), ""},
      {"\t~|x", ""},  // whatever else the store refuses is the store's to say
      {"", "the new password is empty"},
      {std::string(81, 'p'), "the new password is longer than 80 characters"},
      {"chosen\0cut"s, "the new password holds a NUL"},
      {"\0"s, "the new password holds a NUL"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.password));
    EXPECT_EQ(NewPasswordFault(c.password), c.fault);
    USERSTRUCT user{};
    std::strcpy(user.Password, "old-pw");
    std::string why = "untouched";
    const bool stored = SetNewPassword(user, c.password, &why);
    EXPECT_EQ(stored, *c.fault == '\0');
    EXPECT_EQ(std::string(user.Password), stored ? c.password : "old-pw");
    EXPECT_EQ(why, stored ? "untouched" : c.fault);
  }
}

}  // namespace
