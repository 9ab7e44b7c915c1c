// SEARCH over a folder of real message files: every key, NOT, OR, sets.
#include "imapstore/folder_store.h"
#include "imapstore/testkit_test.h"

namespace imapstore_test {
namespace {

constexpr int64_t kDec13 = 1797176000;          // 2026-12-13 15:33:20 UTC
// Twelve whole days earlier at the same time of day, so BEFORE, ON and SINCE can tell the second
// message from the others by its day alone.
constexpr int64_t kDec01 = kDec13 - 12 * 86400;  // 2026-12-01

// The four messages get sequence numbers 1 to 4 in UID order, and the expected results below rely
// on their flags, sizes, dates and wording. Changing one message can shift several rows.
class SearchTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    Put("inbox/100.in", PlainMessage("Hi"), kDec13);
    // The suffix .i8 means \Seen. The internal date is 1 December but the Date field says 2
    // December, so SINCE 2-Dec-2026 leaves this message out while SENTON 2-Dec-2026 finds it. The
    // 500 x's make it the only one over 200 bytes.
    Put("inbox/200.i8",
        "From: \"Bob Jones\" <bob@ex.test>\r\nTo: smith@ex.test\r\nSubject: Budget\r\n"
        "Date: Wed, 2 Dec 2026 08:00:00 -0800\r\nX-Keywords: urgent\r\n\r\nnumbers attached\r\n" +
            std::string(500, 'x') + "\r\n",
        kDec01);
    // 12 is 8 + 4, \Seen and \Deleted. There is no Date field, so none of the SENT keys match it.
    Put("inbox/300.i12",
        "From: carol@ex.test\r\nCc: Mr Smith <s@ex.test>\r\nSubject: Lunch\r\n\r\nAsk SMITH about it.\r\n", kDec13);
    // 19 is 16 + 2 + 1: draft, flagged and answered, without the 8 of \Seen. The two-digit year
    // must be read as 2026 for SENTSINCE to find it.
    Put("inbox/400.i19", "From: dave@ex.test\r\nSubject: Draft\r\nDate: 20 Dec 26 10:00 +0000\r\n\r\nwip\r\n", kDec13);
    // Selected last, because searches run over the table made here; a file put later needs another
    // Select.
    Select("inbox");
  }
};

// The last row pins how OR is read: the prefix form is tried first, giving UNDELETED and (FROM
// carol or SUBJECT draft), which is 4. Split at the OR instead, it would give 1 2 4. "FROM smith
// OR TO smith" fails as prefix form, as the OR has only one key after it, and so is split.
TEST_F(SearchTest, EveryKey) {
  struct Row {
    const char* criteria;
    const char* result;
  } rows[] = {
      {"ALL", "1 2 3 4"},
      {"UNSEEN", "1 4"},
      {"SEEN", "2 3"},
      {"DELETED", "3"},
      {"UNDELETED", "1 2 4"},
      {"ANSWERED", "4"},
      {"UNANSWERED", "1 2 3"},
      {"FLAGGED", "4"},
      {"UNFLAGGED", "1 2 3"},
      {"DRAFT", "4"},
      {"UNDRAFT", "1 2 3"},
      {"RECENT", "1 4"},  // what the RECENT count counts: the messages without \Seen
      {"NOT RECENT", "2 3"},
      {"NEW", "1 4"},
      {"OLD", "2 3"},
      {"unseen", "1 4"},
      {"1:3 SEEN", "2 3"},
      {"2,4", "2 4"},
      {"*", "4"},
      {"3:*", "3 4"},
      {"UID 200:300", "2 3"},
      {"UID 300,100", "1 3"},
      {"UID \"100\"", "1"},
      {"UID 350:*", "4"},
      {"LARGER 200", "2"},
      {"SMALLER 90", "3 4"},
      {"SINCE 13-Dec-2026", "1 3 4"},
      {"SINCE \"2-Dec-2026\"", "1 3 4"},
      {"ON 1-Dec-2026", "2"},
      {"BEFORE 13-Dec-2026", "2"},
      {"SENTBEFORE 10-Dec-2026", "2"},
      {"SENTON 14-Dec-2026", "1"},
      {"SENTON 2-Dec-2026", "2"},
      {"SENTSINCE 14-Dec-2026", "1 4"},
      {"FROM smith", "1"},
      {"FROM SMITH", "1"},
      {"FROM \"bob jones\"", "2"},
      {"TO smith", "2"},
      {"CC smith", "3"},
      {"BCC smith", ""},
      {"SUBJECT budget", "2"},
      {"SUBJECT \"lun\"", "3"},
      {"SUBJECT {6}\r\nBudget", "2"},
      {"HEADER X-Keywords urgent", "2"},
      {"HEADER x-keywords: \"\"", "2"},
      {"HEADER Date \"\"", "1 2 4"},
      {"KEYWORD urgent", ""},  // no keywords are kept
      {"UNKEYWORD urgent", "1 2 3 4"},
      {"BODY smith", "3"},
      {"BODY there", "1"},
      {"TEXT smith", "1 2 3"},
      {"TEXT xxxxxxxxxx", "2"},
      {"FROM smith OR TO smith", "1 2"},
      {"OR FROM smith TO smith", "1 2"},
      {"NOT FROM smith", "2 3 4"},
      {"NOT SEEN", "1 4"},
      {"(FROM bob SEEN)", "2"},
      {"NOT (SEEN DELETED)", "1 2 4"},
      {"OR SEEN OR DRAFT DELETED", "2 3 4"},
      {"SEEN NOT DELETED SINCE 1-Dec-2026", "2"},
      {"UNDELETED OR FROM carol SUBJECT draft", "4"},
  };
  for (const Row& r : rows) {
    // No match leaves a bare "* SEARCH" without a trailing blank.
    std::string expected = std::string("* SEARCH") + (*r.result ? " " : "") + r.result + "\r\n";
    EXPECT_EQ(Search(r.criteria), expected) << r.criteria;
  }
}

// Every field of a name counts, not just the first; an address matches as
// written without its comment and blanks, and by its display name.
TEST_F(SearchTest, HeaderFieldsAllCountAndAddressesMatchAroundComments) {
  Put("other/500.in",
      "From: ann(Ann Example)@else.test\r\nTo: \"Box\" <box@ex.test>, bob @ else.test\r\n"
      "X-Extra: one\r\nX-Extra: another\r\n folded\r\nX-Extra-Long: nothing\r\n\r\nbody\r\n",
      kDec13);
  // The blank between the two adjacent encoded words is dropped in decoding, so the subject reads
  // "caféé au" followed by the koi8-r word as written.
  Put("other/600.in",
      "From: Bob <bob@else.test> (the builder)\r\nX-Extra: single\r\n"
      "Subject: =?UTF-8?Q?caf=C3=A9?= =?ISO-8859-1?B?6Q==?= au =?koi8-r?Q?=E1?=\r\n"
      "Cc: =?utf-8?b?UmVuw6k=?= <rene@else.test>\r\n\r\nbody\r\n",
      kDec13);
  Select("other");
  struct Row {
    const char* criteria;
    const char* result;
  } rows[] = {
      {"HEADER X-Extra another", "1"}, {"HEADER X-Extra \"another folded\"", "1"},
      {"HEADER X-Extra \"\"", "1 2"}, {"HEADER X-Extra nothing", ""},
      {"HEADER x-extra-long nothing", "1"}, {"FROM ann@else.test", "1"},
      {"FROM \"Ann Example\"", "1"},  {"TO bob@else.test", "1"},
      {"TO \"Box\"", "1"},             {"FROM bob@else.test", "2"},
      {"FROM \"the builder\"", "2"},   {"FROM ann@else.test OR TO box@ex.test", "1"},
      // Encoded words are read decoded (UTF-8 and Latin-1), others as written.
      {"SUBJECT caf\xc3\xa9\xc3\xa9", "2"}, {"SUBJECT \"\xc3\xa9 au\"", "2"},
      {"SUBJECT =?koi8-r?Q?=E1?=", "2"},   {"CC Ren\xc3\xa9", "2"},
      {"SUBJECT UTF-8", "2"},
  };
  for (const Row& r : rows) {
    std::string expected = std::string("* SEARCH") + (*r.result ? " " : "") + r.result + "\r\n";
    EXPECT_EQ(Search(r.criteria), expected) << r.criteria;
  }
}

// The UID flag changes only the numbers in the reply: a bare 1:2 still means the first two
// messages, while UID 1:2 finds none, as the lowest UID is 100.
TEST_F(SearchTest, UidSearchAnswersUidsAndReadsBareSetsAsSequenceNumbers) {
  EXPECT_EQ(Search("UNSEEN", true), "* SEARCH 100 400\r\n");
  EXPECT_EQ(Search("1:2", true), "* SEARCH 100 200\r\n");
  EXPECT_EQ(Search("UID 1:2", true), "* SEARCH\r\n");
}

TEST_F(SearchTest, UidsOfTodaysMessagesAreUnsigned) {
  // As unsigned, 4294967296 - 1039073392 = 3255893904, so this message sorts after 400 and becomes
  // number 5.
  Put("inbox/-1039073392.in", PlainMessage("Today"));  // 2026: the top bit is set
  Select("inbox");
  EXPECT_EQ(Search("SUBJECT today", true), "* SEARCH 3255893904\r\n");
  EXPECT_EQ(Search("UID 3255893904", false), "* SEARCH 5\r\n");
}

// The failures come from different stages: an unclosed quote or short literal stops the tokenizer,
// a missing argument or parenthesis the key parser, and an unknown word such as FOO is last tried
// as a sequence set. "OR SEEN" also fails as alternatives, since nothing precedes the OR.
TEST_F(SearchTest, BadCriteriaAreRefused) {
  for (const char* bad : {"", "FROM", "FOO", "(SEEN", "SEEN)", "SINCE 31-Foo-2026", "LARGER x", "UID", "UID a",
                          "OR SEEN", "NOT", "HEADER Subject", "0:3", "SUBJECT \"open", "SUBJECT {9}\r\nshort",
                          "OR OR"})
    EXPECT_EQ(Search(bad), "FAILED") << bad;
}

TEST_F(SearchTest, BodyTextIsFoundAcrossReadPieces) {
  // The needle straddles the 64 KiB pieces the body is read in.
  std::string body(65536 - 20, 'a');
  // The header takes 16 bytes, so the needle starts at file offset 65532, with "need" before 65536
  // and the rest after it.
  body += "needle in the haystack\r\n";
  Put("inbox/500.in", "Subject: big\r\n\r\n" + body);
  Select("inbox");
  EXPECT_EQ(Search("BODY \"NEEDLE IN THE\""), "* SEARCH 5\r\n");
  EXPECT_EQ(Search("BODY haystacks"), "* SEARCH\r\n");
}

// A message another session removed is named by no key, not even by what
// the table still knows of it.
TEST_F(SearchTest, VanishedFilesAreNeverNamed) {
  // Removed without a new Select, so the table still lists it as deleted. The NOT search matters
  // most: an unreadable header makes the inner key false and NOT true, leaving the presence check
  // to drop the message. Message 4 keeps its number.
  ASSERT_EQ(unlink(Box("inbox/300.i12").c_str()), 0);
  EXPECT_EQ(Search("DELETED"), "* SEARCH\r\n");
  EXPECT_EQ(Search("SUBJECT lunch"), "* SEARCH\r\n");
  EXPECT_EQ(Search("NOT SUBJECT lunch"), "* SEARCH 1 2 4\r\n");
}

TEST_F(SearchTest, NothingSelectedFindsNothing) {
  // With no folder selected the table is empty, and the search still succeeds with an empty result
  // instead of failing.
  session = ImapStoreSession{};
  session.mailbox = "dom.test/joe";
  EXPECT_EQ(Search("ALL", true), "* SEARCH\r\n");
}

}  // namespace
}  // namespace imapstore_test
