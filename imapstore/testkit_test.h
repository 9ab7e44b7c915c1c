// Test support for the folder store tests: a temporary installation with
// MailPath and TempPath, one user's mailbox, and helpers to lay out folders
// and message files by hand.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/settings.h"
#include "imapstore/store_types.h"
#include "tests/support/temp_home.h"

namespace imapstore_test {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Path of `rel` below the user's mailbox directory.
  std::string Box(const std::string& rel = "") const;
  // Writes a file below the mailbox directory (folders created); with
  // `mtime` > 0 the file gets that modification time.
  void Put(const std::string& rel, const std::string& content, int64_t mtime = 0);
  void MakeFolder(const std::string& rel);
  // Gives the directory `rel` a time `ago` seconds in the past, as if
  // nothing had changed it since (a scan of it is then kept and trusted).
  void Age(const std::string& rel, int64_t ago = 60);
  bool Exists(const std::string& rel) const;
  // Names of the regular files of a folder, sorted.
  std::vector<std::string> Files(const std::string& relDir) const;
  std::string Read(const std::string& rel) const;

  // Scans `folder` and selects it in `session`.
  void Select(const std::string& folder);
  // FETCH / STORE into memory; "" when the call failed.
  std::string Fetch(const std::string& set, const std::string& items, bool uid = false);
  std::string Store(const std::string& set, const std::string& item, const std::string& flags, bool uid = false);
  // The SEARCH reply without its tagged line; "FAILED" when refused.
  std::string Search(const std::string& criteria, bool uid = false);

  tavrin_test::TempHome home_;
  ServerSettingsBlock settings_;
  ImapStoreSession session;
};

// Sets the clock for the life of the object.
struct FixedClock {
  explicit FixedClock(int64_t t);
  ~FixedClock();
};

// Sets the local time zone (TZ) for the life of the object.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone);
  ~ZoneGuard();

 private:
  std::string old_;
  bool had_ = false;
};

// A short plain message: "Subject: <subject>", From, To, Date, body.
std::string PlainMessage(const std::string& subject, const std::string& body = "Hello there.\r\n");

}  // namespace imapstore_test
