#include "smtp/service.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

#include "common/connserver.h"
#include "common/eventlog.h"
#include "common/eventlog_odbc.h"
#include "common/service_control.h"
#include "common/settings.h"
#include "common/sockline.h"
#include "common/svcstatus.h"
#include "mailproc/maildb.h"
#include "mailproc/routetable.h"
#include "platform/service.h"
#include "platform/service_host.h"
#include "smtp/listener.h"
#include "smtp/session.h"
#include "smtp/timers.h"
#include "userdb/tvr_db.h"

namespace {

std::atomic<ConnServer*> g_port{nullptr};
std::atomic<int> g_database{0};
std::mutex g_odbcMutex;  // guards g_odbcLog
bool g_odbcLog = false;

void LogSystem(int32_t level, const char* text) {
  WriteLogLine(level, 0, "SYSTEM", nullptr, "***", text, -1, "s", nullptr, false);
}

void LoadSettings() {
  InitNetworkInfo();
  LoadGlobalSettings();
  LoadSmtpSettings();
}

// The event log follows SysFlagOdbcLog: on at start and when a reload turns
// it on, off when a reload turns it off.
void FollowOdbcLogSetting() {
  bool want = (GetServerSettings()->Flags & SysFlagOdbcLog) != 0;
  std::lock_guard<std::mutex> lock(g_odbcMutex);
  if (want && !g_odbcLog) StartOdbcLog();
  if (!want && g_odbcLog) StopOdbcLog();
  g_odbcLog = want;
}

int OpenUserDatabase() {
  auto g = GetServerSettings();
  if ((g->Flags & SysFlagOdbcUsers) != 0) {
    std::string connect = "DSN=" + g->ODBCUserSource + ";UID=" + g->ODBCUserLogin + ";PWD=" + g->ODBCUserPass;
    return TVR_DB_InitDatabase(BackendOdbc, connect.c_str(), 0, g->EncryptPasswords != 0);
  }
  return TVR_DB_InitDatabase(BackendFiles, g->ConfigPath.c_str(), 0, g->EncryptPasswords != 0);
}

void ReloadService() {
  LoadGlobalSettings();
  LoadSmtpSettings();
  LoadRouteTable();
  FollowOdbcLogSetting();
  SetServiceState(GetServiceStatusRecord().currentState);
  RunNowRequest request;
  if (TakeRunNowRequest(SuiteServiceSmtp, request) == 1 && request.isDword && request.dword == 1)
    RequestSmtpQueuePass();
}

platform::ServiceProgram SmtpProgram() {
  platform::ServiceProgram p;
  p.internalName = kSmtpInternalName;
  p.serviceName = kSmtpServiceName;
  p.displayName = kSmtpDisplayName;
  p.prepare = [] {
    IsWindowsNt = true;
    LoadSettings();
  };
  p.afterInstall = [] {
    LoadSettings();
    SaveGlobalSettings();
    SaveSmtpSettings();
  };
  p.serviceMain = SmtpServiceMain;
  p.controlHandler = SmtpControlHandler;
  return p;
}

}  // namespace

int SmtpMain(int argc, char** argv) { return platform::RunServiceProgram(SmtpProgram(), argc, argv); }

void SmtpServiceMain(int, char**) {
  ServiceStopping.store(false);
  if (!InitServiceStatus(kSmtpInternalName, SmtpControlHandler)) return;
  SetServiceState(platform::kServiceStartPending);
  IsWindowsNt = true;
  LoadSettings();
  LogSystem(3, "TAVRIN SMTP-Service started\r\n");

  int db = OpenUserDatabase();
  if (db == 0) {
    LogSystem(1, "Cannot initialize user database; Login failed\r\n");
    ReportServiceStopped(static_cast<uint32_t>(errno), 0);
    return;
  }
  g_database.store(db);
  SetMailDatabaseHandle(db);

  LogSystem(1, "Updating list of static routes\r\n");
  LoadRouteTable();
  FollowOdbcLogSetting();
  SetServiceState(platform::kServiceStartPending);

  auto g = GetServerSettings();
  const std::string& addresses =
      (g->Flags & SysFlagSpecialIp) != 0 ? g->UseSpecialIP : g->LocalAddressList;
  if (IsPortInUse(addresses.c_str(), GetSmtpSettings()->Port, "s")) {
    TVR_DB_CloseDatabase(nullptr);
    ReportServiceStopped(EADDRINUSE, 0);
    return;
  }

  SetServiceState(platform::kServiceStartPending);
  ConnServer* port = CreateCompletionPort();
  if (!port) {
    printf("InitApplication failed.\n");
    fflush(stdout);
    TVR_DB_CloseDatabase(nullptr);
    ReportServiceStopped(EAGAIN, 0);
    return;
  }
  g_port.store(port);
  // The listening socket is bound before the recovery runs: a second
  // instance started by mistake fails here and never touches the messages
  // the running one is delivering.
  bool listening = SmtpListen(port);
  if (listening) {
    RecoverPendingDeliveries();
    // The outgoing queue (passes, senders, route releases, expiry) joins
    // here when it is linked in: its start after this recovery, its hooks
    // through SetSmtpTimerHooks and SetSmtpQueuePassStarter, and its stop
    // (waiting for running senders) after ShutdownCompletionPort below.
    // A stop that came during the start is answered now.
    if (ServiceStopping.load()) StopSmtpListener(port);
    SetServiceState(platform::kServiceRunning);
    SmtpAcceptLoop(port);
  }

  // Every open session is ended here; sessions with an accepted message
  // deliver it before the process goes.
  ShutdownCompletionPort(port);
  g_port.store(nullptr);
  TVR_DB_CloseDatabase(nullptr);
  {
    std::lock_guard<std::mutex> lock(g_odbcMutex);
    if (g_odbcLog) StopOdbcLog();
    g_odbcLog = false;
  }
  LogSystem(3, "TAVRIN SMTP-Service stopped\r\n");
  ReportServiceStopped(listening ? 0 : EADDRINUSE, 0);
}

void SmtpControlHandler(int control) {
  if (control == platform::kControlStop) {
    SetServiceState(platform::kServiceStopPending);
    ServiceStopping.store(true);
    ConnServer* port = g_port.load();
    if (port) StopSmtpListener(port);
  } else if (control == platform::kControlInterrogate) {
    ReloadService();
  }
}

void InstallSmtpService(bool autoStart) { platform::InstallServiceSwitch(SmtpProgram(), autoStart); }
void RemoveSmtpService() { platform::RemoveServiceSwitch(SmtpProgram()); }
void StartSmtpService() { platform::StartServiceSwitch(SmtpProgram()); }
void StopSmtpService() { platform::StopServiceSwitch(SmtpProgram()); }
