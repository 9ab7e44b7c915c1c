// Failed logins, for every port that takes passwords (POP3, IMAP4, control,
// password, web): password guessing is held to a slow pace however the
// guesser spreads it.
//
// Failures are counted per client address and per login name. After a
// failure the address may have its next password checked only when a
// pause has passed - one second, twice as long after each further failure,
// at most the guard's limit - and so may the name from any address that has
// not logged in with it lately. Before that the attempt is refused
// unchecked, on whichever connection it comes: many connections from one
// address share its pause, and many addresses guessing one name share the
// name's. An address or a name with no failures may have a few checks
// under way at once (a mail client logs in on several connections
// together); one with failures only one. IPv6 addresses count by their /64 network, which one
// host commonly holds whole.
//
// A success forgives only what it proves: the failures of that address on
// that name (the user's own typing). It does not touch what the address
// failed on other names, nor what other addresses failed on that name, so
// an attacker who logs in as himself between guesses keeps his pause. The
// address is then known for the name: its later logins with that name pass
// the pauses (a user behind an address that an attacker shares, or whose
// name is under attack elsewhere, is not locked out), until it fails with
// that name a few times; those few are all it may have under way at once,
// so a burst of connections gets no more. The count is kept with the known
// address itself, whatever else the address failed on. Fifteen quiet
// minutes forget failures.
//
// The tables are bounded: a few tens of thousands of addresses and names,
// the oldest forgotten first, at a cost per call that does not grow with
// them (common/recent_table.h).
//
// Each process keeps its own guard (a service's connections share it).
// Threads: any; the state is guarded by the guard's own mutex.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/recent_table.h"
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
  explicit LoginGuard(const char* logPrefix = nullptr, int32_t firstPauseMs = 1000, int32_t maxPauseMs = 16000);

  // The guard's leave to check one password. It is asked for before the
  // check and held until the answer is decided; destroying it ends the
  // check (whether Failed or Succeeded was called or not).
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& other) noexcept { *this = std::move(other); }
    Ticket& operator=(Ticket&& other) noexcept;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() { Release(); }

    // False: the attempt must be refused without checking the password.
    bool Admitted() const { return waitMs_ == 0; }
    // When refused: milliseconds until an attempt may be checked (the
    // refusal is held back that long).
    int32_t WaitMs() const { return waitMs_; }

   private:
    friend class LoginGuard;
    void Release();
    LoginGuard* guard_ = nullptr;  // set while the ticket holds a check under way
    std::string address_, name_;
    bool known_ = false;  // the check holds a place of the known address, not of the pauses'
    int32_t waitMs_ = 0;
  };

  // Asked before the password of `user` from `address` is checked.
  Ticket Admit(const std::string& address, const std::string& user);

  // A failed login from `address` on `port` ("control", "POP3" ...) by
  // `user` (peer text: cut and cleaned before it is logged); `reason` says
  // what failed. Returns the pause before the refusal: the time until the
  // address may try again.
  int32_t Failed(const std::string& address, const char* port, const std::string& user, const char* reason);
  // A login of `user` from `address` that succeeded.
  void Succeeded(const std::string& address, const std::string& user);

  // How long an attempt of `user` from `address` would wait now (0: it
  // would be checked).
  int32_t WaitMs(const std::string& address, const std::string& user);

  // Forgets everything (a test's fresh start).
  void Clear();

 private:
  // What is counted alike for an address and a name.
  struct Counts {
    int32_t failures = 0;
    int64_t lastFailureMs = 0;
    int32_t checking = 0;  // admitted checks not ended
  };
  struct AddressState : Counts {
    // Failures per login name, for what a success forgives; a few names.
    std::vector<std::pair<std::string, int32_t>> byName;
  };
  struct NameState : Counts {};
  struct KnownAddress {
    std::string address;
    int32_t failures = 0;  // with this name since its last success
    int32_t checking = 0;  // admitted checks not ended
  };
  struct KnownState {
    std::vector<KnownAddress> addresses;  // most recent success last
  };

  int64_t PauseFor(int32_t failures) const;
  // Failures quiet for long enough are forgotten; true when they were.
  static bool ForgetOld(Counts& c, int64_t now);
  static void ForgetOld(AddressState& a, int64_t now);
  // How long an attempt waits for what `c` (null: nothing) counted.
  int64_t WaitFor(const Counts* c, int64_t now) const;
  // One more failure, now.
  static void CountFailure(Counts& c, int64_t now);
  KnownAddress* FindKnownLocked(const std::string& address, const std::string& name) TVR_REQUIRES(mutex_);
  int64_t WaitLocked(const std::string& address, const std::string& name, int64_t now, KnownAddress*& known)
      TVR_REQUIRES(mutex_);
  void EndCheck(const std::string& address, const std::string& name, bool known);

  const char* const logPrefix_;
  const int32_t firstPauseMs_;
  const int32_t maxPauseMs_;
  std::mutex mutex_;
  RecentTable<AddressState> addresses_ TVR_GUARDED_BY(mutex_);
  RecentTable<NameState> names_ TVR_GUARDED_BY(mutex_);
  RecentTable<KnownState> known_ TVR_GUARDED_BY(mutex_);
};

// Peer text as the log may show it: at most 64 characters, control bytes
// replaced by "?".
std::string CleanForLog(const std::string& text);
