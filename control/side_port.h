// A port the control service serves beside its control port (the web port,
// the password port). The control port is what the tools need to mend
// anything, so a side port that cannot be bound at the start (another
// program holds it) does not keep the service from running: it is logged,
// noted for whoever started the service (run/<name>.unbound, the reason in
// one line, read by scripts/run.sh), and bound as soon as it is free -
// tried again every few seconds and, where the program reloads its
// settings, at once at a reload. Once bound it is logged, its note removed
// and then its port file written.
//
// That life cycle is one, whichever server serves the port: SidePortBinding
// holds it, without a socket or a clock of its own. The service's ports
// (SidePort) take their attempts through it on a thread of their own; the
// desktop control program (win95/control_shell.h) takes them through it on
// its window thread, a timer saying when.
//
// Threads: SidePort's Listen and Serve on the service thread, Wake and
// Stop from any thread (the control handler); its retries and accept loop
// run on a thread of the port's own. A SidePortBinding is used by one
// thread at a time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class ConnServer;

// The note of a side port that is not bound (below run/: the port file's
// name with ".unbound" for ".port"), as a path.
std::string UnboundNoteFile(const char* portFile);

// How the server of a side port binds: `listen` binds and listens on the
// port its options name (0: one the system chooses) and starts taking
// clients, false with the reason in `err` (errno in `code`); `port` is the
// port bound.
struct SidePortServer {
  std::function<bool(std::string* err, int* code)> listen;
  std::function<int32_t()> port;
};

// What wakes the side ports' retries: a reload (Wake), and the stop.
class SidePortRetry {
 public:
  // Waits until `seconds` pass or Wake; false once Stop was called.
  bool Wait(int32_t seconds);
  void Wake();
  void Stop();
  // A new run of the service: not stopped.
  void Reset();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t wakes_ = 0;   // guarded by mutex_
  bool stopped_ = false;  // guarded by mutex_
};

// How long a port not yet bound waits between two attempts.
inline constexpr int32_t kSidePortRetrySeconds = 2;

// The attempts to bind one side port.
class SidePortBinding {
 public:
  // `portFile` below run/ ("TavrinControl.web.port"), `what` as the log
  // names the port ("web"); `reloads`: the program tries again at a reload
  // too (the log says when the next attempts come).
  SidePortBinding(const char* portFile, const char* what, bool reloads)
      : portFile_(portFile), what_(what), reloads_(reloads) {}

  // The first attempt, at the start (`configured`: the port the settings
  // name). A port that cannot be bound is logged with the reason, the port
  // file of an earlier run removed, the note written ("8080 Address already
  // in use") and the attempts to come announced. True when bound.
  bool Start(const SidePortServer& server, int32_t configured);
  // One more attempt while not bound: true once bound (then logged, and
  // the port file written after the log line).
  bool Retry(const SidePortServer& server);
  bool bound() const { return bound_; }

 private:
  // Bound: the note removed, then the port file written.
  bool Bound(const SidePortServer& server);

  const char* portFile_;
  const char* what_;
  bool reloads_;
  bool bound_ = false;
};

// A side port of the service program, on the suite's connection server.
class SidePort {
 public:
  // `portFile` below run/ ("TavrinControl.web.port"; the note is the same
  // name with ".unbound" for ".port"), `what` as the log names the port
  // ("web").
  SidePort(const char* portFile, const char* what) : binding_(portFile, what, true) {}
  ~SidePort();

  std::unique_ptr<ConnServer> server;

  // The first attempt, at the start (`configured`: the port the settings name).
  void Listen(int32_t configured);
  // Serves on a thread of its own: the accept loop, after as many attempts
  // to bind as it takes (each woken by `retry`), until Stop.
  void Serve(SidePortRetry& retry);
  // Ends the attempts and the accept loop and joins the thread. `retry`
  // must have been stopped first.
  void Stop();

 private:
  void Loop(SidePortRetry& retry);
  SidePortServer Server();

  SidePortBinding binding_;  // the service thread's until Serve, then the loop's
  std::thread loop_;
};
