// Control of the suite's four services from any program (the tools, the
// control service, the watchdog), and the requests they pass each other
// through the registry:
//  - the ReloadSignal: "re-read your settings" (ServiceReload);
//  - the RunNowRequest: value `Update` of a service's Parameters key (SMTP:
//    DWORD 1 = exchange mail now; POP3/IMAP4: the name of one remote account
//    to collect now), read and deleted by the service on the ReloadSignal;
//  - the `Updating` marker (SMTP key, DWORD 1) while a queue pass has
//    senders at work.
// On Linux the service control manager is platform/service.h: programs live
// in TAVRIN_BIN under their names without ".exe".
//
// Every call is safe from any thread; none keeps state of its own except the
// version texts GetFileVersionString hands out.
#pragma once

#include <cstdint>
#include <string>

// Service codes.
inline constexpr int32_t SuiteServiceSmtp = 1;
inline constexpr int32_t SuiteServicePop3 = 2;
inline constexpr int32_t SuiteServiceControl = 3;
inline constexpr int32_t SuiteServiceImap4 = 4;

// Actions of ControlSuiteService.
inline constexpr int32_t ServiceQuery = 1;
inline constexpr int32_t ServiceCreate = 2;
inline constexpr int32_t ServiceStart = 5;
inline constexpr int32_t ServiceStop = 6;
inline constexpr int32_t ServiceRemove = 7;
inline constexpr int32_t ServiceReload = 8;

// Service states as results (the service control manager's numbers).
inline constexpr int32_t SuiteStateStopped = 1;
inline constexpr int32_t SuiteStateStartPending = 2;
inline constexpr int32_t SuiteStateStopPending = 3;
inline constexpr int32_t SuiteStateRunning = 4;

// Longest wait, in seconds, for a start or stop to be done in ServiceStart,
// ServiceStop and ServiceRemove (checked once a second). A service not done
// at the limit is left alone and the caller is told so: ServiceStart then
// returns 2 (start pending), ServiceStop 3 (stop pending), instead of 4 or 1.
inline constexpr int32_t ServicePendingWaitLimit = 30;

// Names of a service code ("TavrinSmtp", "TAVRIN Smtp-Service", "tvrsmtp");
// nullptr for an unknown code.
const char* SuiteServiceName(int32_t service);
const char* SuiteServiceDisplayName(int32_t service);
const char* SuiteServiceProgram(int32_t service);

// Queries, creates, starts, stops, removes or reloads one of the four
// services. Returns a service state or -1:
//  ServiceQuery   the current state; -1 when the service is neither
//                 registered nor running (a "-noservice" run that reports
//                 its state counts as running although not registered).
//  ServiceCreate  registers TAVRIN_BIN/<program> for demand start; -1 always.
//  ServiceStart   -1 when not registered or the start is refused (already
//                 running, program missing); else waits one second, then
//                 while start pending; 4 (also when the service has ended at
//                 once), or 2 at the wait limit.
//  ServiceStop    -1 when not running; else waits one second, then until
//                 the service's process has ended (one that has not yet
//                 handled the stop still says running); 1, or 3 at the wait
//                 limit.
//  ServiceRemove  stops as ServiceStop when running, deletes the
//                 registration; -1 always.
//  ServiceReload  -1 (nothing sent) when not running; else sends the
//                 ReloadSignal, waits one second and returns the state the
//                 service had when it was sent.
// An unknown service or action returns -1 without effect. Blocks the calling
// thread for the waits described (at most ServicePendingWaitLimit + 1 s).
int32_t ControlSuiteService(int32_t service, int32_t action);

// The version text of the program `programName` in TAVRIN_BIN ("tvrsmtp";
// a trailing ".exe" is ignored when no such file exists). Returns 1 and sets
// *version to a text that stays valid for the rest of the process; 0 when
// the program is missing or carries no version (*version untouched).
int32_t GetFileVersionString(const char* programName, const char** version);

// The pid of the first running process whose image name equals `imageName`
// without regard to case, or 0.
int32_t FindProcessByName(const char* imageName);

// A service program of the desktop builds asked to survive a logoff; on this
// system services are services already: true.
bool RegisterService95();

// ---- Requests through the registry ----

// Writes the RunNowRequest for `service` (SMTP: DWORD 1; POP3/IMAP4:
// `accountName` as text), creating the key when needed, and sends the
// ReloadSignal when the service is running. False when the value could not be
// written or the service is none of those three.
bool SendRunNowRequest(int32_t service, const std::string& accountName = "");

struct RunNowRequest {
  bool isDword = false;   // the value was a DWORD (`dword` holds it)
  bool isString = false;  // the value was a text (`text` holds it)
  uint32_t dword = 0;
  std::string text;
};

// Service side, on the ReloadSignal: reads `Update` of the service's own key
// with the read limit of that service (SMTP 4 bytes, POP3/IMAP4 255 bytes,
// counted as Windows counts: a text with its NUL). When it fits, it is deleted
// whatever its type, `out` describes it and 1 is returned; 0 when there is
// none, or it does not fit (it then stays where it is).
int32_t TakeRunNowRequest(int32_t service, RunNowRequest& out);

// The `Updating` marker of the SMTP key.
bool SetSmtpUpdating();     // writes DWORD 1
bool ClearSmtpUpdating();   // deletes it; true when it is gone afterwards
bool IsSmtpUpdating();      // true while it is a DWORD 1

// Tests only: shortens the pending-wait limit (seconds; 0 restores it).
void SetServicePendingWaitLimitForTest(int32_t seconds);
