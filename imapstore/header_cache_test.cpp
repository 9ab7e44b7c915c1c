#include "imapstore/header_cache.h"

#include <unistd.h>

#include "imapstore/testkit_test.h"

namespace imapstore_test {
namespace {

class HeaderCacheTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ClearCachedHeaders();
  }
  void TearDown() override {
    ClearCachedHeaders();
    StoreTest::TearDown();
  }
};

// A header read once answers later header fetches and header searches
// without the file; a message whose file has another size or time is read
// again.
TEST_F(HeaderCacheTest, KeptHeadersAnswerUntilTheFileDiffers) {
  Put("inbox/100.in", PlainMessage("First"), 1767225600);
  Select("inbox");
  const std::string items = "(RFC822.SIZE BODY.PEEK[HEADER.FIELDS (SUBJECT)] BODY.PEEK[HEADER])";
  const std::string first = Fetch("1", items);
  ASSERT_NE(first.find("Subject: First"), std::string::npos) << first;
  // The file now holds another header of the same size and time: the kept
  // one answers (a removed file answers nothing at all, the message is gone).
  Put("inbox/100.in", PlainMessage("Furst"), 1767225600);
  EXPECT_EQ(Fetch("1", items), first);
  EXPECT_EQ(Search("SUBJECT First"), "* SEARCH 1\r\n");
  // The body is not kept: it is read from the file.
  EXPECT_EQ(Fetch("1", "(BODY.PEEK[TEXT])"), "* 1 FETCH (BODY[TEXT] {14}\r\nHello there.\r\n)\r\n");

  Put("inbox/100.in", PlainMessage("Second, longer"), 1767225600);
  Select("inbox");
  EXPECT_NE(Fetch("1", items).find("Subject: Second, longer"), std::string::npos);
  EXPECT_EQ(Search("SUBJECT Second"), "* SEARCH 1\r\n");
}

}  // namespace
}  // namespace imapstore_test
