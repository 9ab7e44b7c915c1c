// Failed logins on the control port and the password port: each is logged
// (into the control service's own log, prefix "c", never with the password)
// and its refusal held back longer with every further failure from the same
// address, so neither port can be used to guess passwords at full speed.
// A success from the address forgets its failures; so do fifteen quiet
// minutes.
//
// Threads: any; the counts are guarded by the guard's own mutex.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "common/thread_annotations.h"

// The event-log prefix of the control service.
inline constexpr const char* kControlLogPrefix = "c";

class LoginGuard {
 public:
  // Pauses, in milliseconds: the first failure waits `firstPauseMs`, each
  // further one twice as long, up to `maxPauseMs`.
  explicit LoginGuard(int32_t firstPauseMs = 1000, int32_t maxPauseMs = 16000)
      : firstPauseMs_(firstPauseMs), maxPauseMs_(maxPauseMs) {}

  // A failed login from `address` on `port` ("control", "password") by
  // `user` (peer text: cut and cleaned before it is logged); `reason` says
  // what failed. Logs it and returns the pause before the refusal.
  int32_t Failed(const std::string& address, const char* port, const std::string& user, const char* reason);
  // A login that succeeded.
  void Succeeded(const std::string& address);

  // Tests: the pause the next failure from `address` would get.
  int32_t NextPause(const std::string& address);

 private:
  struct Entry {
    int32_t failures = 0;
    int64_t lastFailure = 0;  // platform clock, seconds
  };
  void Prune(int64_t now) TVR_REQUIRES(mutex_);
  int32_t PauseFor(int32_t failures) const;

  const int32_t firstPauseMs_;
  const int32_t maxPauseMs_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_ TVR_GUARDED_BY(mutex_);
};

// The guard both ports of the process share.
LoginGuard& ControlLoginGuard();

// Peer text as the log may show it: at most 64 characters, control bytes
// replaced by "?".
std::string CleanForLog(const std::string& text);
