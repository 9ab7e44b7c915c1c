// The three date texts of the IMAP4 server: the IMAP date a client sends
// ("7-Feb-2026" or "07-Feb-2026 10:00:00 +0100"), the value of a message's
// "Date:" field, and the INTERNALDATE the server sends.
//
// Pure (the local time zone aside); any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"

// An IMAP date or date-time, surrounding double quotes allowed. A zone moves
// the time to UTC (hours and minutes of the zone); a bare date is that day
// at 00:00:00. Parsing stops at the first missing part and the fields parsed
// so far stay set; false when not even day, month and year were found.
bool ParseImapDate(std::string_view text, platform::LocalTime& t);

// A "Date:" field value: an optional weekday and ",", day, month name, year
// (two digits: below 80 is 20yy, else 19yy), hours ":" minutes [":" seconds]
// and a zone (+hhmm / -hhmm, UT, GMT, Z or a US zone name). `t` gets the
// fields as written and `zoneMinutes` (when given) the zone's offset from
// UTC; with `toUtc` the fields are moved to UTC. False when no day, month
// and year can be read.
bool ParseHeaderDate(std::string_view text, platform::LocalTime& t, bool toUtc, int* zoneMinutes = nullptr);

// "dd-Mon-yyyy hh:mm:ss +zzzz" of the moment `t` in the machine's local time,
// with the zone offset in force at that moment.
std::string FormatInternalDate(int64_t t);

// yyyymmdd of a date, for comparing days.
int32_t DayKey(const platform::LocalTime& t);
// yyyymmdd of a DOS date word.
int32_t DayKeyFromDosDate(uint32_t dosDate);
