// What every service of the suite (SMTP, POP3, IMAP4, control) does around
// its own work, written once: where it listens, whether its port is free,
// the event log that follows SysFlagOdbcLog, and the interrogate control
// (reload the settings, report the state, hand over the run-now request).
// Together with the status routines (common/svcstatus.h), the connection
// server (common/connserver.h, which checks the firewall on accept) and the
// run-now request (common/service_control.h) these are the pieces a
// service main is built from; the SMTP service (smtp/service.cpp) shows the
// shape. The user database is opened by OpenServiceUserDatabase
// (mailproc/maildb.h), a layer above.
//
// Threads: any, unless a call says otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "common/service_control.h"
#include "common/thread_annotations.h"

class ConnServer;

// The address a service listens on: UseSpecialIP when the control Flags
// hold SysFlagSpecialIp (and it is set), else "0.0.0.0".
std::string ServiceBindAddress();

// True when `port` is taken on the addresses the service would listen on
// (UseSpecialIP with SysFlagSpecialIp, else the local interface list); the
// refusal is logged with `logPrefix`.
bool ServicePortInUse(int32_t port, const char* logPrefix);

// Binds the listening socket of `server` (its options name address and
// port). The bound port - the system's choice when the service's `Port` is
// 0 - is written to run/<serviceName>.port below the home, so whoever
// started the service (a test, a script) learns it without racing for a
// free port. Returns 0, or - logged at level 1 with `logPrefix` - the
// system's error code (EIO when there is none) when it cannot be bound, for
// the service's stopped report. On the service thread.
int ListenForClients(ConnServer& server, const char* serviceName, int32_t configuredPort,
                     const char* logPrefix);

// The event log goes to ODBC while SysFlagOdbcLog is set: Follow() at start
// and at every reload starts or stops it as the current flag says; Stop() at
// the end stops it when it runs.
class OdbcLogFollower {
 public:
  void Follow();
  void Stop();

 private:
  std::mutex mutex_;
  bool on_ TVR_GUARDED_BY(mutex_) = false;
};

// The interrogate control (the ReloadSignal) of a service: `reloadSettings`
// loads the global block and the service's own blocks (and whatever else it
// reloads), the event log follows its flag, the current state is reported
// again, and a run-now request of `suiteService` (SuiteServiceSmtp ...),
// when one waits, is taken and handed to `runNow`.
void ReloadServiceSettings(int32_t suiteService, OdbcLogFollower& log,
                           const std::function<void()>& reloadSettings,
                           const std::function<void(const RunNowRequest& request)>& runNow);
