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

ServiceRunSteps CollectingRunSteps(const ServiceSkeleton& service, const CollectingServiceRun& run) {
  // The scheduler of the run, shared by its steps.
  auto scheduler = std::make_shared<std::unique_ptr<AccountScheduler>>();
  const ServiceSkeleton* s = &service;
  AccountCollections* accounts = run.accounts;
  ServiceRunSteps steps;
  steps.odbcLog = run.odbcLog;
  steps.stopping = run.stopping;
  // A run-now request left from before the start is old.
  steps.atStart = [s] { platform::RegDeleteValue(platform::Hive::LocalMachine, s->parametersKey, "Update"); };
  steps.prepare = [s, accounts, registerRouter = run.registerRouter, bounds = run.bounds] {
    if (bounds) bounds();
    LogServiceLine(*s, 1, "Updating list of remote mail accounts\r\n");
    accounts->Load();
    LogServiceLine(*s, 1, "Updating list of static routes\r\n");
    LoadRouteTable();
    registerRouter();
  };
  steps.accept.port = run.port;
  // The SMTP program's Updating marker is only read here (unless the
  // option says otherwise): an account following SMTP is collected again
  // at every tick while that program keeps it set.
  steps.accept.startWork = [s, accounts, scheduler, clear = run.clearSmtpUpdating] {
    AccountSchedulerOptions options = accounts->SchedulerOptions();
    options.clearSmtpUpdating = clear;
    *scheduler = std::make_unique<AccountScheduler>(accounts->table(), options);
    if (!(*scheduler)->Start()) LogServiceLine(*s, 1, "Cannot start the account scheduler\r\n");
    return true;
  };
  steps.accept.stopWork = [scheduler] {
    if (*scheduler) (*scheduler)->Stop();
  };
  // Collections end within their time-outs once the service is stopping.
  steps.finish = [accounts] {
    accounts->Wait();
    return true;
  };
  steps.reloadMore = [accounts] {
    accounts->Load();
    LoadRouteTable();
  };
  steps.runNow = [accounts](const RunNowRequest& request) { accounts->RunNow(request); };
  return steps;
}
