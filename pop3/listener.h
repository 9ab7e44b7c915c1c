// The POP3 listener: the POP3 service on the connection server
// (common/connserver.h). It greets each client (or refuses it by the
// firewall rules), hands command lines to DispatchPop3Command, sends the
// replies (a message after its status line), logs the dialogue without
// passwords, and ends each session when its connection closes - deleting
// nothing unless the client ended it with QUIT.
//
// Connection rules of the service: command text that grows beyond 12,288
// bytes without CRLF closes the connection without reply; with
// SysFlagDenyTelnet each read is one command; a client silent for
// Pop3IdleTimeoutSeconds is closed. Commands a client sends in one packet
// are answered one after the other.
//
// Threads: CreatePop3Port, Pop3Listen and Pop3AcceptLoop belong to the
// service thread; the server's StopAccepting may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>

class ConnProtocol;
class ConnServer;
struct ConnServerOptions;

// The protocol core of the port and its connection rules (as the current
// settings give them), for a program that serves the port on an event loop
// of its own (the desktop build).
ConnProtocol& Pop3ConnectionProtocol();
ConnServerOptions Pop3PortOptions();

// Silence allowed while a client is expected to send a command (RFC 1939's
// auto-logout timer is at least 10 minutes).
inline constexpr int32_t Pop3IdleTimeoutSeconds = 600;

// Creates the connection server with its workers (four per processor, each
// with an event loop of its own), each running Pop3CompletionWorker. Null
// when a worker cannot be started (nothing is left running then).
std::unique_ptr<ConnServer> CreatePop3Port();
void Pop3CompletionWorker(ConnServer& port);

// Binds the listening socket: POP3 `Port` on `UseSpecialIP` when the
// control Flags have SysFlagSpecialIp, else on 0.0.0.0; the backlog is the
// system's maximum (a burst of clients waits in the kernel's queue). `Port` 0
// lets the system choose. The bound port is written to run/TavrinPop3.port
// below the home. Returns 0, or the errno value (EADDRINUSE, EACCES ...,
// logged at level 1) when it cannot be bound.
int Pop3Listen(ConnServer& port);

// Accepts until the port stops accepting or its listening socket fails;
// returns 0.
int Pop3AcceptLoop(ConnServer& port);
