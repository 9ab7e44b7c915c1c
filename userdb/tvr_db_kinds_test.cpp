// Every record kind through create, list, find, change and delete on the
// flat files, with the refusals that apply to every kind.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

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
  EXPECT_EQ(userdb::EncodeRecord(found), userdb::EncodeRecord(b)) << "every field comes back as saved";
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
