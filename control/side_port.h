// A port the control service serves beside its control port (the web port,
// the password port). The control port is what the tools need to mend
// anything, so a side port that cannot be bound at the start (another
// program holds it) does not keep the service from running: it is logged,
// noted for whoever started the service (run/<name>.unbound, the reason in
// one line, read by scripts/run.sh), and bound as soon as it is free -
// tried again every few seconds and at once at a reload. Once bound it is
// logged, its port file written and its note removed.
//
// Threads: Listen and Serve on the service thread; Wake and Stop from any
// thread (the control handler); the retries and the accept loop run on a
// thread of the port's own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

class ConnServer;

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

class SidePort {
 public:
  // `portFile` below run/ ("TavrinControl.web.port"; the note is the same
  // name with ".unbound" for ".port"), `what` as the log names the port
  // ("web").
  SidePort(const char* portFile, const char* what) : portFile_(portFile), what_(what) {}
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

  const char* portFile_;
  const char* what_;
  int32_t configured_ = 0;
  bool listening_ = false;  // the service thread's until Serve, then the loop's
  std::thread loop_;
};
