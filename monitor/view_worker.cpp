#include "monitor/view_worker.h"

#include <QMetaObject>
#include <mutex>
#include <system_error>

namespace monitor {

namespace {

std::mutex hookMutex;
std::shared_ptr<std::function<void(const PassToken&)>> blockHook;

}  // namespace

void SetPassBlockHook(std::function<void(const PassToken&)> hook) {
  std::lock_guard<std::mutex> lock(hookMutex);
  blockHook = hook ? std::make_shared<std::function<void(const PassToken&)>>(std::move(hook)) : nullptr;
}

void PassToken::Post(std::function<void()> apply) const {
  QMetaObject::invokeMethod(context_, std::move(apply), Qt::QueuedConnection);
}

void PassToken::BetweenBlocks() const {
  std::shared_ptr<std::function<void(const PassToken&)>> hook;
  {
    std::lock_guard<std::mutex> lock(hookMutex);
    hook = blockHook;
  }
  if (hook) (*hook)(*this);
}

ViewWorker::~ViewWorker() { Stop(); }

bool ViewWorker::Start(std::function<void(const PassToken&)> pass, std::string* error) {
  if (busy_) return false;
  // The last pass has posted its end: its thread is returning.
  if (thread_.joinable()) thread_.join();
  busy_ = true;
  stop_ = std::make_shared<std::atomic<bool>>(false);
  PassToken token(context_, stop_);
  try {
    thread_ = std::thread([this, token, pass = std::move(pass)] {
      pass(token);
      // Runs after every post of the pass; `this` lives as long as the
      // context, which drops the call when it goes first.
      token.Post([this] { busy_ = false; });
    });
  } catch (const std::system_error& e) {
    busy_ = false;
    if (error) *error = e.what();
    return false;
  }
  return true;
}

void ViewWorker::Stop() {
  if (stop_) stop_->store(true);
  if (thread_.joinable()) thread_.join();
}

}  // namespace monitor
