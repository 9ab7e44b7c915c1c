// The SMTP service process: program main with the service switches, the
// service main (settings, user database, routes, port test, recovery of
// accepted mail, completion port, accept loop) and the control handler
// (stop; the interrogate control reloads the settings and the routes and
// acts on the run-now request `Update`).
//
// Stop: the control handler reports stop pending and closes the listening
// socket; the service main then closes every connection - delivering every
// message the sessions had accepted - stops the threads, closes the user
// database and reports stopped. Messages accepted before a crash are found
// and delivered at the next start (RecoverPendingDeliveries), before the
// first client is accepted.
//
// Threads: SmtpMain on the main thread; SmtpServiceMain runs on it as well
// (service and console mode); SmtpControlHandler runs on the service host's
// control thread.
#pragma once

#include <cstdint>
#include <string>
#include <thread>

inline constexpr const char* kSmtpServiceName = "TavrinSmtp";
inline constexpr const char* kSmtpDisplayName = "TAVRIN Smtp-Service";
inline constexpr const char* kSmtpInternalName = "TVRSMTP";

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

// The steps of RunSmtpService for a program that serves the SMTP port on
// an event loop of its own and calls the timer hooks itself (the desktop
// build): the settings (false with the reason when a key cannot be read);
// the outgoing queue (held files back, queue and route-queue hooks, the
// resolver, the timer hooks; after RecoverPendingDeliveries); the sweep of
// half-written message files; the end of the queue work at the stop; the
// reload of the interrogate control (settings, routes, run-now request).
bool LoadSmtpServiceSettings(std::string* why);
void StartSmtpOutgoingQueue();
std::thread StartSmtpPartFileSweep();
void StopSmtpOutgoingQueue();
void ReloadSmtpService();

// The switch actions; they print their results.
void InstallSmtpService(bool autoStart);
void RemoveSmtpService();
void StartSmtpService();
void StopSmtpService();
