// The SMTP housekeeping, one tick every 15 seconds (the service's timer
// thread calls HousekeepingTimerTick after raising IdleTime, see
// smtp/timers.h, hook `housekeeping`):
//   - warns the administrator (system notice 9) once when the free space of
//     the mail store falls below MinDiskSpace megabytes, and again only
//     after it was above the limit in between;
//   - each minute, when a schedule entry with its flag set is due and no
//     queue pass runs, opens the dial-up line and a connection to the
//     exchange host (or asks it for our mail by ETRN when the entry carries
//     a node text);
//   - after ClosingTime seconds without traffic closes that connection and
//     releases the line.
//
// Threads: the tick runs on the housekeeping thread only; the setters may
// be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The ETRN client (EtrnClientPoll) for due entries with a node text.
void SetEtrnPoller(std::function<int(const std::string& nodeText)> poller);

// One tick with the given tick counter (1, 2, ...); every fourth tick is a
// whole minute.
void HousekeepingTick(int32_t tickCount);

// The timer hook: counts its calls and runs the tick.
void HousekeepingTimerTick();

// True while a connection to the exchange host is held open.
bool ExchangeHostConnected();

// Closes the held exchange-host connection (the stop calls it).
void CloseExchangeHostConnection();
