// The earliest time a clock that runs this program can truly show.
//
// A machine whose clock battery died starts at 1970-01-01 (or at the date
// its firmware was made) and runs so until a time server sets it. A time
// read then, and stored (a file's times, a name given by the clock), says
// nothing of when a thing happened; a clock that reads so now can age
// nothing. This program was written after this moment, so no true clock
// shows an earlier one.
#pragma once

#include <cstdint>

constexpr int64_t kEarliestTrueTime = 1704067200;  // 2024-01-01 00:00:00 UTC

// Whether `t` (seconds since 1970) may be a true clock's reading.
constexpr bool MayBeTrueTime(int64_t t) { return t >= kEarliestTrueTime; }
