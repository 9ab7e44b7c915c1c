/*
 * Writes registry values into a temporary home, calls ReadToolSettings and checks which error it
 * picks and which fields it fills. The first test covers what has to be present, the second how
 * stored values are transformed on the way, and the last the fixed message texts. The Dword and
 * Text helpers write below the same control key that the function reads.
 */
#include "maintenance/toolbase/tool_settings.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/scramble.h"
#include "common/settings.h"
#include "platform/registry.h"
#include "tests/support/temp_home.h"

namespace toolbase {
namespace {

constexpr auto kLM = platform::Hive::LocalMachine;

void Dword(const char* name, uint32_t v) { platform::RegWriteDword(kLM, kControlParametersKey, name, v); }
void Text(const char* name, const std::string& v) {
  platform::RegWriteString(kLM, kControlParametersKey, name, v);
}

TEST(ReadToolSettings, WhatTheControlKeyMustHold) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    bool requireConfigPath;
    SetupError result;
  } cases[] = {
      {"no key", [] {}, false, SetupError::ServiceNotInstalled},
      {"no Flags", [] { Text("ConfigPath", "/srv/config"); }, false, SetupError::ServiceNotInstalled},
      {"Flags not a number",
       [] {
         // Flags exists here but as a string, so reading it as a number has to fail; the valid
         // ConfigPath beside it does not rescue the case.
         Text("Flags", "0");
         Text("ConfigPath", "/c");
       },
       false, SetupError::ServiceNotInstalled},
      {"files without ConfigPath", [] { Dword("Flags", 0); }, false, SetupError::ServiceNotInstalled},
      {"files with an empty ConfigPath",
       [] {
         Dword("Flags", 0);
         Text("ConfigPath", "");
       },
       false, SetupError::ServiceNotInstalled},
      {"files",
       [] {
         Dword("Flags", 0);
         Text("ConfigPath", "/c");
       },
       false, SetupError::None},
      {"ODBC without a source",
       [] {
         Dword("Flags", SysFlagOdbcUsers);
         Text("ConfigPath", "/c");
       },
       false, SetupError::DatabaseNotInstalled},
      {"ODBC without ConfigPath",
       [] {
         Dword("Flags", SysFlagOdbcUsers);
         Text("ODBCUserSource", "dsn");
       },
       false, SetupError::None},
      {"ODBC without ConfigPath, which the tool needs",
       [] {
         // The same values as in the case before. Only requireConfigPath differs, and it turns
         // None into ServiceNotInstalled.
         Dword("Flags", SysFlagOdbcUsers);
         Text("ODBCUserSource", "dsn");
       },
       true, SetupError::ServiceNotInstalled},
  };
  for (const Case& c : cases) {
    // A new home for each case, made before its setup runs, because the cases rely on finding no
    // values of an earlier one.
    tavrin_test::TempHome home;
    c.setup();
    ToolSettings s;
    EXPECT_EQ(ReadToolSettings(s, c.requireConfigPath), c.result) << c.name;
  }
}

TEST(ReadToolSettings, ValuesComeAsTheServerReadsThem) {
  tavrin_test::TempHome home;
  Dword("Flags", SysFlagOdbcUsers);
  Text("ConfigPath", "/srv/tavrin/config/");
  Text("ODBCUserSource", "users");
  Text("ODBCUserLogin", "tavrin");
  // The password is stored scrambled, as the loader expects it. Its semicolon would end the value
  // in a connection string, which is why PWD is expected in braces below.
  Text("ODBCUserPass", ScrambleText("pa;ss", false));
  Text("NoResponse", "*@lists.test");
  ToolSettings s;
  ASSERT_EQ(ReadToolSettings(s, true), SetupError::None);
  EXPECT_TRUE(s.odbc);
  EXPECT_EQ(s.configPath, "/srv/tavrin/config");
  EXPECT_EQ(s.connect, "DSN=users;UID=tavrin;PWD={pa;ss}");
  EXPECT_EQ(s.noResponse, "*@lists.test");
  // EncryptPasswords has not been written yet, so this checks the default. The second read, after
  // 0 is stored, has to pick up the new value rather than keep the first.
  EXPECT_TRUE(s.encryptPasswords);
  Dword("EncryptPasswords", 0);
  ASSERT_EQ(ReadToolSettings(s, true), SetupError::None);
  EXPECT_FALSE(s.encryptPasswords);
}

TEST(SetupErrorMessage, Texts) {
  EXPECT_STREQ(SetupErrorMessage(SetupError::ServiceNotInstalled), "Error: The service is not installed\n");
  EXPECT_STREQ(SetupErrorMessage(SetupError::DatabaseNotInstalled), "Error: The Database is not installed\n");
  EXPECT_STREQ(SetupErrorMessage(SetupError::None), "");
}

}  // namespace
}  // namespace toolbase
