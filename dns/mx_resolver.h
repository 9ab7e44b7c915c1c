// The SMTP service's own MX resolver: one UDP question to one name server,
// the reply read with the DNS message routines, and the mail exchangers of a
// domain returned best first, leaving out those not preferred over this host.
//
// The name server is one entry of the global `NameServer` list (callers walk
// the list themselves, see SplitNameServers); it is asked on the SMTP
// setting `DnsPort` and waited for up to the global `DnsTimeout` seconds.
// Failures are logged at level 4 into the SMTP log ("SYSTEM", "***").
//
// Threads: every call owns its socket and buffers; any number of threads
// may query at once. Settings are read once per call as snapshots.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dns/dns_message.h"

// At most this many records of a reply are read, and so at most this many
// exchangers come back.
inline constexpr int32_t kMaxMxHosts = 32;

// One kept record: an MX exchanger (type 15, its preference) or a name
// server (type 2, preference 0, one trailing "." removed).
struct MxHostEntry {
  int32_t preference = 0;
  int32_t type = 0;
  char host[kDnsTextSize] = {};
};

// What QueryMxHosts returns when this host (HostName) is the best exchanger
// of the domain: no host may take its mail from here (RFC 5321 5.1).
inline constexpr int32_t kMxThisHostIsBest = -2;

// Asks `nameServer` (a dotted address or a host name) for the MX records of
// `domain`. Returns the number of exchangers (at least 1) with `hosts` set
// to their names joined by single blanks, best first; 0 with `hosts` empty
// when there is none (no MX record, no answer in time, or a failure);
// kMxThisHostIsBest with `hosts` empty when this host is the best
// exchanger; -1 with `hosts` empty when the answer held no MX record but
// named a name server, whose host name is then stored in `*referral` (when
// given). A name server is never a mail host, so it never appears in
// `hosts`.
int32_t QueryMxHosts(const char* nameServer, const char* domain, std::string& hosts,
                     std::string* referral = nullptr);

// Asks `nameServer` for the A records of `host` (the answer section only).
// Returns their number with `addresses` set to the dotted addresses joined
// by single blanks, in the order of the reply; 0 with `addresses` empty when
// there is none or the query failed. Lets a caller reach exchangers (and a
// domain without MX) through the same configured name server.
int32_t QueryHostAddresses(const char* nameServer, const char* host, std::string& addresses);

// What QueryMxHosts does with the kept records of a reply: this host's own
// preference is that of the first MX entry named `hostName` (ASCII case
// ignored), entries at or above it are dropped (none when this host is no
// exchanger), the rest
// sorted by preference keeping the order of equals. With `sawMx` the result
// is the MX hosts as QueryMxHosts returns them (kMxThisHostIsBest when this
// host's entry was the best); without, the referral: the
// first NS host whose name contains `domain`, else the first NS host.
// Pure: `entries` is reordered in place.
int32_t SelectMxHosts(std::vector<MxHostEntry>& entries, bool sawMx, const char* domain,
                      const char* hostName, std::string& hosts, std::string* referral);

// The entries of a ";"-separated `NameServer` value, blanks around them
// removed, empty ones skipped.
std::vector<std::string> SplitNameServers(const std::string& list);
