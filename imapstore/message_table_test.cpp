#include "imapstore/message_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

std::shared_ptr<const ScanEntries> Scan(size_t n) {
  MessageTable::Entries entries;
  for (size_t i = 0; i < n; ++i) {
    MessageTableEntry e;
    e.uid = static_cast<uint32_t>(100 + i);
    e.baseName = std::to_string(e.uid);
    entries.push_back(e);
  }
  return std::make_shared<const ScanEntries>(std::move(entries), nullptr);
}

// Whatever share of the messages a session changes (a few stay beside the
// shared scan, many make the session copy it), it reads its own changes and
// its additions in order, and the other sessions over the same scan read the
// scan as it was.
TEST(MessageTableTest, ChangesStayWithTheTableThatMadeThem) {
  for (size_t changes : {1u, 63u, 64u, 200u, 1000u}) {
    SCOPED_TRACE(changes);
    auto scan = Scan(1000);
    MessageTable mine(scan), other(scan);
    for (size_t i = 0; i < changes; ++i) {
      MessageTableEntry e = mine[i];
      e.flags = 8;
      mine.Set(i, e);
    }
    MessageTableEntry added;
    added.uid = 5000;
    mine.push_back(added);
    ASSERT_EQ(mine.size(), 1001u);
    size_t seen = 0, i = 0;
    for (const MessageTableEntry& e : mine) {
      EXPECT_EQ(e.uid, i < 1000 ? 100 + i : 5000u);
      if (e.flags == 8) ++seen;
      ++i;
    }
    EXPECT_EQ(seen, changes);
    EXPECT_EQ(other.size(), 1000u);
    for (const MessageTableEntry& e : other) EXPECT_EQ(e.flags, 0);
    // A copy of a table carries its changes; the copy's changes stay its own.
    MessageTable copy = mine;
    MessageTableEntry e = copy[999];
    e.flags = 2;
    copy.Set(999, e);
    EXPECT_EQ(copy[999].flags, 2);
    EXPECT_EQ(mine[999].flags, changes == 1000 ? 8 : 0);
    EXPECT_EQ(copy[0].flags, 8);
  }
}

// The sizes a scan leaves for later are read once, by whichever session
// asks first, and every session reading at the same time sees them all;
// names and flags are there before.
TEST(MessageTableTest, SizesLeftForLaterAreReadOnceForAllReaders) {
  std::atomic<int> reads{0};
  MessageTable::Entries entries;
  for (uint32_t uid = 1; uid <= 500; ++uid) {
    MessageTableEntry e;
    e.uid = uid;
    entries.push_back(e);
  }
  auto scan = std::make_shared<const ScanEntries>(std::move(entries), [&](MessageTable::Entries& all, MessageFinder*) {
    ++reads;
    for (MessageTableEntry& e : all) e.size = e.uid * 10;
  });
  MessageTable first(scan);
  EXPECT_EQ(first.Known(499).uid, 500u);
  EXPECT_FALSE(first.Completed());
  EXPECT_EQ(reads.load(), 0);

  std::vector<std::thread> sessions;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t)
    sessions.emplace_back([&] {
      MessageTable mine(scan);
      for (size_t i = 0; i < mine.size(); ++i)
        if (mine[i].size != mine[i].uid * 10) ++wrong;
    });
  for (std::thread& t : sessions) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(reads.load(), 1);
  EXPECT_TRUE(first.Completed());
  EXPECT_EQ(first[0].size, 10u);
}

}  // namespace
