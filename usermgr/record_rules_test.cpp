// The rules of the user and domain forms without widgets, and the record
// clipboard's block and table.
#include "usermgr/record_rules.h"

#include <gtest/gtest.h>

#include "common/records.h"
#include "usermgr/record_clipboard.h"

namespace usermgr {
namespace {

TEST(RecordRules, FormNumbersAreWholeDecimalTexts) {
  // "12abc" shows that a number with a tail is not cut to 12, and the last text that it is not
  // wrapped when it exceeds 32 bits.
  struct {
    const char* text;
    int32_t value;
  } cases[] = {{"30", 30}, {" 7 ", 7}, {"0", 0}, {"", 0}, {"abc", 0}, {"12abc", 0}, {"-5", -5},
               {"99999999999", 0}};
  for (const auto& c : cases) EXPECT_EQ(FormNumber(c.text), c.value) << c.text;
}

TEST(RecordRules, UserDefaultsFillOnlyWhatIsEmpty) {
  struct {
    const char* alias;
    const char* domain;
    const char* mailbox;
    const char* account;
    const char* wantMailbox;
    const char* wantAccount;
  } cases[] = {
      {"jane", "example.test", "", "", "example.test/jane", "jane"},
      {"jane", "example.test", "shared/box", "", "shared/box", "jane"},
      {"jane", "example.test", "", "jdoe", "example.test/jane", "jdoe"},
      {"jane", "", "", "", "", ""},  // no domain text: nothing
      {"", "example.test", "", "", "", ""},
  };
  for (const auto& c : cases) {
    // Both texts are passed by reference and filled in place, so each case needs copies of its
    // own.
    std::string mailbox = c.mailbox, account = c.account;
    ApplyUserDefaults(c.alias, c.domain, mailbox, account);
    EXPECT_EQ(mailbox, c.wantMailbox) << c.alias << "@" << c.domain;
    EXPECT_EQ(account, c.wantAccount) << c.alias << "@" << c.domain;
  }
}

TEST(RecordRules, CopyListsNameTheFirstBadAddress) {
  struct {
    const char* list;
    bool ok;
    const char* bad;
  } cases[] = {
      {"", true, ""},
      {"a@one.test, b@two.test", true, ""},
      {"a@one.test;;b@two.test c@three.test", true, ""},
      {"a@one.test;", false, ""},  // a separator at the end leaves an empty address
      {"a@one.test, postmaster", false, "postmaster"},
      {"x@@y.test", false, "x@@y.test"},
  };
  for (const auto& c : cases) {
    std::string bad = "untouched";
    EXPECT_EQ(CheckAddressList(c.list, bad), c.ok) << c.list;
    if (!c.ok) {
      EXPECT_EQ(bad, c.bad) << c.list;
    }
  }
}

TEST(RecordRules, NameListsJoinWithinTheirLimit) {
  EXPECT_EQ(SplitNames("postmaster;;admin;"), (std::vector<std::string>{"postmaster", "admin"}));
  // The joined text has exactly 7 characters, so the limit itself is still allowed.
  EXPECT_EQ(JoinWithin("a", {"bb", "cc"}, 7), "a;bb;cc");
  EXPECT_EQ(JoinWithin("a", {"bb", "cc"}, 6), "a;bb");      // "cc" would not fit
  EXPECT_EQ(JoinWithin("a", {"bbbbbb", "c"}, 6), "a");      // the first that does not fit ends the list
  // "first" takes 5 characters and 27 names add 243, which gives 248. One more name would make
  // 257, so the two checks below hold only if the join stops at the last name that fits.
  std::vector<std::string> names(30, "account1");           // 9 characters each with ";"
  std::string joined = JoinWithin("first", names, 254);
  EXPECT_LE(joined.size(), 254u);
  EXPECT_GT(joined.size() + 9, 254u);
}

TEST(RecordRules, TheAdministratorMailboxFollowsANewDomainsName) {
  std::string box = "admin";
  // Each result is fed back in, as when typing: admin, e/admin, ex/admin, ex.test/admin. The
  // separator put in by the first step lets the later ones replace the name instead of stacking
  // names up.
  for (const char* typed : {"e", "ex", "ex.test"}) box = FollowDomainMailbox(box, typed);
  EXPECT_EQ(box, "ex.test/admin");
  EXPECT_EQ(FollowDomainMailbox(box, "ex.tes"), "ex.tes/admin");
  EXPECT_EQ(FollowDomainMailbox(box, ""), "admin");              // emptied: back to the mailbox alone
  EXPECT_EQ(FollowDomainMailbox("old\\boss", "new.test"), "new.test\\boss");
  EXPECT_EQ(FollowDomainMailbox("a/b/c", "d.test"), "d.test/b/c");  // from the first separator on
}

TEST(RecordRules, ForwardKindsAndTheirRows) {
  struct {
    int32_t bits;
    int row;
  } cases[] = {{DomainForwardAddress, 0}, {DomainForwardDomain, 1}, {DomainForwardHost, 2}, {DomainForwardOriginalHost, 3}};
  for (const auto& c : cases) {
    // A foreign flag is mixed in to show that the row depends on the forwarding bits alone.
    EXPECT_EQ(ForwardKindRow(c.bits | DomainFlagNtUsers), c.row);
    EXPECT_EQ(ForwardKindBits(c.row), c.bits);
  }
  EXPECT_EQ(ForwardKindBits(-1), 0);
}

TEST(RecordClipboard, TheBlockIs141PackedLittleEndianBytes) {
  ClipboardBlock b;
  b.Kind = KindAccount;
  b.Image = ImageAccount;
  b.IsRecord = 1;
  b.Name = "remote1";
  b.Record = 0x01020304;
  std::string bytes = EncodeClipboardBlock(b);
  // The two numbers take 4 bytes each and the record mark 1, the name 128 from offset 9, and the
  // record handle 4 from offset 137: 141 in all.
  ASSERT_EQ(bytes.size(), 141u);
  // The length is given because the text holds zero bytes, at which a plain literal would end.
  EXPECT_EQ(bytes.substr(0, 9), std::string("\x07\0\0\0\x07\0\0\0\x01", 9));
  EXPECT_EQ(bytes.substr(9, 8), std::string("remote1\0", 8));
  // The handle 0x01020304 travels with its lowest byte first.
  EXPECT_EQ(bytes.substr(137), "\x04\x03\x02\x01");

  ClipboardBlock back;
  ASSERT_TRUE(DecodeClipboardBlock(bytes, back));
  EXPECT_EQ(back.Kind, b.Kind);
  EXPECT_EQ(back.Name, "remote1");
  EXPECT_EQ(back.Record, b.Record);
  // A block one byte short is refused, not read with a partial handle.
  EXPECT_FALSE(DecodeClipboardBlock(bytes.substr(0, 140), back));

  b.Name = std::string(200, 'n');  // a name travels cut, and zero-terminated
  ASSERT_TRUE(DecodeClipboardBlock(EncodeClipboardBlock(b), back));
  EXPECT_EQ(back.Name, std::string(127, 'n'));
}

TEST(RecordClipboard, OnlyTheLatestRecordOfThisInstanceIsFound) {
  // Two tables stand for two running instances, each with a token of its own.
  ClipboardRecords mine, other;
  EXPECT_NE(mine.InstanceToken(), other.InstanceToken());
  auto first = std::make_shared<RecordValue>(USERSTRUCT{});
  auto second = std::make_shared<RecordValue>(ROUTESTRUCT{});
  uint32_t h1 = mine.Put(first);
  // Putting a second record replaces the first, so the handle h1 finds nothing from here on.
  uint32_t h2 = mine.Put(second);
  EXPECT_NE(h1, 0u);
  EXPECT_EQ(mine.Find(h2, mine.InstanceToken()), second);
  EXPECT_EQ(mine.Find(h1, mine.InstanceToken()), nullptr);   // stale
  EXPECT_EQ(mine.Find(h2, other.InstanceToken()), nullptr);  // another instance's block
  // A handle that is right does not help without the token, and neither does the token with handle
  // 0.
  EXPECT_EQ(mine.Find(h2, ""), nullptr);
  EXPECT_EQ(mine.Find(0, mine.InstanceToken()), nullptr);
}

}  // namespace
}  // namespace usermgr
