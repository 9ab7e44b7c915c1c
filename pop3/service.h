// The POP3 service process: program main with the service switches, the
// service main (the run every service makes, mailproc/service_run.h, with
// what a collecting service adds, collect/service_collections.h) and the
// control handler (stop; the interrogate control reloads the settings, the
// accounts and the routes and takes the run-now request).
//
// The service reports running only while its accept loop serves clients:
// workers that cannot start, a port that cannot be bound, or an accept loop
// that ends without a stop request end the service with a stopped report
// carrying an error, and the process exits non-zero.
//
// Threads: Pop3Main on the main thread; Pop3ServiceMain runs on it as well
// (service and console mode); Pop3ControlHandler runs on the service host's
// control thread.
#pragma once

#include <cstdint>
#include <string>

#include "common/service_skeleton.h"

struct CollectingService;
struct CollectingServiceState;

inline constexpr const char* kPop3ServiceName = kPop3Skeleton.serviceName;
inline constexpr const char* kPop3DisplayName = kPop3Skeleton.displayName;
inline constexpr const char* kPop3InternalName = kPop3Skeleton.internalName;

// The process's service state (collect/collecting_service_state.h).
CollectingServiceState& Pop3State();

// The program entry; returns the exit code.
int Pop3Main(int argc, char** argv);

// The switch actions of the program (-install and -autoinst, -remove,
// -start, -stop; platform/service_host.h), which print their results on
// the console; each returns the switch's exit code.
int InstallPop3Service(bool autoStart);
int RemovePop3Service();
int StartPop3Service();
int StopPop3Service();

// The service entry, in service and console mode; returns when the service
// has stopped.
void Pop3ServiceMain(int argc, char** argv);

// The service's run after its status was set up: starts it, serves until
// the stop control, ends it, and returns the exit code for the stopped
// report (0 after a stop request, else the errno of what ended it).
uint32_t RunPop3Service();

// Control codes of platform/service_host.h (stop, interrogate); others are
// ignored.
void Pop3ControlHandler(int control);

// The service's table (collect/collecting_service.h): its steps, its
// reload, for the desktop build as for the service program.
const CollectingService& Pop3Service();
