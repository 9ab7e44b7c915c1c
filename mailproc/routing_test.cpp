// Route rules, the route table and the filter plug-ins that decide where a
// message goes.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "common/address.h"
#include "common/msgfiles.h"
#include "mailproc/filterplugin.h"
#include "mailproc/maildb.h"
#include "mailproc/routetable.h"
#include "mailproc/testkit_test.h"
#include "userdb/tvr_db.h"

namespace mailproc_test {
namespace {

const std::string kPluginDir = TAVRIN_TEST_PLUGIN_DIR;

class RoutingTest : public MailprocTest {
 protected:
  void TearDown() override {
    // Leave no table behind for the next test.
    for (ROUTESTRUCT& r : saved_) TVR_DB_DeleteRoute(MailDb(), &r);
    LoadRouteTable();
    ::unsetenv("TVRFILTER_SEEN");
    MailprocTest::TearDown();
  }
  ROUTESTRUCT& Route(const std::string& name, int32_t flags, const std::string& filter = "",
                     const std::string& dll = "", const std::string& destination = "",
                     const std::string& schedule = "") {
    ROUTESTRUCT r{};
    CopyBounded(r.Name, name.c_str(), sizeof r.Name);
    CopyBounded(r.Filter, filter.c_str(), sizeof r.Filter);
    CopyBounded(r.DLLName, dll.c_str(), sizeof r.DLLName);
    CopyBounded(r.Destination, destination.c_str(), sizeof r.Destination);
    CopyBounded(r.Schedule, schedule.c_str(), sizeof r.Schedule);
    r.Type = RouteTypeDomain;
    r.Flags = flags;
    EXPECT_GE(TVR_DB_SaveRoute(MailDb(), &r), 0);
    saved_.push_back(r);
    return saved_.back();
  }

 private:
  std::vector<ROUTESTRUCT> saved_;
};

TEST_F(RoutingTest, RuleExpressionsInTextMode) {
  const std::string text = "From: Ann <ann@far.example>\r\nSubject: Lunch at noon\r\n"
                           "\r\nOrig:ann@far.example\r\nSIZE: 150\r\nRecip: joe@dom.test";
  const std::string small = "From: x\r\n\r\nOrig:x@y\r\nSIZE: 100\r\nRecip: joe@dom.test";
  struct Case {
    const char* expression;
    const std::string* text;
    bool holds;
  };
  const Case cases[] = {
      {"Subject:='*LUNCH*'", &text, true},
      {"Subject:='*dinner*'", &text, false},
      {"Subject:!='*dinner*'", &text, true},
      {"Subject:='*lunch*'", &small, false},  // no Subject: the term does not apply
      {"SIZE>100", &text, true},
      {"SIZE>100", &small, false},
      {"SIZE=100", &small, true},
      {"SIZE<200", &small, true},
      {"Orig:='*@far.example' AND Recip:='joe@*'", &text, true},
      {"Orig:='*@far.example' AND Recip:='bob@*'", &text, false},
      {"Orig:='*@far.example';AND Recip:='joe@*'", &text, true},
      {"Recip:='bob@*' OR Orig:='ann@*'", &text, true},
      {"OR Recip:='bob@*' OR Subject:='*noon'", &text, true},
      {"Recip:='joe@*' AND Cc:='*'", &text, false},  // absent field as last term
      {"Cc:='*' AND Recip:='joe@*'", &text, true},   // absent field as first term
      {"Subject:='ORDER'", &text, false},            // "OR" inside a value ends too
      // Split inside the value: the first piece "Subject:='*" holds for any
      // subject; the pieces "ORO*' " and "ORXX" end without looping.
      {"Subject:='*ORORO*' ORXX", &text, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchRuleExpression(c.expression, c.text->c_str(), nullptr, true, true), c.holds)
        << c.expression;
  // Field mode: only terms of the given field apply.
  EXPECT_TRUE(MatchRuleExpression("Recip:='joe@*'", "Recip:", "joe@dom.test", true, false));
  EXPECT_FALSE(MatchRuleExpression("Recip:='joe@*'", "Orig:", "joe@dom.test", true, false));
  EXPECT_TRUE(MatchRuleExpression("SIZE>5 AND Recip:='joe@*'", "Recip:", "joe@dom.test", true, false));
}

TEST_F(RoutingTest, TableRowsFromTheRoutes) {
  Route("lunch", 0, "Subject:='*lunch*'");
  Route("plugin", RouteFlagFilterDll, "", kPluginDir + "/tvrfilter_rewrite.so");
  Route("no-export", RouteFlagFilterDll, "", "libm.so.6");
  Route("missing", RouteFlagFilterDll, "", kPluginDir + "/absent.so");
  Route("partner", RouteFlagWaitConnect, "", "", "127.0.0.*", "5000");
  Route("at-once", 0, "", "", "", "127");  // releases at once: no scheduled row
  ROUTESTRUCT& second = Route("second", RouteFlagWaitConnect, "Recip:='*@partner.example'", "",
                              "10.1.*");
  ASSERT_TRUE(LoadRouteTable());

  auto table = GetRouteTable();
  ASSERT_EQ(table->rules.size(), 3u);
  EXPECT_EQ(table->rules[0].name, "lunch");
  EXPECT_EQ(table->rules[0].module, nullptr);
  EXPECT_EQ(table->rules[1].name, "plugin");
  EXPECT_NE(table->rules[1].module, nullptr);
  EXPECT_EQ(table->rules[2].name, "second");
  ASSERT_EQ(table->hosts.size(), 2u);
  EXPECT_EQ(table->hosts[0].pattern, "127.0.0.*");
  ASSERT_EQ(table->scheduled.size(), 1u);
  EXPECT_EQ(table->scheduled[0].name, "partner");
  EXPECT_TRUE(HasActiveSchedule("127;5000"));
  EXPECT_FALSE(HasActiveSchedule("127;;5000"));

  ROUTESTRUCT found{};
  EXPECT_EQ(FindRouteByRule("Subject: Lunch\r\n\r\nOrig:a@b\r\nSIZE: 1\r\nRecip: x@y", &found), 1);
  EXPECT_STREQ(found.Name, "lunch");
  EXPECT_EQ(FindRouteByRule("Subject: Tea\r\n\r\nOrig:a@b\r\nSIZE: 1\r\nRecip: x@y", &found), 0);
  EXPECT_EQ(FindRouteByField("x@partner.example", &found, RouteFieldRecip, nullptr), 1);
  EXPECT_STREQ(found.Name, "second");
  EXPECT_EQ(FindRouteByField("127.0.0.9", &found, RouteFieldHost, nullptr), 1);
  EXPECT_STREQ(found.Name, "partner");

  // A reload without one host route drops its row.
  TVR_DB_DeleteRoute(MailDb(), &second);
  ASSERT_TRUE(LoadRouteTable());
  EXPECT_EQ(GetRouteTable()->hosts.size(), 1u);
  EXPECT_EQ(FindRouteByField("10.1.2.3", &found, RouteFieldHost, nullptr), 0);
}

TEST_F(RoutingTest, FilterPluginsRewriteOrTakeTheMessage) {
  std::string seen = Home("seen.txt");
  ::setenv("TVRFILTER_SEEN", seen.c_str(), 1);

  // No plug-in loaded: nothing happens.
  ASSERT_TRUE(LoadRouteTable());
  std::string name;
  int fd = MessageFile("Subject: x\r\n\r\nbody\r\n", &name);
  std::string orig = "ann@far.example", recip = "alias@dom.test", file = name;
  EXPECT_FALSE(RunFilterPlugins(orig, recip, file, fd));
  EXPECT_EQ(recip, "alias@dom.test");
  EXPECT_EQ(file, name);

  Route("a-rewrite", RouteFlagFilterDll, "", kPluginDir + "/tvrfilter_rewrite.so");
  Route("b-consume", RouteFlagFilterDll, "", kPluginDir + "/tvrfilter_consume.so");
  ASSERT_TRUE(LoadRouteTable());

  // The first plug-in changes the recipient; the second sees the change and
  // lets the message go on, so the router delivers to the new address.
  EXPECT_FALSE(RunFilterPlugins(orig, recip, file, fd));
  EXPECT_EQ(recip, "target@dom.test");
  EXPECT_EQ(orig, "ann@far.example");
  EXPECT_EQ(file, name);
  EXPECT_EQ(tavrin_test::ReadTestFile(seen), "ann@far.example|target@dom.test\n");

  // The second plug-in takes a message for "spam...": the file is gone.
  std::string spamName;
  int spam = MessageFile("Subject: buy\r\n\r\nnow\r\n", &spamName);
  dup2(spam, spam + 100);  // the fixture closes `spam` again; the plug-in run closes the copy
  std::string spamRecip = "spam@dom.test", spamOrig = std::string(300, 'o');
  EXPECT_TRUE(RunFilterPlugins(spamOrig, spamRecip, spamName, spam + 100));
  EXPECT_FALSE(FileExists(spamName));
  EXPECT_EQ(::fcntl(spam + 100, F_GETFD), -1) << "the message file was closed";
  // A 300-character originator reaches the plug-ins cut to 254.
  std::string lines = tavrin_test::ReadTestFile(seen);
  EXPECT_NE(lines.find("\n" + std::string(254, 'o') + "|spam@dom.test\n"), std::string::npos);
}

}  // namespace
}  // namespace mailproc_test
