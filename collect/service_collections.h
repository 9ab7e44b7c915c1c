// What a mail service runs for its remote accounts, written once for the
// POP3 and IMAP4 services: the account table, the threads of the running
// collections, and how a collection is started - by the scheduler or by
// the run-now request of the interrogate control.
//
// Threads: Load, RunNow and Start from any thread; Wait on the service
// thread at its end.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "collect/account_run.h"
#include "collect/account_table.h"
#include "collect/collection_threads.h"
#include "common/service_control.h"
#include "common/service_runtime.h"
#include "mailproc/service_run.h"

// The body of one collection's thread: collects the account of `request`
// and gives its row of `table` back on every way out.
using CollectionThreadBody = std::function<void(const CollectionRequest& request, RemoteAccountTable& table)>;

class AccountCollections {
 public:
  // `imap4`: the accounts marked for IMAP4 (else the others); `body` runs
  // each collection on its own thread.
  AccountCollections(bool imap4, CollectionThreadBody body);

  // (Re)loads the table from the user database; returns its rows.
  size_t Load();
  // Collects the account of `request` (already marked busy) on a thread of
  // its own; the row is given back when no thread can be started.
  void Start(const CollectionRequest& request);
  // The run-now request: a text naming an account collects it at once with
  // no size limit (the account of that name of every domain that has one);
  // an account that is not in the table, or is being collected, starts
  // nothing.
  void RunNow(const RunNowRequest& request);
  // Scheduler options that start collections here.
  AccountSchedulerOptions SchedulerOptions();
  // Waits until every started collection has ended.
  void Wait() { threads_.Wait(); }

  RemoteAccountTable& table() { return table_; }

 private:
  bool imap4_;
  CollectionThreadBody body_;
  RemoteAccountTable table_;
  CollectionThreads threads_;
};

// What a collecting service (POP3, IMAP4) adds to the life cycle every
// service goes through (mailproc/service_run.h): at start a run-now request
// left from before is dropped; once the user database is open its accounts
// and the static routes are loaded and its delivery router registered; the
// account scheduler (and the service's own work beside the port, if any)
// runs beside the port; at the end the collections still running are waited
// for; a reload loads the accounts and the routes again
// and hands the run-now request to the accounts.
struct CollectingServiceRun {
  AccountCollections* accounts = nullptr;
  OdbcLogFollower* odbcLog = nullptr;
  std::atomic<bool>* stopping = nullptr;   // the stop control's flag
  void (*registerRouter)() = nullptr;
  void (*bounds)() = nullptr;              // the service's own bounds (common/name_turns.h)
  // Work of the service's own that its clients need not wait for (a sweep
  // of what an earlier run left): run on a thread of its own once the port
  // serves, and ended with the serving - it returns soon after `stop`
  // turns true, and the run waits for it before the ports close.
  void (*besidePort)(const std::function<bool()>& stop) = nullptr;
  bool clearSmtpUpdating = false;          // the scheduler's option of that name
  int32_t (*port)() = nullptr;             // the configured port
};

ServiceRunSteps CollectingRunSteps(const ServiceSkeleton& service, const CollectingServiceRun& run);
