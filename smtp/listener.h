// The SMTP listener: the SMTP service on the connection server
// (common/connserver.h). It greets each client (or refuses it by the
// firewall rules), releases the queue of a host route whose host connects,
// hands command lines to DispatchSmtpCommand and message data to
// ReceiveMessageData, hands each accepted message to the delivery lanes
// (smtp/delivery_queue.h) - its threads never deliver - logs the dialogue,
// and ends each session with CloseSmtpSession.
//
// Connection rules of the service: command text that grows beyond 12,288
// bytes without CRLF closes the connection without reply (a command line
// longer than 512 octets is answered "500 Line too long" by the session);
// with SysFlagDenyTelnet each read is one command; silence of
// SmtpIdleTimeoutSeconds closes the connection.
//
// Threads: CreateCompletionPort, SmtpListen, SmtpAcceptLoop and
// ShutdownCompletionPort belong to the service thread; StopSmtpListener may
// be called from any thread (the control handler).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class ConnProtocol;
class ConnServer;
struct ConnServerOptions;

// Silence allowed while a client is expected to send a command or data.
inline constexpr int32_t SmtpIdleTimeoutSeconds = 300;

// The greeting line for now.
std::string SmtpGreeting();

// The protocol core of the listener and the connection rules of its port
// (as the current settings give them), for a program that serves the port
// on an event loop of its own (the desktop build).
ConnProtocol& SmtpConnectionProtocol();
ConnServerOptions SmtpPortOptions();

// Whether a host the firewall refuses still gets its route queue released
// when it connects: the service does so (the queue's host connecting is the
// request); the desktop build does not (a refused client starts nothing).
void SetSmtpRouteReleaseForRefusedHosts(bool release);

// Creates the port with its workers (CompletionWorker, two per processor).
// Null on failure (nothing is left running then). The service's timer
// threads (smtp/timers.h) start with its work (StartSmtpWork).
std::unique_ptr<ConnServer> CreateCompletionPort();

// Binds the listening socket: SMTP `Port` on `UseSpecialIP` when the
// control Flags have SysFlagSpecialIp, else on 0.0.0.0; the backlog is the
// system's maximum, so a burst of clients waits in the kernel's queue
// rather than for a retried SYN. `Port` 0
// lets the system choose. The bound port is written to run/TavrinSmtp.port
// below the home. Returns 0, or the errno value (EADDRINUSE, EACCES ...,
// logged at level 1) when it cannot be bound.
int SmtpListen(ConnServer& port);

// Accepts until the listener is stopped or fails; returns 0.
int SmtpAcceptLoop(ConnServer& port);

// Closes the listening socket, so SmtpAcceptLoop returns. Any thread.
void StopSmtpListener(ConnServer& port);

// Stops the timer threads, closes every connection (delivering what the
// sessions accepted) and the port, frees it, and waits for the deliveries
// still running (smtp/delivery_queue.h). Null is ignored.
void ShutdownCompletionPort(std::unique_ptr<ConnServer> port);
