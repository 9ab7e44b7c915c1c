// Starting the programs a service or a tool runs for itself: a command it
// waits for (a dial-up command, systemctl) and a program it starts and
// leaves running (a service, a configuration program).
//
// As the programs of program aliases (platform/program_run.h), each is
// started by a keeper, and the keeper is forked by the keeper launcher
// where the process started one before it opened any socket (every
// service does): no process ever holds a listening socket of the service,
// not even between its fork and its exec, so a start right after a kill -9
// finds the port free. Without a launcher (a tool) the keeper is forked
// from the caller and closes what it got of it first.
//
// Every program gets standard input from /dev/null, no other descriptor
// of the starter than those named here, the default signal mask and every
// signal's default action: a service blocks SIGTERM and SIGHUP for its
// control thread, and the desktop programs block them for their event
// loop; a program they start must not inherit that (it would ignore kill
// and the end of the session), nor a signal they ignore.
//
// Safe from any thread; RunCommand blocks the calling one.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/program_run.h"

namespace platform {

// The most of a command's standard output RunCommand keeps.
inline constexpr size_t kMaxCommandOutput = 4096;

struct Command {
  std::vector<std::string> args;  // args[0]: a path, or a name looked up in PATH as a shell would
  std::vector<std::string> env;   // NAME=VALUE entries set over the starter's environment
  bool quiet = false;             // standard output and error to /dev/null, not the starter's
  // Collects the standard output (its first kMaxCommandOutput bytes; the
  // rest is read and dropped, so a talkative command never blocks).
  std::string* output = nullptr;
};

// Runs `command` in a process group of its own and waits for it, at most
// `limit`: then its group is ended (SIGTERM, SIGKILL after `grace`). What
// it started that left its group and still runs when it ends stays (a
// dial command leaves its pppd). Exited with the exit code (128 + the
// signal that ended it), NotStarted with the error, TimedOut.
ProgramEnd RunCommand(const Command& command, std::chrono::milliseconds limit,
                      std::chrono::milliseconds grace = std::chrono::milliseconds(0));

// How StartOnItsOwn starts a program.
struct OwnStart {
  bool quiet = false;  // standard output and error to /dev/null, not the starter's
  // Called with the new process's id before it may exec: a service's
  // starter notes it as pending, so the state the program reports itself
  // can never come before that note.
  std::function<void(int pid)> beforeExec;
};

// Starts `program` (a path) with `args` (the words after the program name)
// in a session of its own, and does not wait for it: once started it is
// nobody's child here (it is adopted as its keeper ends), so it never
// stays a zombie of its starter. Returns 0 with its id in `pid` (when not
// null); else the error that stopped it, with the id of a process forked
// whose exec failed in `pid` (0 when none was forked).
int StartOnItsOwn(const std::string& program, const std::vector<std::string>& args, const OwnStart& how,
                  int* pid = nullptr);

// StartOnItsOwn with standard output and error as the starter's. False
// with errno set when it could not be started.
bool StartDetached(const std::string& program, const std::vector<std::string>& args, int* pid = nullptr);

}  // namespace platform
