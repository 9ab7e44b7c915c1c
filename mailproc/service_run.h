// The life cycle of a service of the suite, one for all eight programs:
// the four services (SMTP, POP3, IMAP4, control) and their desktop builds
// (win95/). What a service adds is its own work, given as steps (each
// service's steps are one function its service program and its desktop
// build both run); what a program adds is its host (common/service_runtime.h:
// how it reports its state and serves its ports).
//
//   1. start pending; the settings its skeleton names are loaded (a run
//      without them ends with "Cannot start; <why>"); the event log
//      follows SysFlagOdbcLog into the database from here on;
//   2. `atStart` (markers an earlier run left), then "TAVRIN <title>-
//      Service started" in the service's event log; the temporary files
//      that nobody holds, left by processes that ended while they used
//      them, are removed (RemoveAbandonedTempFiles, common/msgfiles.h);
//   3. the user database is opened: a mail service without it cannot
//      start; the control service runs on, so the tools can mend the
//      settings that keep it closed;
//   4. `prepare` (routes, accounts, routers, bounds such as how many
//      deliveries may wait for a mailbox's names);
//   5. the ports: checked, made and bound by the host, `accept.startWork`
//      (timers, schedulers, what an earlier run left), running reported,
//      served until the stop control, `accept.stopWork`, closed
//      (common/service_runtime.h, RunServiceAcceptLoop);
//   6. `finish` ends the work the run started; the user database is
//      closed; an error nobody gave a reason for is told; "TAVRIN <title>-
//      Service stopped" goes where the first line went, and only then does
//      the event log leave the database.
//
// The reload of the interrogate control is ReloadServiceSettings
// (common/service_runtime.h) with the service's `reloadMore` and `runNow`.
//
// Threads: the service thread (the desktop build's window thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "common/service_control.h"
#include "common/service_runtime.h"

struct ServiceRunSteps {
  OdbcLogFollower* odbcLog = nullptr;
  std::atomic<bool>* stopping = nullptr;  // the stop control's flag; set once the ports have closed
  bool needsUserDatabase = true;
  std::function<void()> atStart;
  std::function<void()> prepare;
  ServiceAcceptRun accept;                 // its logPrefix and stopping are set here
  // False when work it could not end still uses the user database: the
  // database is left open then (the process ends right after).
  std::function<bool()> finish;
  // The reload's own part: what else the service reloads (routes,
  // accounts), and what it does with a run-now request.
  std::function<void()> reloadMore;
  std::function<void(const RunNowRequest& request)> runNow;
};

// Returns the exit code for the stopped report: 0 after a requested stop,
// else the error that kept the service from running (its reason given).
uint32_t RunSuiteService(const ServiceSkeleton& service, ServiceRunSteps steps, ServiceHost& host);

// The interrogate control of a service whose steps are `steps`: its
// settings and what the steps reload, the ODBC event log following its
// flag, the run-now request.
void ReloadSuiteService(const ServiceSkeleton& service, const ServiceRunSteps& steps);
