#include "common/service_runtime.h"

#include "common/eventlog_odbc.h"
#include "common/settings.h"
#include "common/sockline.h"
#include "common/svcstatus.h"

std::string ServiceBindAddress() {
  auto g = GetServerSettings();
  return (g->Flags & SysFlagSpecialIp) != 0 && !g->UseSpecialIP.empty() ? g->UseSpecialIP : "0.0.0.0";
}

bool ServicePortInUse(int32_t port, const char* logPrefix) {
  auto g = GetServerSettings();
  const std::string& addresses = (g->Flags & SysFlagSpecialIp) != 0 ? g->UseSpecialIP : g->LocalAddressList;
  return IsPortInUse(addresses.c_str(), port, logPrefix);
}

void OdbcLogFollower::Follow() {
  bool want = (GetServerSettings()->Flags & SysFlagOdbcLog) != 0;
  std::lock_guard<std::mutex> lock(mutex_);
  if (want) StartOdbcLog();
  if (!want && on_) StopOdbcLog();
  on_ = want;
}

void OdbcLogFollower::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (on_) StopOdbcLog();
  on_ = false;
}

void ReloadServiceSettings(int32_t suiteService, OdbcLogFollower& log,
                           const std::function<void()>& reloadSettings,
                           const std::function<void(const RunNowRequest& request)>& runNow) {
  if (reloadSettings) reloadSettings();
  log.Follow();
  SetServiceState(GetServiceStatusRecord().currentState);
  RunNowRequest request;
  if (TakeRunNowRequest(suiteService, request) == 1 && runNow) runNow(request);
}
