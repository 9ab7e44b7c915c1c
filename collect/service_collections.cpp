#include "collect/service_collections.h"

#include <cerrno>
#include <memory>

#include "mailproc/routetable.h"
#include "mailproc/service_run.h"
#include "platform/registry.h"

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

uint32_t RunCollectingService(const ServiceSkeleton& service, CollectingServiceRun run) {
  std::unique_ptr<AccountScheduler> scheduler;
  ServiceRunSteps steps;
  steps.odbcLog = run.odbcLog;
  steps.stopping = run.stopping;
  // A run-now request left from before the start is old.
  steps.atStart = [&] {
    platform::RegDeleteValue(platform::Hive::LocalMachine, service.parametersKey, "Update");
  };
  steps.prepare = [&] {
    LogServiceLine(service, 1, "Updating list of remote mail accounts\r\n");
    run.accounts->Load();
    LogServiceLine(service, 1, "Updating list of static routes\r\n");
    LoadRouteTable();
    run.registerRouter();
  };
  steps.accept = std::move(run.accept);
  steps.accept.startWork = [&] {
    AccountSchedulerOptions options = run.accounts->SchedulerOptions();
    options.clearSmtpUpdating = run.clearSmtpUpdating;
    scheduler = std::make_unique<AccountScheduler>(run.accounts->table(), options);
    if (!scheduler->Start()) LogServiceLine(service, 1, "Cannot start the account scheduler\r\n");
  };
  steps.accept.stopWork = [&] { scheduler->Stop(); };
  // Collections end within their time-outs once the service is stopping.
  steps.finish = [&] {
    run.accounts->Wait();
    return true;
  };
  return RunSuiteService(service, std::move(steps));
}
