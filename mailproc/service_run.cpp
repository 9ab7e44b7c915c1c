#include "mailproc/service_run.h"

#include <cerrno>
#include <string>
#include <vector>

#include "common/msgfiles.h"
#include "common/odbc.h"
#include "common/settings.h"
#include "common/svcstatus.h"
#include "mailproc/maildb.h"
#include "mailproc/temp_folders.h"
#include "platform/service.h"
#include "userdb/tvr_db.h"

namespace {

// What processes that ended while they used them left in the temporary
// folders (TempPath, and MailPath where temporary files go when TempPath
// cannot be used). The folders are shared by the services; each file at
// work is held by its maker, so any service's start may take the rest.
void SweepTempFolders(const ServiceSkeleton& service) {
  for (const std::string& dir : TempFolders()) RemoveAbandonedTempFiles(service, dir);
}

}  // namespace

uint32_t RunSuiteService(const ServiceSkeleton& service, ServiceRunSteps steps, ServiceHost& host) {
  if (uint32_t code = 0; !StartServiceRun(service, host, &code)) return code;
  // The event log goes where the settings send it from the first line on.
  steps.odbcLog->Follow();
  if (steps.atStart) steps.atStart();
  const std::string title = std::string("TAVRIN ") + service.logTitle + "-Service ";
  LogServiceLine(service, 3, title + "started\r\n");
  SweepTempFolders(service);

  if (OpenServiceUserDatabase() == 0) {
    if (steps.needsUserDatabase) {
      const int code = errno != 0 ? errno : EIO;
      ReportCannotStart(UserDatabaseFailure(), service.logPrefix);
      // errno says nothing about a data source that refused the login; the
      // stop must still carry an error, so the process ends with a failure.
      return static_cast<uint32_t>(code);
    }
    LogServiceLine(service, 1, "Cannot initialize user database\r\n");
  }
  if (steps.prepare) steps.prepare();
  host.Report(platform::kServiceStartPending);

  steps.accept.logPrefix = service.logPrefix;
  steps.accept.stopping = steps.stopping;
  const uint32_t exitCode = RunServiceAcceptLoop(steps.accept, host);
  steps.stopping->store(true);
  const bool databaseFree = steps.finish ? steps.finish() : true;
  if (databaseFree) TVR_DB_CloseDatabase(nullptr);
  // The last lines go where the first went: the log leaves the database
  // only after them.
  ExplainServiceEnd(service, exitCode);
  LogServiceLine(service, 3, title + "stopped\r\n");
  steps.odbcLog->Stop();
  return exitCode;
}

void ReloadSuiteService(const ServiceSkeleton& service, const ServiceRunSteps& steps) {
  ReloadServiceSettings(service, *steps.odbcLog, steps.reloadMore, steps.runNow);
}
