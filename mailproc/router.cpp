/*
 * Keeps the process-wide router and passes requests to it through Call, which first applies the
 * hop limit, the originator check and the loop budget. The budgets are atomics shared by all
 * deliveries, while the running counts live in each DeliveryContext. RouterDepthScope connects
 * them: the outermost scope clears the counts, inner ones change only the depth.
 */
#include "mailproc/router.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "common/eventlog.h"
#include "mailproc/route_limits.h"

namespace {

std::mutex g_routerMutex;
// Shared ownership keeps a router alive for the calls that loaded it while RegisterRouter installs
// another, so the router runs without the mutex held.
std::shared_ptr<const RecipientRouter> g_router;  // guarded by g_routerMutex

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

bool Call(const RouteRequest& given, bool* routed, bool counted) {
  if (routed) *routed = false;
  const int32_t depth = given.depth;
  // A copy or a message made that deep is not dropped in silence: its
  // recipients are named and its sender gets it back.
  if (depth > kMaxRouterDepth) {
    // Comes before the originator test, so that a request with a null originator still has its
    // recipients logged.
    StopAtHopLimit(given, "s");
    return false;
  }
  if (!given.originator) return false;
  DeliveryContext own;
  const RouteRequest request = InContext(given, own);
  DeliveryContext& context = *request.context;
  // context.depth is still that of the surrounding routing here, as the new scope opens further
  // down. The increment is evaluated last, so only calls that pass the other tests count: with a
  // budget of 2, the third one makes deepCalls 3 and is refused.
  if (counted && depth >= 2 && context.depth >= 0 && ++context.deepCalls > g_loopBudget.load()) {
    if (!context.budgetLogged) LogTooManyHops();
    context.budgetLogged = true;
    return false;
  }
  auto router = LoadRouter();
  if (!router || !*router) return false;
  RouterDepthScope scope(context, depth);
  if (routed) *routed = true;
  return (*router)(request);
}

}  // namespace

RouteRequest InContext(const RouteRequest& request, DeliveryContext& own) {
  RouteRequest r = request;
  if (!r.context) r.context = &own;
  return r;
}

bool CallRouter(const RouteRequest& request) { return Call(request, nullptr, true); }

bool CallRouter(const RouteRequest& request, bool* routed) { return Call(request, routed, true); }

bool RouteListCopy(const RouteRequest& request) { return Call(request, nullptr, false); }

int32_t CurrentRouterDepth(const DeliveryContext* context) { return context ? context->depth : -1; }

int32_t GeneratedMessageDepth(const DeliveryContext* context) {
  // A message generated at depth 49 gets depth 50, which Call refuses.
  return !context || context->depth < 0 ? 0 : context->depth + 1;
}

int32_t RouterLoopBudget() { return g_loopBudget.load(); }

int32_t SetRouterLoopBudget(int32_t budget) { return g_loopBudget.exchange(budget); }

int32_t RouterKeptBudget() { return g_keptBudget.load(); }

int32_t SetRouterKeptBudget(int32_t budget) { return g_keptBudget.exchange(budget); }

bool TakeKept(DeliveryContext* context) {
  const bool within = context && context->depth >= 0;
  const int64_t before = within ? context->kept : 0;
  // With a budget of 2, counts of 0 and 1 pass and 2 is refused, leaving the count unchanged.
  if (before + 1 > g_keptBudget.load()) return false;
  if (within) context->kept = before + 1;
  return true;
}

bool FirstHopLimitReturn(DeliveryContext* context, const std::string& recipient) {
  if (!context || context->depth < 0) return true;
  if (context->hopReturns.size() >= kMaxHopReturns) return false;
  // The insertion fails for a name already in the set, so a repeat takes no further entry.
  return context->hopReturns.insert(recipient).second;
}

RouterDepthScope::RouterDepthScope(DeliveryContext& context, int32_t depth)
    : context_(context), previous_(context.depth) {
  if (previous_ < 0) {  // a new delivery starts with fresh budgets
    context.deepCalls = 0;
    context.budgetLogged = false;
    context.kept = 0;
    context.hopReturns.clear();
  }
  context.depth = depth;
}

// Only the depth is restored; the counts stay until the next outermost scope clears them.
RouterDepthScope::~RouterDepthScope() { context_.depth = previous_; }
