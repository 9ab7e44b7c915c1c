// The service-status routines of the suite's service programs (SMTP, POP3,
// IMAP4, control): register the control handler with the service host and
// report the service's state into the state file the tools and the watchdog
// read (platform/service_host.h).
//
// One status record per process, as each service runs in its own process.
// In console mode ("-noservice") no handler is registered and the reports
// return 0, as there is no service manager to report to; the state file is
// still written, so the tools see a console run too.
//
// Threads: any; the record is guarded.
#pragma once

#include <cstdint>

#include "platform/service_host.h"

// The service status as the routines keep it.
struct ServiceStatusRecord {
  int32_t currentState = 0;      // platform::kServiceStopped ...
  int32_t controlsAccepted = 1;  // stop
  uint32_t win32ExitCode = 0;
  uint32_t serviceExitCode = 0;
  uint32_t checkPoint = 0;
  uint32_t waitHint = 0;
};

// Console run: returns 1 and does nothing else. Service run: sets the record
// to stopped with zero codes, registers `handler` under `internalName` and
// reports start pending; 0 when the handler cannot be registered.
int InitServiceStatus(const char* internalName, platform::ServiceControlHandler handler);

// Reports `state`. For the two pending states the check point rises by one
// and the wait hint is 5,000 ms; otherwise both are 0. Returns 1 when the
// report reached the service host, 0 in console mode or without a handler.
int SetServiceState(int32_t state);

// Stores both exit codes and reports stopped.
int ReportServiceStopped(uint32_t win32ExitCode, uint32_t serviceExitCode);

// A copy of the record.
ServiceStatusRecord GetServiceStatusRecord();
