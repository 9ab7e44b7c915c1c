// The service control manager of a Linux installation: registration in the
// registry, a state file per service, detached start, control by signals.
//
//  - A service is registered under HKEY_LOCAL_MACHINE
//    "System\CurrentControlSet\Services\<name>" (ImagePath, DisplayName,
//    Start, Type, ErrorControl, ObjectName), as Windows keeps it.
//  - A running service writes $TAVRIN_HOME/run/<name>.state (the state, its
//    pid and the kernel start time of that pid) whenever its state changes.
//    A state file whose process has ended, or whose pid now belongs to a later
//    process, reads as stopped.
//  - Start runs ImagePath detached (own session, standard streams on
//    /dev/null, not a child of the caller) with the internal switch
//    kServiceDispatchSwitch. Stop is SIGTERM, reload (interrogate) is SIGHUP;
//    the service host (service_host.h) turns them into control-handler calls.
//
// One wait is here, the one after a start or stop control (ServiceWaitAfter):
// when that control is done is judged in this one place; its limit is the
// caller's (common/service_control.h, the service host's switch actions).
// All calls are safe from any thread and any number of processes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// Service states, numbered as the service control manager numbers them.
constexpr int kServiceStopped = 1;
constexpr int kServiceStartPending = 2;
constexpr int kServiceStopPending = 3;
constexpr int kServiceRunning = 4;

// Start types as stored in the registration's "Start".
constexpr uint32_t kServiceAutoStart = 2;
constexpr uint32_t kServiceDemandStart = 3;

// The switch the back end passes to a program it starts as a service. A
// program started with it connects to the "dispatcher" of the service host;
// without it the dispatcher refuses, as it does on Windows for a service
// program started from a console.
constexpr const char* kServiceDispatchSwitch = "--service-dispatch";

struct ServiceConfig {
  std::string imagePath;
  std::string displayName;
  uint32_t startType = kServiceDemandStart;
};

// "System\CurrentControlSet\Services\<name>"
std::string ServiceKey(const std::string& name);

// Registers a service. False when it is already registered (the registration
// is then unchanged), when the name is empty or holds "\" or "/", or the
// registry cannot be written.
bool ServiceRegister(const std::string& name, const ServiceConfig& config);
// Sets the start type of a registration (kServiceAutoStart: at boot); the
// rest of it stays. False when the service is not registered or the
// registry cannot be written.
bool ServiceSetStartType(const std::string& name, uint32_t startType);
// Reads a registration; false when the service is not registered.
bool ServiceReadConfig(const std::string& name, ServiceConfig& out);
bool ServiceIsRegistered(const std::string& name);
// Deletes the registration (its values and sub-keys) but keeps the service's
// Parameters key: removing a service and installing it again must not lose
// its settings. False when it was not there.
bool ServiceUnregister(const std::string& name);

// Current state: kServiceStopped when there is no state file or its process
// has ended; else the state the service last reported. `pid` (when given)
// receives the live process id or 0.
int ServiceQueryState(const std::string& name, int* pid = nullptr);

// The exit code the service last reported with its stopped state (the
// Win32 exit code of ReportServiceState: an errno value such as EADDRINUSE,
// 0 for a clean end). False when no state file can be read.
bool ServiceLastExitCode(const std::string& name, uint32_t& win32Exit);
// The same, with the reason the service gave for that stop in its own
// words ("" when it gave none).
bool ServiceLastExitCode(const std::string& name, uint32_t& win32Exit, std::string& reason);

// Writes the state file for the calling process (atomically). Used by the
// service host; `win32Exit`/`serviceExit` are kept in the file for people
// who look into it.
bool ServiceWriteState(const std::string& name, int state, uint32_t win32Exit = 0, uint32_t serviceExit = 0,
                       const std::string& reason = "");

// Takes the service for the calling process before it reports anything:
// writes start pending for it, unless another live process already runs the
// service (its state file names that process in a state other than
// stopped). False then, with `holder` that process's id and the state file
// untouched: a second instance must not make the first one look stopped.
// Serialised with ServiceStartProcess, so a start and a console run cannot
// both take the service.
bool ServiceClaim(const std::string& name, int* holder = nullptr);

// Starts the registered program detached. The state file then says start
// pending for the new process until the program reports otherwise. False
// (and nothing started) when the service is not registered, is already
// running (a live state file that does not say stopped) or the program cannot
// be executed; `err` then says why.
bool ServiceStartProcess(const std::string& name, std::string* err = nullptr);

// Sends the stop control (SIGTERM) / the interrogate control (SIGHUP) to the
// live process of the service. False (nothing sent) when it is not running.
bool ServiceSendStop(const std::string& name);
bool ServiceSendReload(const std::string& name);

// The control a caller has sent and now waits on.
enum class ServiceControlSent { Start, Stop };

// After a start or stop control: waits one second, then once a second while
// that control is still on its way, `limitSeconds` in all at most, and calls
// `eachFurtherSecond` (when given) before each further second. Returns the
// last state seen. A start is on its way while the service is start pending
// (the starter notes that before the program runs). A stop is on its way
// until the service's process has ended, whatever it says before that: one
// that has not yet handled the signal still says running, and one that says
// stopped may still be ending; while it lives, the state returned is stop pending.
int ServiceWaitAfter(const std::string& name, ServiceControlSent sent, int limitSeconds,
                     const std::function<void()>& eachFurtherSecond = nullptr);

}  // namespace platform
