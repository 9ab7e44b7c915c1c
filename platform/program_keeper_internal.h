// What the starters of programs (platform/program_run.cpp, platform/spawn.cpp)
// and the keeper launcher (platform/program_launcher.cpp) share: the keeper,
// and how it and its starter speak. Not for other modules.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/program_run.h"

namespace platform::program_run_internal {

// The account the program's process takes before its exec.
struct KeeperAccount {
  uint32_t uid;
  uint32_t gid;
};

// What a keeper does with its program.
struct KeeperJob {
  int32_t hasAccount = 0;
  KeeperAccount account = {};
  // The keeper is the subreaper of all the program starts, and the end of
  // the run ends them (RunProgram). Else what the program started and
  // left running stays (a dial command's daemon), and only the program's
  // group is ended when the run is cut short.
  int32_t endsLeftovers = 0;
  // The keeper tells the start and leaves: the program is adopted when the
  // keeper has ended, and nobody waits for it.
  int32_t detach = 0;
  // A session of the program's own (else a process group of its own).
  int32_t ownSession = 0;
  // The program waits at the gate (a descriptor) before its exec, until a
  // byte comes or the gate closes; its id is told first.
  int32_t gated = 0;
  int32_t maxFd = 0;
  int64_t graceMs = 0;
};

// The descriptors a keeper gets with its job; -1 where there is none
// (standard output and error are /dev/null then).
struct KeeperFds {
  int report = -1;   // write end: the keeper's reports
  int command = -1;  // read end: a byte, or the end of the stream, ends the run
  int out = -1;      // the program's standard output
  int err = -1;      // the program's standard error
  int gate = -1;     // read end of the gate (KeeperJob::gated)
};

// What the keeper tells the starter: first that it runs (kKeeping), before
// anything of the program is begun; with a gate then that the program was
// forked; then once whether it started; then, unless it detaches, once when
// the run has ended. A run whose keeper never said it runs has certainly
// started nothing (StartKeeper).
//
// Between its first word and anything of the program the keeper waits for
// the starter's go (kGo on its command pipe); the end of that pipe, or any
// other byte, ends the keeper with nothing begun. So a starter that gave
// up on a keeper that was slow to come (its launcher frozen, then
// resumed) can never find that run started after all: it either sent the
// go, and the run is its own, or closed the pipe, and the run never began.
inline constexpr char kGo = 'G';
struct KeeperReport {
  int32_t phase;         // kForked, kStarted, kEnded
  int32_t started;       // 1: the program runs; 0: `code` is the error that stopped it
  int32_t code;          // the program's wait status when `exited`
  int32_t exited;        // the program ended by itself
  int32_t others;        // processes it started that still ran when the run ended
  int32_t forced;        // some needed SIGKILL
  int32_t pid;           // the program's id (0 when it was not forked)
};
inline constexpr int32_t kForked = 1, kStarted = 2, kEnded = 3, kKeeping = 4;

// Writes `r` to `fd` (async-signal-safe). False when it could not (the
// starter has closed its end).
bool Tell(int fd, const KeeperReport& r);

// The keeper, in a process of its own just forked: starts the program
// below itself as `job` says, tells `fds.report` how it went, and - unless
// it detaches - waits for the end of the run (the program ended, or
// `fds.command` says so or is closed), ends what the job ends, tells, and
// exits. Only async-signal-safe calls; every signal blocked.
[[noreturn]] void Keeper(const char* path, char* const* argv, char* const* envp, const KeeperJob& job,
                         const KeeperFds& fds);

enum class Launch {
  Launched,     // a launcher forks the keeper: its reports come on `report` as from any keeper
  NoLauncher,   // none was started (a tool, a test): the caller forks the keeper itself
  NoneLeft,     // every launcher started is gone: no keeper is forked, the run waits for later (`error`: EAGAIN)
  Refused,      // the request cannot be sent at all (`error`: E2BIG)
};

// The launcher a request went to, for GiveUpLauncher.
struct LauncherTicket {
  int place = -1;
  uint64_t serial = 0;  // which launcher of that place (a place is refilled)
};

// Hands the keeper's start to a launcher (StartProgramLauncher) with the
// keeper's descriptors, which the caller still closes; `taker` receives the
// launcher that took it. A launcher found gone is replaced by one its
// reserve forks (platform/program_launcher.cpp); so is one that does not
// take the request, or answer for a new launcher, within
// LauncherAnswerLimit.
Launch LaunchKeeper(const std::string& path, const std::vector<std::string>& args, const std::vector<std::string>& env,
                    const KeeperJob& job, const KeeperFds& fds, int& error, LauncherTicket& taker);

// A launcher that started no keeper within LauncherAnswerLimit (frozen by
// a SIGSTOP, or stuck otherwise) is taken for gone: ended where the service
// forked it, let go where its reserve did (it ends once it reads again),
// said through the notice, and replaced from its reserve. Nothing when that
// launcher is gone already.
void GiveUpLauncher(const LauncherTicket& taker);

// How long a launcher may take to start a keeper (its first word), take a
// request, or fork a new launcher before it is taken for gone: far beyond
// what a fork takes on a loaded machine. Tests shorten it.
std::chrono::milliseconds LauncherAnswerLimit();
void SetLauncherAnswerLimit(std::chrono::milliseconds limit);

// A keeper started for a job, from the starter's side.
struct StartedKeeper {
  pid_t keeper = -1;    // when forked by the starter itself (no launcher runs): reaped by AwaitKeeper
  UniqueFd fromKeeper;  // its reports
  UniqueFd toKeeper;    // a byte ends the run; closing it too
  int error = 0;        // why none could be started
  // None was, for want of a launcher: none was left (Launch::NoneLeft), or
  // the one given the run ended before the keeper said it runs. Nothing of
  // the run was started: it is for later (`error`: EAGAIN).
  bool later = false;
};

// Starts a keeper for `job` (through the launcher where one runs, else
// forked here) that runs `words` (words[0] the program as the caller names
// it; `path` where it is) with the environment `env`; `out`, `err` and
// `gate` are descriptors of the caller given to the keeper (-1: none).
// True once the keeper has said it runs and was given its go (its kKeeping
// word is taken here; Hear gets what follows). A launcher that starts no
// keeper within LauncherAnswerLimit is given up (GiveUpLauncher), and so is
// one that ended first: the start is asked of the launchers left.
// `stoppable`: EndRunningPrograms ends the wait for the keeper's first
// word. False with `error` set when none could be started, and `later`
// when none ever ran (none was left, or the stop came first).
bool StartKeeper(const std::string& path, const std::vector<std::string>& words, const std::vector<std::string>& env,
                 KeeperJob job, int out, int err, int gate, StartedKeeper& k, bool stoppable = false);

// Writes `word` to the keeper's command pipe; false when the keeper is
// gone. A keeper that ended meanwhile does not end the caller with SIGPIPE.
bool TellKeeper(const StartedKeeper& k, char word);
// The same for any pipe to a keeper (a start's gate): one byte, false when
// the reader is gone, never SIGPIPE for the caller.
bool WriteToKeeper(int fd, char word);

// The keeper's next report; false when it has closed its end (it ended).
bool Hear(const StartedKeeper& k, KeeperReport& r);

// The keeper's word whether the program started (`r`): 0 when it did, else
// the error that stopped it, once the keeper has ended.
int HearStart(const StartedKeeper& k, KeeperReport& r);

// The end of a run as the keeper's last report `r` tells it; `cut` is the
// kind of a run it ended before the program did (TimedOut, Stopped).
ProgramEnd EndOf(const KeeperReport& r, ProgramEnd::Kind cut);

// Once the keeper has said its last word: waits until it has ended.
void AwaitKeeper(const StartedKeeper& k);

// The starter's environment with `extra` (NAME=VALUE) set over it.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& extra);

// args[0] when it holds a "/", else the first executable file of that
// name in PATH's folders, as a shell finds it; made absolute. Empty when
// there is none.
std::string ProgramPath(const std::string& name);

}  // namespace platform::program_run_internal
