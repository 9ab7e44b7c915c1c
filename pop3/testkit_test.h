// Test support for the POP3 service tests: a temporary installation with
// settings, a flat-file user database with POP3 users, and helpers to drive
// a session as the connection layer does.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/records.h"
#include "common/settings.h"
#include "pop3/session.h"
#include "tests/support/temp_home.h"

namespace pop3_test {

class Pop3Test : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  void Apply();

  void AddDomain(const std::string& name, int32_t flags = 0);
  // A user of mail.test whose login name is `account` (default: the alias).
  USERSTRUCT AddUser(const std::string& alias, const std::string& password, int32_t flags = 0,
                     const std::string& mailbox = "", const std::string& account = "");

  // A session the fixture frees at the end.
  Pop3Session& NewSession(const std::string& client = "127.0.0.1");
  // A session logged in as joe (password "secret"), mailbox "mail.test/joe".
  Pop3Session& Joe();

  // One command (CRLF added); the whole reply as the client reads it.
  std::string Cmd(Pop3Session& s, const std::string& line, Pop3Reply* raw = nullptr);

  // A message file in joe's mailbox, named `name`, with modification time
  // `age` seconds in the past (older files are listed first).
  void Put(const std::string& name, const std::string& content, int age = 0);
  std::string Box(const std::string& rel = "") const;
  bool Exists(const std::string& rel) const;

  tavrin_test::TempHome home_;
  ServerSettingsBlock server_;
  SmtpSettingsBlock smtp_;
  Pop3SettingsBlock pop3_;

 private:
  std::vector<std::unique_ptr<Pop3Session>> sessions_;
};

// A short message.
std::string Message(const std::string& subject, const std::string& body = "Hello there.\r\n");

}  // namespace pop3_test
