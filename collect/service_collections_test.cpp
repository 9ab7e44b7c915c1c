// The life cycle a collecting service adds: its own work beside the port.
#include "collect/service_collections.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/service_skeleton.h"
#include "tests/support/wait_until.h"

namespace {

std::atomic<int> g_work{0};  // 1 while the work runs, 2 once it saw its stop

void WorkUntilStopped(const std::function<bool()>& stop) {
  g_work.store(1);
  while (!stop()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  g_work.store(2);
}

// A start does not wait for the work beside the port (a sweep through a
// large store): the port serves while it runs, and the end of the serving
// ends it before the ports close.
TEST(ServiceCollections, TheWorkBesideThePortRunsWhileItServesAndEndsWithIt) {
  g_work.store(0);
  AccountCollections accounts(true, [](const CollectionRequest&, RemoteAccountTable&) {});
  CollectingServiceRun run;
  run.accounts = &accounts;
  run.besidePort = WorkUntilStopped;
  ServiceRunSteps steps = CollectingRunSteps(kImap4Skeleton, run);
  ASSERT_TRUE(steps.accept.startWork());
  ASSERT_TRUE(tavrin_test::WaitUntil([] { return g_work.load() != 0; }));
  EXPECT_EQ(g_work.load(), 1) << "still at work once the start went on";
  steps.accept.stopWork();
  EXPECT_EQ(g_work.load(), 2) << "ended before the serving's end returned";
}

}  // namespace
