#include "smtp/session_hooks.h"

#include <mutex>

namespace {
std::mutex g_hookMutex;
std::function<void()> g_queuePass;
std::function<void(const std::string&)> g_routeRelease;
}  // namespace

void SetSmtpQueuePassStarter(std::function<void()> starter) {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  g_queuePass = std::move(starter);
}

void SetSmtpRouteReleaser(std::function<void(const std::string&)> releaser) {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  g_routeRelease = std::move(releaser);
}

void StartSmtpQueuePass() {
  std::function<void()> f;
  {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    f = g_queuePass;
  }
  if (f) f();
}

void StartSmtpRouteRelease(const std::string& routeName) {
  std::function<void(const std::string&)> f;
  {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    f = g_routeRelease;
  }
  if (f) f(routeName);
}

namespace {
std::function<bool(const std::string&)> g_mxChecker;
}  // namespace

void SetSmtpMxChecker(std::function<bool(const std::string&)> checker) {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  g_mxChecker = std::move(checker);
}

bool SmtpDomainHasMx(const std::string& domain) {
  std::function<bool(const std::string&)> f;
  {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    f = g_mxChecker;
  }
  return f ? f(domain) : true;
}
