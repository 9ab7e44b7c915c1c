/*
 * Speaks a short scripted dialogue with a mail service over TCP and restarts the service when the
 * dialogue breaks off early. ProbeAndRestartService is the full path: WatchdogProbe picks the
 * script, address and port and returns a stage number, and a stage from 0 to 4 leads to a log
 * line, stop, kill if needed, and start. System access for the restart goes through a WatchdogOps
 * set, which each call copies under a mutex, so a test can swap it. The probe's sockets and clock
 * are real even then.
 */
#include "control/watchdog.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/ascii.h"
#include "common/eventlog.h"
#include "common/service_control.h"
#include "common/settings.h"
#include "common/sockline.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/home.h"
#include "platform/proc.h"
#include "platform/service.h"

namespace {

struct Dialogue {
  int32_t kind;
  const char* logLetter;
  const char* greeting;  // what the greeting starts with
  const char* ask;       // sent after the greeting
  const char* answer;    // what the answer starts with
  const char* leave;     // sent after the answer; its reply is not awaited
};

const Dialogue kDialogues[] = {
    {WatchSmtp, "s", "220", "HELO\r\n", "250", "QUIT\r\n"},
    {WatchPop3, "p", "+OK", "HELO\r\n", "+OK", "QUIT\r\n"},
    {WatchImap4, "i", "* OK", "0001 CAPABILITY\r\n", "* CAPABILITY", "0002 LOGOUT\r\n"},
};

// Null for an unknown kind; both public functions then return 0 without probing or restarting
// anything.
const Dialogue* DialogueOf(int32_t kind) {
  for (const Dialogue& d : kDialogues)
    if (d.kind == kind) return &d;
  return nullptr;
}

// Any other kind falls to IMAP4, so callers must have checked it first, as WatchdogProbe does
// through DialogueOf.
int32_t ConfiguredPort(int32_t kind) {
  switch (kind) {
    case WatchSmtp: return GetSmtpSettings()->Port;
    case WatchPop3: return GetPop3Settings()->Port;
    default: return GetImap4Settings()->Port;
  }
}

// The port the service serves: its setting, or, with the setting 0 (the
// system chose one), what the service wrote to run/<name>.port.
int32_t ServicePort(int32_t kind) {
  int32_t port = ConfiguredPort(kind);
  if (port != 0) return port;
  std::string text;
  if (!platform::ReadFile(platform::JoinPath(platform::TavrinRunDir(), std::string(SuiteServiceName(kind)) + ".port"),
                          text))
    return 0;
  return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

// The address the services serve: UseSpecialIP, else the first local
// address (loopback when the machine has none).
std::string ProbeAddress() {
  auto g = GetServerSettings();
  if ((g->Flags & SysFlagSpecialIp) && !g->UseSpecialIP.empty()) return g->UseSpecialIP;
  std::string first = g->LocalAddressList.substr(0, 50);
  size_t semi = first.find(';');
  if (semi != std::string::npos) first.resize(semi);
  return first.empty() ? std::string("127.0.0.1") : first;
}

std::mutex g_opsMutex;
const WatchdogOps* g_testOps = nullptr;  // guarded by g_opsMutex

// Returns a copy, so the lock is not held while a probe or restart runs, which can take many
// seconds.
WatchdogOps CurrentOps() {
  std::lock_guard<std::mutex> lock(g_opsMutex);
  return g_testOps ? *g_testOps : DefaultWatchdogOps();
}

}  // namespace

WatchdogOps DefaultWatchdogOps() {
  WatchdogOps ops;
  ops.control = ControlSuiteService;
  ops.servicePid = [](int32_t service) {
    int pid = 0;
    const char* name = SuiteServiceName(service);
    if (!name || platform::ServiceQueryState(name, &pid) == platform::kServiceStopped) return 0;
    return pid;
  };
  ops.kill = [](int pid) { return platform::KillProcess(pid, SIGKILL); };
  ops.pause = [](int64_t ms) { platform::SleepMs(ms); };
  return ops;
}

// Keeps the pointer, not a copy: the object must outlive its use, until null is set again.
void SetWatchdogOpsForTest(const WatchdogOps* ops) {
  std::lock_guard<std::mutex> lock(g_opsMutex);
  g_testOps = ops;
}

int32_t WatchdogProbe(int32_t kind, int* connectError) {
  if (connectError) *connectError = 0;
  const Dialogue* d = DialogueOf(kind);
  if (!d) return 0;
  WatchdogOps ops = CurrentOps();
  const std::string address = ProbeAddress();
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) return 0;
  // Source and destination share one address; the local port stays 0, so the system picks a free
  // one.
  sockaddr_in remote = local;
  remote.sin_port = htons(static_cast<uint16_t>(ServicePort(kind)));

  platform::UniqueFd sock;
  const int64_t begin = platform::NowMs();
  for (;;) {
    // Each attempt gets a fresh socket, as one whose connect failed cannot be portably reused.
    sock = platform::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock) return -1;  // no probe
    if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return -1;  // no probe
    if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) break;
    // Saved at once, before the clock or the pause can overwrite errno.
    if (connectError) *connectError = errno;
    // Tested after the attempt, so a window of 0 still makes one connect.
    if (platform::NowMs() - begin >= ops.connectWindowMs) return 0;
    ops.pause(1000);
  }
  // Forgets the errors of earlier attempts, so a later failure in the dialogue is not logged as a
  // connect error.
  if (connectError) *connectError = 0;
  int32_t stage = 1;
  char line[2048];
  int32_t n = RecvLine(sock.get(), line, sizeof line, true);
  if (n <= 0) return stage;
  stage = 2;
  // Only the start is compared: "+OK not imap" fails against "* OK" and returns 2.
  if (!AsciiStartsWithNoCase(line, d->greeting)) return stage;
  stage = 3;
  if (!SendAll(sock.get(), d->ask, static_cast<int32_t>(std::strlen(d->ask)))) return stage;
  n = RecvLine(sock.get(), line, sizeof line, true);
  if (n <= 0) return stage;
  stage = 4;
  if (!AsciiStartsWithNoCase(line, d->answer)) return stage;
  stage = 5;
  // The result is ignored, since the right answer has already earned stage 5.
  SendAll(sock.get(), d->leave, static_cast<int32_t>(std::strlen(d->leave)));
  return stage;
}

int32_t ProbeAndRestartService(int32_t kind) {
  const Dialogue* d = DialogueOf(kind);
  if (!d) return 0;
  int connectError = 0;
  int32_t stage = WatchdogProbe(kind, &connectError);
  if (stage < 0) return stage;  // the probe could not even be made: nothing to judge
  if (stage >= 5) return stage;
  WatchdogOps ops = CurrentOps();

  char text[96];
  if (connectError != 0)
    snprintf(text, sizeof text, "Trying to restart service (%d/%d)\r\n", stage, connectError);
  else
    snprintf(text, sizeof text, "Trying to restart service (%d)\r\n", stage);
  WriteLogLine(3, 0, "WATCHDOG", nullptr, "***", text, -1, d->logLetter, nullptr, false);

  // At most five stop requests, with a pause after each that does not report stopped.
  for (int i = 0; i < 5 && ops.control(kind, ServiceStop) != SuiteStateStopped; ++i) ops.pause(1000);
  if (ops.control(kind, ServiceQuery) != SuiteStateStopped) {
    for (int i = 0; i < 5; ++i) {
      // Asked anew each round, so the loop ends once no process is reported and does not reuse an
      // old pid.
      int pid = ops.servicePid(kind);
      if (pid <= 0) break;
      ops.kill(pid);
      ops.pause(1000);
    }
  }
  // Runs whether or not the stop and kill succeeded, again with at most five tries.
  for (int i = 0; i < 5 && ops.control(kind, ServiceStart) != SuiteStateRunning; ++i) ops.pause(1000);
  return stage;
}
