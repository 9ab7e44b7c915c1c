#include "common/login_guard.h"

#include <arpa/inet.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "common/ascii.h"
#include "common/eventlog.h"
#include "platform/clock.h"
#include "platform/home.h"

namespace {

constexpr int64_t kForgetAfterMs = 15 * 60 * 1000;
// A known address stays known for an identity this long after its last success.
constexpr int64_t kKnownForMs = 30LL * 24 * 60 * 60 * 1000;
// Failures of a known address on its identity before it must wait as others do.
constexpr int32_t kKnownFailuresAllowed = 3;
// A check under way counts this long at most: a process that ended in the
// middle of one (killed, crashed) holds nobody up for longer.
constexpr int64_t kCheckLeaseMs = 30 * 1000;
// After the shared table failed, the process counts on its own this long
// before it tries the file again.
constexpr int64_t kRetryTableMs = 60 * 1000;
// The longest identity or address a key keeps.
constexpr size_t kKeyMax = 300;

// An IPv4 address as it is (an IPv4-mapped IPv6 one as IPv4), an IPv6 one
// as its /64 network, which one host commonly holds whole.
std::string AddressKey(const std::string& address) {
  in6_addr a6{};
  if (inet_pton(AF_INET6, address.c_str(), &a6) != 1) return "a:" + address.substr(0, kKeyMax);
  if (IN6_IS_ADDR_V4MAPPED(&a6)) {
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a6.s6_addr[12], buf, sizeof buf);
    return std::string("a:") + buf;
  }
  std::memset(&a6.s6_addr[8], 0, 8);
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, &a6, buf, sizeof buf);
  return std::string("a:") + buf + "/64";
}

std::string PairKey(const std::string& addressKey, const std::string& identity) {
  return "p:" + addressKey + "|" + identity;
}

// A check under way from a known address, as a ticket holds it: the
// identity and the address key (which never holds a tab).
std::string KnownHoldKey(const std::string& addressKey, const std::string& identity) {
  return "k:" + identity + "\t" + addressKey;
}

// The domain whose users' known addresses an identity's may push out: the
// users of one domain share theirs; system accounts are one domain of
// their own.
std::string DomainOfIdentity(const std::string& identity) {
  if (identity.rfind("u:", 0) == 0) {
    const size_t at = identity.rfind('@');
    return "u:" + (at == std::string::npos ? std::string() : identity.substr(at + 1));
  }
  return identity.substr(0, 2);
}

// Identities made by the functions below begin with their kind; anything
// else counts with the names that name nobody.
GuardRegion RegionOf(const std::string& key) {
  if (key.size() < 2 || key[1] != ':') return GuardRegion::Names;
  switch (key[0]) {
    case 'a': return GuardRegion::Addresses;
    case 'u':
    case 's': return GuardRegion::Users;
    case 'p': return GuardRegion::Pairs;
    case 'k': return GuardRegion::Known;
    default: return GuardRegion::Names;
  }
}

std::string Folded(char kind, std::string_view local, std::string_view domain) {
  std::string key(1, kind);
  key += ':';
  key += AsciiLowerCopy(local.substr(0, kKeyMax / 2));
  if (!domain.empty() || kind != 's') {
    key += '@';
    key += AsciiLowerCopy(domain.substr(0, kKeyMax / 2));
  }
  return key;
}

int32_t ClampMs(int64_t ms) { return static_cast<int32_t>(std::clamp<int64_t>(ms, 0, INT32_MAX)); }

// The helpers below serve entries (GuardEntry) and known addresses
// (KnownAddress) alike; only entries keep a time of last use.
template <class E>
void Touch(E& e, int64_t now) {
  if constexpr (requires { e.touchedMs; }) e.touchedMs = now;
}

template <class E>
int32_t Live(const E* e, int64_t now) {
  return e && e->checkingUntilMs > now ? e->checking : 0;
}

// One more check under way on `e`.
template <class E>
void Hold(E& e, int64_t now) {
  e.checking = Live(&e, now) + 1;
  e.checkingUntilMs = now + kCheckLeaseMs;
  Touch(e, now);
}

// Failures quiet for long enough are forgotten; a time after now (a clock
// set back) counts as now, so no entry waits longer than its pause.
template <class E>
void ForgetOld(E* e, int64_t now) {
  if (!e) return;
  if (e->lastFailureMs > now) e->lastFailureMs = now;
  if (e->failures > 0 && now - e->lastFailureMs > kForgetAfterMs) e->failures = 0;
}

template <class E>
void CountFailure(E* e, int64_t now) {
  if (!e) return;
  ForgetOld(e, now);
  ++e->failures;
  e->lastFailureMs = now;
  Touch(*e, now);
}

// The address `hash` among the known ones of `e` (still known or not), or
// null.
KnownAddress* KnownSlot(GuardKnown* e, uint64_t hash) {
  if (!e) return nullptr;
  for (KnownAddress& k : e->addresses)
    if (k.address == hash) return &k;
  return nullptr;
}

}  // namespace

std::string LoginIdentityOfUser(std::string_view alias, std::string_view domain) {
  return Folded('u', alias, domain);
}

std::string LoginIdentityOfSystemAccount(std::string_view account) { return Folded('s', account, {}); }

std::string LoginIdentityOfName(std::string_view local, std::string_view domain) {
  return Folded('n', local, domain);
}

std::string CleanForLog(const std::string& text) {
  std::string out = text.substr(0, 64);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

// The entries of one attempt, as one transaction read them.
struct LoginGuard::Attempt {
  std::string addressKey;
  GuardEntry* address = nullptr;
  std::vector<GuardEntry*> identities;  // per identity, null: none yet
  std::vector<KnownAddress*> known;     // per identity: the address among its known ones
  std::vector<std::string> failingKeys;
  std::vector<GuardEntry*> failing;     // entries with failures
};

LoginGuard::LoginGuard(int32_t firstPauseMs, int32_t maxPauseMs, const GuardShape& shape)
    : firstPauseMs_(firstPauseMs), maxPauseMs_(maxPauseMs), shape_(shape), memory_(shape) {}

LoginGuard::~LoginGuard() = default;

void LoginGuard::UseTable(const std::string& path, const char* logPrefix) {
  std::lock_guard<std::mutex> lock(bindMutex_);
  if (path.empty()) {
    file_.reset();
  } else if (!file_ || file_->Path() != path) {
    file_ = std::make_shared<GuardSlots>(shape_, path);
  }
  logPrefix_ = logPrefix ? logPrefix : "";
  retryAtMs_ = 0;
  broken_ = false;
}

void LoginGuard::Report(const std::string& text) {
  if (logPrefix_.empty()) return;
  const std::string line = text + "\r\n";
  WriteLogLine(1, 0, "SYSTEM", nullptr, "***", line.c_str(), -1, logPrefix_.c_str(), nullptr, false);
}

// Runs `op` in a transaction on the shared table, or, when that cannot be
// read or written, on the process's own. `op` may run twice: first on the
// file, then (after the file failed) on the process's table.
template <class Result, class Op>
Result LoginGuard::Run(Op op) {
  std::shared_ptr<GuardSlots> file;
  {
    std::lock_guard<std::mutex> lock(bindMutex_);
    if (file_ && platform::NowMs() >= retryAtMs_) file = file_;
  }
  if (file) {
    GuardSlots::Transaction t(*file);
    std::string error;
    if (t.ok()) {
      Result r = op(t);
      if (t.Commit()) {
        std::lock_guard<std::mutex> lock(bindMutex_);
        if (t.Renewed()) Report("The login guard's table " + file->Path() + " was damaged and has been made afresh");
        if (broken_) Report("The login guard's table " + file->Path() + " is used again");
        broken_ = false;
        return r;
      }
    }
    std::lock_guard<std::mutex> lock(bindMutex_);
    if (!broken_)
      Report("The login guard's table cannot be used (" + t.error() +
             "); failed logins are counted by this process alone until it can");
    broken_ = true;
    retryAtMs_ = platform::NowMs() + kRetryTableMs;
  }
  GuardSlots::Transaction t(memory_);
  Result r = op(t);
  t.Commit();
  return r;
}

int64_t LoginGuard::PauseFor(int32_t failures) const {
  if (failures <= 0) return 0;
  int64_t pause = firstPauseMs_;
  for (int32_t i = 1; i < failures && pause < maxPauseMs_; ++i) pause *= 2;
  return std::min<int64_t>(pause, maxPauseMs_);
}

int64_t LoginGuard::Remaining(const GuardEntry& e, int64_t now) const {
  const int64_t pause = PauseFor(e.failures);
  return std::clamp<int64_t>(e.lastFailureMs + pause - now, 0, pause);
}

bool LoginGuard::KnownHasTries(const KnownAddress* known, int64_t now) const {
  if (!known || known->knownAtMs == 0 || now - known->knownAtMs > kKnownForMs) return false;
  // Its few tries are all it may have under way at once (failures were
  // seen, or the known address would not be asked): a burst of connections
  // from an address a guesser shares with the user gets no more.
  return known->failures + Live(known, now) < kKnownFailuresAllowed;
}

LoginGuard::Attempt LoginGuard::Read(GuardSlots::Transaction& t, const std::string& addressKey,
                                     const std::vector<std::string>& identities, int64_t now) const {
  Attempt a;
  a.addressKey = addressKey;
  a.address = t.Find(GuardRegion::Addresses, addressKey);
  ForgetOld(a.address, now);
  if (a.address && a.address->failures > 0) {
    a.failing.push_back(a.address);
    a.failingKeys.push_back(addressKey);
  }
  const uint64_t addressHash = t.AddressHash(addressKey);
  for (const std::string& id : identities) {
    GuardEntry* e = t.Find(RegionOf(id), id);
    ForgetOld(e, now);
    a.identities.push_back(e);
    a.known.push_back(KnownSlot(t.FindKnown(id), addressHash));
    ForgetOld(a.known.back(), now);
    if (e && e->failures > 0) {
      a.failing.push_back(e);
      a.failingKeys.push_back(id);
    }
  }
  return a;
}

LoginGuard::Ticket& LoginGuard::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    Release();
    guard_ = std::exchange(other.guard_, nullptr);
    held_ = std::move(other.held_);
    covers_ = std::move(other.covers_);
    verdict_ = other.verdict_;
    waitMs_ = other.waitMs_;
  }
  return *this;
}

void LoginGuard::Ticket::Release() {
  if (guard_ == nullptr) return;
  std::exchange(guard_, nullptr)->EndChecks(held_);
  held_.clear();
}

LoginGuard::Ticket LoginGuard::Admit(const std::string& address, const std::vector<std::string>& identities) {
  const std::string ak = AddressKey(address);
  struct Decision {
    Verdict verdict = Verdict::Admitted;
    int64_t waitMs = 0;
    std::vector<std::string> held;
    std::vector<bool> covers;
  };
  Decision d = Run<Decision>([&](GuardSlots::Transaction& t) {
    Decision d;
    const int64_t now = platform::NowMs();
    Attempt a = Read(t, ak, identities, now);
    // Nothing failed here: checked, however many are under way.
    if (a.failing.empty()) return d;
    // A known address passes the pauses, but only for the users it is
    // known for: through a login name shared with another user, the
    // owner of one would otherwise guess the other's password unpaused.
    for (size_t i = 0; i < identities.size(); ++i) {
      if (!KnownHasTries(a.known[i], now)) continue;
      d.covers.resize(identities.size());
      d.covers[i] = true;
      Hold(*a.known[i], now);
      d.held.push_back(KnownHoldKey(ak, identities[i]));
    }
    if (!d.covers.empty()) {
      // The others as any address meets them.
      bool all = true;
      for (size_t i = 0; i < identities.size(); ++i) {
        GuardEntry* e = a.identities[i];
        if (d.covers[i]) continue;
        if (e && e->failures > 0) {
          const int64_t wait = Remaining(*e, now);
          if (wait > 0 || Live(e, now) > 0) {
            d.waitMs = std::max(d.waitMs, wait > 0 ? wait : firstPauseMs_);
            all = false;
            continue;
          }
          Hold(*e, now);
          d.held.push_back(identities[i]);
        }
        d.covers[i] = true;
      }
      if (all) d.covers.clear();
      return d;
    }
    for (const GuardEntry* e : a.failing) d.waitMs = std::max(d.waitMs, Remaining(*e, now));
    if (d.waitMs > 0) {
      d.verdict = Verdict::Paused;
      return d;
    }
    for (const GuardEntry* e : a.failing) {
      if (Live(e, now) == 0) continue;
      d.verdict = Verdict::Busy;
      d.waitMs = firstPauseMs_;
      return d;
    }
    for (GuardEntry* e : a.failing) Hold(*e, now);
    d.held = a.failingKeys;
    return d;
  });
  Ticket ticket;
  ticket.verdict_ = d.verdict;
  ticket.waitMs_ = d.verdict == Verdict::Admitted ? ClampMs(d.waitMs) : std::max(1, ClampMs(d.waitMs));
  ticket.covers_ = std::move(d.covers);
  if (!d.held.empty()) {
    ticket.guard_ = this;
    ticket.held_ = std::move(d.held);
  }
  return ticket;
}

void LoginGuard::EndChecks(const std::vector<std::string>& held) {
  Run<bool>([&](GuardSlots::Transaction& t) {
    const int64_t now = platform::NowMs();
    for (const std::string& key : held) {
      if (RegionOf(key) == GuardRegion::Known) {
        const size_t tab = key.rfind('\t');
        KnownAddress* k = KnownSlot(t.FindKnown(key.substr(2, tab - 2)), t.AddressHash(key.substr(tab + 1)));
        if (Live(k, now) > 0) --k->checking;
        continue;
      }
      GuardEntry* e = t.Find(RegionOf(key), key);
      if (Live(e, now) > 0) --e->checking;
    }
    return true;
  });
}

LoginGuard::Failure LoginGuard::Failed(const std::string& address, const std::vector<std::string>& identities) {
  const std::string ak = AddressKey(address);
  return Run<Failure>([&](GuardSlots::Transaction& t) {
    Failure f;
    const int64_t now = platform::NowMs();
    GuardEntry* a = t.Make(GuardRegion::Addresses, ak, now);
    CountFailure(a, now);
    int64_t pause = a ? PauseFor(a->failures) : 0;
    for (const std::string& id : identities) {
      GuardEntry* e = t.Make(RegionOf(id), id, now);
      CountFailure(e, now);
      if (e) {
        pause = std::max(pause, PauseFor(e->failures));
        f.identityFailures = std::max(f.identityFailures, e->failures);
      }
      // What a success of the user from here forgives; and, where the
      // address is known for the user, its tries.
      CountFailure(t.Make(GuardRegion::Pairs, PairKey(ak, id), now), now);
      KnownAddress* k = KnownSlot(t.FindKnown(id), t.AddressHash(ak));
      if (k && now - k->knownAtMs <= kKnownForMs) CountFailure(k, now);
    }
    f.pauseMs = ClampMs(pause);
    return f;
  });
}

void LoginGuard::Succeeded(const std::string& address, const std::string& identity) {
  const std::string ak = AddressKey(address);
  Run<bool>([&](GuardSlots::Transaction& t) {
    const int64_t now = platform::NowMs();
    // The failures of this address on this user, while they still count.
    if (GuardEntry* p = t.Find(GuardRegion::Pairs, PairKey(ak, identity))) {
      const int32_t forgiven = now - p->lastFailureMs <= kForgetAfterMs ? p->failures : 0;
      for (GuardEntry* e : {t.Find(GuardRegion::Addresses, ak), t.Find(RegionOf(identity), identity)}) {
        if (!e) continue;
        ForgetOld(e, now);
        e->failures -= std::min(forgiven, e->failures);
      }
      p->failures = 0;
      p->touchedMs = now;
    }
    // The address is known for the user: one of his own few, in place of
    // the one he used least lately when they are all taken.
    GuardKnown* known = t.MakeKnown(identity, DomainOfIdentity(identity), now - kKnownForMs);
    if (!known) return false;
    const uint64_t hash = t.AddressHash(ak);
    KnownAddress* k = KnownSlot(known, hash);
    if (!k) {
      k = &known->addresses[0];
      for (KnownAddress& other : known->addresses)
        if (other.knownAtMs < k->knownAtMs) k = &other;
      *k = KnownAddress();
      k->address = hash;
    }
    k->failures = 0;
    k->knownAtMs = now;
    return true;
  });
}

LoginGuard::State LoginGuard::Look(const std::string& address, const std::vector<std::string>& identities) {
  const std::string ak = AddressKey(address);
  return Run<State>([&](GuardSlots::Transaction& t) {
    State s;
    const int64_t now = platform::NowMs();
    Attempt a = Read(t, ak, identities, now);
    if (a.address) s.addressFailures = a.address->failures;
    for (size_t i = 0; i < identities.size(); ++i) {
      if (a.identities[i]) s.identityFailures = std::max(s.identityFailures, a.identities[i]->failures);
      s.known = s.known || KnownHasTries(a.known[i], now);
    }
    int64_t wait = 0;
    if (!s.known)
      for (const GuardEntry* e : a.failing) wait = std::max(wait, Remaining(*e, now));
    s.waitMs = ClampMs(wait);
    s.failurePauseMs = ClampMs(PauseFor(std::max(s.addressFailures, s.identityFailures) + 1));
    return s;
  });
}

void LoginGuard::Clear() {
  {
    GuardSlots::Transaction t(memory_);
    t.Clear();
  }
  std::shared_ptr<GuardSlots> file;
  {
    std::lock_guard<std::mutex> lock(bindMutex_);
    file = file_;
    retryAtMs_ = 0;
    broken_ = false;
  }
  if (file) {
    GuardSlots::Transaction t(*file);
    t.Clear();
  }
}

LoginGuard& ProcessLoginGuard() {
  static LoginGuard guard;
  return guard;
}

void ShareLoginGuardWithHome(const char* logPrefix) {
  ProcessLoginGuard().UseTable(platform::JoinPath(platform::TavrinRunDir(), "loginguard.tbl"), logPrefix);
}
