// The signals of a program that starts others as the services and the
// desktop programs have them: SIGTERM and SIGHUP blocked (left to a control
// thread or an event loop) and, as in a program started in the background
// of a shell, SIGINT ignored. A test takes them for its own thread while a
// StarterSignals lives, and has the started program report what it got.
#pragma once

#include <signal.h>

#include <string>

namespace tavrin_test {

class StarterSignals {
 public:
  StarterSignals();
  ~StarterSignals();
  StarterSignals(const StarterSignals&) = delete;
  StarterSignals& operator=(const StarterSignals&) = delete;

 private:
  sigset_t oldMask_;
  struct sigaction oldInt_;
};

// The last line of a shell script (or /bin/sh -c line): it replaces the
// shell with grep, which writes the blocked and ignored signals it started
// with into `file` (its "SigBlk:" and "SigIgn:" lines of /proc/self/status).
// The report is what the shell was started with, as exec keeps both sets.
// The shell itself cannot be asked: dash blocks every signal while it starts
// a command, so a child reading /proc/<shell>/status may see that moment.
// The file exists, empty, before grep writes it: read it with
// WaitForSignalReport.
std::string SignalReportShellLine(const std::string& file);

// The report in `file` once it holds both lines ("" when none came in time).
std::string WaitForSignalReport(const std::string& file);

// The report that line wrote, with the signals a program can be sent and
// handle only: the two the C library keeps for its own threads (32 and 33)
// are left out, as no program can name them, so they stay as whatever
// started the test left them.
std::string UserSignals(const std::string& report);

// What UserSignals gives for a program that starts with no signal blocked
// and none ignored.
inline constexpr const char* kDefaultSignalsReport = "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n";

}  // namespace tavrin_test
