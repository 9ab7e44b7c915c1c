/*
 * Checks the firewall rule code at three levels: the 168-byte record encoding, the rule walk over
 * rule sets held in memory, and the file calls against a real firewall.dat. The record and walk
 * tests touch no disk. The file tests share a fixture that points the global server settings at a
 * temporary folder, since the file calls find their path through those settings. The last two
 * tests add concurrency: threads that read while rules are being replaced, and processes that
 * append at the same time.
 */
#include "common/firewall.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "common/eventlog.h"
#include "common/fork_test_support.h"
#include "common/settings.h"
#include "platform/clock.h"
#include "tests/support/temp_home.h"

namespace {

using tavrin_test::ReadTestFile;
using tavrin_test::TempHome;
using tavrin_test::WriteTestFile;

// Leaves index at 0, which the walk never looks at; a test that needs a particular index sets it
// afterwards.
FIREWALLSTRUCT Rule(int32_t flags, const char* ip, const char* mask, const char* address = "") {
  FIREWALLSTRUCT r;
  r.flags = flags;
  r.ip = ip;
  r.mask = mask;
  r.address = address;
  return r;
}

TEST(FirewallRecordTest, EncodesFieldByFieldLittleEndian) {
  FIREWALLSTRUCT r = Rule(FwSmtp | FwDeny | FwDomain, "192.168.1.0", "255.255.255.0", "example.org");
  r.index = 0x01020304;
  std::string b = EncodeFirewallRecord(r);
  ASSERT_EQ(b.size(), 168u);
  // Each int32 is stored lowest byte first, so index 0x01020304 becomes 04 03 02 01, and the flags
  // 0x1 | 0x10 | 0x20 = 0x31 become 31 00 00 00. The explicit length 8 is needed because the
  // literal contains NULs.
  EXPECT_EQ(b.substr(0, 8), std::string("\x04\x03\x02\x01\x31\x00\x00\x00", 8));
  EXPECT_EQ(b.substr(8, 12), std::string("192.168.1.0\0", 12));
  EXPECT_EQ(b.substr(24, 14), std::string("255.255.255.0\0", 14));
  EXPECT_EQ(b.substr(40, 12), std::string("example.org\0", 12));
  // The address starts at 40 and takes 12 bytes with its NUL, so its unused tail starts at 52.
  EXPECT_EQ(b.find_first_not_of('\0', 52), std::string::npos);  // the rest is zero

  FIREWALLSTRUCT back = DecodeFirewallRecord(reinterpret_cast<const unsigned char*>(b.data()));
  EXPECT_EQ(back.index, r.index);
  EXPECT_EQ(back.flags, r.flags);
  EXPECT_EQ(back.ip, r.ip);
  EXPECT_EQ(back.mask, r.mask);
  EXPECT_EQ(back.address, r.address);
}

TEST(FirewallRecordTest, OverlongAndUnterminatedTextsStayInsideTheirFields) {
  FIREWALLSTRUCT r = Rule(-1, "1234567890123456789", "255.255.255.255", "");
  r.address = std::string(200, 'a');
  std::string b = EncodeFirewallRecord(r);
  ASSERT_EQ(b.size(), 168u);
  // The ip field covers bytes 8 to 23 and the address field bytes 40 to 167, so these are the last
  // byte of each, which must stay NUL however long the text is.
  EXPECT_EQ(b[23], '\0');   // ip cut to 15 characters
  EXPECT_EQ(b[167], '\0');  // address cut to 127
  FIREWALLSTRUCT back = DecodeFirewallRecord(reinterpret_cast<const unsigned char*>(b.data()));
  EXPECT_EQ(back.flags, -1);
  EXPECT_EQ(back.ip, "123456789012345");
  EXPECT_EQ(back.address, std::string(127, 'a'));

  // A field with no NUL at all (written by someone else) is cut, not overrun.
  std::string raw(168, 'x');
  // With no NUL to stop at, decoding reaches the field width and then keeps one character less: 15
  // of 16 for ip and mask, 127 of 128 for address.
  FIREWALLSTRUCT odd = DecodeFirewallRecord(reinterpret_cast<const unsigned char*>(raw.data()));
  EXPECT_EQ(odd.ip, std::string(15, 'x'));
  EXPECT_EQ(odd.mask, std::string(15, 'x'));
  EXPECT_EQ(odd.address, std::string(127, 'x'));
}

// One row of the walk table: the inputs of CheckFirewallRules, the verdict it must return and the
// text it must leave in `matched`. A null sender stands for the check made at connection time.
struct WalkCase {
  const char* name;
  std::vector<FIREWALLSTRUCT> rules;
  const char* client;
  int32_t service;
  const char* sender;
  int expected;
  const char* matched;
};

TEST(FirewallWalkTest, RuleTable) {
  const auto lan = Rule(FwSmtp, "192.168.1.0", "255.255.255.0");
  const auto deny10 = Rule(FwSmtp | FwDeny, "10.0.0.0", "255.0.0.0");
  const auto any = Rule(FwSmtp, "0.0.0.0", "0.0.0.0");
  const auto spamDomain = Rule(FwSmtp | FwDeny | FwDomain, "0.0.0.0", "0.0.0.0", "spam.example");
  // A granting rule tied to an address: it is skipped for other senders, but for this one it
  // refuses any client outside 192.168.x.x.
  const auto bossOnly = Rule(FwPop3 | FwAddress, "192.168.0.0", "255.255.0.0", "boss@corp.example");
  const auto nets = std::vector<FIREWALLSTRUCT>{Rule(FwSmtp, "10.0.0.0", "255.0.0.0"),
                                                Rule(FwSmtp, "192.168.0.0", "255.255.0.0")};
  const std::vector<WalkCase> cases = {
      {"no rules", {}, "10.0.0.1", FwSmtp, nullptr, 1, ""},
      {"grant lan: inside", {lan}, "192.168.1.7", FwSmtp, nullptr, 1, ""},
      {"grant lan: outside refused", {lan}, "10.0.0.1", FwSmtp, nullptr, 0, ""},
      {"grant lan: other service untouched", {lan}, "10.0.0.1", FwPop3, nullptr, 1, ""},
      {"deny 10/8 then any: refused", {deny10, any}, "10.1.2.3", FwSmtp, nullptr, 0, ""},
      {"deny 10/8 then any: allowed", {deny10, any}, "172.16.0.1", FwSmtp, nullptr, 1, ""},
      {"every granting rule must admit", nets, "10.1.1.1", FwSmtp, nullptr, 0, ""},
      {"no client address", {Rule(FwSmtp | FwDeny, "0.0.0.0", "0.0.0.0")}, "", FwSmtp, nullptr, 1, ""},
      {"deny on two services: imap", {Rule(FwSmtp | FwImap4 | FwDeny, "127.0.0.1", "255.255.255.255")},
       "127.0.0.1", FwImap4, nullptr, 0, ""},
      {"deny on two services: pop3 free", {Rule(FwSmtp | FwImap4 | FwDeny, "127.0.0.1", "255.255.255.255")},
       "127.0.0.1", FwPop3, nullptr, 1, ""},
      {"short client text compares its octets only", {Rule(FwSmtp, "10.1.2.0", "255.255.255.0")}, "10.1",
       FwSmtp, nullptr, 1, ""},
      {"domain rule skipped without sender", {spamDomain}, "10.0.0.1", FwSmtp, nullptr, 1, ""},
      {"domain rule refuses its domain", {spamDomain}, "10.0.0.1", FwSmtp, "x@SPAM.example", 0,
       "*@spam.example"},
      {"domain rule passes other domains", {spamDomain}, "10.0.0.1", FwSmtp, "x@good.example", 1,
       "*@spam.example"},
      {"sender without @ never matches a domain", {spamDomain}, "10.0.0.1", FwSmtp, "spam.example", 1,
       "*@spam.example"},
      {"domain text is compared after the first @", {spamDomain}, "10.0.0.1", FwSmtp, "a@b@spam.example", 1,
       "*@spam.example"},
      {"domain flag with empty text needs no sender",
       {Rule(FwSmtp | FwDomain, "192.168.1.0", "255.255.255.0")}, "10.0.0.1", FwSmtp, nullptr, 0, ""},
      {"address rule: right user outside its net", {bossOnly}, "10.0.0.1", FwPop3, "Boss@Corp.Example", 0,
       "boss@corp.example"},
      {"address rule: right user inside its net", {bossOnly}, "192.168.5.5", FwPop3, "boss@corp.example", 1,
       "boss@corp.example"},
      {"address rule: other users untouched", {bossOnly}, "10.0.0.1", FwPop3, "clerk@corp.example", 1,
       "boss@corp.example"},
      {"matched text is that of the last sender rule compared",
       {spamDomain, Rule(FwSmtp | FwAddress, "0.0.0.0", "0.0.0.0", "a@b.c")}, "10.0.0.1", FwSmtp,
       "x@y.z", 1, "a@b.c"},
  };
  for (const auto& c : cases) {
    // Starts non-empty so that rows expecting "" prove the walk clears the text even when it
    // compares no sender rule or returns early.
    std::string matched = "stale";
    EXPECT_EQ(CheckFirewallRules(c.rules, c.client, c.service, &matched, c.sender), c.expected) << c.name;
    EXPECT_EQ(matched, c.matched) << c.name;
    // The same row without an output string: `matched` is optional and must not influence the
    // verdict.
    EXPECT_EQ(CheckFirewallRules(c.rules, c.client, c.service, nullptr, c.sender), c.expected) << c.name;
  }
}

// Gives each file test its own config and log folders. The settings are global to the process, so
// tests using this fixture must not run in parallel threads.
class FirewallFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerSettingsBlock b;
    b.ConfigPath = home_ / "config";
    b.LogPath = home_ / "log";
    b.LogLevel = 5;
    std::filesystem::create_directories(b.ConfigPath);
    std::filesystem::create_directories(b.LogPath);
    SetServerSettings(b);
  }
  // Runs before home_ is destroyed, so the settings no longer name the temporary folders by the
  // time it goes away.
  void TearDown() override { SetServerSettings(ServerSettingsBlock{}); }
  std::string DatPath() { return home_ / "config/firewall.dat"; }

  TempHome home_;
};

TEST_F(FirewallFileTest, NoFileAdmitsEveryone) {
  std::string matched = "stale";
  EXPECT_EQ(CheckFirewall("10.0.0.1", FwSmtp, &matched, "a@b.c"), 1);
  EXPECT_EQ(matched, "");
  std::vector<FIREWALLSTRUCT> rules;
  EXPECT_EQ(ReadFirewallRules(rules), 0);
}

// CheckFirewall keeps the rules it last read and reads again only when the file's stat data
// differ, so checks placed between the writes show that a replaced file is noticed.
TEST_F(FirewallFileTest, SavedRulesTakeEffectAtTheNextCheck) {
  ASSERT_TRUE(WriteFirewallRules({Rule(FwSmtp, "192.168.1.0", "255.255.255.0")}));
  EXPECT_EQ(std::filesystem::file_size(DatPath()), 168u);
  EXPECT_EQ(CheckFirewall("10.0.0.1", FwSmtp, nullptr, nullptr), 0);
  EXPECT_EQ(CheckFirewall("192.168.1.9", FwSmtp, nullptr, nullptr), 1);

  ASSERT_TRUE(AppendFirewallRules({Rule(FwSmtp | FwDeny, "192.168.1.9", "255.255.255.255"),
                                   Rule(FwPop3 | FwDeny, "0.0.0.0", "0.0.0.0")}));
  EXPECT_EQ(std::filesystem::file_size(DatPath()), 3 * 168u);
  EXPECT_EQ(CheckFirewall("192.168.1.9", FwSmtp, nullptr, nullptr), 0);
  EXPECT_EQ(CheckFirewall("192.168.1.8", FwSmtp, nullptr, nullptr), 1);
  EXPECT_EQ(CheckFirewall("192.168.1.8", FwPop3, nullptr, nullptr), 0);

  // An empty rule set is a file without records: everyone is admitted.
  ASSERT_TRUE(WriteFirewallRules({}));
  EXPECT_EQ(std::filesystem::file_size(DatPath()), 0u);
  EXPECT_EQ(CheckFirewall("10.0.0.1", FwSmtp, nullptr, nullptr), 1);
}

// The file holds 168 + 100 = 268 bytes. A second record would need 336, so reading stops after the
// first; had the cut deny-all rule been used, the client below would be refused.
TEST_F(FirewallFileTest, ShortFinalRecordEndsTheWalk) {
  std::string data = EncodeFirewallRecord(Rule(FwSmtp, "192.168.1.0", "255.255.255.0"));
  data += EncodeFirewallRecord(Rule(FwSmtp | FwDeny, "0.0.0.0", "0.0.0.0")).substr(0, 100);
  WriteTestFile(DatPath(), data);
  std::vector<FIREWALLSTRUCT> rules;
  EXPECT_EQ(ReadFirewallRules(rules), 1);
  EXPECT_EQ(rules.size(), 1u);
  EXPECT_EQ(CheckFirewall("192.168.1.1", FwSmtp, nullptr, nullptr), 1);
}

TEST_F(FirewallFileTest, UnreadableFileRefusesAndSaysWhy) {
  // A directory in the file's place cannot be read, whoever runs the test.
  std::filesystem::create_directories(DatPath());
  std::vector<FIREWALLSTRUCT> rules;
  std::string err;
  EXPECT_EQ(ReadFirewallRules(rules, &err), -1);
  EXPECT_NE(err.find("firewall.dat"), std::string::npos) << err;

  EXPECT_EQ(CheckFirewall("10.0.0.1", FwPop3, nullptr, nullptr), 0);
  // The refusal was for FwPop3, so the line goes to the log with prefix "p".
  std::string log = ReadTestFile(LogFilePath("p", platform::Now()));
  EXPECT_NE(log.find("Connection from 10.0.0.1 refused; the firewall rules cannot be read ("),
            std::string::npos)
      << log;

  // Writers leave an unreadable rule file alone rather than replace it with
  // a rule set that lost every rule it held.
  EXPECT_FALSE(AppendFirewallRule(Rule(FwSmtp, "0.0.0.0", "0.0.0.0")));
  // The append gives up when its read returns -1, before it reaches the step that replaces the
  // file.
  EXPECT_TRUE(std::filesystem::is_directory(DatPath()));
}

// The readers call ReadFirewallRules directly, which takes no lock and uses no cache, so only the
// replacement of the whole file protects them. The sets differ in size, 3 and 50 records, so any
// other count betrays a mixed or partial read.
TEST_F(FirewallFileTest, ReadersSeeTheOldOrTheNewRulesNeverHalf) {
  std::vector<FIREWALLSTRUCT> small(3, Rule(FwSmtp, "10.0.0.0", "255.0.0.0"));
  std::vector<FIREWALLSTRUCT> large(50, Rule(FwSmtp | FwDeny, "10.0.0.0", "255.0.0.0"));
  ASSERT_TRUE(WriteFirewallRules(small));
  std::atomic<bool> done{false};
  std::atomic<int> bad{0}, reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i)
    readers.emplace_back([&] {
      while (!done) {
        std::vector<FIREWALLSTRUCT> rules;
        // A return of 0 counts as bad too: the file must not be missing even for a moment between
        // two replacements.
        if (ReadFirewallRules(rules) != 1 || (rules.size() != 3 && rules.size() != 50)) ++bad;
        ++reads;
      }
    });
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(WriteFirewallRules(i % 2 ? small : large));
  // Must be set before the joins, since the readers loop until they see it.
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad, 0) << "of " << reads << " reads";
  // Nothing but the rules and the writers' lock is left in the folder.
  for (const auto& e : std::filesystem::directory_iterator(home_ / "config")) {
    std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "firewall.dat" || name == ".firewall.lock") << name;
  }
}

// Each append reads the rules, adds one and replaces the file. Unless the lock spans all three
// steps across processes, one process could write back a set lacking the other's newest rule.
TEST_F(FirewallFileTest, AppendsFromTwoProcessesAreAllKept) {
  constexpr int kPerProcess = 25;
  ASSERT_NO_FATAL_FAILURE(tavrin_common_test::RunInChildren(2, [](int p) {
    bool ok = true;
    for (int i = 0; i < kPerProcess; ++i) {
      FIREWALLSTRUCT r = Rule(FwSmtp, "10.0.0.0", "255.0.0.0");
      // i stays below 25, so children with different p never produce the same index.
      r.index = p * 100 + i;
      // The append stands before `&& ok` so that it still runs after an earlier failure.
      ok = AppendFirewallRule(r) && ok;
    }
    return ok;
  }));
  std::vector<FIREWALLSTRUCT> rules;
  ASSERT_EQ(ReadFirewallRules(rules), 1);
  std::set<int32_t> indexes;
  for (const auto& r : rules) indexes.insert(r.index);
  EXPECT_EQ(rules.size(), 2u * kPerProcess);
  // Together with the count above, 50 distinct indexes show that no rule was lost and none was
  // stored twice.
  EXPECT_EQ(indexes.size(), 2u * kPerProcess);
}

}  // namespace
