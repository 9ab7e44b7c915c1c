// The route table of a service: the static routes it needs in memory, and
// the two questions the routers and the listener ask of them - which rule
// route matches a message (by its whole route test text or by one field),
// and which host route matches a connecting client. The answer is the route
// record read again from the user database, so callers act on the current
// record; what they do with it is their business.
//
// Three tables of 200 rows each, rebuilt by LoadRouteTable at start and on
// every settings reload:
//   rule rows       filter plug-ins (module set) and rule routes (expression)
//   host rows       routes released when their host connects
//   scheduled rows  routes whose queue is released by schedule
//
// Threads: a reload builds fresh tables and swaps them in, so a search
// running at the same time sees either the old or the new tables, never a
// half-filled one. Any thread may search.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct ROUTESTRUCT;

inline constexpr int kRouteTableRows = 200;

struct RuleRow {
  std::string name;        // route Name (at most 127 characters)
  std::string expression;  // rule expression (at most 511), empty for a plug-in row
  void* module = nullptr;  // filter plug-in, null for a rule route
};
struct HostRow {
  std::string name;
  std::string pattern;  // route Destination, at most 31 characters
};
struct ScheduledRow {
  std::string name;
  std::string schedule;  // at most 511 characters
};

struct RouteTable {
  std::vector<RuleRow> rules;
  std::vector<HostRow> hosts;
  std::vector<ScheduledRow> scheduled;
};

// The current tables (never null; empty before the first load).
std::shared_ptr<const RouteTable> GetRouteTable();

// Rebuilds the three tables from every route of the user database and swaps
// them in. Returns true.
bool LoadRouteTable();

// Field kinds of FindRouteByField.
enum RouteFieldKind {
  RouteFieldOrig = 1,
  RouteFieldRecip = 2,
  RouteFieldTo = 3,
  RouteFieldCc = 4,
  RouteFieldFrom = 5,
  RouteFieldReplyTo = 6,
  RouteFieldSubject = 7,
  RouteFieldDate = 8,
  RouteFieldHost = 9,   // host rows instead of rule rows
  RouteFieldNamed = 10, // the field name given by the caller
};

// Evaluates a rule expression. Text mode: `nameOrText` is a whole route test
// text (header lines, "Orig:", "SIZE:", "Recip:" ...) and `fieldValue` is not
// used; field mode: `nameOrText` is one field's name and `fieldValue` its
// value. Every expression ends its evaluation.
bool MatchRuleExpression(const char* expression, const char* nameOrText, const char* fieldValue,
                         bool requireFinal, bool textMode);

// The route of the first rule row (without a plug-in) whose expression
// matches `testText`; returns TVR_DB_GetRoute's result, 0 when none matches.
int FindRouteByRule(const char* testText, ROUTESTRUCT* route);

// The route of the first row matching one value: host rows for
// RouteFieldHost (the pattern against the client address), else rule rows
// in field mode with the kind's field name (or `fieldName` for kind 10).
int FindRouteByField(const char* value, ROUTESTRUCT* route, int kind, const char* fieldName);

// True when one entry of a schedule text needs a release by schedule (its
// number is above 1271); an empty entry ends the search.
bool HasActiveSchedule(const char* schedule);
