// The watchdog: a mail service that does not answer its own protocol
// correctly is stopped and started again through the service layer.
//
// The probe connects (retrying once a second for up to 15 seconds) to the
// service's port on the address it serves (UseSpecialIP with
// SysFlagSpecialIp, else the first local address) and speaks:
//
//   stage  SMTP            POP3            IMAP4
//   1      connected
//   2      greeting read
//   3      "220"           "+OK"           "* OK"           then sends
//          "HELO"          "HELO"          "0001 CAPABILITY"
//   4      answer read
//   5      "250"           "+OK"           "* CAPABILITY"   then sends
//          "QUIT"          "QUIT"          "0002 LOGOUT"
//
// Below stage 5 the service is restarted: a line "Trying to restart service
// (<stage>)" (with "/<errno>" after a failed connect) goes into that
// service's log, the stop control is sent until the layer reports stopped;
// a service that still runs then has the process the layer reports for it
// killed (that process id, checked against its start time, and no process
// found by name); then it is started.
//
// Threads: the housekeeping thread (one probe at a time).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

enum WatchKind : int32_t {
  WatchSmtp = 1,
  WatchPop3 = 2,
  WatchImap4 = 4,
};

// Where the restart reaches the system; tests put their own in.
struct WatchdogOps {
  std::function<int32_t(int32_t service, int32_t action)> control;  // ControlSuiteService
  std::function<int(int32_t service)> servicePid;                    // the live pid the layer reports, or 0
  std::function<bool(int pid)> kill;                                 // ends that process
  std::function<void(int64_t ms)> pause;
  int64_t connectWindowMs = 15000;  // how long connects are retried
};
WatchdogOps DefaultWatchdogOps();
void SetWatchdogOpsForTest(const WatchdogOps* ops);  // null: the real ones

// The probe alone: the stage reached (5 = healthy), or -1 when no probe
// could be made (no socket, or its address cannot be bound), which is no
// reason for a restart; `connectError` gets the errno of the last failed
// connect (0 when none failed last).
int32_t WatchdogProbe(int32_t kind, int* connectError);

// The probe, and the restart when it fails. Returns the stage of the probe.
int32_t ProbeAndRestartService(int32_t kind);
