// How the lanes share deliveries out: a short delivery is never behind a
// long one, bulk work never takes the express threads, the turns go round
// the parties that caused the work, an express job past its slice goes on
// in bulk, and what waits in memory is bounded.
#include "smtp/delivery_lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// What the jobs of one test did, in order, and gates that hold them.
class Record {
 public:
  void Started(const std::string& name, bool express) {
    std::lock_guard<std::mutex> lock(mutex_);
    started_.push_back(name + (express ? "" : "/bulk"));
    changed_.notify_all();
  }
  void Ended(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_.push_back(name);
    changed_.notify_all();
  }
  // Holds the caller until `gate` opens.
  void Hold(const std::string& gate) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return open_.count(gate) > 0; });
  }
  void Open(const std::string& gate) {
    std::lock_guard<std::mutex> lock(mutex_);
    open_.insert(gate);
    changed_.notify_all();
  }
  // Waits until `n` jobs have started (or ended).
  void AwaitStarted(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return started_.size() >= n; });
  }
  void AwaitEnded(const std::string& name) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return std::find(ended_.begin(), ended_.end(), name) != ended_.end(); });
  }
  std::vector<std::string> started() {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
  }
  std::vector<std::string> ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> started_, ended_;
  std::set<std::string> open_;
};

// A job that notes its turns, waits at its gate (if any) and pauses as
// often as it was told to, each time its turn says the slice is over.
class TestJob : public LaneJob {
 public:
  TestJob(Record& record, std::string name, std::string party, std::string gate = "", int pauses = 0)
      : record_(record), name_(std::move(name)), party_(std::move(party)), gate_(std::move(gate)), pauses_(pauses) {}

  const std::string& party() const override { return party_; }

  TurnEnd Run(const std::function<bool()>& pauseDue) override {
    record_.Started(name_, static_cast<bool>(pauseDue));
    if (!gate_.empty()) record_.Hold(gate_);
    if (pauses_ > 0 && pauseDue && pauseDue()) {
      --pauses_;
      return TurnEnd::Paused;
    }
    record_.Ended(name_);
    return TurnEnd::Done;
  }

 private:
  Record& record_;
  std::string name_, party_, gate_;
  int pauses_;
};

bool Add(DeliveryLanes& lanes, DeliveryLane lane, std::unique_ptr<LaneJob> job) { return lanes.Add(job, lane); }

std::unique_ptr<LaneJob> Job(Record& r, const std::string& name, const std::string& party = "p",
                             const std::string& gate = "", int pauses = 0) {
  return std::make_unique<TestJob>(r, name, party, gate, pauses);
}

TEST(DeliveryLanesTest, AShortDeliveryIsNeverBehindLongOnes) {
  Record r;
  DeliveryLanes lanes({.expressThreads = 1, .bulkThreads = 2, .heldLimit = 100});
  // Every bulk thread is held by a long delivery, and more wait for one.
  for (const char* name : {"list1", "list2", "list3"})
    ASSERT_TRUE(Add(lanes, DeliveryLane::Bulk, Job(r, name, name, "lists")));
  r.AwaitStarted(2);
  ASSERT_TRUE(Add(lanes, DeliveryLane::Express, Job(r, "one user", "other")));
  r.AwaitEnded("one user");
  EXPECT_EQ(r.ended(), std::vector<std::string>{"one user"});
  EXPECT_EQ(lanes.Waiting(DeliveryLane::Bulk), 1u);
  r.Open("lists");
  lanes.Drain();
  EXPECT_EQ(r.ended().size(), 4u);
}

// Express threads take no bulk job, however long it waits; bulk threads
// take express jobs while their own lane is empty.
TEST(DeliveryLanesTest, BulkWorkNeverTakesTheExpressThreads) {
  Record r;
  DeliveryLanes lanes({.expressThreads = 1, .bulkThreads = 1, .heldLimit = 100});
  ASSERT_TRUE(Add(lanes, DeliveryLane::Bulk, Job(r, "list1", "a", "lists")));
  ASSERT_TRUE(Add(lanes, DeliveryLane::Bulk, Job(r, "list2", "b", "lists")));
  r.AwaitStarted(1);
  ASSERT_TRUE(Add(lanes, DeliveryLane::Express, Job(r, "mail1", "c")));
  r.AwaitEnded("mail1");
  // The express thread ended its job and found only bulk work: it left it.
  EXPECT_EQ(lanes.Waiting(DeliveryLane::Bulk), 1u);
  EXPECT_EQ(r.started(), (std::vector<std::string>{"list1/bulk", "mail1"}));
  r.Open("lists");
  lanes.Drain();

  Record help;
  DeliveryLanes idleBulk({.expressThreads = 1, .bulkThreads = 1, .heldLimit = 100});
  ASSERT_TRUE(Add(idleBulk, DeliveryLane::Express, Job(help, "mail1", "a", "mail")));
  help.AwaitStarted(1);
  ASSERT_TRUE(Add(idleBulk, DeliveryLane::Express, Job(help, "mail2", "b")));
  help.AwaitEnded("mail2");
  help.Open("mail");
  idleBulk.Drain();
  // Taken by the bulk thread, with an express job's slice.
  EXPECT_EQ(help.started(), (std::vector<std::string>{"mail1", "mail2"}));
}

// Forty posts of one sender are each other's queue: another sender's post
// is next once the one under way ends.
TEST(DeliveryLanesTest, TurnsGoRoundTheParties) {
  Record r;
  DeliveryLanes lanes({.expressThreads = 1, .bulkThreads = 1, .heldLimit = 100});
  ASSERT_TRUE(Add(lanes, DeliveryLane::Bulk, Job(r, "a0", "a", "go")));
  r.AwaitStarted(1);
  for (const char* name : {"a1", "a2", "a3"}) ASSERT_TRUE(Add(lanes, DeliveryLane::Bulk, Job(r, name, "a")));
  ASSERT_TRUE(Add(lanes, DeliveryLane::Bulk, Job(r, "b1", "b")));
  ASSERT_TRUE(Add(lanes, DeliveryLane::Bulk, Job(r, "a4", "a")));
  ASSERT_TRUE(Add(lanes, DeliveryLane::Bulk, Job(r, "c1", "c")));
  r.Open("go");
  lanes.Drain();
  EXPECT_EQ(r.ended(), (std::vector<std::string>{"a0", "a1", "b1", "c1", "a2", "a3", "a4"}));
}

// A delivery the express lane took for short that is still at work when
// its slice is over goes on in bulk, with no slice there; the express lane
// serves the next meanwhile.
TEST(DeliveryLanesTest, AnExpressJobPastItsSliceGoesOnInBulk) {
  Record r;
  DeliveryLanes lanes({.expressThreads = 1, .bulkThreads = 1, .heldLimit = 100, .slice = 0ms});
  ASSERT_TRUE(Add(lanes, DeliveryLane::Express, Job(r, "forward to a list", "a", "", 1)));
  lanes.Drain();
  EXPECT_EQ(r.started(), (std::vector<std::string>{"forward to a list", "forward to a list/bulk"}));
  EXPECT_EQ(r.ended(), std::vector<std::string>{"forward to a list"});
}

// Past the limit a message waits on disk alone: Add refuses it, and the
// lanes ask for what waits there once the waiting have fallen to half.
TEST(DeliveryLanesTest, WhatWaitsInMemoryIsBoundedAndTakenUpWhenThereIsRoom) {
  Record r;
  DeliveryLanes lanes({.expressThreads = 1, .bulkThreads = 1, .heldLimit = 2});
  std::mutex m;
  int takeUps = 0;
  lanes.SetTakeUp([&] {
    std::lock_guard<std::mutex> lock(m);
    ++takeUps;
  });
  ASSERT_TRUE(Add(lanes, DeliveryLane::Bulk, Job(r, "running", "a", "go")));
  r.AwaitStarted(1);
  EXPECT_TRUE(Add(lanes, DeliveryLane::Bulk, Job(r, "waits1", "a")));
  EXPECT_TRUE(Add(lanes, DeliveryLane::Express, Job(r, "waits2", "b", "go")));
  r.AwaitStarted(2);  // the express thread holds waits2
  EXPECT_TRUE(Add(lanes, DeliveryLane::Express, Job(r, "waits3", "c")));
  std::unique_ptr<LaneJob> refused = Job(r, "refused", "d");
  EXPECT_FALSE(lanes.Add(refused, DeliveryLane::Express));
  ASSERT_NE(refused, nullptr);
  {
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(takeUps, 0);
  }
  r.Open("go");
  lanes.Drain();
  EXPECT_EQ(takeUps, 1);
  EXPECT_EQ(r.ended().size(), 4u);
}

}  // namespace
