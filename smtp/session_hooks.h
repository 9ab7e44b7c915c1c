// Work the session starts elsewhere: a queue pass after a message whose
// queue class is due at once, and the release of a route queue (ETRN). The
// queue pass and the route release live in the service's queue code; until
// they are installed the session only records that they were due.
//
// Threads: install at start (or in tests); the hooks are called from the
// worker thread that runs the session and must return quickly (start a
// thread of their own for the work).
#pragma once

#include <functional>
#include <string>

// Starts a queue pass over all three classes unless one runs.
void SetSmtpQueuePassStarter(std::function<void()> starter);
// Starts the release of the named route's queue.
void SetSmtpRouteReleaser(std::function<void(const std::string& routeName)> releaser);

// Used by the session.
void StartSmtpQueuePass();
void StartSmtpRouteRelease(const std::string& routeName);

// The MX test of MAIL with SmtpFlagRejectNoMx: true when the domain (or a
// parent of it) has a mail exchanger. Installed by the service's resolver;
// without one every domain passes.
void SetSmtpMxChecker(std::function<bool(const std::string& domain)> checker);
bool SmtpDomainHasMx(const std::string& domain);
