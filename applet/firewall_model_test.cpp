// The Control page's rules without widgets: old access lists turned into
// rules, one rule in several service lists, the order rules are written
// in, the requests and answers of the control protocol, firewall.dat of
// this machine, and the rule editor's rules.
#include "applet/firewall_model.h"

#include <gtest/gtest.h>

#include "common/stream_firewall.h"
#include "platform/files.h"
#include "platform/home.h"
#include "tests/support/temp_home.h"

namespace applet {
namespace {

// Builds a rule in one call. An empty `address` stands for a rule without sender text; any field
// not named here keeps the default of FIREWALLSTRUCT.
FIREWALLSTRUCT Rule(int index, int32_t flags, const std::string& ip, const std::string& mask,
                    const std::string& address = "") {
  FIREWALLSTRUCT r;
  r.index = index;
  r.flags = flags;
  r.ip = ip;
  r.mask = mask;
  r.address = address;
  return r;
}

// Puts the rules into one string, so that a single comparison covers index, flags, address, mask,
// sender text and order. Flags appear as the decimal sum of their bits: 17 is SMTP (1) plus deny
// (16). A space follows each rule, which is why an expected text without a sender ends in "/ ".
std::string Show(const std::vector<FIREWALLSTRUCT>& rules) {
  std::string out;
  for (const auto& r : rules)
    out += std::to_string(r.index) + "/" + std::to_string(r.flags) + "/" + r.ip + "/" + r.mask + "/" + r.address + " ";
  return out;
}

TEST(FirewallRuleImageTest, DenyingRulesHaveTheSecondPicture) {
  struct Case {
    int32_t flags;
    int image;
  };
  // The deny bit alone decides the picture; service and sender bits do not matter, and a rule with
  // no flags at all counts as granting.
  const Case cases[] = {{FwSmtp, 0}, {FwSmtp | FwDeny, 1}, {FwDeny | FwDomain, 1}, {FwAddress | FwConfig, 0}, {0, 0}};
  for (const Case& c : cases) EXPECT_EQ(FirewallRuleImage(Rule(0, c.flags, "", "")), c.image) << c.flags;
}

TEST(OldAccessListTest, EntriesBecomeRules) {
  struct Case {
    const char* name;
    const char* text;
    bool deny;
    const char* expected;  // index/flags/ip/mask/address of each rule
  };
  // Numbering starts at 5 rather than 0, so a conversion that ignored `nextIndex` would show. The
  // deny list gives flags 17 = 1 + 16, and its second entry takes index 6.
  const Case cases[] = {
      {"one address", "10.1.2.3", false, "5/1/10.1.2.3/255.255.255.255/ "},
      {"a star covers its octet", "10.*.*.*", false, "5/1/10.0.0.0/255.0.0.0/ "},
      {"star in the middle", "192.*.7.1", false, "5/1/192.0.7.1/255.0.255.255/ "},
      {"all four stars", "*.*.*.*", false, "5/1/0.0.0.0/0.0.0.0/ "},
      {"missing parts count as stars", "192.168.*", false, "5/1/192.168.0.0/255.255.0.0/ "},
      {"no dot at all", "everyone", false, "5/1/0.0.0.0/0.0.0.0/ "},
      {"values above 255", "300.1.999.4", false, "5/1/255.1.255.4/255.255.255.255/ "},
      {"deny list", "10.0.0.1;10.0.0.2", true, "5/17/10.0.0.1/255.255.255.255/ 6/17/10.0.0.2/255.255.255.255/ "},
      {"empty and blank entries skipped", ";10.0.0.1;; ;", false, "5/1/10.0.0.1/255.255.255.255/ "},
      {"nothing", "", false, ""},
  };
  for (const Case& c : cases) {
    std::vector<FIREWALLSTRUCT> out;
    int next = SetFirewallValues(c.text, 5, FwSmtp, c.deny, out);
    EXPECT_EQ(Show(out), c.expected) << c.name;
    EXPECT_EQ(next, 5 + static_cast<int>(out.size())) << c.name;
  }
}

TEST(OldAccessListTest, AStarredEntryCoversItsNetworkInTheRealCheck) {
  std::vector<FIREWALLSTRUCT> rules;
  SetFirewallValues("10.*.*.*", 0, FwSmtp, true, rules);
  EXPECT_EQ(CheckFirewallRules(rules, "10.20.30.40", FwSmtp, nullptr, nullptr), 0);
  EXPECT_EQ(CheckFirewallRules(rules, "10.0.0.0", FwSmtp, nullptr, nullptr), 0);
  EXPECT_EQ(CheckFirewallRules(rules, "11.0.0.1", FwSmtp, nullptr, nullptr), 1);
}

// GoogleTest builds a new fixture object for each test, so `lists_` starts empty every time and no
// rule carries over.
class FirewallListsTest : public ::testing::Test {
 protected:
  std::string List(int l) const { return Show(lists_.list(l)); }
  FirewallLists lists_;
};

TEST_F(FirewallListsTest, ARuleForTwoServicesStandsInBothAndIsWrittenOnce) {
  lists_.AddToLists(Rule(0, FwSmtp | FwPop3, "10.0.0.1", "255.255.255.255"));
  lists_.AddToLists(Rule(1, FwImap4, "10.0.0.2", "255.255.255.255"));
  // Both copies carry the whole flag word 3 = SMTP 1 + POP3 2, not just the bit of the list they
  // stand in.
  EXPECT_EQ(List(0), "0/3/10.0.0.1/255.255.255.255/ ");
  EXPECT_EQ(List(1), "0/3/10.0.0.1/255.255.255.255/ ");
  EXPECT_EQ(List(2), "1/4/10.0.0.2/255.255.255.255/ ");
  EXPECT_EQ(List(3), "");

  // Removed from the SMTP list: it stays for POP3 only, and is written
  // from there.
  lists_.Remove(0, 0);
  EXPECT_EQ(List(0), "");
  // Removing the SMTP copy takes bit 1 out of the POP3 copy as well, so 3 becomes 2. A stale bit
  // here would bring the SMTP service back when the rules are written.
  EXPECT_EQ(List(1), "0/2/10.0.0.1/255.255.255.255/ ");
  EXPECT_EQ(Show(lists_.RulesToWrite()), "0/2/10.0.0.1/255.255.255.255/ 1/4/10.0.0.2/255.255.255.255/ ");
}

TEST_F(FirewallListsTest, EditingAddsAndRemovesCopiesWithTheSameIndex) {
  lists_.AddToLists(Rule(3, FwImap4, "10.0.0.0", "255.0.0.0"));
  // A copy is taken on purpose: list() returns a reference into the lists, and Edit() changes
  // those lists while it still needs the edited rule.
  FIREWALLSTRUCT edited = lists_.list(2)[0];
  // The old flags must be saved before the new ones are set, because Edit() is told which services
  // the rule had earlier.
  int32_t old = edited.flags;
  edited.flags = FwImap4 | FwConfig | FwDeny;
  lists_.Edit(2, 0, edited, old);
  // 28 is IMAP4 4 + control port 8 + deny 16. The rule stood in list 2 and is updated there; list
  // 3 is new to it and gets a copy.
  EXPECT_EQ(List(2), "3/28/10.0.0.0/255.0.0.0/ ");
  EXPECT_EQ(List(3), "3/28/10.0.0.0/255.0.0.0/ ");

  // Cleared from IMAP4 while shown there: it leaves that list only.
  old = edited.flags;
  edited.flags = FwConfig;
  edited.ip = "10.9.0.0";  // the index still ties the copies together
  lists_.Edit(2, 0, edited, old);
  EXPECT_EQ(List(2), "");
  EXPECT_EQ(List(3), "3/8/10.9.0.0/255.0.0.0/ ");
}

TEST_F(FirewallListsTest, AFileRuleEqualToAConvertedEntryReplacesIt) {
  lists_.AddToLists(Rule(0, FwSmtp | FwDeny, "10.0.0.1", "255.255.255.255"));
  lists_.AddToLists(Rule(1, FwSmtp | FwPop3, "10.0.0.1", "255.255.255.255"));
  // The indexes 0 and 1 differ, so the match comes from equal address, mask and sender text. The
  // later rule takes the place of the earlier one whole: flags 17 become 3 and the deny bit is
  // gone.
  EXPECT_EQ(List(0), "1/3/10.0.0.1/255.255.255.255/ ");
  EXPECT_EQ(List(1), "1/3/10.0.0.1/255.255.255.255/ ");
  // Address and sender texts compare without regard to case.
  lists_.AddToLists(Rule(2, FwSmtp | FwDomain, "10.0.0.2", "255.255.255.255", "A.Test"));
  lists_.AddToLists(Rule(3, FwSmtp | FwDomain | FwDeny, "10.0.0.2", "255.255.255.255", "a.test"));
  // The second pair matches although "A.Test" and "a.test" differ in case, and the later spelling
  // is kept. Flags 49 are SMTP 1 + deny 16 + domain 32.
  EXPECT_EQ(List(0), "1/3/10.0.0.1/255.255.255.255/ 3/49/10.0.0.2/255.255.255.255/a.test ");
}

TEST_F(FirewallListsTest, RulesAreWrittenOnceEachInListOrder) {
  lists_.AddToLists(Rule(0, FwConfig, "10.0.0.4", "255.255.255.255"));
  lists_.AddToLists(Rule(1, FwImap4 | FwConfig, "10.0.0.3", "255.255.255.255"));
  lists_.AddToLists(Rule(2, FwPop3 | FwImap4, "10.0.0.2", "255.255.255.255"));
  lists_.AddToLists(Rule(3, FwSmtp | FwConfig, "10.0.0.1", "255.255.255.255"));
  lists_.AddToLists(Rule(4, 0, "10.0.0.9", "255.255.255.255"));  // no service: in no list, never written
  std::string order;
  for (const auto& r : lists_.RulesToWrite()) order += std::to_string(r.index);
  // The rules were added in the reverse of the expected order, so insertion order cannot pass by
  // chance. SMTP gives 3; POP3 gives 2; IMAP4 holds 1 and 2, of which 2 is already out; the
  // control port holds 0, 1 and 3, of which only 0 is left.
  EXPECT_EQ(order, "3210");
  lists_.Clear();
  EXPECT_TRUE(lists_.RulesToWrite().empty());
}

TEST(FirewallStreamTest, RequestsComeInBatchesAndAnEmptyListStillEmptiesTheServer) {
  std::vector<std::string> requests;
  ASSERT_TRUE(FirewallPutRequests({}, requests));
  EXPECT_EQ(requests, std::vector<std::string>{"PUTSTREAM FIREWALL SAVE \r\n"});

  std::vector<FIREWALLSTRUCT> rules;
  // Each sender text is 65 characters long, so a line comes to nearly 100 and the sixty lines to
  // almost 6,000. That fills two requests past 2,048 characters and leaves a rest for a third.
  for (int i = 0; i < 60; ++i)
    rules.push_back(Rule(i, FwSmtp, "10.0.0." + std::to_string(i), "255.255.255.255", std::string(60, 'd') + ".test"));
  ASSERT_TRUE(FirewallPutRequests(rules, requests));
  ASSERT_GE(requests.size(), 3u);
  std::string lines;
  for (size_t i = 0; i < requests.size(); ++i) {
    std::string head = i == 0 ? "PUTSTREAM FIREWALL SAVE " : "PUTSTREAM FIREWALL APPEND ";
    ASSERT_EQ(requests[i].rfind(head, 0), 0u) << i;
    // The last request carries whatever is left over and may be short, so the lower limit applies
    // only to those before it.
    if (i + 1 < requests.size()) {
      EXPECT_GT(requests[i].size(), 2048u) << i;
    }
    // A request is closed after the line that takes it past 2,048 characters, so it may run over
    // by up to one line; 300 leaves ample room for that.
    EXPECT_LT(requests[i].size(), 2048u + 300u) << i;
    lines += requests[i].substr(head.size());
  }
  std::string expected;
  for (const auto& r : rules) ASSERT_TRUE(FormatFirewallLine(r, &expected));
  // With the heads cut off, the joined requests must equal all lines in order, which shows that no
  // rule is lost, doubled or moved where one batch ends and the next begins.
  EXPECT_EQ(lines, expected);

  // "|" separates the fields of a rule line, so this text would shift them. The requests left from
  // the successful call must be gone too, or a caller could send a partial or outdated set.
  rules[7].address = "bad|domain";
  EXPECT_FALSE(FirewallPutRequests(rules, requests));
  EXPECT_TRUE(requests.empty());
}

TEST(FirewallStreamTest, AnswersEndWithTheEmptyLine) {
  std::vector<FIREWALLSTRUCT> rules;
  // This answer has two rule lines but no empty line, so the result is false and the caller has to
  // ask again. The next call adds its rule behind these two.
  EXPECT_FALSE(TakeFirewallAnswer("0|1|10.0.0.1|255.255.255.255|\r\n1|17|10.0.0.2|255.0.0.0|x.test\r\n", rules));
  EXPECT_TRUE(TakeFirewallAnswer("2|2|0.0.0.0|255.255.255.255|\r\n\r\n", rules));
  EXPECT_EQ(Show(rules),
            "0/1/10.0.0.1/255.255.255.255/ 1/17/10.0.0.2/255.0.0.0/x.test 2/2/0.0.0.0/255.255.255.255/ ");
  std::vector<FIREWALLSTRUCT> none;
  // A lone line end is the answer for a server without rules: it ends the list at once and adds
  // nothing.
  EXPECT_TRUE(TakeFirewallAnswer("\r\n", none));
  EXPECT_TRUE(none.empty());
}

TEST(LocalFirewallTest, WrittenAsRecordsAndReadBack) {
  tavrin_test::TempHome home;
  std::string config = home / "config";
  ASSERT_TRUE(platform::MakeDirs(config));
  std::vector<FIREWALLSTRUCT> rules;
  EXPECT_EQ(ReadLocalFirewall(config, rules), 0);  // no file: no rules

  std::vector<FIREWALLSTRUCT> written = {Rule(0, FwSmtp | FwDeny, "10.0.0.1", "255.255.255.255"),
                                         Rule(1, FwPop3 | FwDomain, "0.0.0.0", "255.255.255.255", "a.test")};
  std::string err;
  ASSERT_TRUE(WriteLocalFirewall(config, written, &err)) << err;
  std::string bytes;
  ASSERT_TRUE(platform::ReadFile(config + "/firewall.dat", bytes));
  // The file is nothing but fixed-size records, without header or separator, so two rules take
  // exactly two record sizes.
  ASSERT_EQ(bytes.size(), 2 * kFirewallRecordSize);
  EXPECT_EQ(bytes.substr(0, kFirewallRecordSize), EncodeFirewallRecord(written[0]));
  EXPECT_EQ(ReadLocalFirewall(config, rules), 1);
  EXPECT_EQ(Show(rules), Show(written));

  // No folder to write into: refused with the reason, nothing half-written.
  EXPECT_FALSE(WriteLocalFirewall(home / "missing", written, &err));
  EXPECT_FALSE(err.empty());
  ASSERT_TRUE(WriteLocalFirewall(config, {}, &err));
  ASSERT_TRUE(platform::ReadFile(config + "/firewall.dat", bytes));
  // Writing no rules leaves an empty file in place instead of deleting it or keeping the old
  // records.
  EXPECT_EQ(bytes.size(), 0u);
}

TEST(FirewallEditModelTest, TheRangeFollowsAddressAndMask) {
  struct Case {
    const char* ip;
    const char* mask;
    FwRange range;
  };
  const Case cases[] = {
      {"10.0.0.1", "255.255.255.255", FwRange::Individual},
      {"10.0.0.0", "255.0.0.0", FwRange::Area},
      {"0.0.0.0", "255.255.255.255", FwRange::All},
      {"0.0.0.0", "255.0.0.0", FwRange::None},
      {"", "", FwRange::Area},  // a new rule
  };
  for (const Case& c : cases)
    EXPECT_EQ(EditModelFromRule(Rule(0, 0, c.ip, c.mask)).range, c.range) << c.ip << " " << c.mask;

  FirewallEditModel m = EditModelFromRule(Rule(0, 0, "", ""));
  // An empty mask text is shown as four times 255, while an empty address leaves its four fields
  // blank.
  EXPECT_EQ(m.mask, (std::array<std::string, 4>{"255", "255", "255", "255"}));
  EXPECT_EQ(m.ip, (std::array<std::string, 4>{}));
  m = EditModelFromRule(Rule(0, FwAddress | FwPop3 | FwDeny, "192.168.1", "255.255.0.0", "x@a.test"));
  // The address has only three parts; the fourth field stays empty rather than turning into 0.
  EXPECT_EQ(m.ip, (std::array<std::string, 4>{"192", "168", "1", ""}));
  EXPECT_EQ(m.mask, (std::array<std::string, 4>{"255", "255", "0", "0"}));
  EXPECT_EQ(m.sender, FwSender::Address);
  EXPECT_EQ(m.address, "x@a.test");
  EXPECT_TRUE(m.deny);
  EXPECT_EQ(m.services, (std::array<bool, 4>{false, true, false, false}));
}

TEST(FirewallEditModelTest, RulesRebuiltFromTheChoices) {
  FirewallEditModel m;
  m.ip = {"10", "1", "2", "3"};
  m.mask = {"255", "255", "0", "0"};
  // Domain and address are both filled for every case, so the expected texts also show that only
  // the one belonging to the chosen sender is written.
  m.domain = "old.test";
  m.services = {true, false, false, true};
  struct Case {
    const char* name;
    FwRange range;
    FwSender sender;
    const char* expected;
  };
  const Case cases[] = {
      {"individual keeps no typed mask", FwRange::Individual, FwSender::All, "9/9/10.1.2.3/255.255.255.255/ "},
      {"area", FwRange::Area, FwSender::All, "9/9/10.1.2.3/255.255.0.0/ "},
      {"all addresses of a domain", FwRange::All, FwSender::Domain, "9/41/0.0.0.0/255.255.255.255/old.test "},
      {"address sender", FwRange::Individual, FwSender::Address, "9/73/10.1.2.3/255.255.255.255/x@a.test "},
  };
  m.address = "x@a.test";
  for (const Case& c : cases) {
    m.range = c.range;
    m.sender = c.sender;
    // The rule starts with other values in every field, so anything EditModelToRule() left
    // standing would show: deny and IMAP4 must go, as must the old addresses and "gone". Only
    // index 9 stays.
    FIREWALLSTRUCT r = Rule(9, FwDeny | FwImap4, "1.1.1.1", "1.1.1.1", "gone");
    EditModelToRule(m, r);
    EXPECT_EQ(Show({r}), c.expected) << c.name;
  }
}

TEST(FirewallEditModelTest, OkNeedsEveryRequiredField) {
  struct Case {
    const char* name;
    FwRange range;
    FwSender sender;
    std::array<std::string, 4> ip, mask;
    const char* domain;
    const char* address;
    bool complete;
  };
  const std::array<std::string, 4> full{"1", "2", "3", "4"}, gap{"1", "", "3", "4"};
  // The complete cases leave blank just what their choice does not need: an individual address
  // ignores the mask, and all addresses ignore both. A filled address field does not make up for
  // an empty domain, nor the other way round.
  const Case cases[] = {
      {"individual complete", FwRange::Individual, FwSender::All, full, gap, "", "", true},
      {"individual octet missing", FwRange::Individual, FwSender::All, gap, full, "", "", false},
      {"area mask missing", FwRange::Area, FwSender::All, full, gap, "", "", false},
      {"all needs no address", FwRange::All, FwSender::All, gap, gap, "", "", true},
      {"domain empty", FwRange::All, FwSender::Domain, full, full, "", "x", false},
      {"address empty", FwRange::All, FwSender::Address, full, full, "x", "", false},
      {"address given", FwRange::All, FwSender::Address, full, full, "", "a@b", true},
  };
  for (const Case& c : cases) {
    FirewallEditModel m;
    m.range = c.range;
    m.sender = c.sender;
    m.ip = c.ip;
    m.mask = c.mask;
    m.domain = c.domain;
    m.address = c.address;
    EXPECT_EQ(EditModelComplete(m), c.complete) << c.name;
  }
}

TEST(FirewallEditModelTest, OctetsAbove255LoseTheirLastDigit) {
  struct Case {
    const char* typed;
    const char* kept;
    bool refused;
  };
  // 255 is the largest value kept. "9999" loses two digits, since 999 is still 256 or more, and
  // ends as "99".
  const Case cases[] = {{"300", "30", true}, {"255", "255", false}, {"256", "25", true},
                        {"0", "0", false},   {"", "", false},       {"9999", "99", true}};
  for (const Case& c : cases) {
    // Set anew for each case, so that a refusal in one case cannot be taken for one in the next.
    bool refused = false;
    EXPECT_EQ(FilterOctetText(c.typed, &refused), c.kept) << c.typed;
    EXPECT_EQ(refused, c.refused) << c.typed;
  }
}

}  // namespace
}  // namespace applet
