// Starting other programs. A service blocks SIGTERM and SIGHUP for its
// control thread, and the desktop programs block them for their event loop;
// a program they start must not inherit that (it would ignore kill and the
// end of the session), nor a signal they ignore. Every program the suite
// starts gets the default signal mask and every signal's default action
// through these attributes.
//
// Safe from any thread.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// Initialises `attr` for posix_spawn: the default signal mask and default
// actions, with `flags` (POSIX_SPAWN_SETPGROUP, POSIX_SPAWN_SETSID, ...)
// besides. The caller destroys it with posix_spawnattr_destroy.
void InitSpawnAttributes(posix_spawnattr_t* attr, short flags = 0);

// Starts `args` (args[0] the program: a path, or with `searchPath` a name
// looked up in PATH as a shell would) with standard input from /dev/null,
// standard output and error as the starter's, no other descriptor of the
// starter (its sockets, spool files and locks), default signals, and
// `flags` besides. 0 with the new process id in `pid`, else the error
// number. The caller waits for it.
int Spawn(const std::vector<std::string>& args, bool searchPath, short flags, pid_t* pid);

// Starts `program` (a path) with `args` (the words after the program name)
// on its own and does not wait for it: a session of its own, standard input
// from /dev/null, standard output and error as the starter's, no other
// descriptor of the starter, default signals. The starter reaps it when it
// ends (a thread waits). The new process id in `pid` when not null. False
// when it could not be started.
bool StartDetached(const std::string& program, const std::vector<std::string>& args, int* pid = nullptr);

}  // namespace platform
