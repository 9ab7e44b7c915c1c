/*
 * Checks the dial-up rows from single texts up to the finished table. The plain tests hand literal
 * values to RasStateText, ReadHolders and TRasComparator. The DialUpRefreshTest fixture configures
 * the platform layer with commands that run a shell script over a state directory, then reads and
 * applies the links to a table. That table lives through one test, so each expected row and return
 * value depends on the refreshes before it.
 */
#include "monitor/models/dialup_model.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/dialup.h"
#include "platform/profile_file.h"
#include "platform/ras.h"
#include "tests/support/source_tree.h"
#include "tests/support/temp_home.h"

namespace monitor {
namespace {

using tavrin_test::TempHome;
using tavrin_test::WriteTestFile;

// Codes 3 and 8192 share one text. 9 lies in a gap between the known codes and -1 below them; both
// must give an empty string, which EXPECT_STREQ tells apart from null.
TEST(DialUpModelTest, StateTexts) {
  struct Case {
    int state;
    const char* text;
  } cases[] = {{0, "About to be opened"},   {3, "Connected successfully"}, {8192, "Connected successfully"},
               {8193, "Connection failed"}, {19, "Starting authentication"}, {4099, "Password expired"},
               {9, ""},                     {-1, ""}};
  for (const Case& c : cases) EXPECT_STREQ(RasStateText(c.state), c.text) << c.state;
}

TEST(DialUpModelTest, HoldersComeFromTheEntrysSection) {
  const platform::ProfileFile sem = platform::ProfileFile::Parse(
      "[isp]\r\n<TavrinSmtp>=[OPENED]\r\n<TavrinPop3>=<TavrinSmtp>\r\n"
      "[work]\r\n<TavrinSmtp>=[CLOSED]\r\n<TavrinImap4>=[UNKNOWN]\r\n"
      "[two]\r\nA=[opened]\r\nB=[OPENED]\r\n");
  // "ISP" is looked up against the section "[isp]", so the section name must match without regard
  // to case.
  struct Case {
    const char* entry;
    const char* openedBy;
    const char* usedBy;
  } cases[] = {
      {"ISP", "<TavrinSmtp>", "<TavrinSmtp>;<TavrinPop3>"},
      {"work", "<unknown>", "<TavrinSmtp>;<TavrinImap4>;<unknown>"},  // opened outside the services
      {"two", "B", "A;B"},                                            // the later holder
      {"byhand", "<unknown>", "<unknown>"},                           // no section
  };
  for (const Case& c : cases) {
    std::string openedBy, usedBy;
    ReadHolders(sem, c.entry, openedBy, usedBy);
    EXPECT_EQ(openedBy, c.openedBy) << c.entry;
    EXPECT_EQ(usedBy, c.usedBy) << c.entry;
  }
}

// The real dial-up layer pointed at the test script, and the sharing file
// written by the common library's own sharing code.
class DialUpRefreshTest : public ::testing::Test {
 protected:
  // The three script commands get the same state directory, so a file that a test writes there can
  // show up as a link. The configuration has to be complete before SetRasConfig is called with it.
  void SetUp() override {
    state_ = home_ / "ras";
    for (const char* e : {"isp", "work", "byhand"}) WriteTestFile(home_ / ("peers/" + std::string(e)), "\n");
    WriteTestFile(state_ + "/.keep", "");
    const std::string script = tavrin_test::SourcePath("common/testdata/ras_script.sh");
    cfg_.peersDir = home_ / "peers";
    cfg_.dialCommand = {"/bin/sh", script, "dial", state_};
    cfg_.hangUpCommand = {"/bin/sh", script, "hangup", state_};
    cfg_.statusCommand = {"/bin/sh", script, "status", state_};
    cfg_.dialWaitMs = 5000;
    platform::SetRasConfig(cfg_);
    DialUpTimings t;
    t.openingPollMs = 20;
    t.hangUpPollMs = 10;
    t.hangUpLimitMs = 2000;
    SetDialUpTimings(t);
  }
  // The layer's configuration and the timings are kept outside the fixture. Without this reset, a
  // later test in the same process would run with this test's paths and short polls.
  void TearDown() override {
    platform::ClearRasConfig();
    SetDialUpTimings(DialUpTimings{});
  }
  // Returns the result of the apply step, so false can mean either that nothing differed or that
  // the layer did not load.
  bool Refresh() {
    std::vector<DialUpConnection> links;
    const DialUpRead read = ReadDialUpConnections(DialUpSemPath(), links);
    return ApplyDialUpConnections(table_, read, links);
  }
  // Joins the label and cells 1 to 6 in column order. An empty cell leaves nothing between its
  // bars, as the device name in "isp|PPP||...".
  std::string Row(size_t i) {
    std::string s = table_.row(i).label;
    for (int c = 1; c < 7; ++c) s += "|" + table_.CellText(i, c);
    return s;
  }

  TempHome home_;
  std::string state_;
  platform::RasConfig cfg_;
  ListTable table_;
};

TEST_F(DialUpRefreshTest, RowsFollowTheLinksAndTheirHolders) {
  EXPECT_FALSE(Refresh());
  std::string err;
  ASSERT_NE(OpenSharedRasConnection("isp", "u", "p", err, kRasOwnerSmtp), 0) << err;
  // The second open joins the line the first one dialled: the refresh below expects one row with
  // both owners, the first of them as its opener.
  ASSERT_NE(OpenSharedRasConnection("isp", "u", "p", err, kRasOwnerPop3), 0) << err;
  WriteTestFile(state_ + "/up-byhand", "ppp1\n");  // dialled outside the server
  ASSERT_TRUE(Refresh());
  ASSERT_EQ(table_.size(), 2u);
  // Nothing in the sharing file names this link, so both holder cells read "<unknown>". It stands
  // above "isp" by label, not by the time it came up.
  EXPECT_EQ(Row(0), "byhand|PPP|ppp1|<unknown>|<unknown>|Connected successfully|");
  EXPECT_EQ(Row(1), "isp|PPP||<TavrinSmtp>|<TavrinSmtp>;<TavrinPop3>|Connected successfully|");
  EXPECT_EQ(table_.row(0).image, kImageDialUp);
  // Nothing happened since the last refresh, so the same data must not count as a change.
  EXPECT_FALSE(Refresh());

  // The dialler lets go, the other holder stays; the line by hand hangs up.
  ASSERT_EQ(CloseSharedRasConnection("isp", kRasOwnerSmtp), 1);
  std::filesystem::remove(state_ + "/up-byhand");
  // One refresh has to do both jobs here: remove the row of the lost link and update the one that
  // stays.
  ASSERT_TRUE(Refresh());
  ASSERT_EQ(table_.size(), 1u);
  // Both services are still listed but neither is marked as opener, so OpenedBy falls back to
  // "<unknown>" and UsedBy gains it at the end.
  EXPECT_EQ(Row(0), "isp|PPP||<unknown>|<TavrinSmtp>;<TavrinPop3>;<unknown>|Connected successfully|");
}

TEST_F(DialUpRefreshTest, ALayerThatCannotLoadLeavesTheListAndAFailureEmptiesIt) {
  WriteTestFile(state_ + "/up-work", "ppp0\n");
  ASSERT_TRUE(Refresh());
  platform::RasConfig broken = cfg_;
  // Names a program that the test never creates, so that the layer cannot load while the link's
  // file is still in place.
  broken.dialCommand = {home_ / "missing-pon"};
  platform::SetRasConfig(broken);
  EXPECT_FALSE(Refresh());
  EXPECT_EQ(table_.size(), 1u);
  // The result is passed in by hand, without a read. One row is present, so emptying the table
  // counts as a change; on an empty table the same call would return false.
  EXPECT_TRUE(ApplyDialUpConnections(table_, DialUpRead::Failed, {}));
  EXPECT_TRUE(table_.empty());
}

TEST(DialUpComparatorTest, EveryColumnComparesItsTextWithoutRegardToCase) {
  RasconnItem a, b;
  a.EntryName = "isp";
  b.EntryName = "ISP";
  a.DeviceName = "ppp1";
  b.DeviceName = "ppp0";
  a.Error = "a";
  // Column 0 differs only in case, column 2 has "ppp1" against "ppp0", and column 6 has "a"
  // against an empty text. Column 7 lies past the last field and must compare equal.
  for (int column = 0; column < 8; ++column) {
    const int expected = column == 2 ? 1 : (column == 6 ? 1 : 0);
    const int r = TRasComparator{column}.Compare(&a, &b);
    // Only the sign of the result matters; the subtraction reduces it to 1, 0 or -1.
    EXPECT_EQ((r > 0) - (r < 0), expected) << column;
  }
}

}  // namespace
}  // namespace monitor
