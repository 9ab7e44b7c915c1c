// One run of a service of the suite, from its settings to its stop, the
// same for all four (SMTP, POP3, IMAP4, control); what a service adds is
// its own work, given as steps:
//
//   1. start pending; the settings its skeleton names are loaded (a run
//      without them ends with "Cannot start; <why>");
//   2. `atStart` (markers an earlier run left), then "TAVRIN <title>-
//      Service started" in the service's event log;
//   3. the user database is opened: a mail service without it cannot
//      start; the control service runs on, so the tools can mend the
//      settings that keep it closed;
//   4. `prepare` (routes, accounts, routers), the ODBC event log follows
//      its flag;
//   5. the port: checked, its workers started, bound, `accept.startWork`,
//      running reported, served until the stop control, `accept.stopWork`,
//      closed (common/service_runtime.h, RunServiceAcceptLoop);
//   6. `finish` ends the work the run started; the user database is
//      closed, the ODBC log stopped, "TAVRIN <title>-Service stopped".
//
// Threads: the service thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "common/service_runtime.h"

struct ServiceRunSteps {
  OdbcLogFollower* odbcLog = nullptr;
  std::atomic<bool>* stopping = nullptr;  // the stop control's flag; set once the port has closed
  bool needsUserDatabase = true;
  std::function<void()> atStart;
  std::function<void()> prepare;
  ServiceAcceptRun accept;                 // its logPrefix and stopping are set here
  // False when work it could not end still uses the user database: the
  // database is left open then (the process ends right after).
  std::function<bool()> finish;
};

// Returns the exit code for the stopped report: 0 after a requested stop,
// else the error that kept the service from running (its reason given).
uint32_t RunSuiteService(const ServiceSkeleton& service, ServiceRunSteps steps);
