/*
 * Lays out a user's mailbox by hand in a temporary home, runs the store's scan, fetch, flag and
 * search calls on it, and hands their replies back as strings a test can compare. SetUp points the
 * server settings at that home and starts a fresh session, and TearDown puts default settings
 * back. Select fills the session's table from the files on disk, so a test puts its messages there
 * first.
 */
#include "imapstore/testkit_test.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "imapstore/folder_store.h"
#include "imapstore/reply_output.h"
#include "imapstore/search_fetch.h"
#include "platform/clock.h"
#include "platform/home.h"

namespace imapstore_test {

void StoreTest::SetUp() {
  settings_ = ServerSettingsBlock{};
  settings_.MailPath = home_ / "mail";
  settings_.TempPath = home_ / "temp";
  platform::MakeDirs(settings_.MailPath);
  platform::MakeDirs(settings_.TempPath);
  SetServerSettings(settings_);
  session = ImapStoreSession{};
  // Names the same directory as Box; if the two differed, the helpers would write where the
  // session does not look.
  session.mailbox = "dom.test/joe";
}

void StoreTest::TearDown() { SetServerSettings(ServerSettingsBlock{}); }

std::string StoreTest::Box(const std::string& rel) const {
  std::string box = settings_.MailPath + "/dom.test/joe";
  return rel.empty() ? box : box + "/" + rel;
}

void StoreTest::Put(const std::string& rel, const std::string& content, int64_t mtime) {
  tavrin_test::WriteTestFile(Box(rel), content);
  if (mtime > 0) {
    // Access time first, then modification time, both in whole seconds.
    struct timeval tv[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
    ASSERT_EQ(utimes(Box(rel).c_str(), tv), 0);
  }
}

void StoreTest::MakeFolder(const std::string& rel) { ASSERT_TRUE(platform::MakeDirs(Box(rel))); }

bool StoreTest::Exists(const std::string& rel) const {
  struct stat st;
  // lstat does not follow links, so a symbolic link counts as existing even when its target is
  // missing.
  return lstat(Box(rel).c_str(), &st) == 0;
}

std::vector<std::string> StoreTest::Files(const std::string& relDir) const {
  // The folder's record of the names it gave is no message.
  std::vector<std::string> files = platform::ListDir(Box(relDir), "*", false);
  std::erase(files, ".tvrnames");
  return files;
}

std::string StoreTest::Read(const std::string& rel) const { return tavrin_test::ReadTestFile(Box(rel)); }

void StoreTest::Age(const std::string& rel, int64_t ago) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // With `ago` 60 and the clock at 1000, both times become 940.
  struct timespec t[2] = {{now.tv_sec - ago, 0}, {now.tv_sec - ago, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Box(rel).c_str(), t, 0), 0);
}

void StoreTest::Select(const std::string& folder) {
  // A failed scan leaves only this function, with selectedFolder unchanged; the calling test goes
  // on unless it checks for fatal failures.
  ASSERT_TRUE(ImapScanFolder(session.mailbox, folder, session.folder)) << folder;
  session.selectedFolder = folder;
}

std::string StoreTest::Fetch(const std::string& set, const std::string& items, bool uid) {
  ReplyOutput out;
  // A refused FETCH and one that wrote nothing both give the empty string.
  if (!ImapFetchMessagesTo(session, set, items, uid, out)) return "";
  return out.text();
}

std::string StoreTest::Store(const std::string& set, const std::string& item, const std::string& flags, bool uid) {
  ReplyOutput out;
  if (!ImapStoreFlagsTo(session, set, item, flags, uid, out)) return "FAILED";
  return out.text();
}

std::string StoreTest::Search(const std::string& criteria, bool uid) {
  std::string reply;
  if (!ImapSearchFolder(session, "", criteria, reply, "a1", uid)) return "FAILED";
  // The tag must be the one passed above; with `uid` the line reads "a1 OK UID SEARCH completed".
  std::string tail = std::string("a1 OK ") + (uid ? "UID " : "") + "SEARCH completed\r\n";
  EXPECT_GE(reply.size(), tail.size());
  EXPECT_EQ(reply.substr(reply.size() - tail.size()), tail);
  return reply.substr(0, reply.size() - tail.size());
}

FixedClock::FixedClock(int64_t t) { platform::SetClock(t); }
FixedClock::~FixedClock() { platform::ClearClock(); }

ZoneGuard::ZoneGuard(const char* zone) {
  const char* old = getenv("TZ");
  had_ = old != nullptr;
  // Copied because setenv may invalidate the text getenv points to.
  if (had_) old_ = old;
  setenv("TZ", zone, 1);
  tzset();
}

ZoneGuard::~ZoneGuard() {
  // Tells a TZ that was unset from one that was set but empty.
  if (had_)
    setenv("TZ", old_.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

std::string PlainMessage(const std::string& subject, const std::string& body) {
  // The body follows the blank line unchanged, so callers supply its line ends.
  return "From: Ann Smith <ann@dom.test>\r\nTo: joe@dom.test\r\nSubject: " + subject +
         "\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\n\r\n" + body;
}

}  // namespace imapstore_test
