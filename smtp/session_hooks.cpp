/*
 * Keeps three replaceable callbacks in the shared service state, where setters and callers take
 * the same mutex, so a hook can be swapped while sessions run.
 */
#include "smtp/session_hooks.h"

#include "smtp/service_state.h"

namespace {

// A copy of one hook, taken under the hooks' lock and called outside it.
template <class F>
F Hook(F SmtpServiceState::Hooks::*member) {
  SmtpServiceState::Hooks& h = SmtpState().hooks;
  std::lock_guard<std::mutex> lock(h.mutex);
  // The copy is made before the lock is released, so a hook may itself set or start hooks without
  // deadlocking.
  return h.*member;
}

template <class F>
void SetHook(F SmtpServiceState::Hooks::*member, F value) {
  SmtpServiceState::Hooks& h = SmtpState().hooks;
  std::lock_guard<std::mutex> lock(h.mutex);
  // A call already under way finishes on its own copy of the old hook.
  h.*member = std::move(value);
}

}  // namespace

void SetSmtpQueuePassStarter(std::function<void()> starter) {
  SetHook(&SmtpServiceState::Hooks::queuePass, std::move(starter));
}

void SetSmtpRouteReleaser(std::function<void(const std::string&)> releaser) {
  SetHook(&SmtpServiceState::Hooks::routeRelease, std::move(releaser));
}

void StartSmtpQueuePass() {
  if (auto f = Hook(&SmtpServiceState::Hooks::queuePass)) f();
}

void StartSmtpRouteRelease(const std::string& routeName) {
  if (auto f = Hook(&SmtpServiceState::Hooks::routeRelease)) f(routeName);
}

void SetSmtpMxChecker(std::function<bool(const std::string&)> checker) {
  SetHook(&SmtpServiceState::Hooks::mxChecker, std::move(checker));
}

bool SmtpDomainHasMx(const std::string& domain) {
  auto f = Hook(&SmtpServiceState::Hooks::mxChecker);
  // Calling an empty std::function would throw std::bad_function_call, hence the test.
  return f ? f(domain) : true;
}
