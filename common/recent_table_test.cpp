#include "common/recent_table.h"

#include <gtest/gtest.h>

namespace {

TEST(RecentTable, KeepsTheRecentlyTouchedAndForgetsTheQuietAndTheOldest) {
  RecentTable<int> t(3, 1000);
  t.Touch("a", 0) = 1;
  t.Touch("b", 10) = 2;
  t.Touch("c", 20) = 3;
  t.Touch("a", 30);  // touched again: now the most recent
  t.Touch("d", 40) = 4;
  EXPECT_EQ(t.Size(), 3u);
  EXPECT_EQ(t.Find("b"), nullptr) << "the one touched longest ago goes first";
  ASSERT_NE(t.Find("a"), nullptr);
  EXPECT_EQ(*t.Find("a"), 1) << "a touch keeps the value";

  // Quiet for longer than the keep time: gone at the next touch, however
  // few there are; the entry touched is never the one forgotten.
  t.Touch("e", 1035) = 5;
  EXPECT_EQ(t.Find("c"), nullptr);
  EXPECT_EQ(t.Find("a"), nullptr);
  ASSERT_NE(t.Find("d"), nullptr);
  EXPECT_EQ(t.Size(), 2u);
  t.Touch("e", 99999);
  EXPECT_EQ(t.Size(), 1u);
  EXPECT_EQ(*t.Find("e"), 5);

  t.Erase("e");
  EXPECT_EQ(t.Size(), 0u);
}

}  // namespace
