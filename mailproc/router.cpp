#include "mailproc/router.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <set>

#include "common/eventlog.h"
#include "mailproc/route_limits.h"

namespace {

std::mutex g_routerMutex;
std::shared_ptr<const RecipientRouter> g_router;  // guarded by g_routerMutex

thread_local int32_t t_depth = -1;
// Calls at depth 2 or deeper in the running delivery, and whether its
// budget overrun was logged already.
thread_local int32_t t_deepCalls = 0;
thread_local bool t_budgetLogged = false;
// Copies and recipients the running delivery kept for later.
thread_local int64_t t_kept = 0;
// Recipients the running delivery returned for the hop limit.
thread_local std::set<std::string> t_hopReturns;
// A loop that fans out reaches the limit on many branches: its sender is
// told of this many recipients, not of each branch.
constexpr size_t kMaxHopReturns = 20;

std::atomic<int32_t> g_loopBudget{20000};
std::atomic<int32_t> g_keptBudget{20000};

std::shared_ptr<const RecipientRouter> LoadRouter() {
  std::lock_guard<std::mutex> lock(g_routerMutex);
  return g_router;
}

}  // namespace

RecipientRouter RegisterRouter(RecipientRouter router) {
  auto fresh = router ? std::make_shared<const RecipientRouter>(std::move(router)) : nullptr;
  std::lock_guard<std::mutex> lock(g_routerMutex);
  RecipientRouter previous = g_router ? *g_router : RecipientRouter();
  g_router = std::move(fresh);
  return previous;
}

void LogTooManyHops(const char* logPrefix) {
  WriteLogLine(1, 0, "SYSTEM", nullptr, "***", "Message delivery interupted; Too many hops\r\n", -1,
               logPrefix, nullptr, false);
}

namespace {

bool Call(const RouteRequest& request, bool* routed, bool counted) {
  if (routed) *routed = false;
  const int32_t depth = request.depth;
  // A copy or a message made that deep is not dropped in silence: its
  // recipients are named and its sender gets it back.
  if (depth > kMaxRouterDepth) {
    StopAtHopLimit(request, "s");
    return false;
  }
  if (!request.originator) return false;
  if (counted && depth >= 2 && t_depth >= 0 && ++t_deepCalls > g_loopBudget.load()) {
    if (!t_budgetLogged) LogTooManyHops();
    t_budgetLogged = true;
    return false;
  }
  auto router = LoadRouter();
  if (!router || !*router) return false;
  RouterDepthScope scope(depth);
  if (routed) *routed = true;
  return (*router)(request);
}

}  // namespace

bool CallRouter(const RouteRequest& request) { return Call(request, nullptr, true); }

bool CallRouter(const RouteRequest& request, bool* routed) { return Call(request, routed, true); }

bool RouteListCopy(const RouteRequest& request) { return Call(request, nullptr, false); }

int32_t CurrentRouterDepth() { return t_depth; }

int32_t GeneratedMessageDepth() { return t_depth < 0 ? 0 : t_depth + 1; }

int32_t RouterLoopBudget() { return g_loopBudget.load(); }

int32_t SetRouterLoopBudget(int32_t budget) { return g_loopBudget.exchange(budget); }

int32_t RouterKeptBudget() { return g_keptBudget.load(); }

int32_t SetRouterKeptBudget(int32_t budget) { return g_keptBudget.exchange(budget); }

bool TakeKept() {
  const int64_t before = t_depth < 0 ? 0 : t_kept;
  if (before + 1 > g_keptBudget.load()) return false;
  if (t_depth >= 0) t_kept = before + 1;
  return true;
}

bool FirstHopLimitReturn(const std::string& recipient) {
  if (t_depth < 0) return true;
  if (t_hopReturns.size() >= kMaxHopReturns) return false;
  return t_hopReturns.insert(recipient).second;
}

RouterDepthScope::RouterDepthScope(int32_t depth) : previous_(t_depth) {
  if (previous_ < 0) {  // a new delivery starts with fresh budgets
    t_deepCalls = 0;
    t_budgetLogged = false;
    t_kept = 0;
    t_hopReturns.clear();
  }
  t_depth = depth;
}

RouterDepthScope::~RouterDepthScope() { t_depth = previous_; }
