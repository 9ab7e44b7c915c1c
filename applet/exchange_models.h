// What the Exchange page shows, as plain values: DNS look-ups and the IP
// cache, the fall-backs without an MX record, the exchange host, the ESMTP
// options, and the three outbasket schedules (Normal, High, Low), each a
// ";"-list of schedule texts whose entries the page lists one per row.
//
// A schedule list lives in a registry value of 511 characters: the page
// refuses an addition (or a change) that would not fit, with a message,
// instead of dropping entries when it saves.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "applet/settings_set.h"
#include "common/schedule.h"

namespace applet {

// The three lists by priority radio: 240 Normal, 250 High, 260 Low.
enum SchedulePriority : int { ScheduleNormal = 0, ScheduleHigh = 1, ScheduleLow = 2 };

struct ExchangeModel {
  bool dnsLookup = false;         // 110
  bool ipCache = false;           // 140
  std::string ipCacheSize;        // 150
  bool domainAsHost = false;      // 500
  bool searchSubDomains = false;  // 510
  bool exchangeHostOn = false;    // 120
  std::string exchangeHost;       // 130
  std::array<std::string, 3> schedules;  // by SchedulePriority
  bool esmtp = false;             // 400
  bool maxSize = false;           // 410
  std::string maxMsgSize;         // 420
  bool sendEsmtp = false;         // 430
  bool sendSize = false;          // 440
};

ExchangeModel ExchangeFromSettings(const AppletSettings& s);
// The refusal (an exchange host that is not a host name), else empty.
std::string ExchangeToSettings(const ExchangeModel& m, AppletSettings& s);
FlagWords ExchangeOwnedFlags();

// One row of a schedule list.
struct ScheduleRow {
  std::string text;         // the entry's schedule text, as saved
  std::string description;  // what the row shows
  int image = 0;            // one of kScheduleImages
};
inline constexpr int kScheduleImages = 8;

// The picture of an entry: 7 an ETRN request (a node text), 3 an outbasket
// count, 4 on arrival (6 connecting even without waiting mail), else 0 (5).
int ScheduleImage(const SCHEDULESTRUCT& entry);
ScheduleRow MakeScheduleRow(const SCHEDULESTRUCT& entry);
// The rows of a stored list (empty parts skipped).
std::vector<ScheduleRow> ScheduleRows(const std::string& list);
// The rows joined by ";" as far as they fit `size` - 1 characters; the rest
// is left out (the page never lets a list grow that far).
std::string JoinSchedules(const std::vector<ScheduleRow>& rows, size_t size = kScheduleWidth);
// True when the list with `row` put at `at` (appended when `at` is past the
// end, else in place of row `at`) still fits a schedule value.
bool ScheduleFits(const std::vector<ScheduleRow>& rows, const ScheduleRow& row, size_t at);

// The IP cache file of a cache folder.
std::string IpCacheFile(const std::string& cachePath);
// True when that file exists and holds something (this machine's disk).
bool IpCacheHoldsData(const std::string& cachePath);

}  // namespace applet
