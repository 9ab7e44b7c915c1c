// Every record kind through create, list, find, change and delete on the
// flat files, with the refusals that apply to every kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "common/record_paths.h"
#include "platform/files.h"
#include "userdb/flatfile_index.h"
#include "userdb/tvr_db_test_support.h"

namespace userdb_test {
namespace {

template <class R>
class EveryKind : public FlatDb {};

using Kinds = ::testing::Types<DOMAINSTRUCT, USERSTRUCT, LISTSTRUCT, AUTOSTRUCT, EXECSTRUCT, ACCOUNTSTRUCT,
                               ROUTESTRUCT>;
TYPED_TEST_SUITE(EveryKind, Kinds);

TYPED_TEST(EveryKind, CreateListFindChangeDelete) {
  using R = TypeParam;
  using K = Kind<R>;
  R c = K::Make("charlie", "one.org"), a = K::Make("alpha", "one.org"), b = K::Make("bravo", "two.org");

  // Create: each save appends and reports the record's number; new Ids are
  // written back into the caller's records.
  EXPECT_EQ(K::Save(&c), 0);
  EXPECT_EQ(K::Save(&a), 1);
  EXPECT_EQ(K::Save(&b), 2);
  std::set<int32_t> ids{c.Id, a.Id, b.Id};
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_GT(*ids.begin(), 0);
  EXPECT_EQ(this->FileSize(std::string(K::kFile) + ".dat"), 3 * K::kSize);

  // List: in key order, not in creation order.
  EXPECT_EQ(ListKeys<R>(nullptr), (std::vector<std::string>{"alpha", "bravo", "charlie"}));
  if constexpr (K::kHasDomain) {
    EXPECT_EQ(ListKeys<R>("ONE.org"), (std::vector<std::string>{"alpha", "charlie"}))
        << "the filter compares without regard to case";
    R r;
    EXPECT_TRUE(K::Pos(1, "two.org", &r));
    EXPECT_STREQ(K::Key(r), "bravo");
    EXPECT_FALSE(K::Pos(2, "two.org", &r));
  }

  // Find: the key ignores case; a domain buffer receives the found domain.
  R found;
  char domain[128] = "";
  ASSERT_TRUE(K::Get("BRAVO", domain, &found));
  EXPECT_EQ(found.Id, b.Id);
  R saved = b;
  ResolveRecordPaths(saved, this->dir_);
  EXPECT_EQ(userdb::EncodeRecord(found), userdb::EncodeRecord(saved))
      << "every field comes back as saved, a file name read against the database folder";
  if constexpr (K::kHasDomain) {
    EXPECT_STREQ(domain, "two.org");
  }
  EXPECT_FALSE(K::Get("delta", nullptr, &found));

  // Change: saved with its Id, the record is rewritten in place.
  std::strcpy(K::Changeable(b), "second");
  EXPECT_EQ(K::Save(&b), 2);
  ASSERT_TRUE(K::Get("bravo", nullptr, &found));
  EXPECT_STREQ(K::Changeable(found), "second");
  EXPECT_EQ(ListKeys<R>(nullptr).size(), 3u);

  // Delete: by key and Id; the caller's key is emptied; a second delete finds nothing.
  R gone = b;
  EXPECT_EQ(K::Delete(&gone), 1);
  EXPECT_STREQ(K::Key(gone), "");
  EXPECT_FALSE(K::Get("bravo", nullptr, &found));
  EXPECT_EQ(ListKeys<R>(nullptr), (std::vector<std::string>{"alpha", "charlie"}));
  R again = K::Make("bravo", "two.org");
  again.Id = b.Id;
  EXPECT_EQ(K::Delete(&again), 0);
  R wrongId = K::Make("alpha", "one.org");
  wrongId.Id = a.Id + 1;
  EXPECT_EQ(K::Delete(&wrongId), 0) << "the key alone does not delete";
}

// Moves the entry of the data file's first record (offset 0) behind every
// entry whose key equals it. Equal keys may stand in any order in an index
// (the installer and the reorganisation tool place them differently).
void PutFirstRecordsEntryLast(const std::string& indexPath) {
  std::string index;
  ASSERT_TRUE(platform::ReadFile(indexPath, index));
  const size_t size = userdb::kIndexEntrySize;
  auto keyAt = [&](size_t e) { return std::string(index.c_str() + e * size); };
  auto offsetAt = [&](size_t e) {
    return userdb::GetInt32(reinterpret_cast<const unsigned char*>(index.data() + e * size + userdb::kIndexKeyWidth));
  };
  const size_t entries = index.size() / size;
  for (size_t e = 0; e < entries; ++e) {
    if (offsetAt(e) != 0) continue;
    size_t last = e;
    while (last + 1 < entries && userdb::KeyEqual(keyAt(last + 1), keyAt(e))) ++last;
    ASSERT_LT(e, last) << "the fixture needs an equal key after the first record's";
    std::rotate(index.begin() + e * size, index.begin() + (e + 1) * size, index.begin() + (last + 1) * size);
    ASSERT_TRUE(platform::WriteFileAtomic(indexPath, index));
    return;
  }
  FAIL() << "no entry names the first record";
}

// The first record of a table is found by its key like any other, also
// when an equal key's entry comes before its own: the walk an entry at
// offset 0 starts must not begin behind the record that entry names.
// (tvrinit, run again, once made a second administrator when this failed.)
TYPED_TEST(EveryKind, TheFirstRecordIsFoundWhereverItsEntryStands) {
  using R = TypeParam;
  using K = Kind<R>;
  // Keys the index cannot tell apart: the same alias in two domains, or
  // names that agree in the 50 characters an entry keeps.
  const std::string shared = K::kHasDomain ? "admin" : std::string(50, 'k');
  const std::string firstKey = K::kHasDomain ? shared : shared + "-first";
  const std::string otherKey = K::kHasDomain ? shared : shared + "-other";
  R first = K::Make(firstKey, "one.org"), other = K::Make(otherKey, "two.org"), third = K::Make("zulu", "one.org");
  if constexpr (std::is_same_v<R, USERSTRUCT>) {
    Set(first.Account, "first-login");
    Set(other.Account, "other-login");
  }
  ASSERT_EQ(K::Save(&first), 0);
  ASSERT_EQ(K::Save(&other), 1);
  ASSERT_EQ(K::Save(&third), 2);
  PutFirstRecordsEntryLast(this->File(std::string(K::kFile) + ".idx"));

  R found;
  char domain[128] = "one.org";
  ASSERT_TRUE(K::Get(firstKey.c_str(), K::kHasDomain ? domain : nullptr, &found));
  EXPECT_EQ(found.Id, first.Id);
  std::strcpy(domain, "two.org");
  ASSERT_TRUE(K::Get(otherKey.c_str(), K::kHasDomain ? domain : nullptr, &found));
  EXPECT_EQ(found.Id, other.Id);
  if constexpr (std::is_same_v<R, USERSTRUCT>) {
    ASSERT_TRUE(TVR_DB_GetUserByAccount(1, "FIRST-login", &found));
    EXPECT_EQ(found.Id, first.Id);
    ASSERT_TRUE(TVR_DB_UserAuthenticate(1, "first-login", first.Password, &found));
    EXPECT_EQ(found.Id, first.Id);
  }
  // A change of the first record is written over it, not added as a second.
  std::strcpy(K::Changeable(first), "changed");
  EXPECT_EQ(K::Save(&first), 0);
  EXPECT_EQ(this->FileSize(std::string(K::kFile) + ".dat"), 3 * K::kSize);
}

TYPED_TEST(EveryKind, TextHoldingALineBreakOrBarIsRefused) {
  using R = TypeParam;
  using K = Kind<R>;
  for (const char* bad : {"a|b", "a\rb", "a\nb", "|", "x\r\n"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(bad)));
    R r = K::Make("key", "one.org");
    std::strcpy(K::Changeable(r), bad);
    EXPECT_EQ(K::Save(&r), -1);
    EXPECT_EQ(r.Id, 0);
  }
  EXPECT_EQ(this->FileSize(std::string(K::kFile) + ".dat"), -1) << "nothing was written";
  R ok = K::Make("key", "one.org");
  EXPECT_EQ(K::Save(&ok), 0);
}

TYPED_TEST(EveryKind, TildeKeysAreFoundButNeverListed) {
  using R = TypeParam;
  using K = Kind<R>;
  R hidden = K::Make("~hidden", "one.org"), shown = K::Make("shown", "one.org");
  ASSERT_EQ(K::Save(&hidden), 0);
  ASSERT_EQ(K::Save(&shown), 1);
  EXPECT_EQ(ListKeys<R>(nullptr), std::vector<std::string>{"shown"});
  R r;
  EXPECT_TRUE(K::Get("~hidden", nullptr, &r));
}

TYPED_TEST(EveryKind, ClosedDatabaseAnswersNothing) {
  using R = TypeParam;
  using K = Kind<R>;
  R r = K::Make("key", "one.org");
  ASSERT_EQ(K::Save(&r), 0);
  TVR_DB_CloseDatabase(nullptr);
  R out;
  EXPECT_FALSE(K::Get("key", nullptr, &out));
  EXPECT_FALSE(K::First(&out, nullptr));
  EXPECT_EQ(K::Save(&r), -1);
  EXPECT_EQ(K::Delete(&r), 0);
  ASSERT_EQ(TVR_DB_InitDatabase(BackendFiles, this->dir_.c_str(), 0, false), 1);
  EXPECT_TRUE(K::Get("key", nullptr, &out)) << "open again, the data is there";
}

}  // namespace
}  // namespace userdb_test
