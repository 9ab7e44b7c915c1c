// Internals of the message file helpers, visible to their tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/msgfiles.h"

// TransmitMessageFile with a chosen read size, so tests can make every
// read boundary fall inside a CRLF or the header's empty line.
bool TransmitMessageFileChunked(int sock, int file, int32_t bodyLines, const TransmitBuffers* buffers,
                                size_t chunk);

// Writes all of `data` to a socket, pipe or file (short writes and EINTR
// retried; no SIGPIPE). False on error.
bool WriteAllTo(int fd, const char* data, size_t length);

// Sets both name counters back to their start (tests only: a process never
// needs this).
void ResetMessageNameCounters();
