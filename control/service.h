// The control service process (program tvrctrl): program main with the
// service switches, the service main and the control handler.
//
// Start (the run every service makes, mailproc/service_run.h): the
// settings of all four services are loaded and the user database opened
// (the service runs without it: every command that needs it then finds
// nothing); the control port, the web port and the password port get their
// workers, the control port is tested and listens, the web port and the
// password port listen beside it (control/listener.h; one that cannot be
// bound is logged and bound as soon as it is free, control/side_port.h);
// the housekeeping thread starts
// (control/housekeeping.h). The service reports running and serves the
// control port on its main thread. A service whose workers cannot start, or
// whose control port is taken or cannot be bound, reports stopped at once.
//
// Controls: stop closes every listening socket; the service main then ends
// the housekeeping, closes every connection, closes the user database and
// reports stopped. Interrogate (the reload signal) reads the global, SMTP,
// POP3 and IMAP4 settings again and tries a side port that is not bound
// at once.
//
// Running state lives in one object (ControlState()) that owns its locks:
//   stop flag             atomic                 control handler, service main
//   the three ports       service.mutex          service main publishes, handler stops
//   housekeeping stop     its own mutex          service main, housekeeping thread
//   ODBC log follower     its own lock           service main, handler
//   side ports' retries   its own lock           service main, handler, side port threads
//
// Threads: ControlMain and ControlServiceMain on the main thread; the
// handler on the service host's control thread; the ports' workers; the
// accept loops of the web port and the password port; the housekeeping
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/service_runtime.h"
#include "common/service_skeleton.h"
#include "common/thread_annotations.h"
#include "control/housekeeping.h"
#include "control/side_port.h"
#include "mailproc/service_run.h"

class ConnServer;

inline constexpr const char* kControlServiceName = kControlSkeleton.serviceName;
inline constexpr const char* kControlDisplayName = kControlSkeleton.displayName;
inline constexpr const char* kControlInternalName = kControlSkeleton.internalName;

struct ControlServiceState {
  std::atomic<bool> ServiceStopping{false};
  struct Service {
    std::mutex mutex;
    ConnServer* controlPort TVR_GUARDED_BY(mutex) = nullptr;
    ConnServer* passwordPort TVR_GUARDED_BY(mutex) = nullptr;
    ConnServer* webPort TVR_GUARDED_BY(mutex) = nullptr;
    OdbcLogFollower odbcLog;  // its own lock
  } service;
  SidePortRetry sidePorts;  // its own lock
  HousekeepingStop housekeeping;  // its own lock
};

ControlServiceState& ControlState();

// The program entry; returns the exit code.
int ControlMain(int argc, char** argv);

// The service entry, in service and console mode; returns when stopped.
void ControlServiceMain(int argc, char** argv);

// Starts the service, serves until the stop control, ends it; returns the
// exit code for the stopped report (0, or errno of what kept it from
// running). Tests call it on a thread of their own.
uint32_t RunControlService();

// Stop and interrogate (platform/service_host.h codes); others are ignored.
void ControlServiceHandler(int control);

// The control service's part of the life cycle (mailproc/service_run.h),
// run by the service program and by its desktop build alike: the web
// administration installed, the housekeeping thread beside the ports
// (control/housekeeping.h) with `restart` for the mail services its
// watchdog finds silent (null: as services). Its reload loads the
// settings alone.
ServiceRunSteps ControlServiceSteps(int32_t (*restart)(int32_t kind));

// The switch actions; they print their results.
void InstallControlService(bool autoStart);
void RemoveControlService();
void StartControlService();
void StopControlService();
