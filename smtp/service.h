// The SMTP service process: program main with the service switches, the
// service main (the run every service makes, mailproc/service_run.h, with
// the SMTP service's own work: routes, the outgoing queue, the delivery of
// what a restart takes up again) and the control handler (stop; the
// interrogate control reloads the settings and the routes and acts on the
// run-now request `Update`).
//
// Stop: the control handler reports stop pending and closes the listening
// socket; the service main then closes every connection - delivering every
// message the sessions had accepted - stops the threads, closes the user
// database and reports stopped. Messages accepted before a crash are taken
// up again at the next start and delivered beside the new sessions
// (smtp/restart_recovery.h): the service greets and reports running
// however long one of them takes.
//
// Threads: SmtpMain on the main thread; SmtpServiceMain runs on it as well
// (service and console mode); SmtpControlHandler runs on the service host's
// control thread.
#pragma once

#include <cstdint>
#include <string>

#include "common/service_skeleton.h"
#include "mailproc/service_run.h"

inline constexpr const char* kSmtpServiceName = kSmtpSkeleton.serviceName;
inline constexpr const char* kSmtpDisplayName = kSmtpSkeleton.displayName;
inline constexpr const char* kSmtpInternalName = kSmtpSkeleton.internalName;

// The program entry; returns the exit code.
int SmtpMain(int argc, char** argv);

// The service entry, in service and console mode; returns when the service
// has stopped.
void SmtpServiceMain(int argc, char** argv);

// The service's run after its status was set up: starts it, serves until
// the stop control, ends it, and returns the exit code for the stopped
// report (0, or errno of what kept it from running). Reports start pending
// and running as it goes. On the service thread (tests call it on one of
// their own).
uint32_t RunSmtpService();

// Control codes of platform/service_host.h (stop, interrogate); others are
// ignored.
void SmtpControlHandler(int control);

// The SMTP service's part of the life cycle (mailproc/service_run.h), run
// by the service program and by its desktop build alike: at the start the
// Updating marker of a killed queue pass cleared, the outgoing mail setup
// logged, the routes loaded and the bound on deliveries waiting for a
// mailbox's names set; once the port is bound the timers and the work
// beside the sessions (StartSmtpWork: the timer threads, what the last run
// left taken up and delivered, the sweep of half-written message files,
// the outgoing queue with its hooks and resolver; false when the timer
// threads cannot start); at the stop the timers first, then - once the
// sessions have ended - the rest (EndSmtpWork: false when a delivery of
// what the restart took up still runs: it is left, and the program ends
// without closing the user database); the reload of the interrogate
// control (settings, routes, run-now request: a queue pass).
ServiceRunSteps SmtpServiceSteps();
bool StartSmtpWork();
bool EndSmtpWork();
void ReloadSmtpService();

// The switch actions; they print their results.
void InstallSmtpService(bool autoStart);
void RemoveSmtpService();
void StartSmtpService();
void StopSmtpService();
