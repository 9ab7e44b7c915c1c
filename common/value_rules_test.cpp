/*
 * Feeds tables of good and bad input to the number, unit, name and address checks. The number
 * tests compare both the returned reason and the output variable, which starts with a marker value
 * so that a refusal can be seen to leave it alone. Many refusals are compared as whole sentences,
 * so rewording a rule or its noun means changing these tests too.
 */
#include "common/value_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ValueRules, NumbersAreWholeDecimalsWithinTheirRule) {
  struct Row {
    const char* text;
    const NumberRule* rule;
    bool taken;
    int32_t value;
  };
  // The rows keep a pointer to this rule, so it has to outlive them.
  const NumberRule logLevel{0, 5, "a log level"};
  const std::vector<Row> rows = {
      {"25", &kPortRule, true, 25},
      {"65535", &kPortRule, true, 65535},
      {" 587\t", &kPortRule, true, 587},  // blanks around a field
      {"000000110", &kPortRule, true, 110},
      {"1", &kPortRule, true, 1},
      {"0", &kPortRule, false, 0},
      {"65536", &kPortRule, false, 0},
      {"99999", &kPortRule, false, 0},
      {"-5", &kPortRule, false, 0},
      {"abc", &kPortRule, false, 0},
      {"2525x", &kPortRule, false, 0},
      {"25 25", &kPortRule, false, 0},
      {"0x19", &kPortRule, false, 0},
      {"+25", &kPortRule, false, 0},
      {"", &kPortRule, false, 0},
      {"-", &kPortRule, false, 0},
      {"0", &kListenPortRule, true, 0},  // the system picks one
      {"65536", &kListenPortRule, false, 0},
      {"2147483647", &kCountRule, true, 2147483647},
      {"2147483648", &kCountRule, false, 0},
      {"99999999999999999999", &kCountRule, false, 0},  // no overflow into range
      {"-1", &kCountRule, false, 0},
      {"0", &kSizeRule, false, 0},
      {"2", &kSwitchRule, false, 0},
      {"5", &logLevel, true, 5},
      {"6", &logLevel, false, 0},
      {"86400", &kTimeoutRule, true, 86400},
      {"86401", &kTimeoutRule, false, 0},
  };
  for (const Row& r : rows) {
    // Names the text and the rule in a failure message, since all rows share the same checks.
    SCOPED_TRACE(std::string("\"") + r.text + "\" as " + r.rule->noun);
    // No accepted row has the value -7, so finding it afterwards proves that nothing was written,
    // which a start value of 0 could not.
    int32_t value = -7;
    const std::string why = ReadNumber(r.text, *r.rule, &value);
    if (r.taken) {
      EXPECT_EQ(why, "");
      EXPECT_EQ(value, r.value);
      // Reading and checking must agree: a value that was read successfully has to pass the same
      // rule as a plain number.
      EXPECT_EQ(CheckNumber(value, *r.rule), "");
    } else {
      // The reason is the same rule text whether the input is no number at all or a number out of
      // range.
      EXPECT_EQ(why, RuleText(*r.rule));
      EXPECT_EQ(value, -7);  // untouched
    }
  }
  // Cut to 16 bits, 152869 would be 21797, a valid port. The check has to see the whole number.
  EXPECT_EQ(CheckNumber(152869, kPortRule), "a port is a whole number from 1 to 65535");
  // The low 32 bits of 2^40 are all zero, and a count of 0 is allowed, so narrowing before the
  // comparison would let this value through.
  EXPECT_EQ(CheckNumber(int64_t{1} << 40, kCountRule), "a count is a whole number from 0 to 2147483647");
}

// One rule with an aside and one without: the brackets appear only for the first.
TEST(ValueRules, TheRuleInWordsSaysWhatASpecialValueMeans) {
  EXPECT_EQ(RuleText(kListenPortRule),
            "a port to listen on is a whole number from 0 to 65535 (0: a free port the system picks)");
  EXPECT_EQ(RuleText(kSizeRule), "a size is a whole number from 1 to 2147483647");
}

// A field that counts a unit (minutes, hours, days) for a setting held in
// seconds: a count is asked of the text, the setting's rule of the product.
TEST(ValueRules, ACountOfAUnitIsJudgedAsTheSecondsItMakes) {
  // The range matches kTimeoutRule but the noun differs, so the expected text shows that the rule
  // passed in was the one applied.
  const NumberRule day{1, 86400, "a time in seconds"};
  struct Row {
    const char* text;
    int64_t unit;
    std::string refusal;
    int32_t stored;
  };
  // The two possible refusals tell which step failed: this one comes from reading the text, the
  // next from judging the product.
  const std::string count = "a count is a whole number from 0 to 2147483647";
  const std::string seconds = "a time in seconds is a whole number from 1 to 86400";
  // With 3600 seconds to the hour, 24 gives exactly 86400 and is taken, while 25 gives 90000 and
  // is refused. A count of 0 is a good count, but its product lies below the rule's minimum of 1.
  for (const Row& r : std::vector<Row>{{"24", 3600, "", 86400},
                                       {"25", 3600, seconds, -1},
                                       {"0", 60, seconds, -1},
                                       {"2h", 3600, count, -1},
                                       {"-1", 60, count, -1},
                                       {"99999999999", 86400, count, -1},
                                       {"2147483647", 86400, seconds, -1},  // the product past 32 bits
                                       {"abc", 1, seconds, -1},             // a plain number: its own rule
                                       {" 90 ", 1, "", 90}}) {
    SCOPED_TRACE(std::string(r.text) + " x " + std::to_string(r.unit));
    int32_t stored = -1;
    EXPECT_EQ(ReadUnits(r.text, r.unit, day, &stored), r.refusal);
    EXPECT_EQ(stored, r.stored);
  }
}

TEST(ValueRules, NamesAndAddresses) {
  struct Row {
    const char* text;
    bool alias, domain, ipv4;
  };
  // The longest accepted length and the first one refused. The rows hold pointers into these
  // strings, so both must stay alive and unchanged while the table is in use.
  const std::string long127(127, 'a'), long128(128, 'a');
  const std::vector<Row> rows = {
      {"alice", true, true, false},
      {"first.last+tag", true, false, false},
      {"mail-1.example_org", true, true, false},
      {"example.org", true, true, false},
      {"192.168.1.7", true, true, true},
      {"0.0.0.0", true, true, true},
      {"255.255.255.255", true, true, true},
      {"256.1.1.1", true, true, false},
      {"1.2.3", true, true, false},
      {"1.2.3.4.5", true, true, false},
      {"1..2.3", false, false, false},
      {"01234.1.1.1", true, true, false},
      {"", false, false, false},
      {".alice", false, false, false},
      {"alice.", false, false, false},
      {"al..ice", false, false, false},
      {"@x", false, false, false},
      {"bad@x", false, false, false},
      {"a b", false, false, false},
      {"a*", false, false, false},
      {"caf\xc3\xa9", false, false, false},
      {"a\r\nb", false, false, false},
      {long127.c_str(), true, true, false},
      {long128.c_str(), false, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string("\"") + r.text + "\"");
    // Only the verdict counts in this table; the wording is left to the address test.
    EXPECT_EQ(AliasFault(r.text).empty(), r.alias);
    EXPECT_EQ(DomainFault(r.text).empty(), r.domain);
    EXPECT_EQ(Ipv4Fault(r.text).empty(), r.ipv4);
  }
}

TEST(ValueRules, AnAddressNamesThePartThatIsWrong) {
  EXPECT_EQ(AddressFault("alice@example.org"), "");
  EXPECT_EQ(AddressFault("alice@localhost"), "");
  EXPECT_EQ(AddressFault("alice"), "an address is ALIAS@DOMAIN");
  // The split is at the first "@", so the alias "bad" passes and the second "@" is reported as
  // part of the domain.
  EXPECT_EQ(AddressFault("bad@@x"),
            "the domain \"@x\": a domain is names of letters, digits, \"-\" and \"_\" joined by single dots, at most "
            "127 characters");
  // A backward search limited to position 0 is a prefix test: it checks which part is blamed
  // without repeating the whole rule.
  EXPECT_EQ(AddressFault("@example.org").rfind("the alias \"\": an alias is ", 0), 0u);
  EXPECT_EQ(AddressFault("alice@").rfind("the domain \"\": ", 0), 0u);
}

}  // namespace
