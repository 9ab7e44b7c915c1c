// The SMTP client that hands one queued message to one mail host, and the
// blocking socket steps it is built from (connect with retries, read a whole
// reply, send a command), which the ETRN client shares.
//
// Outcome of a delivery attempt, as the queue sees it:
//   1  the message is finished: delivered, delivered locally (the host is
//      this server), or refused for good - then it was bounced to its
//      originator with a transcript of the failing exchange (a bounce
//      that could be neither stored nor kept now leaves it unfinished: 0);
//   0  try again later: no connection, no reply in time, a greeting other
//      than 220, the server's size limit, or any 4xx reply (a 4xx reply is
//      temporary whatever command it answers).
//
// Every wait checks ServiceStopping, so a stopping service never waits out
// a connect or command time-out; an attempt cut short that way returns 0.
// All but one: once the end of the message has gone out, the peer may hold
// it, and only its answer says so. That answer is waited for through a
// stop too (RFC 5321 4.5.3.2.6), up to the command time-out and within the
// time the stop gives its senders (kQueueStopLimitMs, smtp/queuepass.h,
// less a margin for the sender's own end): a message the peer took is then
// settled before the process goes, instead of kept and sent again at the
// next start (the duplicates of RFC 1047).
//
// Threads: any number of senders call SmtpClientSend at once; each call owns
// its socket. Settings are read once per call as snapshots.
#pragma once

#include <cstdint>
#include <string>

#include "mailproc/queuefile.h"

class QueueFileAtWork;

// Pauses of the client, in milliseconds. Tests shorten them.
struct SmtpClientTimings {
  int replyPollMs = 300;      // look for reply data this often
  int dataBlockPauseMs = 200; // pause after each data block
  int connectRetryMs = 1000;  // pause between connect attempts
  int sendRetryMs = 300;      // retry of a send that would block
};
SmtpClientTimings GetSmtpClientTimings();
void SetSmtpClientTimings(const SmtpClientTimings& timings);

// Data blocks of the message transfer are at most this long.
inline constexpr int32_t kSmtpDataBlock = 2047;

// Sends the message of `messageFile` from `offset` (read unscrambled when
// the file is scrambled) to the blank-separated `recipients` through `host`
// (dotted address or name), with `head` sent before the message. Returns 1
// or 0 as described above. The file position is not preserved. `from`
// (mailproc/queuefile.h) is where the message comes from: a host that is
// this server delivers it here as that (SmtpDeliverHere).
int SmtpClientSend(const std::string& recipients, const std::string& originator,
                   const std::string& host, int messageFile, int64_t offset,
                   const std::string& head, const QueuedFrom& from = {});

// SmtpClientSend to `host` whose address the caller has resolved already
// (`dotted`): the host name is only logged. `queueFile`: the queue file the
// message is sent from, for SmtpDeliverHere.
int SmtpClientSendTo(const std::string& recipients, const std::string& originator,
                     const std::string& host, const std::string& dotted, int messageFile,
                     int64_t offset, const std::string& head, const QueuedFrom& from = {},
                     QueueFileAtWork* queueFile = nullptr);

// Delivers the message to this server's own users: routed locally as the
// user named by the first recipient's local part (the sender found itself
// as the mail host of a domain it serves), or as the address itself when
// this server holds no user but something else for it (a program alias, a
// list) or cannot tell now - then from a pending message of its own, which
// the kept-delivery retry delivers at once (smtp/queuepass.h). It is routed
// as the mail it is (`from`, as its queue file names it): an outsider's
// mail to the list server through the queue is his request, as it would be
// over SMTP; a list's copy is no one's, and a list it reaches judges the
// sender of the post it carries. The pending message takes the place of
// `queueFile` (smtp/queue_hand_over.h), the queue file the message is
// sent from when there is one. Returns 1 when routed or handed over, 0
// when the message could not be copied or a copy of it could be neither
// stored nor kept (mailproc/hand_on.h): the queue file stays for a later
// attempt.
int SmtpDeliverHere(const std::string& recipients, const std::string& originator, int messageFile,
                    int64_t offset, const QueuedFrom& from, QueueFileAtWork* queueFile = nullptr);

// ---- Steps shared with the ETRN client ----

// The IPv4 address of `host` in dotted form: a dotted address as it is, a
// name through the installed host resolver (see sender.h) and then the
// system's resolver. False when the name is unknown.
bool ResolveHostAddress(const std::string& host, std::string& dotted);

// True when a connection to `dotted`:PortEx would reach this server: PortEx
// is the port it accepts mail on (the one it bound while it runs, else
// Port), and the address is 127.0.0.1, one of the local interface
// addresses, the special address it listens on, or - while it listens on
// every address - any loopback address.
bool IsThisServer(const std::string& dotted);

// Opens a TCP connection to `dotted`:PortEx, bound to UseSpecialIP when the
// control Flags have SysFlagSpecialIp; a refused connect is retried every
// connectRetryMs until ConnectTimeout seconds (default 90) have passed.
// Returns the socket or -1 ("Connection timed out" is the caller's to log).
int ConnectMailHost(const std::string& dotted, int32_t port);

// Reads one whole reply (every line up to the one whose fourth character is
// not "-"), waiting up to CommandTimeout seconds (default 30) for each
// piece. Returns the reply text with its CRLFs; empty on a time-out or a
// closed connection. Logged at level 4 with "-->" under `logHost`.
std::string ReadSmtpReply(int sock, const char* logHost);

// Sends one command (logged at level 4 with "<--" under `logHost`).
// False when the connection failed.
bool SendSmtpCommand(int sock, const std::string& command, const char* logHost);
