// A service program for tests: it runs on the real service host and writes
// what happens to it into $TAVRIN_HOME/testsvc.log, one line per event:
//   main <pid>            the service main began (reported running)
//   control <code> <where>  a control arrived; <where> is "handler-thread"
//                         when it ran neither on the main thread nor inside a
//                         signal handler
//   end                   the service main returned
// Its identity comes from the environment so one program can stand in for
// any service: TESTSVC_NAME (service name, default "TavrinSmtp"),
// TESTSVC_MODE ("exit" = end at once after reporting running; "hang-stop" =
// ignore the stop control; "slow-start" = stay start pending until the file
// testsvc.release appears in the home; "fail-start" = end during the start
// with the exit code EADDRINUSE, as a service whose port is taken;
// "late-stop" = take the stop control up only once testsvc.release appears,
// saying running until then, as a service busy when the stop arrives).
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/home.h"
#include "platform/service.h"
#include "platform/service_host.h"

namespace {

std::mutex g_mutex;
std::condition_variable g_cv;
bool g_stop = false;
long g_mainTid = 0;

long Tid() { return static_cast<long>(syscall(SYS_gettid)); }

std::string Env(const char* n, const char* dflt) {
  const char* v = getenv(n);
  return v && *v ? v : dflt;
}

void Log(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::string path = platform::JoinPath(platform::TavrinHome(), "testsvc.log");
  if (FILE* f = fopen(path.c_str(), "a")) {
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
  }
}

void WaitForRelease() {
  std::string release = platform::JoinPath(platform::TavrinHome(), "testsvc.release");
  while (access(release.c_str(), F_OK) != 0) platform::SleepMs(20);
}

void Handler(int control) {
  Log("control " + std::to_string(control) + (Tid() != g_mainTid ? " handler-thread" : " main-thread"));
  if (control == platform::kControlStop) {
    if (Env("TESTSVC_MODE", "") == "late-stop") WaitForRelease();
    if (Env("TESTSVC_MODE", "") == "hang-stop") {
      platform::ReportServiceState(platform::kServiceStopPending);
      return;
    }
    platform::ReportServiceState(platform::kServiceStopPending);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_stop = true;
    g_cv.notify_all();
  } else {
    platform::ReportServiceState(platform::kServiceRunning);
  }
}

void ServiceMain(int, char**) {
  platform::RegisterServiceControlHandler("TVRTEST", Handler);
  std::string mode = Env("TESTSVC_MODE", "");
  if (mode == "fail-start") {
    Log("end");
    platform::ReportServiceState(platform::kServiceStopped, EADDRINUSE);
    return;
  }
  if (mode == "slow-start") WaitForRelease();
  // Logged before it reports running: a test that waits for running and
  // then sends controls finds their lines after this one.
  Log("main " + std::to_string(getpid()));
  platform::ReportServiceState(platform::kServiceRunning);
  if (mode == "exit") {
    Log("end");
    return;
  }
  std::unique_lock<std::mutex> lock(g_mutex);
  g_cv.wait(lock, [] { return g_stop; });
  lock.unlock();
  Log("end");
  platform::ReportServiceState(platform::kServiceStopped);
}

}  // namespace

int main(int argc, char** argv) {
  g_mainTid = Tid();
  static std::string name = Env("TESTSVC_NAME", "TavrinSmtp");
  platform::ServiceProgram p;
  p.internalName = "TVRTEST";
  p.serviceName = name.c_str();
  p.displayName = "TAVRIN Test-Service";
  p.serviceMain = ServiceMain;
  p.controlHandler = Handler;
  return platform::RunServiceProgram(p, argc, argv);
}
