// Large folders read cold: the sizes and times looked up after the scan and
// the headers read ahead of SEARCH and FETCH answer exactly as the files do,
// also for messages another session renamed or removed after the scan.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "imapstore/folder_store.h"
#include "imapstore/header_cache.h"
#include "imapstore/testkit_test.h"

namespace imapstore_test {
namespace {

// More messages than the read-ahead's window, so its slots are reused.
constexpr int kMessages = 5000;
constexpr int64_t kTime = 1797176000;

class LargeFolderTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ClearCachedHeaders();
    for (int i = 0; i < kMessages; ++i) {
      std::string header =
          "From: user" + std::to_string(i % 50) + "@ex.test\r\nSubject: Message " + std::to_string(i) + "\r\n";
      // One header too large to be kept: it is read by the walk itself.
      if (i == 3334) header += "X-Long: " + std::string(70 * 1024, 'x') + "\r\n";
      Put("inbox/" + std::to_string(1000 + i) + ".in", header + "\r\n" + std::string(i % 97, 'b') + "\r\n", kTime + i);
    }
    Select("inbox");
  }
  void TearDown() override {
    ClearCachedHeaders();
    StoreTest::TearDown();
  }

  // What another session does after this one's scan: some messages marked
  // \Seen (their files renamed), some removed.
  void ChangeBehindTheScan() {
    for (int i = 0; i < kMessages; ++i) {
      const std::string base = Box("inbox/" + std::to_string(1000 + i));
      if (Gone(i)) {
        ASSERT_EQ(unlink((base + ".in").c_str()), 0);
      } else if (i % 53 == 4) {
        ASSERT_EQ(rename((base + ".in").c_str(), (base + ".i8").c_str()), 0);
      }
    }
  }
  static bool Gone(int i) { return i % 51 == 0; }
  static size_t SizeOf(int i) {
    return 41 + std::to_string(i % 50).size() + std::to_string(i).size() + (i == 3334 ? 70 * 1024 + 10 : 0) +
           i % 97 + 2;
  }
};

TEST_F(LargeFolderTest, SizesAreEachFilesOwn) {
  ChangeBehindTheScan();
  const std::string reply = Fetch("1:*", "(RFC822.SIZE)", true);
  int lines = 0;
  for (int i = 0; i < kMessages; ++i) {
    const std::string uid = "UID " + std::to_string(1000 + i) + " ";
    const size_t at = reply.find(uid);
    if (Gone(i)) {
      EXPECT_EQ(at, std::string::npos) << i;
      continue;
    }
    ++lines;
    ASSERT_NE(at, std::string::npos) << i;
    const std::string size = "RFC822.SIZE " + std::to_string(SizeOf(i));
    EXPECT_EQ(reply.compare(at + uid.size(), size.size(), size), 0) << reply.substr(at, 80);
  }
  EXPECT_GT(lines, 4000);
}

// A scan after a change keeps what the last scan knew of the messages that
// stayed and looks at the others: every size is still the file's own.
TEST_F(LargeFolderTest, ARescanAfterAChangeKnowsEveryMessage) {
  ASSERT_NE(Fetch("1", "(RFC822.SIZE)"), "");  // the sizes of the first scan are read
  ChangeBehindTheScan();
  Put("inbox/9999.in", "Subject: Late\r\n\r\nx\r\n", kTime);
  Put("inbox/flags.3", "");
  Select("inbox");
  EXPECT_EQ(session.folder.folderAttributes, 3);
  const std::string reply = Fetch("1:*", "(RFC822.SIZE FLAGS)", true);
  for (int i = 0; i < kMessages; i += 13) {
    const std::string uid = "UID " + std::to_string(1000 + i) + " ";
    const size_t at = reply.find(uid);
    if (Gone(i)) {
      EXPECT_EQ(at, std::string::npos) << i;
      continue;
    }
    ASSERT_NE(at, std::string::npos) << i;
    const std::string facts =
        "RFC822.SIZE " + std::to_string(SizeOf(i)) + " FLAGS (" + (i % 53 == 4 ? "\\Seen" : "") + ")";
    EXPECT_EQ(reply.compare(at + uid.size(), facts.size(), facts), 0) << reply.substr(at, 80);
  }
  EXPECT_NE(reply.find("UID 9999 RFC822.SIZE 20 FLAGS ()"), std::string::npos);
}

TEST_F(LargeFolderTest, SearchFindsWhatTheHeadersSay) {
  ChangeBehindTheScan();
  std::string expected = "* SEARCH";
  for (int i = 7; i < kMessages; i += 50)
    if (!Gone(i)) expected += " " + std::to_string(1000 + i);
  expected += "\r\n";
  for (int round = 0; round < 2; ++round) {  // read ahead, then from the kept headers
    SCOPED_TRACE(round);
    EXPECT_EQ(Search("FROM user7@", true), expected);
  }
  EXPECT_EQ(Search("SUBJECT \"Message 3334\"", true), "* SEARCH 4334\r\n");
}

TEST_F(LargeFolderTest, FetchedHeadersAreEachMessagesOwn) {
  ChangeBehindTheScan();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const std::string reply = Fetch("1:*", "(BODY.PEEK[HEADER.FIELDS (SUBJECT)])", true);
    size_t from = 0;
    int seen = 0;
    for (int i = 0; i < kMessages; ++i) {
      if (Gone(i)) continue;
      const std::string line = "UID " + std::to_string(1000 + i) + " BODY[HEADER.FIELDS (SUBJECT)] {";
      const size_t at = reply.find(line, from);
      ASSERT_NE(at, std::string::npos) << i;
      const std::string subject = "Subject: Message " + std::to_string(i) + "\r\n";
      EXPECT_EQ(reply.find(subject, at), reply.find("}\r\n", at) + 3) << i;
      from = at + 1;
      ++seen;
    }
    EXPECT_EQ(reply.find("UID 1000 "), std::string::npos);  // removed
    EXPECT_GT(seen, 4000);
  }
}

// Headers too many to wait in memory together: those read ahead beyond
// the bound are read again by the walk, and every message still answers
// with its own.
TEST_F(StoreTest, LargeHeadersReadAheadAnswerAsTheirFiles) {
  ClearCachedHeaders();
  constexpr int kCount = 700;
  const std::string filler = "X-Filler: " + std::string(40 * 1024, 'f') + "\r\n";
  for (int i = 0; i < kCount; ++i) {
    const std::string header = "Subject: Big " + std::to_string(i) + "\r\n" + filler;
    Put("inbox/" + std::to_string(1000 + i) + ".in", header + "\r\nx\r\n");
  }
  Select("inbox");
  const std::string reply = Fetch("1:*", "(BODY.PEEK[HEADER.FIELDS (SUBJECT)])");
  for (int i = 0; i < kCount; ++i) {
    const std::string line = "* " + std::to_string(i + 1) + " FETCH (BODY[HEADER.FIELDS (SUBJECT)] {";
    const size_t at = reply.find(line);
    ASSERT_NE(at, std::string::npos) << i;
    const std::string subject = "Subject: Big " + std::to_string(i) + "\r\n";
    EXPECT_EQ(reply.find(subject, at), reply.find("}\r\n", at) + 3) << i;
  }
  EXPECT_EQ(Search("SUBJECT \"Big 699\""), "* SEARCH 700\r\n");
  ClearCachedHeaders();
}

}  // namespace
}  // namespace imapstore_test
