// The IMAP4 service process: program main with the service switches, the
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
// Threads: ImapMain on the main thread; ImapServiceMain runs on it as well
// (service and console mode); ImapControlHandler runs on the service host's
// control thread.
#pragma once

#include <cstdint>
#include <string>

#include "common/service_skeleton.h"

struct CollectingService;
struct CollectingServiceState;

inline constexpr const char* kImapServiceName = kImap4Skeleton.serviceName;
inline constexpr const char* kImapDisplayName = kImap4Skeleton.displayName;
inline constexpr const char* kImapInternalName = kImap4Skeleton.internalName;

// The process's service state (collect/collecting_service_state.h).
CollectingServiceState& ImapState();

// The program entry; returns the exit code.
int ImapMain(int argc, char** argv);

// The switch actions of the program (-install and -autoinst, -remove,
// -start, -stop; platform/service_host.h), which print their results on
// the console; each returns the switch's exit code.
int InstallImapService(bool autoStart);
int RemoveImapService();
int StartImapService();
int StopImapService();

// The service entry, in service and console mode; returns when the service
// has stopped.
void ImapServiceMain(int argc, char** argv);

// The service's run after its status was set up: starts it, serves until
// the stop control, ends it, and returns the exit code for the stopped
// report (0 after a stop request, else the errno of what ended it).
uint32_t RunImapService();

// Control codes of platform/service_host.h (stop, interrogate); others are
// ignored.
void ImapControlHandler(int control);

// The service's table (collect/collecting_service.h): its steps, its
// reload, for the desktop build as for the service program.
const CollectingService& ImapService();
