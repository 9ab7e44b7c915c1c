#include "collect/service_collections.h"

#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>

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

namespace {

// The service's own work beside its port (CollectingServiceRun::besidePort):
// one thread, told to stop and joined when the serving ends.
class WorkBesidePort {
 public:
  ~WorkBesidePort() { Stop(); }
  void Start(void (*work)(const std::function<bool()>& stop)) {
    Stop();
    stop_.store(false);
    try {
      thread_ = std::thread([this, work] { work([this] { return stop_.load(); }); });
    } catch (const std::system_error&) {
      // No thread to spare: the work waits for the next start.
    }
  }
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

ServiceRunSteps CollectingRunSteps(const ServiceSkeleton& service, const CollectingServiceRun& run) {
  // The scheduler of the run and the work beside its port, shared by its steps.
  auto scheduler = std::make_shared<std::unique_ptr<AccountScheduler>>();
  auto beside = std::make_shared<WorkBesidePort>();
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
  steps.accept.startWork = [s, accounts, scheduler, beside, work = run.besidePort, clear = run.clearSmtpUpdating] {
    AccountSchedulerOptions options = accounts->SchedulerOptions();
    options.clearSmtpUpdating = clear;
    *scheduler = std::make_unique<AccountScheduler>(accounts->table(), options);
    if (!(*scheduler)->Start()) LogServiceLine(*s, 1, "Cannot start the account scheduler\r\n");
    if (work) beside->Start(work);
    return true;
  };
  steps.accept.stopWork = [scheduler, beside] {
    if (*scheduler) (*scheduler)->Stop();
    beside->Stop();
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
