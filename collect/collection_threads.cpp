/*
 * Counts threads in and out under one mutex, so Wait can block until running_ is back at zero.
 */
#include "collect/collection_threads.h"

#include <system_error>
#include <thread>

bool CollectionThreads::Start(std::function<void()> body) {
  {
    // Counted before the thread exists, so a Wait right after Start cannot see zero while the body
    // has yet to begin.
    std::lock_guard<std::mutex> lock(mutex_);
    ++running_;
  }
  try {
    std::thread([this, body = std::move(body)] {
      body();
      std::lock_guard<std::mutex> lock(mutex_);
      if (--running_ == 0) done_.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--running_ == 0) done_.notify_all();
    return false;
  }
  return true;
}

void CollectionThreads::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return running_ == 0; });
}
