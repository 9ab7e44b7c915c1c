// The schedule and filter options of remote accounts and routes.
//
// Schedule options build one entry per command (common/schedule.h), which is
// stored as the record's whole Schedule:
//   -w 'Mon, Fri'      the days: each of "Mo" "Tu" "We" "Th" "Fr" "Sa" "Su"
//                      found (in that spelling) adds its day
//   -o '08:30'         once, at that time of day
//   -i '30 M' / '2 H'  periodic, every so many minutes or hours (no unit:
//                      minutes)
//   -b '08:00..17:00'  periodic, within that window of the day
//   -t 10              the limit: largest message in KBytes (accounts) or
//                      queued messages that release the route (routes)
//   -m                 routes: immediately when mail arrives
// When several options set one field the last wins. An entry given without
// -w runs on every day. A value that cannot be stored as given (a time
// without ":", a window without "..", an interval the entry cannot hold, a
// limit beyond five digits) is refused.
//
// Filter terms (-k) build a route's Filter: the first term always begins
// with "OR " (a leading "AND" is dropped, a missing "OR " added); later terms
// follow it after a ";" as given.
//
// Pure functions; any thread.
#pragma once

#include <string>

#include "common/schedule.h"
#include "maintenance/tvruser/words.h"

namespace tvruser {

enum class ScheduleResult { NotMine, Done, Refused };

// Puts one option into `entry`. Refused: `error` holds the message line.
ScheduleResult ApplyScheduleOption(SCHEDULESTRUCT& entry, const Option& o, bool route, std::string& error);

// The entry as the Schedule text of a record (days default to every day).
std::string ScheduleText(SCHEDULESTRUCT entry, bool daysGiven);

// Adds one -k term to `filter`; `terms` counts the terms taken so far in
// this command (the first replaces what `filter` held).
void AddFilterTerm(std::string& filter, int& terms, const std::string& term);

}  // namespace tvruser
