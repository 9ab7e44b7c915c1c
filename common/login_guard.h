// Failed logins, for every port that takes passwords (POP3, IMAP4, control,
// password, web): password guessing is held to a slow pace however the
// guesser spreads it - over connections, addresses, ports, spellings of a
// name, or restarts of a service.
//
// Failures are counted per client address and per identity: the user record
// a login name resolves to, a system account, or (for a name that names
// nothing) the name in one canonical form. The login path resolves the
// name (mailproc/login_check.h) and hands the guard the identities; a name
// several users share as their login name is all of them at once. After a
// failure the address may have its next password checked only when a pause
// has passed - one second, twice as long after each further failure, at
// most the guard's limit - and so may the identity from any address that is
// not known for it. Before that an attempt is refused unchecked, on
// whichever port and connection it comes.
//
// Where no failure was seen (neither on the address nor on the identity),
// every attempt is checked, however many are under way at once: a web mail
// front end, a NAT or a fetchmail host logs many users in together, and a
// correct login is never refused for failures that did not happen. (The
// services check passwords on a bounded pool of worker threads, which
// bounds what a first burst of guesses can have under way.) Where failures
// were seen, one check at a time: a burst sent the moment a pause ends gets
// one guess, and the others are refused as "busy", which says what it is.
//
// A success forgives only what it proves: the failures of that address on
// that identity (the user's own typing). A login as dave@other.test forgives
// nothing of dave@local.test. The address is then known for the identity:
// its later logins pass the pauses (a user whose name is under attack
// elsewhere, or who shares his address with a guesser, is not locked out)
// until it fails there a few times, and those few are all it may have under
// way at once; the known address keeps its own tries whatever others do,
// and only a success of the user himself makes or refreshes one. A user's
// known addresses are kept in an entry of his own (his last few, see
// common/login_guard_table.h): no number of other users' logins, from
// however many addresses, takes them away. Fifteen quiet minutes forget
// failures; a known address stays known for thirty days after its last
// success.
//
// The counts live in a table (common/login_guard_table.h) that every
// service of a home shares once it called ShareLoginGuardWithHome; before,
// and whenever the shared table cannot be read or written, the process
// counts in a table of its own (logged), so a login is never let through
// unchecked because the file failed.
//
// Threads: any.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/login_guard_table.h"
#include "common/thread_annotations.h"

// Failed logins one connection may make before it is closed after the
// refusal; the client has to connect again, and still waits its pause.
inline constexpr int32_t kLoginFailuresPerConnection = 3;

// The identities a login is counted against, in the one form every port
// uses (letters folded, the address parts joined).
std::string LoginIdentityOfUser(std::string_view alias, std::string_view domain);
std::string LoginIdentityOfSystemAccount(std::string_view account);
std::string LoginIdentityOfName(std::string_view local, std::string_view domain);

class LoginGuard {
 public:
  // Pauses, in milliseconds: the first failure waits `firstPauseMs`, each
  // further one twice as long, up to `maxPauseMs`. The counts start in a
  // table of the process's own, of `shape`.
  explicit LoginGuard(int32_t firstPauseMs = 1000, int32_t maxPauseMs = 16000, const GuardShape& shape = GuardShape());
  ~LoginGuard();

  // From now on the counts are those of the table file `path` (made when
  // missing), shared with every process that uses it; its troubles are
  // logged with `logPrefix`. An empty path goes back to the process's own.
  void UseTable(const std::string& path, const char* logPrefix);

  enum class Verdict {
    Admitted,
    Paused,  // failures from the address or on the identity: their pause runs
    Busy,    // where failures were seen, another check is under way
  };

  // The guard's leave to check one password. It is asked for before the
  // check and held until the answer is decided; destroying it ends the
  // check.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& other) noexcept { *this = std::move(other); }
    Ticket& operator=(Ticket&& other) noexcept;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() { Release(); }

    Verdict verdict() const { return verdict_; }
    // False: the attempt must be refused without checking the password.
    bool Admitted() const { return verdict_ == Verdict::Admitted; }
    // When refused: milliseconds the refusal is held back (until an
    // attempt may be checked, as far as the guard can tell). When admitted
    // for only some of the identities: how long the others still wait.
    int32_t WaitMs() const { return waitMs_; }
    // Whether the password may be checked for identity `i` (of those Admit
    // was given). An address known for one of the users a shared login
    // name may be is admitted for that user alone: the pauses of the
    // others still hold for it.
    bool Covers(size_t i) const { return covers_.empty() || (i < covers_.size() && covers_[i]); }
    bool CoversAll() const { return covers_.empty(); }

   private:
    friend class LoginGuard;
    void Release();
    LoginGuard* guard_ = nullptr;      // set while the ticket holds checks under way
    std::vector<std::string> held_;    // the entries it counts as under way
    std::vector<bool> covers_;         // empty: every identity
    Verdict verdict_ = Verdict::Admitted;
    int32_t waitMs_ = 0;
  };

  // Asked before the password of a login from `address` that counts
  // against `identities` is checked.
  Ticket Admit(const std::string& address, const std::vector<std::string>& identities);

  // A failed login, checked for `identities` (those the ticket covered).
  // The refusal is held back `pauseMs` (until the address and the
  // identities may try again); `identityFailures` is the highest
  // count of the identities now, for the log.
  struct Failure {
    int32_t pauseMs = 0;
    int32_t identityFailures = 0;
  };
  Failure Failed(const std::string& address, const std::vector<std::string>& identities);

  // A login that succeeded as `identity` (the one it resolved to).
  void Succeeded(const std::string& address, const std::string& identity);

  // What the guard holds now for such an attempt, without changing it: how
  // long it would wait (0: it would be checked, or it would be refused as
  // busy), the failures counted, whether the address is known, and how long
  // a failure now would hold its refusal back (Failure::pauseMs).
  struct State {
    int32_t waitMs = 0;
    int32_t addressFailures = 0;
    int32_t identityFailures = 0;
    bool known = false;
    int32_t failurePauseMs = 0;
  };
  State Look(const std::string& address, const std::vector<std::string>& identities);

  // Forgets everything, in the shared table too (a test's fresh start).
  void Clear();

 private:
  struct Attempt;
  template <class Result, class Op>
  Result Run(Op op);
  Attempt Read(GuardSlots::Transaction& t, const std::string& addressKey, const std::vector<std::string>& identities,
               int64_t now) const;
  int64_t PauseFor(int32_t failures) const;
  int64_t Remaining(const GuardEntry& e, int64_t now) const;
  bool KnownHasTries(const KnownAddress* known, int64_t now) const;
  void EndChecks(const std::vector<std::string>& held);
  void Report(const std::string& text) TVR_REQUIRES(bindMutex_);

  const int32_t firstPauseMs_;
  const int32_t maxPauseMs_;
  const GuardShape shape_;
  GuardSlots memory_;
  std::mutex bindMutex_;
  std::shared_ptr<GuardSlots> file_ TVR_GUARDED_BY(bindMutex_);
  std::string logPrefix_ TVR_GUARDED_BY(bindMutex_);
  int64_t retryAtMs_ TVR_GUARDED_BY(bindMutex_) = 0;  // the file failed: used again from then
  bool broken_ TVR_GUARDED_BY(bindMutex_) = false;
};

// The guard of this process: every port it serves shares it.
LoginGuard& ProcessLoginGuard();

// Binds the process's guard to the home's shared table (run/loginguard.tbl),
// logging its troubles with `logPrefix`. A service calls it as it starts.
void ShareLoginGuardWithHome(const char* logPrefix);

// Peer text as the log may show it: at most 64 characters, control bytes
// replaced by "?".
std::string CleanForLog(const std::string& text);
