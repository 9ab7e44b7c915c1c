// The queued message sender: delivers one outgoing queue file that a queue
// pass or a route release has renamed to ".ou$" - reads its envelope,
// returns it when its return time has come, finds the mail hosts, hands the
// message to the SMTP client host after host, warns the originator once
// when delivery is late - and then deletes the file (delivered, returned,
// bounced, unreadable) or puts it back as ".out" with its attempt counter
// raised.
//
// The age of a queued message is read from its name (the creation time the
// writer put there, local time), because Linux keeps no creation time and
// the name survives every rename.
//
// Threads: any number of senders run at once, each on its own file. The
// resolver hooks may be installed at any time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct SmtpSettingsBlock;

// The name-server queries the sender uses, installed by the service at
// start (dns/mx_resolver.h: QueryMxHosts and QueryHostAddresses). Without
// them no MX lookup finds anything and host names go to the system
// resolver. Both return a count with the blank-separated answer; the MX
// query returns kMxThisHostIsBest (dns/mx_resolver.h) when this host is the
// best exchanger.
struct MailHostResolver {
  std::function<int32_t(const char* nameServer, const char* domain, std::string& hosts)> queryMx;
  std::function<int32_t(const char* nameServer, const char* host, std::string& addresses)>
      queryAddresses;
};
void SetMailHostResolver(const MailHostResolver& resolver);

// The first address of `host` from the name servers of `NameServer` (only
// with SmtpFlagDnsLookup and an installed address query). False when none
// answered.
bool ResolveHostByNameServers(const std::string& host, std::string& dotted);

// What one attempt on a message knows about its history.
struct QueueAttemptMarks {
  int32_t attempt = 1;          // counter in the name + 1
  int64_t age = 0;              // seconds since the file was written
  int64_t averageInterval = 0;  // age / attempt
  bool warn = false;            // tell the originator that delivery is late
  bool returnNow = false;       // return the message instead of trying
  bool twiceOverdue = false;    // past twice the return time: inform the administrator
};

// The marks for an attempt (pure).
QueueAttemptMarks ComputeAttemptMarks(int32_t attempt, int64_t age, const SmtpSettingsBlock& smtp);

// Creation time (seconds since 1970, read as local time) and attempt
// counter of a queue file name "…/YYMMDDhhmmssUUCC.ext". False when the
// name is not of that form.
bool ParseQueueFileName(const std::string& path, int64_t& created, int32_t& counter);

// Puts a held file back into its folder as ".out" for the next attempt:
// counter + 1 when `countAttempt` (at most 0xff), with the uniquifier raised
// (99 wraps to 0) while a file of the new counter exists. Never replaces
// another file. Returns the new path, empty when the rename failed. A file
// held under another name (smtp/queue_hand_over.h) gives the held name its
// queue name would have as `heldName`.
std::string RequeueHeldFile(const std::string& heldPath, bool countAttempt, const std::string& heldName = "");

// Delivers one held file. `parameter` is the path, optionally followed by
// "|" and a host that receives the message directly (route queues: no MX
// lookup, never warned about or returned). Lowers ActiveSenders when it
// ends, whatever the outcome (the starter raised it). Returns 0.
int SendQueuedMessage(const std::string& parameter);

// The mail hosts for `domain`: IP cache, MX lookup over each name server
// of `NameServer`, the domain itself (SmtpFlagDomainAsHost), parent domains
// (SmtpFlagSearchSubDomains), then every ExchangeHost entry
// (SmtpFlagExchangeHost). Returns their number with `hosts` blank-separated
// in order, or 0 with `hosts` empty. `answered` (may be null) receives the
// name whose MX hosts were found. When a name server names this host
// (HostName) as the best exchanger of the name, no host may take the mail:
// 0, with `*thisHostBest` (may be null) set.
int ResolveMailHosts(const std::string& domain, std::string& hosts, std::string* answered = nullptr,
                     bool* thisHostBest = nullptr);

// "%d minutes", "%d hours" above 60 minutes, "%d days" above 24 hours.
std::string FormatDelayText(int64_t minutes);
