// The queued message sender: delivers one outgoing queue file that a queue
// pass or a route release has renamed to ".ou$" - reads its envelope,
// returns it when its return time has come, finds the mail hosts, hands the
// message to the SMTP client host after host, warns the originator once
// when delivery is late - and then deletes the file once its message is
// settled (delivered, returned, bounced), keeps it aside when it cannot be
// read, or puts it back as ".out" with its attempt counter raised.
//
// The age of a queued message is its file's: the file is written once, as
// the message is queued, and every rename (a pass, a class moved in the
// monitor, a failed attempt) keeps its modification time, which does not
// wrap as the two-digit year of its name does. A time no true clock shows
// (common/clock_floor.h) ages nothing: while the clock stands so, no
// message is returned or warned about for its age; a file written while
// it stood so is dated anew by the first true clock that sends it, and
// ages from there; so is one dated ahead of the clock by more than a step
// of a time service (a clock that ran ahead wrote it), which no true clock
// would otherwise ever find old.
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

// The most attempts a queue file's name counts: its counter (two hex
// digits) stops at 0xff.
constexpr int64_t kMostAttempts = 0x100;

// The marks for an attempt (pure). Counted in attempts, a return comes at
// the attempt of its count and at every later one, a warning at that one
// attempt only; a count beyond kMostAttempts is reached at kMostAttempts
// (a return) or the attempt before it (a warning).
QueueAttemptMarks ComputeAttemptMarks(int32_t attempt, int64_t age, const SmtpSettingsBlock& smtp);

// The age (seconds) at clock `now` of a queued message whose file was
// written at `written` (pure, TrueAge of common/clock_floor.h): 0 when the
// clock cannot be true, when the file is dated ahead of it, or when it was
// written while the clock could not be true or by a clock that ran ahead
// (`restamp` set: to be dated `now`, unless `now` cannot be true either).
int64_t QueuedMessageAge(int64_t written, int64_t now, bool& restamp);

// The attempt counter of a queue file name "…/YYMMDDhhmmssUUCC.ext". False
// when the name is not of that form.
bool QueueFileCounter(const std::string& path, int32_t& counter);

// Puts a held file back into its folder as ".out" for the next attempt:
// counter + 1 when `countAttempt` (at most 0xff), with the uniquifier raised
// (99 wraps to 0) while a file of the new counter exists. Never replaces
// another file. Returns the new path, empty when the rename failed. A file
// held under another name (smtp/queue_hand_over.h) gives the held name its
// queue name would have as `heldName`.
std::string RequeueHeldFile(const std::string& heldPath, bool countAttempt, const std::string& heldName = "");

// Delivers one held file. `parameter` is the path, optionally followed by
// "|" and a host that receives the message directly (route queues: no MX
// lookup, never warned about or returned). The file goes only once its
// message is settled (mailproc/hand_on.h): sent, delivered here, or
// returned (a return that could be neither stored nor kept leaves it
// queued, and the next attempt returns it); else it goes back into the
// queue. A file whose envelope cannot be read is kept aside
// (smtp/kept_aside.h). Lowers ActiveSenders when it ends, whatever the
// outcome (the starter raised it). Returns 0.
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
