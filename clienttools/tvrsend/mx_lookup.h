// The send utility's own MX query: one UDP question to one name server,
// the mail exchangers of the recipient's domain back, best first.
//
// Only a datagram from the server asked (its address and DNS port) that
// carries the query's identifier and question counts as the answer; any
// other is dropped and the wait goes on, up to `waitMs` in all.
//
// Failures fill an error text (the utility's string-table texts) and are
// logged with "***"; the caller shows it. Any thread; each call owns its
// socket.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tvrsend {

inline constexpr uint16_t kMxQueryId = 4711;
inline constexpr int kMxWaitMs = 30000;

struct MxTarget {
  uint16_t port = 53;  // the name server's DNS port
  int waitMs = kMxWaitMs;
};

// Asks `nameServer` (dotted or a name) for the MX records of the domain of
// `address` (the text after its first "@"). Returns the number of exchange
// hosts, with `hosts` their names joined by single blanks, sorted by
// preference (equals keep the reply's order); 0 when the server answered
// without one (or the address has no domain), -1 when no answer came. An NS
// record is never a mail host. `error` is empty unless the lookup failed or
// the answer held no record at all.
int LookupMxHosts(const std::string& nameServer, const std::string& address, std::string& hosts,
                  std::string& error, const MxTarget& target = MxTarget());

// The first A record of `host` from `nameServer` (the answer the name
// server gives for an exchanger it named). False when there is none.
bool LookupHostAddress(const std::string& nameServer, const std::string& host, in_addr& address,
                       const MxTarget& target = MxTarget());

// The entries of a name server list: separated by a blank, ";" or ",",
// blanks and tabs before each skipped, empty ones left out.
std::vector<std::string> SplitNameServerList(const std::string& list);

}  // namespace tvrsend
