// What every service of the suite (SMTP, POP3, IMAP4, control) does around
// its own work, written once and driven by its skeleton
// (common/service_skeleton.h): where it listens, whether its port is free,
// the settings it loads and reloads, the event log that follows
// SysFlagOdbcLog, the interrogate control (reload the settings, report the
// state, hand over the run-now request) and the program with its switches.
// Together with the status routines (common/svcstatus.h), the connection
// server (common/connserver.h, which checks the firewall on accept) and the
// run-now request (common/service_control.h) these are the pieces a service
// is built from; the run from the settings to the stop, with the user
// database, is RunSuiteService (mailproc/service_run.h), a layer above,
// the one life cycle of the service programs and their desktop builds:
// what a program does its own way is its ServiceHost (below).
//
// Threads: any, unless a call says otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/connserver.h"
#include "common/service_control.h"
#include "common/service_skeleton.h"
#include "common/thread_annotations.h"
#include "platform/service_host.h"

// The system the greetings and banners of the services name ("... for
// Windows NT ready at ..."). The desktop builds name their own ("Windows 95");
// set it before the first client is served.
const char* GreetingSystemName();
void SetGreetingSystemName(const char* name);

// The address a service listens on: UseSpecialIP when the control Flags
// hold SysFlagSpecialIp (and it is set), else "0.0.0.0".
std::string ServiceBindAddress();

// A line of the service's event log that the service itself writes (host
// "SYSTEM", marker "***").
void LogServiceLine(const ServiceSkeleton& service, int32_t level, const std::string& text);

// The options every port of a service starts from: its event log, its loop
// mode, the address it listens on (ServiceBindAddress) and `port`.
ConnServerOptions ServicePortOptions(const ServiceSkeleton& service, int32_t port);

// True when `port` is taken on the addresses the service would listen on
// (UseSpecialIP with SysFlagSpecialIp, else the local interface list); the
// refusal is reported as ReportCannotStart does, with `logPrefix`.
bool ServicePortInUse(int32_t port, const char* logPrefix);

// Binds the listening socket of `server` (its options name address and
// port). The bound port - the system's choice when the service's `Port` is
// 0 - is written to run/<service name>.port below the home, so whoever
// started the service (a test, a script) learns it without racing for a
// free port. Returns 0, or - reported as ReportCannotStart does - the
// system's error code (EIO when there is none) when it cannot be bound, for
// the service's stopped report. On the service thread.
int ListenForClients(ConnServer& server, const ServiceSkeleton& service, int32_t configuredPort);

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

// Loads the settings blocks the service loads (the global block first),
// after the machine facts. A block that cannot be read keeps what it held;
// false then, with the reasons in *why.
bool LoadServiceSettings(const ServiceSkeleton& service, std::string* why = nullptr);

// The interrogate control (the ReloadSignal) of a service: its settings
// blocks are loaded again - settings that cannot be read are no reason to
// fall back to the defaults (relaying for senders from outside, no size
// limit): the running ones stay, and the event log says "Settings not
// reloaded; the running settings stay: <why>" - then `reloadMore` reloads
// what else the service keeps (routes, accounts), the event log follows
// its flag, the current state is reported again, and a run-now request of
// the service, when one waits, is taken and handed to `runNow`.
void ReloadServiceSettings(const ServiceSkeleton& service, OdbcLogFollower& log,
                           const std::function<void()>& reloadMore,
                           const std::function<void(const RunNowRequest& request)>& runNow);

// Why a service or desktop program must not run on this home: it was never
// prepared (no control key), or its settings name the folders of another
// home (OtherHomeRefusal, common/home_folders.h). "" when it may. Asked
// before any switch or run does anything in the home.
std::string ServiceHomeRefusal();

// The service program of `service`: its names, its settings steps (before
// any switch the blocks it loads are loaded, and what cannot be read keeps
// its defaults; after an install the blocks it owns are loaded and written
// back, so every value keeps what it had and only missing ones get their
// defaults - the install fails with the reason when they cannot be read or
// written), what the host says when a run ends before it began (another
// process runs the service: into the event log too, as ReportCannotStart
// says it), its service main and its control handler. A home without the
// control key's settings (tvrinit never prepared it), or one whose settings
// name the folders of another home, is refused before any switch or run
// (ServiceHomeRefusal), which then create nothing in it.
platform::ServiceProgram MakeServiceProgram(const ServiceSkeleton& service, void (*serviceMain)(int argc, char** argv),
                                            platform::ServiceControlHandler controlHandler);

// The state reports and the ports of a run, which a program makes in its
// own way: the service program reports through its status routines and
// serves its port with a connection server of its own, whose accept loop
// runs on the service thread (ServiceProgramHost below); the desktop build
// reports through its window's state file and serves on its window
// thread's event loop (win95/shell_frame.h). The life cycle around them is
// one (RunServiceAcceptLoop below, mailproc/service_run.h).
class ServiceHost {
 public:
  virtual ~ServiceHost() = default;
  // The state the tools read (platform/service.h); `exitCode` goes with
  // kServiceStopped.
  virtual void Report(int32_t state, uint32_t exitCode = 0) = 0;
  // Makes the ports and binds them: 0, or the error, its reason given as
  // ReportCannotStart gives it.
  virtual int OpenPorts() = 0;
  // Serves the clients until the stop control; a stop that came during the
  // start is answered at once.
  virtual void Serve() = 0;
  // Ends every session and closes the ports; also after OpenPorts failed.
  virtual void ClosePorts() = 0;
};

// The host of the service program: the status routines (common/svcstatus.h).
class ServiceProgramHost : public ServiceHost {
 public:
  void Report(int32_t state, uint32_t exitCode = 0) override;
};

// A service program that serves one listening port with a connection
// server of its own.
struct ServicePortSteps {
  std::function<std::unique_ptr<ConnServer>()> createPort;  // null when the workers cannot start
  std::function<int(ConnServer& port)> listen;              // 0, or the error (its reason given)
  std::function<void(ConnServer* port)> publish;            // the port the stop control reaches; null at the end
  std::function<int(ConnServer& port)> acceptLoop;          // the service's own; null: the port's RunAcceptLoop
};

class SinglePortHost : public ServiceProgramHost {
 public:
  // `stopping`: the stop control's flag.
  SinglePortHost(ServicePortSteps steps, const char* logPrefix, const std::atomic<bool>* stopping);
  int OpenPorts() override;
  void Serve() override;
  void ClosePorts() override;

 private:
  ServicePortSteps steps_;
  const char* logPrefix_;
  const std::atomic<bool>* stopping_;
  std::unique_ptr<ConnServer> port_;
  bool published_ = false;
};

// The service main the service host calls: the status routines are set up
// with `handler` (nothing runs when they cannot be), `run` runs the service,
// and what it returns (0 or the error that ended it) is, after
// EndServiceRun, the stopped report.
void ServeService(const ServiceSkeleton& service, const platform::ServiceControlHandler& handler,
                  const std::function<uint32_t()>& run);

// The end of every run before its stopped report, of the service program
// and of the desktop build alike: a run that ends with an error
// (`exitCode`) nobody gave a reason for is reported with the error's text
// (ExplainServiceEnd), then the ODBC event log's queue is written out, so
// the lines that say why a start failed are not lost with the process.
void EndServiceRun(const ServiceSkeleton& service, uint32_t exitCode);

// Reports a run that ends with an error (`exitCode`) nobody gave a reason
// for with the error's text, as ReportCannotStart does; nothing when the
// run ended well or its reason was given.
void ExplainServiceEnd(const ServiceSkeleton& service, uint32_t exitCode);

// The first steps of a service run: start pending reported, then its
// settings loaded. False when they cannot be read: there is nothing to run
// with, and maybe no log folder to say so in, so the reason goes to stdout
// and to the event log as "Cannot start; <why>", and *exitCode is the error
// (errno, else EIO).
bool StartServiceRun(const ServiceSkeleton& service, ServiceHost& host, uint32_t* exitCode);

// How a service that cannot start says why (StartServiceRun does it for its
// settings, the services for their user database, the port steps below for
// a taken port or a failed listen): "Cannot start: <why>" on stdout, which
// a console run shows; "Cannot start; <why>" in the event log with
// `logPrefix`; and <why> with the stop report, which -start prints.
void ReportCannotStart(const std::string& why, const char* logPrefix);

// The work a service runs beside its ports (the collection scheduler of
// POP3 and IMAP4, the SMTP queue, timers and the delivery of what a restart
// takes up again, the control service's housekeeping).
struct ServiceAcceptRun {
  std::function<int32_t()> port;      // the configured port, once the settings are loaded: refused when taken
  const char* logPrefix = "";
  // Once listening, before running is reported; false when the work cannot
  // start (its threads): the service ends with EAGAIN.
  std::function<bool()> startWork;
  std::function<void()> stopWork;     // once serving has ended, before the ports close
  const std::atomic<bool>* stopping = nullptr;  // the stop control's flag
};

// Runs `run` with `host` from the port check to the closed ports (every
// connection ended, the workers joined) and returns the service's exit
// code: 0 after a requested stop; EADDRINUSE, EAGAIN or the listen error
// when it could not start; EIO when serving ended without a stop (logged:
// the service stops with an error rather than report running without
// clients). Once serving has ended, the programs the process runs are
// ended and no more start (platform::EndRunningPrograms) until its next
// run. On the service thread (the desktop build's window thread).
uint32_t RunServiceAcceptLoop(const ServiceAcceptRun& run, ServiceHost& host);
