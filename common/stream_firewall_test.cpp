/*
 * Tests the firewall lines both through a real rule file and as plain text. The fixture points the
 * server settings at a config directory under a temporary home, so that saves and answers work on
 * a file of the test's own. Most fixture tests save a request and then look at the result through
 * the answer text, the stored rules or both. The last test formats and parses single lines and
 * needs no file.
 */
#include "common/stream_firewall.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/firewall.h"
#include "common/settings.h"
#include "common/stream_fields.h"
#include "platform/home.h"
#include "tests/support/temp_home.h"

namespace {

class FirewallStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerSettingsBlock g;
    g.ConfigPath = home_ / "config";
    ASSERT_TRUE(platform::MakeDirs(g.ConfigPath));
    SetServerSettings(g);
  }
  // The settings are shared by the whole process, so the defaults are put back before home_ is
  // destroyed and its path can no longer be used.
  void TearDown() override { SetServerSettings(ServerSettingsBlock()); }

  static std::vector<FIREWALLSTRUCT> Rules() {
    std::vector<FIREWALLSTRUCT> rules;
    // Zero is accepted as well, since a missing rule file is a valid state; only a failed read
    // counts as an error.
    EXPECT_GE(ReadFirewallRules(rules), 0);
    return rules;
  }

  tavrin_test::TempHome home_;
};

std::string Answer(const char* index) {
  std::string answer;
  int n = FormatFirewallStream(&answer, index);
  // Checks in passing that the returned count matches the text, which holds because the answer
  // starts empty.
  EXPECT_EQ(n, static_cast<int>(answer.size()));
  return answer;
}

TEST_F(FirewallStreamTest, WithoutRuleFileTheAnswerIsTheEmptyLine) {
  EXPECT_EQ(Answer("0"), "\r\n");
  // APPEND to a missing file writes nothing.
  EXPECT_FALSE(SaveFirewallStream("APPEND 1|1|1.2.3.4|255.255.255.255|\r\n"));
  EXPECT_EQ(Answer("0"), "\r\n");
}

TEST_F(FirewallStreamTest, SaveAppendAndAnswerFromAnIndex) {
  ASSERT_TRUE(SaveFirewallStream(
      "SAVE 0|1|192.168.1.0|255.255.255.0|\r\n 1|17|10.0.0.0|255.0.0.0|\r\n"));
  // The lower-case word shows that the case of APPEND does not matter.
  ASSERT_TRUE(SaveFirewallStream("append 2|98|0.0.0.0|0.0.0.0|example.org\r\n"));

  std::vector<FIREWALLSTRUCT> rules = Rules();
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[1].flags, FwSmtp | FwDeny);
  EXPECT_EQ(rules[2].address, "example.org");

  EXPECT_EQ(Answer("0"),
            "0|1|192.168.1.0|255.255.255.0|\r\n"
            "1|17|10.0.0.0|255.0.0.0|\r\n"
            "2|98|0.0.0.0|0.0.0.0|example.org\r\n"
            "\r\n");
  // The blank before the index is skipped by StreamNumber.
  EXPECT_EQ(Answer(" 2"), "2|98|0.0.0.0|0.0.0.0|example.org\r\n\r\n");
  EXPECT_EQ(Answer("9"), "\r\n");  // beyond the last rule

  // Any word other than APPEND starts the file afresh; no rules empties it.
  ASSERT_TRUE(SaveFirewallStream("SAVE 5|2|1.1.1.1|255.255.255.255|\r\n"));
  EXPECT_EQ(Rules().size(), 1u);
  ASSERT_TRUE(SaveFirewallStream("SAVE \r\n"));
  EXPECT_EQ(Rules().size(), 0u);
}

TEST_F(FirewallStreamTest, LongRuleSetsComeInBatchesThatLoseNothing) {
  std::string request = "SAVE ";
  // Rules 0 to 9 take 48 characters each and the others 51, about 4,050 in all, so one batch
  // cannot hold them. The first ends after 41 rules, at 480 + 31 * 51 = 2,061 characters; the
  // other 39 come with the second.
  for (int i = 0; i < 80; ++i)
    request += std::to_string(i) + "|4|172.16." + std::to_string(i) + ".0|255.255.255.0|user" +
               std::to_string(i) + "@example.org\r\n";
  ASSERT_TRUE(SaveFirewallStream(request));

  // Ask as a client does: again from the next index until the empty line.
  std::vector<int> seen;
  int next = 0;
  // The bound keeps the test from running forever should the closing empty line never come.
  for (int batch = 0; batch < 20; ++batch) {
    std::string answer = Answer(std::to_string(next).c_str());
    bool last = answer.size() >= 2 && answer.compare(answer.size() - 4, 4, "\r\n\r\n") == 0;
    if (!last) {
      // A batch that is not the last may stop only because it reached the limit.
      EXPECT_GE(answer.size(), 2048u);
    }
    size_t start = 0, end;
    // At the closing empty line the CRLF is found at `start` itself, which ends the loop.
    while ((end = answer.find("\r\n", start)) != std::string::npos && end > start) {
      // StreamNumber stops at the first bar, so a whole line can be passed to get its index.
      seen.push_back(StreamNumber(std::string_view(answer).substr(start, end - start)));
      start = end + 2;
    }
    // The number of rules seen is also the next index, because the rules were saved in order from
    // 0.
    next = static_cast<int>(seen.size());
    if (last) break;
  }
  ASSERT_EQ(seen.size(), 80u);
  for (int i = 0; i < 80; ++i) EXPECT_EQ(seen[i], i);
}

TEST_F(FirewallStreamTest, StrayLineBreaksInARuleRefuseTheWholeSave) {
  ASSERT_TRUE(SaveFirewallStream("SAVE 0|1|1.2.3.4|255.255.255.255|\r\n"));
  // The second rule is well formed, yet it must not be stored either: one bad line refuses the
  // request.
  EXPECT_FALSE(SaveFirewallStream("SAVE 0|1|1.2.3.4|255.255.255.255|a\rb\r\n1|1|5.6.7.8|255.0.0.0|\r\n"));
  EXPECT_FALSE(SaveFirewallStream("APPEND 0|1|1.2.3.4|255.255.255.255|a\nb"));
  // The count and the address show that the first save survived both refused requests.
  ASSERT_EQ(Rules().size(), 1u);
  EXPECT_EQ(Rules()[0].ip, "1.2.3.4");
}

TEST(FirewallLines, FormatAndParse) {
  FIREWALLSTRUCT rule;
  rule.index = 3;
  rule.flags = FwSmtp | FwDeny;
  rule.ip = "10.0.0.0";
  rule.mask = "255.0.0.0";
  rule.address = "*.example";
  std::string line;
  ASSERT_TRUE(FormatFirewallLine(rule, &line));
  EXPECT_EQ(line, "3|17|10.0.0.0|255.0.0.0|*.example\r\n");

  FIREWALLSTRUCT back;
  ParseFirewallLine(line, &back);
  EXPECT_EQ(back.index, 3);
  EXPECT_EQ(back.flags, 17);
  EXPECT_EQ(back.ip, "10.0.0.0");
  EXPECT_EQ(back.mask, "255.0.0.0");
  EXPECT_EQ(back.address, "*.example");

  // This line has no address field, and `back` still holds "*.example" from the parse before, so
  // the empty address below proves the reset.
  ParseFirewallLine("1|2|123.123.123.123.123|m", &back);
  EXPECT_EQ(back.ip, "123.123.123.123");  // 15 characters kept
  EXPECT_EQ(back.address, "");

  rule.address = "a|b";
  EXPECT_FALSE(FormatFirewallLine(rule, &line));
}

}  // namespace
