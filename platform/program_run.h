// Running a program to its end under a time limit, and as another account.
//
// The mail services run programs for mail (program aliases): those must
// neither run with the service's rights nor hold a delivering thread for
// ever. RunProgram starts the program in a process group of its own,
// optionally as an unprivileged account (no supplementary group, the
// account's group, then its user, set in the new process before exec), and
// waits for it. Nothing the program starts outlives the run, whether it
// stays in the program's group or leaves it (a new session, a double
// fork): when the program ends, everything it started that still runs is
// ended; when the limit passes, the program's group gets SIGTERM, and so
// does each process it started as it comes to the run's keeper (a process
// whose parent has ended: the keeper signals only what is certainly its
// own, see program_run.cpp), and what is left gets SIGKILL once a grace
// period has passed (programs that ignore SIGTERM end too). Whatever the
// program leaves behind is reaped as it ends, while the program runs.
//
// A service that stops ends the programs it runs rather than wait for them
// (EndRunningPrograms): a program alias never holds up a stop for the
// length of its limit. A service that dies ends them too.
//
// The keeper is forked by a keeper launcher: a process of its own that the
// service forked at its start, before it opened any socket
// (StartProgramLauncher; platform/program_launcher.cpp), or that another
// launcher forked in place of one that was killed. No keeper and no
// program then ever holds a listening socket of the service, not even for
// the moment after a fork: a start right after a kill finds its port
// free. A launcher that ended (killed) before it forked the keeper, or
// that starts none within its limit (frozen by a SIGSTOP, or stuck
// otherwise: it is then taken for gone, and logged), has started nothing
// of the run, which its reserve then serves. With every launcher of the
// service gone, no keeper is forked at all: the run is Stopped before it
// began, and kept for later; so is a run the service's stop comes to
// while it waits for a launcher. Without a launcher ever started (tools,
// tests) the keeper is forked from the caller, and closes what it got of
// it first.
//
// The program gets what every program started here gets (platform/spawn.h):
// standard input from /dev/null, standard output and error as the
// starter's, no other descriptor of the starter, every signal at its
// default.
//
// Safe from any thread; blocks the calling one.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// The account a program runs as. `home` and `name` become its HOME, USER
// and LOGNAME; it starts in "/" (the starter's folder may be closed to it).
struct RunAccount {
  std::string name;
  unsigned uid = 0;
  unsigned gid = 0;
  std::string home;
};

struct ProgramEnd {
  enum class Kind {
    Exited,      // it ended by itself: `code` is its exit code, 128 + the signal that ended it
    NotStarted,  // it could not be started: `code` is the error number
    TimedOut,    // it ran past the limit and was ended with its process group
    Stopped,     // EndRunningPrograms ended it with its group, or came before it started; or,
                 // with `code` EAGAIN, no launcher started it: none was left, or the stop came
                 // while it waited for one (nothing of it was started)
  };
  Kind kind = Kind::NotStarted;
  int code = 0;
  // Processes the program had started that still ran when the run ended
  // (it ended, or was ended): they were ended with it.
  int others = 0;
  // Some process of the run was still there when the grace had passed,
  // and got SIGKILL.
  bool forced = false;
};

// The seconds between the SIGTERM and the SIGKILL of a group that ran past
// its limit.
inline constexpr std::chrono::seconds kProgramGrace{5};

// Runs `args` (args[0] the program: a path, or a name looked up in PATH)
// as `account` (null: as the caller) and waits for it, at most `limit`;
// then its group gets SIGTERM, and what is left SIGKILL after `grace`.
ProgramEnd RunProgram(const std::vector<std::string>& args, const RunAccount* account,
                      std::chrono::milliseconds limit, std::chrono::milliseconds grace = kProgramGrace);

// Starts the keeper launchers of this process (two, each the other's
// reserve). Call it once, early in main, before the program opens any
// socket or starts a thread; later calls do nothing. Where none could be
// started, runs fork their keepers from the caller.
void StartProgramLauncher();

// Where the launchers' news goes (one line each, no line end): a launcher
// found gone, the one started in its place, none left. Called from the
// thread whose run found it, outside any lock of the launchers. Null:
// said nowhere.
void SetProgramLauncherNotice(std::function<void(const std::string& text)> notice);

// Ends every program RunProgram runs in this process as its limit would
// (SIGTERM to its group, SIGKILL after its grace) and refuses to start
// more: until AllowPrograms, RunProgram returns Stopped at once. For a
// service's stop; its next run calls AllowPrograms before any work starts.
void EndRunningPrograms();
void AllowPrograms();

// True from EndRunningPrograms until AllowPrograms: the service's stop has
// come. Other long work of a delivery (a list's distribution) ends between
// two of its steps then, as a program's run ends.
bool ServiceStopCame();

}  // namespace platform
