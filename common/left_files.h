// What a start takes away of what an earlier run left behind: a temporary
// file nobody holds, a spool no envelope ever owed, a message file a
// killed writer never finished, an accept journal whose messages are in
// place again, a queue file whose message a pending delivery holds now.
//
// Each such file was once somebody's message or part of one; an
// administrator who misses a message must be able to tell from the log
// what became of it. So every removal at a start goes through here and is
// said in one line in the log of the service that made it: "Removed
// '<name>', <why>", at level 3. A sweep that removed a file by itself would
// be the silent one; there is no other way to remove here.
//
// Two ways a file is known to be left behind: its maker held it while at
// work (platform/file_holds.h), and nobody holds it now; or the caller
// proved it by other means (its writer's process is gone, what it held is
// written elsewhere) and holds whatever keeps that proof true.
//
// Threads: any.
#pragma once

#include <functional>
#include <string>

struct ServiceSkeleton;

// Removes `dir`/`name` when nobody holds it and `stillLeft` (none: always),
// asked under the sweep's hold with the held file, says it is still a
// leftover; logs it with `why` into the log of `service`. `name` is what
// the log shows: a name in `dir`, or a path below it. True when removed.
bool RemoveUnheldLeftFile(const ServiceSkeleton& service, const std::string& dir, const std::string& name,
                          const std::string& why, const std::function<bool(int fd)>& stillLeft = {});

// Removes `dir`/`name`, which the caller found left behind by its own
// proof, and logs it as above. True when removed; a file gone meanwhile
// is not logged.
bool RemoveLeftFile(const ServiceSkeleton& service, const std::string& dir, const std::string& name,
                    const std::string& why);
