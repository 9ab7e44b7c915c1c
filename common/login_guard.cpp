#include "common/login_guard.h"

#include "common/eventlog.h"
#include "platform/clock.h"

namespace {

constexpr int64_t kForgetAfterSeconds = 15 * 60;
// Beyond this many addresses the quiet ones are dropped first; an attacker
// with many addresses still waits on each of them.
constexpr size_t kPruneAbove = 4096;

}  // namespace

std::string CleanForLog(const std::string& text) {
  std::string out = text.substr(0, 64);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

int32_t LoginGuard::PauseFor(int32_t failures) const {
  int64_t pause = firstPauseMs_;
  for (int32_t i = 1; i < failures && pause < maxPauseMs_; ++i) pause *= 2;
  return static_cast<int32_t>(pause < maxPauseMs_ ? pause : maxPauseMs_);
}

void LoginGuard::Prune(int64_t now) {
  if (entries_.size() <= kPruneAbove) return;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (now - it->second.lastFailure > kForgetAfterSeconds)
      it = entries_.erase(it);
    else
      ++it;
  }
}

int32_t LoginGuard::Failed(const std::string& address, const char* port, const std::string& user,
                           const char* reason) {
  if (logPrefix_) {
    std::string text = std::string("Failed login of '") + CleanForLog(user) + "' on the " + port + " port: " +
                       reason + "\r\n";
    WriteLogLine(2, 0, address.c_str(), nullptr, "***", text.c_str(), -1, logPrefix_, nullptr, false);
  }
  const int64_t now = platform::Now();
  std::lock_guard<std::mutex> lock(mutex_);
  Prune(now);
  Entry& e = entries_[address];
  if (now - e.lastFailure > kForgetAfterSeconds) e.failures = 0;
  ++e.failures;
  e.lastFailure = now;
  return PauseFor(e.failures);
}

void LoginGuard::Succeeded(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.erase(address);
}

int32_t LoginGuard::NextPause(const std::string& address) {
  const int64_t now = platform::Now();
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(address);
  int32_t failures = it == entries_.end() || now - it->second.lastFailure > kForgetAfterSeconds
                         ? 0
                         : it->second.failures;
  return PauseFor(failures + 1);
}
