/*
 * Checks how long a name found missing keeps its answer and that the table stays bounded. Times
 * are passed in as offsets from `t0`, so no case has to sleep.
 */
#include "userdb/odbc_absent.h"

#include <gtest/gtest.h>

#include <string>

namespace userdb {
namespace {

using Clock = AbsentNames::Clock;

// What a name found missing answers afterwards, by what happened in between.
TEST(AbsentNames, AnswerForTheirLifeUntilTheStoreWrites) {
  const Clock::time_point t0 = Clock::now();
  const auto life = AbsentNames::kLife;
  const std::string ann = AbsentNames::Address("ann", "far.test");
  const struct {
    const char* name;
    std::string asked;
    uint64_t writesThen;
    Clock::duration later;
    bool missing;
  } cases[] = {
      {"asked again at once", ann, 7, {}, true},
      {"asked in another case", AbsentNames::Address("ANN", "Far.Test"), 7, {}, true},
      {"near the end of its life", ann, 7, life - std::chrono::milliseconds(1), true},
      {"at the end of its life", ann, 7, life, false},
      {"after a write of the store", ann, 8, {}, false},
      {"another address of the domain", AbsentNames::Address("bob", "far.test"), 7, {}, false},
      {"the domain's record", AbsentNames::Domain("far.test"), 7, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh table per case, since a question that finds the entry outdated erases it.
    AbsentNames absent;
    absent.Remember(ann, 7, t0);
    EXPECT_EQ(absent.Missing(c.asked, c.writesThen, t0 + c.later), c.missing);
  }
}

// Senders of ever new addresses: the table stays bounded and goes on
// answering for the names it keeps.
TEST(AbsentNames, EverNewNamesKeepTheTableBounded) {
  AbsentNames absent;
  const Clock::time_point t0 = Clock::now();
  // 12288 different names, three times the limit: while `t0` is less than half a life old, the
  // 4097th and 8193rd each clear the table, which ends at 4096.
  for (size_t i = 0; i < 3 * AbsentNames::kMaxNames; ++i)
    absent.Remember(AbsentNames::Address("s" + std::to_string(i), "far.test"), 1, t0);
  EXPECT_LE(absent.Size(), AbsentNames::kMaxNames);
  // The table is full again, so this call makes room first; its own name must survive that.
  absent.Remember(AbsentNames::Domain("last.test"), 1, t0);
  EXPECT_TRUE(absent.Missing(AbsentNames::Domain("last.test"), 1, t0));
}

}  // namespace
}  // namespace userdb
