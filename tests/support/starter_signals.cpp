/*
 * Sets up and checks the signal state a child process inherits. StarterSignals changes the calling
 * thread's mask and the process-wide SIGINT action and its destructor restores both, so it must
 * end on the thread that made it. The functions build the reporting shell line, wait for its
 * output and normalise it for comparison.
 */
#include "tests/support/starter_signals.h"

#include <pthread.h>

#include <cinttypes>
#include <cstdio>
#include <sstream>

#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"

namespace tavrin_test {

StarterSignals::StarterSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, &oldMask_);
  struct sigaction ignore {};
  // An ignored signal stays ignored across exec, whereas a handler would be reset to the default.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &oldInt_);
}

StarterSignals::~StarterSignals() {
  sigaction(SIGINT, &oldInt_, nullptr);
  pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
}

std::string SignalReportShellLine(const std::string& file) {
  return "exec grep -E '^Sig(Blk|Ign)' /proc/self/status > '" + file + "'";
}

std::string WaitForSignalReport(const std::string& file) {
  std::string text;
  WaitUntil([&] {
    text = ReadTestFile(file);
    const size_t ign = text.find("SigIgn:");
    // The file may be read while grep is still writing, so the newline is needed to know the
    // SigIgn value is whole.
    return text.find("SigBlk:") != std::string::npos && ign != std::string::npos &&
           text.find('\n', ign) != std::string::npos;
  });
  return text;
}

std::string UserSignals(const std::string& report) {
  // Signals 32 and 33 are bits 31 and 32, so 0000000180004000 becomes 0000000000004000, leaving
  // SIGTERM (15).
  constexpr uint64_t kLibraryOwn = (uint64_t{1} << 31) | (uint64_t{1} << 32);  // bit n-1 is signal n
  std::istringstream lines(report);
  std::string line, out;
  while (std::getline(lines, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      out += line + "\n";
      continue;
    }
    const uint64_t mask = std::strtoull(line.c_str() + tab + 1, nullptr, 16) & ~kLibraryOwn;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016" PRIx64, mask);
    out += line.substr(0, tab + 1) + hex + "\n";
  }
  return out;
}

}  // namespace tavrin_test
