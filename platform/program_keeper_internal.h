// What RunProgram (platform/program_run.cpp) and the keeper launcher
// (platform/program_launcher.cpp) share: the keeper, and how it and its
// starter speak. Not for other modules.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/program_run.h"

namespace platform::program_run_internal {

// The account the program's process takes before its exec.
struct KeeperAccount {
  uint32_t uid;
  uint32_t gid;
};

// What the keeper tells the starter: once when the program started (or
// not), and once when the run has ended.
struct KeeperReport {
  int32_t started;       // 1: the program runs; 0: `code` is the error that stopped it
  int32_t code;          // the program's wait status when `exited`
  int32_t exited;        // the program ended by itself
  int32_t others;        // processes it started that still ran when the run ended
  int32_t forced;        // some needed SIGKILL
};

// Writes `r` to `fd` (async-signal-safe).
void Tell(int fd, const KeeperReport& r);

// The keeper, in a process of its own just forked: starts the program
// below itself, tells `report` how it went, ends everything the program
// started when the run ends (the program ended, `command` says so or is
// closed), and exits. Only async-signal-safe calls; every signal blocked.
[[noreturn]] void Keeper(const char* path, char* const* argv, char* const* envp, const KeeperAccount* account,
                         int report, int command, int maxFd, long graceMs);

enum class Launch {
  Launched,     // the launcher forks the keeper: its reports come on `report` as from any keeper
  NoLauncher,   // none runs (not started, or gone): the caller forks the keeper itself
  Refused,      // the request cannot be sent at all (`error`: E2BIG)
};

// Hands the keeper's start to the launcher (StartProgramLauncher) with
// the keeper's ends of the two pipes, which the caller still closes.
Launch LaunchKeeper(const std::string& path, const std::vector<std::string>& args, const std::vector<std::string>& env,
                    const KeeperAccount* account, int report, int command, int maxFd, long graceMs, int& error);

}  // namespace platform::program_run_internal
