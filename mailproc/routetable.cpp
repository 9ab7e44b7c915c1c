/*
 * Keeps the static routes as a read-only snapshot behind a shared pointer and answers searches
 * from it. LoadRouteTable reads the routes one by one into a new table and publishes it; the Find
 * functions take the current snapshot, scan its rows in load order and fetch the winner's record
 * by name. The mutex guards only the pointer, so matching and database reads run without it.
 */
#include "mailproc/routetable.h"

#include <mutex>

#include "common/address.h"
#include "common/records.h"
#include "mailproc/filterplugin.h"
#include "mailproc/maildb.h"
#include "userdb/tvr_db.h"

namespace {

std::mutex g_tableMutex;
std::shared_ptr<const RouteTable> g_table = std::make_shared<const RouteTable>();

// Leaves room for a terminator: width 32 keeps at most 31 characters. `width` must be at least 1;
// null gives an empty string.
std::string Cut(const char* text, size_t width) {
  std::string s = text ? text : "";
  if (s.size() > width - 1) s.resize(width - 1);
  return s;
}

}  // namespace

std::shared_ptr<const RouteTable> GetRouteTable() {
  std::lock_guard<std::mutex> lock(g_tableMutex);
  return g_table;
}

bool LoadRouteTable() {
  auto table = std::make_shared<RouteTable>();
  ROUTESTRUCT route{};
  bool more = TVR_DB_GetFirstRoute(MailDb(), &route);
  while (more) {
    if (route.Name[0]) {
      if (route.Flags & RouteFlagFilterDll) {
        // A plug-in that does not load (or lacks the export) gives no row.
        if (void* module = LoadFilterPlugin(route.DLLName))
          table->rules.push_back(RuleRow{Cut(route.Name, 128), std::string(), module});
      } else if (route.Filter[0]) {
        table->rules.push_back(RuleRow{Cut(route.Name, 128), Cut(route.Filter, 512), nullptr});
      }
      if (route.Flags & RouteFlagWaitConnect)
        table->hosts.push_back(HostRow{Cut(route.Name, 128), Cut(route.Destination, 32)});
      if (HasActiveSchedule(route.Schedule))
        table->scheduled.push_back(ScheduledRow{Cut(route.Name, 128), Cut(route.Schedule, 512)});
    }
    // A route adds at most one row per table, so none passes 200; the first full table ends the
    // load for all three.
    if (table->rules.size() >= kRouteTableRows || table->hosts.size() >= kRouteTableRows ||
        table->scheduled.size() >= kRouteTableRows)
      break;
    route = ROUTESTRUCT{};
    more = TVR_DB_GetNextRoute(MailDb(), &route);
  }
  std::shared_ptr<const RouteTable> fresh = std::move(table);
  std::lock_guard<std::mutex> lock(g_tableMutex);
  g_table = std::move(fresh);
  return true;
}

int FindRouteByRule(const char* testText, ROUTESTRUCT* route) {
  auto table = GetRouteTable();
  for (const RuleRow& row : table->rules) {
    if (row.module) continue;
    // The first match decides: when its record cannot be read the answer is 0, and no later row is
    // tried.
    if (MatchRuleExpression(row.expression.c_str(), testText, nullptr, true, true))
      return TVR_DB_GetRoute(MailDb(), row.name.c_str(), route) ? 1 : 0;
  }
  return 0;
}

int FindRouteByField(const char* value, ROUTESTRUCT* route, int kind, const char* fieldName) {
  auto table = GetRouteTable();
  if (kind == RouteFieldHost) {
    for (const HostRow& row : table->hosts)
      if (CompareWildcard(row.pattern.c_str(), value ? value : "") == 0)
        return TVR_DB_GetRoute(MailDb(), row.name.c_str(), route) ? 1 : 0;
    return 0;
  }
  // Indexed by kind, so the order must follow RouteFieldKind; slot 0 is filler.
  static const char* const kNames[] = {"",       "Orig:",     "Recip:",   "To:",  "Cc:",
                                       "From:",  "Reply-To:", "Subject:", "Date:"};
  const char* name = nullptr;
  if (kind >= RouteFieldOrig && kind <= RouteFieldDate)
    name = kNames[kind];
  else if (kind == RouteFieldNamed)
    name = fieldName ? fieldName : "";
  else
    return 0;
  for (const RuleRow& row : table->rules) {
    if (row.module) continue;
    if (MatchRuleExpression(row.expression.c_str(), name, value ? value : "", true, false))
      return TVR_DB_GetRoute(MailDb(), row.name.c_str(), route) ? 1 : 0;
  }
  return 0;
}
