// Failed logins per client address, for every port that takes passwords
// (POP3, IMAP4, control, password, web): the refusal of each failure is
// held back longer than the one before from the same address, whichever
// connection it came on, so passwords cannot be guessed at full speed by
// opening connection after connection. A success from the address forgets
// its failures; so do fifteen quiet minutes. Each process keeps its own
// guard (a service's connections share it).
//
// Threads: any; the counts are guarded by the guard's own mutex.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "common/thread_annotations.h"

// Failed logins one connection may make before it is closed after the
// refusal; the client has to connect again, and still waits its pause.
inline constexpr int32_t kLoginFailuresPerConnection = 3;

class LoginGuard {
 public:
  // Pauses, in milliseconds: the first failure waits `firstPauseMs`, each
  // further one twice as long, up to `maxPauseMs`. With a `logPrefix` each
  // failure is logged into that event log (services that log their own
  // failures pass null).
  explicit LoginGuard(const char* logPrefix = nullptr, int32_t firstPauseMs = 1000, int32_t maxPauseMs = 16000)
      : logPrefix_(logPrefix), firstPauseMs_(firstPauseMs), maxPauseMs_(maxPauseMs) {}

  // A failed login from `address` on `port` ("control", "POP3" ...) by
  // `user` (peer text: cut and cleaned before it is logged); `reason` says
  // what failed. Returns the pause before the refusal.
  int32_t Failed(const std::string& address, const char* port, const std::string& user, const char* reason);
  // A login that succeeded.
  void Succeeded(const std::string& address);

  // The pause the next failure from `address` would get.
  int32_t NextPause(const std::string& address);

 private:
  struct Entry {
    int32_t failures = 0;
    int64_t lastFailure = 0;  // platform clock, seconds
  };
  void Prune(int64_t now) TVR_REQUIRES(mutex_);
  int32_t PauseFor(int32_t failures) const;

  const char* const logPrefix_;
  const int32_t firstPauseMs_;
  const int32_t maxPauseMs_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_ TVR_GUARDED_BY(mutex_);
};

// Peer text as the log may show it: at most 64 characters, control bytes
// replaced by "?".
std::string CleanForLog(const std::string& text);
