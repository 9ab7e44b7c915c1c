#include "common/login_guard.h"

#include <arpa/inet.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "common/ascii.h"
#include "common/eventlog.h"
#include "platform/clock.h"

namespace {

constexpr int64_t kForgetAfterMs = 15 * 60 * 1000;
// A known address stays known for a name this long after its last success.
constexpr int64_t kKnownForMs = 30LL * 24 * 60 * 60 * 1000;
// Addresses and names the guard holds; beyond, the quietest go first.
constexpr size_t kTableCapacity = 65536;
constexpr size_t kKnownCapacity = 16384;
// Checks under way at once from an address without failures.
constexpr int32_t kChecksAtOnce = 8;
// Names per address whose failures a success can forgive.
constexpr size_t kNamesPerAddress = 4;
// Addresses per name that count as known.
constexpr size_t kKnownPerName = 4;
// Failures of a known address with its name before it must wait as others do.
constexpr int32_t kKnownFailuresAllowed = 3;
// The longest a name key is kept.
constexpr size_t kNameKeyMax = 128;

// An IPv4 address as it is (an IPv4-mapped IPv6 one as IPv4), an IPv6 one
// as its /64 network.
std::string AddressKey(const std::string& address) {
  in6_addr a6{};
  if (inet_pton(AF_INET6, address.c_str(), &a6) != 1) return address;
  if (IN6_IS_ADDR_V4MAPPED(&a6)) {
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a6.s6_addr[12], buf, sizeof buf);
    return buf;
  }
  std::memset(&a6.s6_addr[8], 0, 8);
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, &a6, buf, sizeof buf);
  return std::string(buf) + "/64";
}

// The name a login is counted under: the part before "@", without regard
// to case. "joe" and "JOE@host" are one user's guesses, and counting two
// users of one alias in different domains together only slows guessing.
std::string NameKey(const std::string& user) {
  return AsciiLowerCopy(std::string_view(user).substr(0, std::min(user.find('@'), kNameKeyMax)));
}

int32_t ClampMs(int64_t ms) { return static_cast<int32_t>(std::clamp<int64_t>(ms, 0, INT32_MAX)); }

}  // namespace

std::string CleanForLog(const std::string& text) {
  std::string out = text.substr(0, 64);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

LoginGuard::LoginGuard(const char* logPrefix, int32_t firstPauseMs, int32_t maxPauseMs)
    : logPrefix_(logPrefix),
      firstPauseMs_(firstPauseMs),
      maxPauseMs_(maxPauseMs),
      addresses_(kTableCapacity, kForgetAfterMs),
      names_(kTableCapacity, kForgetAfterMs),
      known_(kKnownCapacity, kKnownForMs) {}

LoginGuard::Ticket& LoginGuard::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    Release();
    guard_ = std::exchange(other.guard_, nullptr);
    address_ = std::move(other.address_);
    name_ = std::move(other.name_);
    known_ = other.known_;
    waitMs_ = other.waitMs_;
  }
  return *this;
}

void LoginGuard::Ticket::Release() {
  if (guard_ == nullptr) return;
  guard_->EndCheck(address_, name_, known_);
  guard_ = nullptr;
}

int64_t LoginGuard::PauseFor(int32_t failures) const {
  if (failures <= 0) return 0;
  int64_t pause = firstPauseMs_;
  for (int32_t i = 1; i < failures && pause < maxPauseMs_; ++i) pause *= 2;
  return std::min<int64_t>(pause, maxPauseMs_);
}

bool LoginGuard::ForgetOld(Counts& c, int64_t now) {
  if (c.failures <= 0 || now - c.lastFailureMs <= kForgetAfterMs) return false;
  c.failures = 0;
  return true;
}

void LoginGuard::ForgetOld(AddressState& a, int64_t now) {
  if (ForgetOld(static_cast<Counts&>(a), now)) a.byName.clear();
}

int64_t LoginGuard::WaitFor(const Counts* c, int64_t now) const {
  if (c == nullptr) return 0;
  if (c->failures > 0) {
    const int64_t wait = c->lastFailureMs + PauseFor(c->failures) - now;
    // One guess at a time: the next waits for this one's pause.
    return c->checking > 0 ? std::max<int64_t>(wait, firstPauseMs_) : wait;
  }
  return c->checking >= kChecksAtOnce ? firstPauseMs_ : 0;
}

void LoginGuard::CountFailure(Counts& c, int64_t now) {
  ++c.failures;
  c.lastFailureMs = now;
}

LoginGuard::KnownAddress* LoginGuard::FindKnownLocked(const std::string& address, const std::string& name) {
  KnownState* k = known_.Find(name);
  if (k == nullptr) return nullptr;
  auto found = std::find_if(k->addresses.begin(), k->addresses.end(),
                            [&](const KnownAddress& ka) { return ka.address == address; });
  return found == k->addresses.end() ? nullptr : &*found;
}

int64_t LoginGuard::WaitLocked(const std::string& address, const std::string& name, int64_t now,
                               KnownAddress*& known) {
  AddressState* a = addresses_.Find(address);
  NameState* n = names_.Find(name);
  if (a) ForgetOld(*a, now);
  if (n) ForgetOld(*n, now);
  // A known address passes the pauses while its failures with the name,
  // and its checks under way, leave room for one more.
  known = FindKnownLocked(address, name);
  if (known && known->failures + known->checking >= kKnownFailuresAllowed) known = nullptr;
  if (known) return 0;
  return std::max<int64_t>({0, WaitFor(a, now), WaitFor(n, now)});
}

LoginGuard::Ticket LoginGuard::Admit(const std::string& address, const std::string& user) {
  Ticket t;
  const std::string ak = AddressKey(address), nk = NameKey(user);
  const int64_t now = platform::NowMs();
  std::lock_guard<std::mutex> lock(mutex_);
  KnownAddress* known = nullptr;
  if (int64_t wait = WaitLocked(ak, nk, now, known); wait > 0) {
    t.waitMs_ = std::max(1, ClampMs(wait));
    return t;
  }
  if (known) {
    ++known->checking;
  } else {
    ++addresses_.Touch(ak, now).checking;
    ++names_.Touch(nk, now).checking;
  }
  t.guard_ = this;
  t.address_ = ak;
  t.name_ = nk;
  t.known_ = known != nullptr;
  return t;
}

void LoginGuard::EndCheck(const std::string& address, const std::string& name, bool known) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (known) {
    if (KnownAddress* k = FindKnownLocked(address, name); k && k->checking > 0) --k->checking;
    return;
  }
  if (AddressState* a = addresses_.Find(address); a && a->checking > 0) --a->checking;
  if (NameState* n = names_.Find(name); n && n->checking > 0) --n->checking;
}

int32_t LoginGuard::Failed(const std::string& address, const char* port, const std::string& user,
                           const char* reason) {
  if (logPrefix_) {
    std::string text = std::string("Failed login of '") + CleanForLog(user) + "' on the " + port + " port: " +
                       reason + "\r\n";
    WriteLogLine(2, 0, address.c_str(), nullptr, "***", text.c_str(), -1, logPrefix_, nullptr, false);
  }
  const std::string ak = AddressKey(address), nk = NameKey(user);
  const int64_t now = platform::NowMs();
  std::lock_guard<std::mutex> lock(mutex_);
  AddressState& a = addresses_.Touch(ak, now);
  ForgetOld(a, now);
  CountFailure(a, now);
  auto pair = std::find_if(a.byName.begin(), a.byName.end(), [&](const auto& p) { return p.first == nk; });
  if (pair != a.byName.end())
    ++pair->second;
  else if (a.byName.size() < kNamesPerAddress)
    a.byName.emplace_back(nk, 1);
  const int32_t addressFailures = a.failures;
  if (KnownAddress* k = FindKnownLocked(ak, nk)) ++k->failures;

  NameState& n = names_.Touch(nk, now);
  ForgetOld(n, now);
  CountFailure(n, now);
  // The refusal comes when the address, and the name, may try again.
  return ClampMs(std::max(PauseFor(addressFailures), PauseFor(n.failures)));
}

void LoginGuard::Succeeded(const std::string& address, const std::string& user) {
  const std::string ak = AddressKey(address), nk = NameKey(user);
  const int64_t now = platform::NowMs();
  std::lock_guard<std::mutex> lock(mutex_);
  int32_t forgiven = 0;
  if (AddressState* a = addresses_.Find(ak)) {
    auto pair = std::find_if(a->byName.begin(), a->byName.end(), [&](const auto& p) { return p.first == nk; });
    if (pair != a->byName.end()) {
      forgiven = pair->second;
      a->byName.erase(pair);
      a->failures = std::max(0, a->failures - forgiven);
    }
  }
  if (NameState* n = names_.Find(nk); n && forgiven > 0) n->failures = std::max(0, n->failures - forgiven);
  std::vector<KnownAddress>& known = known_.Touch(nk, now).addresses;
  auto found = std::find_if(known.begin(), known.end(), [&](const KnownAddress& k) { return k.address == ak; });
  KnownAddress entry{ak, 0, found == known.end() ? 0 : found->checking};
  if (found != known.end()) known.erase(found);
  known.push_back(std::move(entry));
  if (known.size() > kKnownPerName) known.erase(known.begin());
}

int32_t LoginGuard::WaitMs(const std::string& address, const std::string& user) {
  const std::string ak = AddressKey(address), nk = NameKey(user);
  const int64_t now = platform::NowMs();
  std::lock_guard<std::mutex> lock(mutex_);
  KnownAddress* known = nullptr;
  return ClampMs(WaitLocked(ak, nk, now, known));
}

void LoginGuard::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  addresses_.Clear();
  names_.Clear();
  known_.Clear();
}
