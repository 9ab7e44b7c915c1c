/*
 * Follows name-server referrals from a first server until one returns mail exchangers, fails or
 * the chain has to be given up. TraceMailExchangers queries one server per pass and builds the
 * trace with FormatText. The set of servers asked and the referral count bound the loop.
 */
#include "dnstool/mx_trace.h"

#include <set>

#include "common/ascii.h"

namespace dnstool {

std::string FormatText(const std::string& format, std::initializer_list<std::string> args) {
  std::string out;
  auto arg = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == 's') {
        // A "%s" without an argument left yields nothing; surplus arguments are ignored.
        if (arg != args.end()) out += *arg++;
        ++i;
        continue;
      }
      if (format[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

TraceResult TraceMailExchangers(const std::string& server, const std::string& name, const TraceTexts& texts,
                                const std::function<void(const std::string& server)>& asking,
                                QueryOptions options) {
  // Referrals are reported only in this mode, whatever the caller passed.
  options.withDump = false;
  TraceResult result;
  result.trace = FormatText(texts.first, {server});
  std::string indent;
  std::string current = server;
  std::set<std::string> asked{AsciiLowerCopy(server)};
  int referrals = 0;
  for (;;) {
    if (asking) asking(current);
    QueryResult r = QueryNameServer(current, name, 255, kQueryRecursionDesired, options);
    if (r.code == 0) break;
    if (r.code > 0) {
      for (const std::string& item : r.lines) result.trace += "\t" + indent + item + "\r\n";
      result.code = r.code;
      break;
    }
    indent += "\t";
    if (r.nextServer.empty()) break;  // the server failed: nothing found
    current = r.nextServer;
    result.trace += FormatText(texts.referral, {indent, current});
    // The refused server is already in the trace but is not asked. Lower-casing makes "NS1.test"
    // and "ns1.test" one server.
    if (++referrals > kTraceMaxReferrals || !asked.insert(AsciiLowerCopy(current)).second) {
      result.code = kTraceGaveUp;
      break;
    }
  }
  return result;
}

}  // namespace dnstool
