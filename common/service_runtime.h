// What every service of the suite (SMTP, POP3, IMAP4, control) does around
// its own work, written once: where it listens, whether its port is free,
// the event log that follows SysFlagOdbcLog, and the interrogate control
// (reload the settings, report the state, hand over the run-now request).
// Together with the status routines (common/svcstatus.h), the connection
// server (common/connserver.h, which checks the firewall on accept) and the
// run-now request (common/service_control.h) these are the pieces a
// service main is built from; the SMTP service (smtp/service.cpp) shows the
// shape; ServeService, StartServiceRun, SetServiceSettingsSteps and
// RunServiceAcceptLoop are the steps every main repeats. The user database is opened by OpenServiceUserDatabase
// (mailproc/maildb.h), a layer above.
//
// Threads: any, unless a call says otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/service_control.h"
#include "common/thread_annotations.h"
#include "platform/service_host.h"

class ConnServer;

// The system the greetings and banners of the services name ("... for
// Windows NT ready at ..."). The desktop builds name their own ("Windows 95");
// set it before the first client is served.
const char* GreetingSystemName();
void SetGreetingSystemName(const char* name);

// The address a service listens on: UseSpecialIP when the control Flags
// hold SysFlagSpecialIp (and it is set), else "0.0.0.0".
std::string ServiceBindAddress();

// True when `port` is taken on the addresses the service would listen on
// (UseSpecialIP with SysFlagSpecialIp, else the local interface list); the
// refusal is reported as ReportCannotStart does, with `logPrefix`.
bool ServicePortInUse(int32_t port, const char* logPrefix);

// Binds the listening socket of `server` (its options name address and
// port). The bound port - the system's choice when the service's `Port` is
// 0 - is written to run/<serviceName>.port below the home, so whoever
// started the service (a test, a script) learns it without racing for a
// free port. Returns 0, or - reported as ReportCannotStart does, with
// `logPrefix` - the system's error code (EIO when there is none) when it
// cannot be bound, for the service's stopped report. On the service thread.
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

// The settings steps of a service program: before any command the settings
// are loaded by `load` (what cannot be read keeps its defaults); after an
// install they are loaded and written back by `save`, so every value keeps
// what it had and only missing ones get their defaults. The install fails
// (with the reason) when they cannot be read or written.
void SetServiceSettingsSteps(platform::ServiceProgram& program, std::function<bool(std::string* why)> load,
                             std::function<bool()> save);

// What the service host says when a run ends before it began (another
// process runs the service) goes to the event log with `logPrefix` too, as
// ReportCannotStart says it.
void SetServiceStartReports(platform::ServiceProgram& program, const char* logPrefix);

// The service main the service host calls: the status routines are set up
// with `handler` (nothing runs when they cannot be), `run` runs the service,
// and what it returns (0 or the error that ended it) is the stopped report.
// The ODBC event log's queue is written out before that report, so the
// lines that say why a start failed are not lost with the process; a run
// that ends with an error nobody gave a reason for is reported with the
// error's text.
void ServeService(const char* internalName, const platform::ServiceControlHandler& handler,
                  const std::function<uint32_t()>& run);

// The first steps of a service run: start pending reported, then the
// settings loaded by `loadSettings`. False when they cannot be read: there is
// nothing to run with, and maybe no log folder to say so in, so the reason
// goes to stdout and (with `logPrefix`) to the event log as "Cannot start;
// <why>", and *exitCode is the error (errno, else EIO).
bool StartServiceRun(const std::function<bool(std::string* why)>& loadSettings, const char* logPrefix,
                     uint32_t* exitCode);

// How a service that cannot start says why (StartServiceRun does it for its
// settings, the services for their user database, the port steps below for
// a taken port or a failed listen): "Cannot start: <why>" on stdout, which
// a console run shows; "Cannot start; <why>" in the event log with
// `logPrefix`; and <why> with the stop report, which -start prints.
void ReportCannotStart(const std::string& why, const char* logPrefix);

// A service that serves one listening port and runs work of its own beside
// it (the collection scheduler of POP3 and IMAP4).
struct ServiceAcceptRun {
  int32_t port = 0;                   // the configured port: refused when taken
  const char* logPrefix = "";
  std::function<std::unique_ptr<ConnServer>()> createPort;  // null when the workers cannot start
  std::function<int(ConnServer& port)> listen;              // 0, or the error (logged by it)
  std::function<void(ConnServer* port)> publish;            // the port the stop control reaches; null at the end
  std::function<int(ConnServer& port)> acceptLoop;          // the service's own; null: the port's RunAcceptLoop
  std::function<void()> startWork;    // once listening, before running is reported
  std::function<void()> stopWork;     // once the accept loop has ended
  const std::atomic<bool>* stopping = nullptr;  // the stop control's flag
};

// Runs `run` from the port check to the closed port (every connection
// ended, the workers joined) and returns the service's exit code: 0 after a
// requested stop; EADDRINUSE, EAGAIN or the listen error when it could not
// start; EIO when the listening socket failed without a stop (logged: the
// service stops with an error rather than report running without clients).
// On the service thread.
uint32_t RunServiceAcceptLoop(const ServiceAcceptRun& run);
