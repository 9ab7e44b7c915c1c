// Test support for the mail-processing tests: a whole temporary
// installation (settings, flat-file user database, mail store), a fixed
// clock, and a router that records every message handed to it and can
// deliver to local users, lists and the list server like a service's
// router would.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/records.h"
#include "common/settings.h"
#include "mailproc/router.h"
#include "tests/support/temp_home.h"

namespace mailproc_test {

struct RoutedMessage {
  int32_t depth = 0;
  std::string list;  // the recipients in their stored form (mailproc/recipient_codec.h)
  std::string originator;
  std::string content;  // the whole message file at the time of the call
  bool local = false, fullProcessing = false, rewriteTo = false, ruleFlag = false;
  bool servedGiven = false;
  bool named = false;  // the spool name stands for the open message file
  MailOrigin origin = MailOrigin::ServerMade;
  std::string postedBy;  // RouteRequest::postedBy, "" for none
};

class MailprocTest : public ::testing::Test {
 public:
  // Recorded router calls; with dispatch on, plain addresses of local users,
  // lists and list-server aliases are delivered like a service would.
  std::vector<RoutedMessage> routed;
  bool dispatch = false;
  // Moves the fixed clock on by one second per router call, so that a long
  // chain of deliveries into one mailbox finds free file names (a mailbox
  // takes four new names per second).
  bool tick = false;

 protected:
  void SetUp() override;
  void TearDown() override;

  // Settings with a test's changes.
  ServerSettingsBlock& server() { return server_; }
  SmtpSettingsBlock& smtp() { return smtp_; }
  void ApplySettings();

  std::string Home(const std::string& rel) const { return home_ / rel; }
  std::string MailPath() const { return server_.MailPath; }
  std::string ConfigPath() const { return server_.ConfigPath; }

  // Records through the TVR_DB_ functions.
  void AddDomain(const std::string& name, const std::string& adminAlias = "postmaster",
                 const std::string& adminMailbox = "admin", const std::string& listserv = "listserv",
                 int32_t flags = 0);
  USERSTRUCT AddUser(const std::string& alias, const std::string& domain,
                     const std::string& mailbox, int32_t flags = 0);
  void SaveUser(USERSTRUCT& user);
  // A user with its login name and password, mailbox "domain/alias".
  void AddLoginUser(const std::string& alias, const std::string& domain, const std::string& account,
                    const std::string& password);
  LISTSTRUCT AddList(const std::string& alias, const std::string& domain,
                     const std::vector<std::string>& members, int32_t flags = 0,
                     int32_t ownerPerm = 0x7f, int32_t memberPerm = 0x7f, int32_t allPerm = 0x7f);
  void SaveList(LISTSTRUCT& list);
  void AddMember(const LISTSTRUCT& list, const std::string& address, const std::string& name = "");
  std::vector<std::string> Members(const LISTSTRUCT& list);

  // A message file (O_RDWR) holding `text`; closed at TearDown.
  int MessageFile(const std::string& text, std::string* name = nullptr);
  // The delivery of a message holding `text` (a MessageFile) from
  // `originator` (the caller's text), as a service's router hands it on.
  RouteRequest Delivery(const char* originator, const std::string& text = "Subject: hi\r\n\r\nhello\r\n",
                        MailOrigin origin = MailOrigin::Outside);
  // Full content of an open file (position kept).
  static std::string Content(int fd);
  // The *.in files of a mailbox directory below MailPath (full paths).
  std::vector<std::string> MailboxFiles(const std::string& mailbox);
  // Everything that went to the SMTP event log of today.
  std::string EventLog();

  static constexpr int64_t kClock = 1797176000;  // a fixed moment in December 2026

 private:
  tavrin_test::TempHome home_;
  ServerSettingsBlock server_;
  SmtpSettingsBlock smtp_;
  std::vector<int> files_;
};

}  // namespace mailproc_test
