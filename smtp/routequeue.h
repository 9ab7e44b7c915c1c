// Route queues: a static route can hold mail for a host that is not always
// reachable. The router writes such mail into the route's own folder,
// MailPath/forward/<route name>, and it waits there until the route is
// released. A release sends every waiting file of the folder to the route's
// Destination host (no MX lookup, never warned about or returned), dialling
// the route's dial-up entry first when the route asks for it, and removes
// the folder once it is empty. A file the host refuses stays queued for the
// next release.
//
// Releases come from four places:
//   - a client connects from a host route's address      (thread)
//   - a client names the route's EtrnNode with ETRN       (thread)
//   - the router queued a file for a route due at once   (thread)
//   - the scheduler finds the route's schedule due       (inline)
// The first three go through StartRouteQueueRelease. Each route has at most
// one release thread: a request that arrives while one runs makes it go
// through the folder once more, so a stream of connections from the same
// host does not pile up threads. Inline releases may overlap a thread; each
// file is taken by whoever renames it to ".ou$" first.
//
// Route names that are not a single plain folder name (empty, ".", "..",
// holding "/" or "\") are refused: no record can make a release read or
// remove anything outside MailPath/forward.
//
// Threads: any. A release checks ServiceStopping before each file, so a
// stop leaves the rest queued; StopRouteQueueReleases waits for the release
// threads, whose sender has then put its file back or finished it.
#pragma once

#include <cstdint>
#include <string>

// Releases one route's queue on the calling thread. Returns 1 when the route
// was found and its folder worked through, 0 when the route does not exist
// (or its name is refused) or its dial-up line could not be opened.
int FlushVirtualRouteQueue(const std::string& routeName);

// Starts a release of the route on a thread of its own (or asks the running
// one to look again). Returns at once.
void StartRouteQueueRelease(const std::string& routeName);

// Installs this module where the service asks for it: the session's route
// releaser (ETRN, connecting hosts, router), the scheduler's route flusher,
// and the housekeeping's ETRN client (smtp/etrn_client.h). Call at start.
void InstallRouteQueueHooks();

// After ServiceStopping was set: waits up to `timeoutMs` for the release
// threads to end. True when none is left.
bool StopRouteQueueReleases(int timeoutMs);

// Release threads running now (tests, the stop).
int32_t RunningRouteReleases();
