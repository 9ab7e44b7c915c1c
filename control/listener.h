// The three ports of the control service on the suite's connection server
// (common/connserver.h):
//
//  - the control port (`Port`, on UseSpecialIP with SysFlagSpecialIp, else
//    on all addresses): each accepted client gets 500 ms to speak first. A
//    web browser that does is served the web pages (its request is read as
//    HTTP and handed to the HTTP handler, control/session.h); a client that
//    waits is greeted with the banner, and on such a connection an HTTP
//    request is never served (a browser that connected ahead of its
//    request, as Chromium does, reads the banner as its answer). The
//    firewall's FwConfig rules are checked for both, and a refused client
//    gets the refusal of its kind and is closed. Requests are assembled by
//    ControlRequestLength; connections of logged-in clients have no idle
//    limit (the tools keep theirs open).
//  - the web port (`WebPort`, on the control port's address, FwConfig
//    rules): the web pages alone, HTTP from the first byte, no banner, so
//    a browser may open a connection as long before its request as it
//    likes. Requests are assembled by HttpRequestLength; a connection
//    silent for LoginTimeout seconds is closed (a browser opens another).
//  - the password port (`PasswordPort`, on all addresses, no firewall
//    test): the password service (control/password.h), a line at most
//    1,023 characters, ten seconds of silence end a connection. Clients are
//    served side by side, so a slow one holds up nobody.
//
// A client the process has no descriptor for is told to come back, each
// port in its own words (the control protocol's "ERR ...", the password
// service's "500 ...", the web port's "503 Service Unavailable"), and
// closed.
//
// With a port of 0 the system chooses one; the port bound is written to
// run/TavrinControl.port, run/TavrinControl.web.port and
// run/TavrinControl.password.port, so whoever started the service (a test,
// a script) can reach it.
//
// Threads: the servers' own workers; creation and listening on the service
// thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/connserver.h"

inline constexpr const char* kControlPortFile = "TavrinControl.port";
inline constexpr const char* kPasswordPortFile = "TavrinControl.password.port";
inline constexpr const char* kWebPortFile = "TavrinControl.web.port";

// The servers with their workers started; null when the workers cannot be
// started. The control port's workers run ControlCompletionWorker.
std::unique_ptr<ConnServer> StartControlThreads();
void ControlCompletionWorker(ConnServer& port);
// The control port's accept loop, on the service thread: accepts until the
// port stops accepting or its listening socket fails; returns 0.
int ControlAcceptLoop(ConnServer& port);
// The thread of the password port: its accept loop, until it stops
// accepting or its listening socket fails.
void PasswordServiceThread(ConnServer& port);
// The protocol cores of the ports and their connection rules (as the
// current settings give them), for a program that serves the ports on an
// event loop of its own (the desktop build).
ConnProtocol& ControlConnectionProtocol();
ConnProtocol& PasswordConnectionProtocol();
ConnProtocol& WebConnectionProtocol();
ConnServerOptions ControlPortOptions();
ConnServerOptions PasswordPortOptions();
ConnServerOptions WebPortOptions();
// The servers of the password port and the web port with their workers
// started; null when the workers cannot be started.
std::unique_ptr<ConnServer> CreatePasswordPort();
std::unique_ptr<ConnServer> CreateWebPort();

// Tests: makes the next server creations fail as if no worker thread could
// be started.
void SetWorkerStartFailureForTest(bool fail);
