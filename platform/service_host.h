// The skeleton every service program's main hands over to: the usage lines,
// the switches "-install", "-autoinst", "-remove", "-start", "-stop",
// "-noservice" and "-?", the dispatcher that runs the service main when the
// back end (service.h) started the program, and the control thread.
//
// Controls: SIGTERM and SIGINT (Ctrl-C in console mode) become the stop
// control, SIGHUP the interrogate control (the suite's reload signal). They
// are taken by a thread of the host's own with sigwait, and the control
// handler runs on that thread: never inside a signal handler, so it may take
// locks, allocate and log. RunServiceProgram blocks these signals before it
// does anything else; threads the program starts later inherit the block.
// Call it first in main, before any thread exists.
//
// State: ReportServiceState writes the state file the back end and the tools
// read, in service and in console mode alike (a console run under systemd
// must be visible to the tools and the watchdog).
//
// A service program's main:
//   int main(int argc, char** argv) {
//     platform::ServiceProgram p;
//     p.internalName = "TVRSMTP";
//     p.serviceName = "TavrinSmtp";
//     p.displayName = "TAVRIN Smtp-Service";
//     p.prepare = [] { /* network information, settings */ };
//     p.afterInstall = [] { /* save the settings blocks */ };
//     p.serviceMain = SmtpServiceMain;        // void(int, char**)
//     p.controlHandler = SmtpControlHandler;  // void(int control)
//     return platform::RunServiceProgram(p, argc, argv);
//   }
// The service-status routines sit on top: registering the handler is
// RegisterServiceControlHandler, every status report is ReportServiceState
// (call it in console mode too, whatever the routine returns there, or the
// tools see a console run stuck in start pending).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// Control codes as the handler receives them (the Windows numbers).
constexpr int kControlStop = 1;
constexpr int kControlInterrogate = 4;

using ServiceControlHandler = std::function<void(int control)>;

struct ServiceProgram {
  const char* internalName = "";  // "TVRSMTP": usage lines, handler registration
  const char* serviceName = "";   // "TavrinSmtp"
  const char* displayName = "";   // "TAVRIN Smtp-Service": switch messages
  // Runs when the first argument begins with "-", before it is looked at
  // (network information, settings).
  std::function<void()> prepare;
  // Runs after a successful registration by "-install"/"-autoinst" (the
  // mail services load their settings and save them back, so the keys hold
  // every value they had and a default for each missing one). False (with
  // the reason) when the settings could not be written.
  std::function<bool(std::string* why)> afterInstall;
  // The service main, in service and in console mode. It returns when the
  // service has ended; the host then reports stopped if it has not been.
  std::function<void(int argc, char** argv)> serviceMain;
  // The control handler until the service registers its own through
  // RegisterServiceControlHandler (usually from its status routine); a
  // console run registers none, so this is the one Ctrl-C reaches there.
  // Without any handler a stop control reports stopped and ends the process.
  ServiceControlHandler controlHandler;
  // Says why a console or service run ends before it began (another
  // process runs the service); null: the host prints "Cannot start: <why>".
  // The services put it in their event log as well.
  std::function<void(const std::string& why)> cannotStart;
  // Why the home cannot hold this service at all (it was never prepared),
  // or "": asked before every switch but "-?" and before a run, which then
  // only say so and create nothing in the home. Null: every home will do.
  std::function<std::string()> homeRefusal;
};

// The whole program main: prints the seven usage lines, handles the switches
// (the switch actions print their results and why they failed; each ends
// the program with its switch exit code, below; an argument that is none of
// them is named on stderr before the usage and ends it with kSwitchUsage;
// "-?", "-h" and "--help" print the usage alone and end it with 0),
// runs the console mode ("\n%s running as console application.\nPress
// CTRL+C for break.\n") or the dispatcher ("\nStartServiceCtrlDispatcher
// being called.\n" ...). A console or service run first takes the service
// (ServiceClaim): while another process runs it, the run says so
// (cannotStart) and ends without touching that process's state. Returns the
// process exit code: a switch's code; else 0, or 1 when the program was not
// started by the back end and is no console run (the dispatcher refuses it,
// as Windows does), when another process runs the service, or when the
// service reported its stop with a non-zero exit code (it could not start
// or run).
int RunServiceProgram(const ServiceProgram& program, int argc, char** argv);

// Registers the control handler of the running service (replacing any
// earlier one). False when called outside RunServiceProgram.
bool RegisterServiceControlHandler(const char* internalName, ServiceControlHandler handler);

// Writes the state of this process's service (see the top of the file).
// False when no service program runs in this process or the file cannot be
// written. Safe from any thread.
bool ReportServiceState(int state, uint32_t win32Exit = 0, uint32_t serviceExit = 0);

// The reason, in the service's own words, that goes with its coming
// stopped report with a non-zero exit code ("cannot reach the data source
// X of the user database"): -start prints it instead of the bare error
// code's text. Safe from any thread.
void SetServiceStopReason(const std::string& reason);

// True in a "-noservice" run.
bool IsServiceConsoleMode();

// Switch actions, usable on their own (they print as the switches do, with
// a "Reason: ..." line after a failure: not installed, the registry cannot
// be written, the service's own exit code such as "Address already in use"
// or "Permission denied", no answer in time). Each returns the exit code of
// its switch: kSwitchOk when it did what it was asked, kSwitchAlready when
// there was nothing to do (already installed, already running, not running
// for -stop, not installed for -remove), kSwitchFailed otherwise. Bounded:
// each pending wait ends after kSwitchWaitLimitSeconds.
constexpr int kSwitchOk = 0;
constexpr int kSwitchFailed = 1;
constexpr int kSwitchAlready = 2;
// An argument that is no switch of the program (a typo): it is
// named, the usage printed, and nothing else done.
constexpr int kSwitchUsage = 2;
constexpr int kSwitchWaitLimitSeconds = 30;
int InstallServiceSwitch(const ServiceProgram& program, bool autoStart);
int RemoveServiceSwitch(const ServiceProgram& program);
int StartServiceSwitch(const ServiceProgram& program);
int StopServiceSwitch(const ServiceProgram& program);

}  // namespace platform
