// Socket line I/O shared by the services and the remote database back end,
// and the start-up test of a service's listening port.
//
// The routines keep no state; one thread at a time serves a socket. Waits
// are measured on the real (steady) clock, not the settable test clock.
#pragma once

#include <cstdint>

// Empties `buffer` and appends what arrives on `sock` (NUL-terminated text):
// the first wait is CommandTimeout seconds (20 when that setting is 0), each
// later wait 2 seconds. Data is read in chunks of at most 512 bytes; a chunk
// that would not fit below `size` is dropped. The call returns when a chunk
// holding CRLF arrived (or after the first chunk when `untilCrLf` is false),
// when a wait passed with nothing arriving, or when the peer closed.
// Returns the number of bytes appended (0 when nothing came in time).
int32_t RecvLine(int sock, char* buffer, int32_t size, bool untilCrLf);

// The first wait of RecvLine, in seconds: CommandTimeout, or 20 when that
// setting is 0 (or below).
int32_t RecvLineFirstWaitSeconds();

// Sends all `length` bytes of `data`, continuing after partial sends and
// waiting (100 ms steps) while the socket would block. Returns 1 when
// everything was sent, 0 after a hard error (the connection is then the
// caller's to close). Never raises SIGPIPE.
int SendAll(int sock, const char* data, int32_t length);

// True when the TCP `port` cannot be bound on one of the addresses of
// `addressList` (items separated by ";", ",", "|" or blanks; "0.0.0.0" is
// skipped). False when every address could be bound, after 20 seconds, or
// when no test socket can be made. An address the machine does not have
// (any more) is passed over. With a `logPrefix` every refusal is logged at
// level 1 into that service's log, with its reason.
bool IsPortInUse(const char* addressList, int32_t port, const char* logPrefix);
