// The threads of a service's collections: one per running collection,
// started detached and counted, so the service's stop can wait for every
// one of them to end (each ends within its time-outs once the service is
// stopping).
//
// Threads: any thread may start a collection; Wait belongs to the service
// thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "common/thread_annotations.h"

class CollectionThreads {
 public:
  // Runs `body` on a new thread. False (body not run) when no thread can
  // be started.
  bool Start(std::function<void()> body);
  // Waits until every started body has returned.
  void Wait();

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  int running_ TVR_GUARDED_BY(mutex_) = 0;
};
