/*
 * Runs programs through a keeper, which starts them and reports back over a descriptor. RunCommand
 * stays with the run, collecting output and enforcing the limit, until the keeper reports the end;
 * StartOnItsOwn returns once the start is known, and StartDetached wraps it in errno style. Both
 * close their own copies of the pipe ends handed over and wait for the keeper after its last
 * report.
 */
#include "platform/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/program_keeper_internal.h"

namespace platform {

using program_run_internal::EnvironmentWith;
using program_run_internal::KeeperJob;
using program_run_internal::KeeperReport;
using program_run_internal::StartedKeeper;

namespace {

// Reads what `fd` holds now into `into` (up to kMaxCommandOutput; the rest
// is dropped); false once the stream has ended.
bool Drain(int fd, std::string& into) {
  char buf[512];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN means empty for now with the stream still open; another error counts as its end.
    if (n < 0) return errno == EAGAIN;
    if (n == 0) return false;
    // Reading goes on when `into` is full, so the program does not block on a full pipe. With 100
    // bytes of room and 512 read, 100 are kept and 412 dropped; the inner min keeps the unsigned
    // difference from wrapping.
    const size_t room = kMaxCommandOutput - std::min(kMaxCommandOutput, into.size());
    into.append(buf, std::min(room, static_cast<size_t>(n)));
  }
}

}  // namespace

ProgramEnd RunCommand(const Command& command, std::chrono::milliseconds limit, std::chrono::milliseconds grace) {
  using Clock = std::chrono::steady_clock;
  ProgramEnd end;
  if (command.args.empty() || command.args[0].empty()) {
    end.code = EINVAL;
    return end;
  }
  const std::string path = program_run_internal::ProgramPath(command.args[0]);
  if (path.empty()) {
    end.code = ENOENT;
    return end;
  }
  UniqueFd readOutput, writeOutput;
  if (command.output != nullptr) {
    command.output->clear();
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
      end.code = errno;
      return end;
    }
    // Only the read end becomes non-blocking, so Drain can stop when the pipe is empty while the
    // program still writes to an ordinary blocking pipe.
    readOutput = UniqueFd(pipe[0]);
    writeOutput = UniqueFd(pipe[1]);
    ::fcntl(pipe[0], F_SETFL, ::fcntl(pipe[0], F_GETFL) | O_NONBLOCK);
  }
  // Wanted output goes to the pipe even with `quiet`, which then affects the error stream alone.
  const int out = writeOutput ? writeOutput.get() : command.quiet ? -1 : STDOUT_FILENO;
  const int err = command.quiet ? -1 : STDERR_FILENO;
  KeeperJob job;
  job.graceMs = static_cast<int64_t>(grace.count());
  const Clock::time_point deadline = Clock::now() + limit;
  StartedKeeper k;
  const bool keeping = program_run_internal::StartKeeper(path, command.args, EnvironmentWith(command.env), job, out,
                                                         err, -1, k);
  writeOutput = UniqueFd();  // the program's now: its end closes the stream
  if (!keeping) {
    end.code = k.error;
    return end;
  }
  KeeperReport r;
  if ((end.code = program_run_internal::HearStart(k, r)) != 0) return end;
  // Until the keeper's word that the run has ended, reading the output as
  // it comes; past the limit the keeper ends the group.
  bool timedOut = false, outputOpen = static_cast<bool>(readOutput);
  for (;;) {
    struct pollfd p[2] = {{k.fromKeeper.get(), POLLIN, 0}, {readOutput.get(), POLLIN, 0}};
    // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning on a zero timeout until the
    // deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A limit of a year is about 31.5 billion ms, more than an int holds, so poll wakes early at
    // INT_MAX and the loop waits again. After the limit only the keeper's report ends the wait.
    const int wait = timedOut ? -1 : static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
    // Once the output has ended its descriptor is left out, since a closed pipe is reported ready
    // at once and would make the loop spin.
    const int ready = ::poll(p, outputOpen ? 2 : 1, wait);
    if (ready < 0 && errno != EINTR) break;
    if (outputOpen && p[1].revents != 0) outputOpen = Drain(readOutput.get(), *command.output);
    if (ready > 0 && p[0].revents != 0) break;
    if (!timedOut && Clock::now() >= deadline) {
      timedOut = true;
      program_run_internal::TellKeeper(k, 'E');
    }
  }
  const bool told = program_run_internal::Hear(k, r);
  program_run_internal::AwaitKeeper(k);
  // Picks up what was written just before the end. It does not wait, even if some other process
  // still holds the pipe open.
  if (outputOpen) Drain(readOutput.get(), *command.output);
  if (!told) {
    end.code = ECHILD;  // the keeper itself was ended
    return end;
  }
  return program_run_internal::EndOf(r, ProgramEnd::Kind::TimedOut);
}

int StartOnItsOwn(const std::string& program, const std::vector<std::string>& args, const OwnStart& how, int* pid) {
  if (pid) *pid = 0;
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  KeeperJob job;
  job.detach = 1;
  job.ownSession = 1;
  int gate[2] = {-1, -1};
  // With a hook, the first report comes after the fork; the hook then runs with the pid, and the
  // byte written to the gate lets the keeper go on to the second report.
  if (how.beforeExec) {
    job.gated = 1;
    if (::pipe2(gate, O_CLOEXEC) != 0) return errno;
  }
  UniqueFd gateRead(gate[0]), gateWrite(gate[1]);
  const int out = how.quiet ? -1 : STDOUT_FILENO, err = how.quiet ? -1 : STDERR_FILENO;
  StartedKeeper k;
  const bool keeping = program_run_internal::StartKeeper(program, words, EnvironmentWith({}), job, out, err,
                                                         gateRead.get(), k);
  gateRead = UniqueFd();
  if (!keeping) return k.error;
  KeeperReport r = {};
  bool heard = program_run_internal::Hear(k, r);
  if (heard && r.phase == program_run_internal::kForked) {
    if (pid) *pid = r.pid;
    how.beforeExec(r.pid);
    program_run_internal::WriteToKeeper(gateWrite.get(), 1);
    heard = program_run_internal::Hear(k, r);
  }
  gateWrite = UniqueFd();
  program_run_internal::AwaitKeeper(k);
  // The last report decides: a pid set before the hook is cleared again when the keeper falls
  // silent.
  if (pid) *pid = heard ? r.pid : 0;
  if (!heard) return ECHILD;
  // A failed start without a code becomes ECHILD, because 0 would read as success.
  return r.started ? 0 : (r.code != 0 ? r.code : ECHILD);
}

bool StartDetached(const std::string& program, const std::vector<std::string>& args, int* pid) {
  if (const int rc = StartOnItsOwn(program, args, OwnStart{}, pid); rc != 0) {
    errno = rc;
    return false;
  }
  return true;
}

}  // namespace platform
