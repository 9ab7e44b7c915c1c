#include "collect/service_collections.h"

#include <cerrno>
#include <memory>

#include "common/eventlog.h"
#include "common/odbc.h"
#include "common/svcstatus.h"
#include "mailproc/maildb.h"
#include "mailproc/routetable.h"
#include "platform/service.h"
#include "userdb/tvr_db.h"

AccountCollections::AccountCollections(bool imap4, CollectionThreadBody body) : imap4_(imap4), body_(std::move(body)) {}

size_t AccountCollections::Load() { return table_.LoadRemoteAccounts(imap4_); }

void AccountCollections::Start(const CollectionRequest& request) {
  if (!threads_.Start([this, request] { body_(request, table_); })) table_.Finish(request);
}

void AccountCollections::RunNow(const RunNowRequest& request) {
  if (!request.isString || request.text.empty()) return;
  for (const CollectionRequest& r : table_.TryStartByName(request.text)) Start(r);
}

AccountSchedulerOptions AccountCollections::SchedulerOptions() {
  AccountSchedulerOptions o;
  o.startCollection = [this](const CollectionRequest& r) { Start(r); };
  return o;
}

uint32_t RunCollectingService(CollectingServiceRun run) {
  const char* log = run.accept.logPrefix;
  auto LogSystem = [log](int32_t level, const char* text) {
    WriteLogLine(level, 0, "SYSTEM", nullptr, "***", text, -1, log, nullptr, false);
  };
  if (OpenServiceUserDatabase() == 0) {
    const int code = errno != 0 ? errno : EIO;
    ReportCannotStart(UserDatabaseFailure(), log);
    return static_cast<uint32_t>(code);
  }
  LogSystem(1, "Updating list of remote mail accounts\r\n");
  run.accounts->Load();
  LogSystem(1, "Updating list of static routes\r\n");
  LoadRouteTable();
  run.registerRouter();
  run.odbcLog->Follow();
  SetServiceState(platform::kServiceStartPending);

  std::unique_ptr<AccountScheduler> scheduler;
  run.accept.startWork = [&] {
    AccountSchedulerOptions options = run.accounts->SchedulerOptions();
    options.clearSmtpUpdating = run.clearSmtpUpdating;
    scheduler = std::make_unique<AccountScheduler>(run.accounts->table(), options);
    if (!scheduler->Start()) LogSystem(1, "Cannot start the account scheduler\r\n");
  };
  run.accept.stopWork = [&] { scheduler->Stop(); };
  run.accept.stopping = run.stopping;
  const uint32_t exitCode = RunServiceAcceptLoop(run.accept);
  // Collections end within their time-outs once the service is stopping.
  run.stopping->store(true);
  run.accounts->Wait();
  TVR_DB_CloseDatabase(nullptr);
  run.odbcLog->Stop();
  LogSystem(3, run.stoppedLine);
  return exitCode;
}
