// The MX-recursive lookup of the DNS query tool: ask a server for a name's
// records and follow its name-server referrals down to the mail exchangers,
// writing a trace of the servers asked (each referral one TAB deeper) and
// the exchangers found.
//
// A referral to a server asked before, or more than kTraceMaxReferrals
// referrals, ends the trace with kTraceGaveUp: a chain of servers that name
// each other (or themselves) is never followed round again.
//
// Blocks its thread for every server asked; any thread.
#pragma once

#include <functional>
#include <string>

#include "dnstool/dns_query.h"

namespace dnstool {

inline constexpr int kTraceMaxReferrals = 16;
inline constexpr int kTraceGaveUp = -6;

// The trace's texts: `first` takes the first server ("%s"), `referral` the
// indent and the next server ("%s", "%s").
struct TraceTexts {
  std::string first;
  std::string referral;
};

struct TraceResult {
  // The number of mail exchangers found; 0 when none was found (also when a
  // server in the chain failed to answer); kTraceGaveUp.
  int code = 0;
  std::string trace;
};

// `asking` is told each server before it is asked (the tool's status line).
TraceResult TraceMailExchangers(const std::string& server, const std::string& name, const TraceTexts& texts,
                                const std::function<void(const std::string& server)>& asking,
                                QueryOptions options = QueryOptions());

// `format` with its "%s" conversions filled from `args` in order ("%%" is a
// "%"); any other conversion is copied as it stands.
std::string FormatText(const std::string& format, std::initializer_list<std::string> args);

}  // namespace dnstool
