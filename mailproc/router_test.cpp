// What the loop budget of one delivery counts: the messages it generates
// two hops deep or deeper, so that a loop of generated messages that fans
// out ends - and never a list's copy for a member, so that a list of any
// size at any depth is served whole.
#include "mailproc/router.h"

#include <gtest/gtest.h>

namespace {

// Installs `router` for the life of the object, and a budget of `budget`.
class TestRouter {
 public:
  TestRouter(RecipientRouter router, int32_t budget)
      : before_(RegisterRouter(std::move(router))), budget_(SetRouterLoopBudget(budget)) {}
  ~TestRouter() {
    RegisterRouter(before_);
    SetRouterLoopBudget(budget_);
  }

 private:
  RecipientRouter before_;
  int32_t budget_;
};

// A message at `depth`, generated within the delivery of `context` (null:
// one from outside, which starts a delivery).
RouteRequest At(int32_t depth, DeliveryContext* context = nullptr) {
  RouteRequest r;
  r.depth = depth;
  r.originator = "ann@far.example";
  r.context = context;
  return r;
}

TEST(RouterLoopBudgetTest, CountsGeneratedMessagesAndNeverAListsCopies) {
  // Every message generates two more a hop deeper: the budget ends it.
  int deep = 0;
  {
    TestRouter fanOut(
        [&](const RouteRequest& r) {
          if (r.depth >= 2) ++deep;
          for (int i = 0; i < 2; ++i) CallRouter(At(r.depth + 1, r.context));
          return true;
        },
        50);
    CallRouter(At(0));
  }
  EXPECT_EQ(deep, 50);

  // A list two hops deep hands out more copies than the budget; each copy
  // generates one message (an auto-reply), which counts.
  int copies = 0, generated = 0;
  {
    TestRouter list(
        [&](const RouteRequest& r) {
          if (r.depth == 1) {
            for (int i = 0; i < 500; ++i) RouteListCopy(At(2, r.context));
          } else if (r.depth == 2) {
            ++copies;
            CallRouter(At(3, r.context));
          } else {
            ++generated;
          }
          return true;
        },
        50);
    CallRouter(At(1));
  }
  EXPECT_EQ(copies, 500);
  EXPECT_EQ(generated, 50);
}

}  // namespace
