// Test support for the IMAP4 service tests: a temporary installation with
// settings, a flat-file user database with IMAP4 users, and helpers to drive
// a session as the connection layer does.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/records.h"
#include "common/settings.h"
#include "imap4/session.h"
#include "tests/support/temp_home.h"

namespace imap4_test {

class ImapTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  void Apply();

  void AddDomain(const std::string& name, int32_t flags = 0, const std::string& ntGroup = "");
  // A user whose login name is `account` (default: the alias).
  USERSTRUCT AddUser(const std::string& alias, const std::string& password, int32_t flags = UserFlagImap4,
                     const std::string& mailbox = "", const std::string& account = "");

  // A session the fixture frees at the end.
  ImapSession& NewSession(const std::string& client = "127.0.0.1");
  // A session logged in as joe (password "secret"), mailbox "mail.test/joe".
  ImapSession& Joe();

  // One command (CRLF added); the whole reply as the client reads it (the
  // reply file's lines, then the text).
  std::string Cmd(ImapSession& s, const std::string& line, ImapReply* raw = nullptr);
  // Feeds literal bytes in pieces of `step` (0: all at once) until the
  // APPEND ends; its reply, and in `rest` the bytes after the APPEND.
  std::string Feed(ImapSession& s, const std::string& bytes, size_t step = 0, std::string* rest = nullptr);
  // APPEND with a synchronizing literal, fed whole: the continuation is
  // checked, the tagged reply returned.
  std::string Append(ImapSession& s, const std::string& tag, const std::string& folder, const std::string& message,
                     const std::string& flags = "");

  // Path below joe's mailbox; a message file written there by hand.
  std::string Box(const std::string& rel = "") const;
  void Put(const std::string& rel, const std::string& content);
  std::vector<std::string> Files(const std::string& relDir) const;  // regular files but the name record, sorted
  std::string Read(const std::string& rel) const;

  tavrin_test::TempHome home_;
  ServerSettingsBlock server_;
  SmtpSettingsBlock smtp_;
  Imap4SettingsBlock imap_;

 private:
  std::vector<std::unique_ptr<ImapSession>> sessions_;
};

// A short message.
std::string Message(const std::string& subject, const std::string& body = "Hello there.\r\n");

}  // namespace imap4_test
