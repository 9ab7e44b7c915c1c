#include "imapstore/waiting.h"

#include <cstdio>
#include <functional>
#include <string>

#include "common/mailbox_names.h"
#include "imapstore/folder_store.h"
#include "imapstore/scan_cache.h"
#include "imapstore/testkit_test.h"

namespace imapstore_test {
namespace {

class NoWaitingTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ClearCachedScans();
    for (int i = 0; i < 10; ++i)
      Put("inbox/" + std::to_string(100 + i) + ".in", PlainMessage("message " + std::to_string(i)));
    // Looked at once (the first look gives the folder its record), then
    // settled: its next scan is kept and trusted.
    ImapFolderScan first;
    ASSERT_TRUE(ImapScanFolder(session.mailbox, "inbox", first));
    Age("inbox");
    Select("inbox");
    ASSERT_FALSE(Fetch("1:*", "RFC822.SIZE").empty());  // every size read once
  }
  void TearDown() override {
    ClearCachedScans();
    StoreTest::TearDown();
  }

  // What `step` answers when tried where nothing may wait, and whether it
  // would have waited.
  template <typename Step>
  bool Tried(Step step, std::string* answer = nullptr) {
    NoWaiting tried;
    std::string a = step();
    if (answer) *answer = a;
    return tried.waited();
  }
  std::string Scan(const std::string& folder) {
    ImapFolderScan scan;
    return ImapScanFolder(session.mailbox, folder, scan) ? std::to_string(scan.messageCount) : "";
  }
};

// What is in memory is answered as with waiting allowed; what is not (a
// folder not kept from an earlier scan, more messages than a few, \Seen to
// be set, a folder changed since its table was made) would wait, and the
// try changes nothing on disk.
TEST_F(NoWaitingTest, ATryAnswersFromMemoryOrSaysItWouldWait) {
  struct Case {
    const char* what;
    std::function<std::string()> step;
    bool waits;
  };
  MakeFolder("work");
  Put("work/200.in", PlainMessage("elsewhere"));
  const Case cases[] = {
      {"SELECT of the kept folder", [&] { return Scan("inbox"); }, false},
      {"SELECT of a folder never scanned", [&] { return Scan("work"); }, true},
      {"UID FETCH of one message", [&] { return Fetch("104", "BODY.PEEK[]", true); }, false},
      {"FETCH of a few", [&] { return Fetch("1:8", "(FLAGS BODY.PEEK[HEADER])"); }, false},
      {"FETCH of more than a few", [&] { return Fetch("1:9", "BODY.PEEK[HEADER]"); }, true},
      {"FETCH that sets \\Seen", [&] { return Fetch("1", "BODY[]"); }, true},
  };
  for (const Case& c : cases) {
    std::string tried;
    EXPECT_EQ(Tried(c.step, &tried), c.waits) << c.what;
    if (!c.waits) {
      EXPECT_EQ(tried, c.step()) << c.what;
    }
  }
  EXPECT_TRUE(Exists("inbox/100.in")) << "the try set \\Seen";

  // Another session's change moves the folder on: the table is no longer
  // the folder as it is.
  ASSERT_EQ(rename(Box("inbox/101.in").c_str(), Box("inbox/101.i8").c_str()), 0);
  EXPECT_TRUE(Tried([&] { return Fetch("3", "BODY.PEEK[]"); }));
  EXPECT_TRUE(Tried([&] { return Scan("inbox"); }));

  // Where waiting is allowed each is answered.
  for (const Case& c : cases) EXPECT_FALSE(c.step().empty()) << c.what;
  EXPECT_TRUE(Exists("inbox/100.i8"));
}

// A folder whose record another writer holds (a delivery placing a
// message) is not waited for by a try, and is by a look that may wait.
TEST_F(NoWaitingTest, ARecordHeldByAWriterIsNotWaitedFor) {
  bool waited = false;
  std::string answer;
  ASSERT_TRUE(mailbox_names::UnderFolderLock(Box("inbox"), [&] {
    waited = Tried([&] { return Scan("inbox"); }, &answer);
    return true;
  }));
  EXPECT_TRUE(waited);
  EXPECT_EQ(Scan("inbox"), "10");
}

}  // namespace
}  // namespace imapstore_test
