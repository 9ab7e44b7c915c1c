// Message sets as IMAP writes them.
#include "imapstore/message_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Asks Contains about 1 to 20 only, so larger members don't show. A set that fails to parse gives
// the marker 0xDEAD, which keeps it apart from a set that parses but has no members.
std::vector<uint32_t> Members(const char* set, uint32_t largest) {
  std::vector<uint32_t> out;
  MessageSet s;
  if (!s.Parse(set)) return {0xDEAD};
  for (uint32_t n = 1; n <= 20; ++n)
    if (s.Contains(n, largest)) out.push_back(n);
  return out;
}

// The same members as a walk over the set's spans finds them: ascending,
// each once.
std::vector<uint32_t> SpanMembers(const char* set, uint32_t largest) {
  std::vector<uint32_t> out;
  MessageSet s;
  if (!s.Parse(set)) return {0xDEAD};
  // `n` is 64 bits wide because a span may end at 4294967295; the cap of 20 matches the one in
  // Members, so both lists can be compared with the same row.
  for (const MessageSet::Span& span : s.Spans(largest))
    for (uint64_t n = span.low; n <= span.high && n <= 20; ++n) out.push_back(static_cast<uint32_t>(n));
  return out;
}

TEST(MessageSet, ListsRangesAndStars) {
  struct Row {
    const char* set;
    uint32_t largest;
    std::vector<uint32_t> members;
  } rows[] = {
      {"3", 9, {3}},
      {"2:4", 9, {2, 3, 4}},
      {"4:2", 9, {2, 3, 4}},
      {"7,9", 9, {7, 9}},
      {"1,5:7", 9, {1, 5, 6, 7}},
      {"5:7,1", 9, {1, 5, 6, 7}},
      {"2,4:5,8:*", 9, {2, 4, 5, 8, 9}},
      {"*", 9, {9}},
      {"*:7", 9, {7, 8, 9}},
      {"1:*", 3, {1, 2, 3}},
      {"12:*", 9, {9, 10, 11, 12}},  // "*" is the largest: 12:* is 9:12
      {"*", 0, {}},
      {"1,1,1", 4, {1}},
      {"4294967295", 2, {}},
      {"6:8,1:3,4,2,9:9", 9, {1, 2, 3, 4, 6, 7, 8, 9}},
  };
  // Each row goes through Contains and through Spans, which must agree whatever the order or
  // overlap of the items.
  for (const Row& r : rows) {
    EXPECT_EQ(Members(r.set, r.largest), r.members) << r.set;
    EXPECT_EQ(SpanMembers(r.set, r.largest), r.members) << r.set;
  }
  MessageSet s;
  ASSERT_TRUE(s.Parse("9,1:3,4,7:8,4294967295"));
  const std::vector<MessageSet::Span> spans = s.Spans(5);
  ASSERT_EQ(spans.size(), 3u);  // 1:4, 7:9 and the last: apart and not adjacent
  EXPECT_EQ(spans[2].high, 4294967295u);
}

TEST(MessageSet, RefusesWhatIsNoSet) {
  // "4294967296" has ten digits and so fails on its value, not its length; "1:2:3" is split at the
  // first colon and fails on the second.
  for (const char* bad : {"", "0", "1:0", ",", "1,", ",1", "1::2", "a", "1:b", "-1", "+1", " 1", "1 ", "1;2",
                          "4294967296", "1:2:3", "**"}) {
    MessageSet s;
    EXPECT_FALSE(s.Parse(bad)) << bad;
    EXPECT_FALSE(MessageSetContains(bad, 1, 10)) << bad;
  }
}

TEST(MessageSet, NextWalksInOrderAndStopsAtTheLargest) {
  std::vector<uint32_t> walk;
  // Each result is fed back as `previous`, from 0 until 0 comes back. With largest 8 the open
  // range gives 7 and 8; 9 comes from its own item, which `largest` does not limit.
  for (uint32_t n = MessageSetNext("9,2:4,7:*", 0, 8); n != 0; n = MessageSetNext("9,2:4,7:*", n, 8))
    walk.push_back(n);
  EXPECT_EQ(walk, (std::vector<uint32_t>{2, 3, 4, 7, 8, 9}));
  // An open range ends at the largest number in use, not at 2^32.
  EXPECT_EQ(MessageSetNext("1:*", 5, 5), 0u);
  // The highest possible `previous` must end the walk, not wrap round to the start.
  EXPECT_EQ(MessageSetNext("4294967295", 4294967295u, 9), 0u);
}

}  // namespace
