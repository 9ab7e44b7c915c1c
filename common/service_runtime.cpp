#include "common/service_runtime.h"

#include <cerrno>

#include "common/connserver.h"
#include "common/eventlog.h"
#include "common/eventlog_odbc.h"
#include "common/settings.h"
#include "common/sockline.h"
#include "common/svcstatus.h"
#include "platform/files.h"
#include "platform/home.h"

std::string ServiceBindAddress() {
  auto g = GetServerSettings();
  return (g->Flags & SysFlagSpecialIp) != 0 && !g->UseSpecialIP.empty() ? g->UseSpecialIP : "0.0.0.0";
}

bool ServicePortInUse(int32_t port, const char* logPrefix) {
  auto g = GetServerSettings();
  const std::string& addresses = (g->Flags & SysFlagSpecialIp) != 0 ? g->UseSpecialIP : g->LocalAddressList;
  return IsPortInUse(addresses.c_str(), port, logPrefix);
}

int ListenForClients(ConnServer& server, const char* serviceName, int32_t configuredPort,
                     const char* logPrefix) {
  std::string err;
  int code = 0;
  if (server.Listen(&err, &code)) {
    std::string run = platform::TavrinRunDir();
    if (platform::MakeDirs(run))
      platform::WriteFileAtomic(platform::JoinPath(run, std::string(serviceName) + ".port"),
                                std::to_string(server.port()) + "\n");
    return 0;
  }
  std::string text = "Cannot listen on port " + std::to_string(configuredPort) + "; " + err + "\r\n";
  WriteLogLine(1, 0, "SYSTEM", nullptr, "***", text.c_str(), -1, logPrefix, nullptr, false);
  return code != 0 ? code : EIO;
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
