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

// How far a time service may step a true clock back: a time stamped this
// far past the clock may still be its own.
constexpr int64_t kClockStepSeconds = 300;

// The seconds from `stamped` to `now` that true clocks vouch for: 0 when
// `now` cannot be true. A stamp no true clock gave before `now` - before
// any true time (a clock that stood at 1970), or more than a step ahead of
// `now` (a clock that ran ahead) - sets `restamp`: the thing is to be
// stamped `now` and aged from there, as if it came now. A stamp ahead by
// less is of this clock before a step back: not yet aged.
constexpr int64_t TrueAge(int64_t stamped, int64_t now, bool& restamp) {
  restamp = false;
  if (!MayBeTrueTime(now)) return 0;
  if (!MayBeTrueTime(stamped) || stamped > now + kClockStepSeconds) {
    restamp = true;
    return 0;
  }
  return stamped > now ? 0 : now - stamped;
}
