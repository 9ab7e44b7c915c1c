#include "userdb/flatfile_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "tests/support/temp_home.h"

namespace userdb {
namespace {

std::vector<std::pair<std::string, int32_t>> ReadIndex(const std::string& path) {
  std::vector<std::pair<std::string, int32_t>> out;
  platform::UniqueFd fd = platform::OpenFile(path, O_RDONLY);
  if (!fd) return out;
  IndexEntry e;
  for (int64_t i = 0; ReadIndexEntry(fd.get(), i, e); ++i) out.emplace_back(e.key, e.offset);
  return out;
}

std::string AsUpper(std::string s) {
  for (char& c : s) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return s;
}

TEST(KeyOrder, UppercaseMappingDecidesTheOrder) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"abc", "ABC", 0},      {"abc", "abd", -1},  {"ab", "abc", -1},  {"", "a", -1},
      {"Z", "_", -1},         // letters map to upper case, so "_" (0x5F) sorts after them
      {"z", "_", -1},         {"9", "a", -1},      {"~x", "zz", 1},    // tilde after letters
      {"\x80", "~", 1},       // bytes from 128 up after the tilde
      {"\xe4", "\xc4", 1},    // only a..z are mapped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    int r = KeyCompare(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }
}

TEST(DomainPattern, StarsOnEitherSide) {
  struct Case {
    const char* a;
    const char* b;
    bool match;
  } cases[] = {
      {"example.org", "EXAMPLE.org", true},
      {"*", "anything", true},
      {"anything", "*", true},
      {"*", "", true},
      {"*.org", "example.org", true},
      {"*.org", "example.com", false},
      {"ex*", "example.org", true},
      {"ex*", "e", false},
      {"ex*org", "example.org", true},
      {"ex*org", "exorg", true},
      {"ex*.org", "ex", false},                // text shorter than the last segment
      {"a*b*c", "abxc", true},                 // a "*" between two leading segments matches nothing
      {"a*b*c", "axbc", false},
      {"example.org", "other.org", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " ~ " + c.b);
    EXPECT_EQ(CompareDomainPattern(c.a, c.b) == 0, c.match);
  }
}

class IndexFile : public ::testing::Test {
 protected:
  tavrin_test::TempHome home_;
  std::string idx_ = home_ / "t.idx";
};

TEST_F(IndexFile, InsertKeepsTheOrderOfKeysIgnoringCase) {
  const char* keys[] = {"mike", "alpha", "zulu", "Mike", "bravo", "mike", "charlie"};
  int64_t off = 0;
  for (const char* k : keys) ASSERT_TRUE(IndexInsert(k, off++ * 100, idx_));
  std::vector<std::string> got;
  for (auto& e : ReadIndex(idx_)) got.push_back(AsUpper(e.first));
  EXPECT_EQ(got, (std::vector<std::string>{"ALPHA", "BRAVO", "CHARLIE", "MIKE", "MIKE", "MIKE", "ZULU"}));
  // All three equal keys are reachable as the 0th, 1st and 2nd match.
  std::set<int64_t> mikes;
  for (int n = 0; n < 3; ++n) mikes.insert(IndexFind("MIKE", idx_, n));
  EXPECT_EQ(mikes, (std::set<int64_t>{0, 300, 500}));
  EXPECT_EQ(IndexFind("MIKE", idx_, 3), -1);
  EXPECT_EQ(IndexFind("nobody", idx_, 0), -1);
  EXPECT_FALSE(IndexInsert("", 0, idx_)) << "an empty key never enters the index";
}

TEST_F(IndexFile, EqualKeyGoesLastOnlyWhenNotLowerThanTheLastEntry) {
  // Appended behind its equals at the end of the index ...
  IndexInsert("a", 1, idx_);
  IndexInsert("b", 2, idx_);
  IndexInsert("b", 3, idx_);
  EXPECT_EQ(IndexFind("b", idx_, 0), 2);
  EXPECT_EQ(IndexFind("b", idx_, 1), 3);
  // ... but in the middle it takes the place of the equal entry the search
  // meets, ahead of it: the format's other writers order them the same way.
  IndexInsert("c", 4, idx_);
  IndexInsert("a", 5, idx_);
  EXPECT_EQ(IndexFind("a", idx_, 0), 5);
  EXPECT_EQ(IndexFind("a", idx_, 1), 1);
}

TEST_F(IndexFile, TheInsertFormsDifferInTheEmptyKeyAndThePlaceAmongEqualKeys) {
  // a, b, b, c, then another "b" and an empty key: the store's search starts
  // at the last entry and meets the first "b", the reorganisation tool's
  // starts one place higher and meets the second.
  struct Case {
    const char* name;
    IndexInsertForm form;
    bool emptyEntered;
    std::vector<int64_t> bOffsets;
  } cases[] = {
      {"store", kStoreInsert, false, {9, 2, 3}},
      {"installer", kInstallerInsert, true, {9, 2, 3}},
      {"reorganisation", kReorgInsert, true, {2, 9, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string idx = home_ / (std::string(c.name) + ".idx");
    int64_t off = 1;
    for (const char* k : {"a", "b", "B", "c"}) ASSERT_TRUE(IndexInsert(k, off++, idx, c.form));
    ASSERT_TRUE(IndexInsert("b", 9, idx, c.form));
    EXPECT_EQ(IndexInsert("", 7, idx, c.form), c.emptyEntered);
    std::vector<int64_t> b;
    std::vector<std::string> keys;
    for (auto& e : ReadIndex(idx)) {
      keys.push_back(AsUpper(e.first));
      if (AsUpper(e.first) == "B") b.push_back(e.second);
    }
    EXPECT_EQ(b, c.bOffsets);
    std::vector<std::string> expected{"A", "B", "B", "B", "C"};
    if (c.emptyEntered) expected.insert(expected.begin(), "");
    EXPECT_EQ(keys, expected);
  }
}

TEST_F(IndexFile, SearchFindsEveryKeyAboveAndBelowTheHalvingThreshold) {
  // 15 entries: linear scan only; 16 and more: halving first. Equal keys
  // where halving lands must all be reachable.
  for (int count : {1, 15, 16, 40}) {
    SCOPED_TRACE(count);
    ::unlink(idx_.c_str());
    std::vector<std::string> keys;
    for (int i = 0; i < count; ++i) keys.push_back(std::string("k") + char('a' + i / 3) + char('a' + i % 3));
    keys.push_back(keys[count / 2]);  // a duplicate in the middle
    for (size_t i = 0; i < keys.size(); ++i) ASSERT_TRUE(IndexInsert(keys[i], static_cast<int64_t>(i), idx_));
    for (int i = 0; i < count; ++i) {
      if (i == count / 2) {
        std::set<int64_t> both{IndexFind(keys[i], idx_, 0), IndexFind(keys[i], idx_, 1)};
        EXPECT_EQ(both, (std::set<int64_t>{i, count}));
        EXPECT_EQ(IndexFind(keys[i], idx_, 2), -1);
      } else {
        EXPECT_EQ(IndexFind(keys[i], idx_, 0), i) << keys[i];
        EXPECT_EQ(IndexFind(keys[i], idx_, 1), -1) << keys[i];
      }
    }
    EXPECT_EQ(IndexFind("a", idx_, 0), -1);
    EXPECT_EQ(IndexFind("zz", idx_, 0), -1);
  }
}

TEST_F(IndexFile, KeysAreCutToFiftyCharacters) {
  std::string a = std::string(50, 'r') + "-one";
  std::string b = std::string(50, 'r') + "-two";
  ASSERT_TRUE(IndexInsert(a, 0, idx_));
  ASSERT_TRUE(IndexInsert(b, 2068, idx_));
  auto idx = ReadIndex(idx_);
  ASSERT_EQ(idx.size(), 2u);
  EXPECT_EQ(idx[0].first, std::string(50, 'r'));
  // Both long keys share one index key; the store tells them apart by the record.
  EXPECT_EQ(IndexFind(b, idx_, 0), 0);
  EXPECT_EQ(IndexFind(b, idx_, 1), 2068);
}

TEST_F(IndexFile, RemoveTakesTheNthEqualEntryAndShrinksTheFile) {
  IndexInsert("a", 0, idx_);
  IndexInsert("b", 10, idx_);
  IndexInsert("b", 20, idx_);
  IndexInsert("b", 30, idx_);
  IndexInsert("c", 0, idx_);
  IndexRemove("B", idx_, 1);
  auto idx = ReadIndex(idx_);
  ASSERT_EQ(idx.size(), 4u);
  EXPECT_EQ(idx[1].second, 10);
  EXPECT_EQ(idx[2].second, 30);
  struct stat st;
  ASSERT_EQ(::stat(idx_.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4 * kIndexEntrySize);
  IndexRemove("nothing", idx_, 0);
  EXPECT_EQ(ReadIndex(idx_).size(), 4u);
}

TEST_F(IndexFile, IndexFileIsPrivate) {
  ASSERT_TRUE(IndexInsert("k", 0, idx_));
  struct stat st;
  ASSERT_EQ(::stat(idx_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(RecordIds, PackedFromTheTimeAndAlwaysRising) {
  tavrin_test::TempHome home;
  // Two days ahead of the real clock: the process remembers the last Id it
  // gave, and the tests before this one may have given some today.
  int64_t at = platform::Now() + 2 * 86400;
  at += 40 - at % 60;
  platform::SetClock(at);
  platform::LocalTime now = platform::ToUtcTime(platform::Now());
  ASSERT_EQ(now.second, 40);
  int32_t packed = (((((now.year % 32) << 4 | now.month) << 5 | now.day) << 5 | now.hour) << 6 | now.minute);
  int32_t expect = (packed << 5) | 40;  // second 40 also sets the lowest minute bit
  int32_t first = NewRecordId(home.path()).value();
  EXPECT_EQ(first, expect);
  EXPECT_EQ(NewRecordId(home.path()).value(), expect + 10) << "same second: raised by 10";
  // A clock set back never gives an Id already issued.
  platform::SetClock(at - 3600);
  int32_t later = NewRecordId(home.path()).value();
  EXPECT_GT(later, expect + 10);
  EXPECT_LE(later, expect + 20);
  platform::ClearClock();
}

}  // namespace
}  // namespace userdb
