// The IMAP4 listener: the IMAP4 service on the connection server
// (common/connserver.h). It greets each client (or refuses it by the
// firewall rules), hands command lines to DispatchImapCommand and the bytes
// of literals to ReceiveLiteral, logs the dialogue, and ends
// each session when its connection closes.
//
// Connection rules of the service: command text that grows beyond 64 KiB
// without CRLF closes the connection without reply; with SysFlagDenyTelnet
// each read is one command; a client silent for the IMAP4 idle limit
// (IdleTimeout minutes, at least 30) is closed; in the middle of a
// literal, one silent for the literal's time limit (ImapLiteralSeconds,
// which bounds the whole literal as well).
//
// Threads: StartImapWorkers, ImapListen and ImapAcceptLoop belong to the
// service thread; StopAccepting may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>

class ConnProtocol;
class ConnServer;
struct ConnServerOptions;

// The protocol core of the port and its connection rules (as the current
// settings give them), for a program that serves the port on an event loop
// of its own (the desktop build).
ConnProtocol& ImapConnectionProtocol();
ConnServerOptions ImapPortOptions();

// The bound on the writers of this process that wait for a mailbox's names
// holding a thread (common/name_turns.h): a quarter of the port's workers.
// Set at every start, by the service program and its desktop build alike.
void BoundImapNameWaiters();

// Creates the connection server with its workers (four per processor),
// each running ImapCompletionWorker on an event loop of its own, and the
// threads for what may wait (half as many). Null when a worker cannot be
// started (nothing is left running then).
std::unique_ptr<ConnServer> StartImapWorkers();
void ImapCompletionWorker(ConnServer& port);

// Binds the listening socket: IMAP4 `Port` on `UseSpecialIP` when the
// control Flags have SysFlagSpecialIp, else on 0.0.0.0; the backlog is the
// system's maximum (a burst of clients waits in the kernel's queue). `Port` 0
// lets the system choose. The bound port is written to run/TavrinImap4.port
// below the home. Returns 0, or the system error code (logged at level 1)
// when it cannot be bound.
int ImapListen(ConnServer& port);

// Accepts until the port stops accepting or its listening socket fails;
// returns 0.
int ImapAcceptLoop(ConnServer& port);
