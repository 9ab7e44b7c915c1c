// What sets the suite's four service programs (SMTP, POP3, IMAP4, control)
// apart from each other, in one table: their names, the event log they
// write, the settings blocks they load at every start and reload, the
// blocks an install writes back, and how the workers of their port share
// its connections. Everything else about starting, reloading and stopping
// a service is one piece of code that reads these values
// (common/service_runtime.h, mailproc/service_run.h); a service's own files
// add only the work that is its own.
#pragma once

#include <cstdint>

#include "common/service_control.h"
#include "common/settings.h"

// The settings blocks of common/settings.h, as bits.
enum SettingsBlock : uint32_t {
  kGlobalBlock = 0x1,
  kSmtpBlock = 0x2,
  kPop3Block = 0x4,
  kImap4Block = 0x8,
};

struct ServiceSkeleton {
  int32_t suiteService;      // SuiteServiceSmtp ...: whose run-now request a reload takes
  const char* internalName;  // "TVRSMTP": the usage lines and the control handler
  const char* serviceName;   // "TavrinSmtp": the registration, run/<name>.port and .state
  const char* displayName;   // "TAVRIN Smtp-Service": what the switches print
  const char* program;       // "tvrsmtp": the program file in TAVRIN_BIN
  const char* parametersKey; // its settings key, where its run-now request waits too
  uint32_t runNowBytes;      // of the run-now request at most (0: it takes none)
  const char* logTitle;      // "SMTP": "TAVRIN SMTP-Service started" and "... stopped"
  const char* logPrefix;     // "s": the event log's file prefix
  // Loaded at the start and at every reload. A block a service only reads
  // (POP3 and IMAP4 route collected mail by the SMTP block's Flags and
  // ForwardUnknown) is loaded as often as its own: a change reaches every
  // service at its next reload.
  uint32_t loads;
  uint32_t owns;             // loaded and written back by an install
  // ConnServerOptions::loopPerWorker of the service's port: a loop per
  // worker where clients mostly ask and wait (POP3, IMAP4), one shared loop
  // where a session's work may block for long (SMTP deliveries, control
  // listings).
  bool loopPerWorker;
};

inline constexpr ServiceSkeleton kSmtpSkeleton{
    .suiteService = SuiteServiceSmtp, .internalName = "TVRSMTP", .serviceName = "TavrinSmtp",
    .displayName = "TAVRIN Smtp-Service", .program = "tvrsmtp", .parametersKey = kSmtpParametersKey,
    .runNowBytes = 4, .logTitle = "SMTP", .logPrefix = "s",
    .loads = kGlobalBlock | kSmtpBlock, .owns = kGlobalBlock | kSmtpBlock, .loopPerWorker = false};
inline constexpr ServiceSkeleton kPop3Skeleton{
    .suiteService = SuiteServicePop3, .internalName = "TVRPOP3", .serviceName = "TavrinPop3",
    .displayName = "TAVRIN POP3-Service", .program = "tvrpop3", .parametersKey = kPop3ParametersKey,
    .runNowBytes = 255, .logTitle = "POP3", .logPrefix = "p",
    .loads = kGlobalBlock | kSmtpBlock | kPop3Block, .owns = kGlobalBlock | kPop3Block, .loopPerWorker = true};
inline constexpr ServiceSkeleton kImap4Skeleton{
    .suiteService = SuiteServiceImap4, .internalName = "TVRIMAP", .serviceName = "TavrinImap4",
    .displayName = "TAVRIN IMAP4-Service", .program = "tvrimap4", .parametersKey = kImap4ParametersKey,
    .runNowBytes = 255, .logTitle = "IMAP4", .logPrefix = "i",
    .loads = kGlobalBlock | kSmtpBlock | kImap4Block, .owns = kGlobalBlock | kImap4Block, .loopPerWorker = true};
// The control service edits all four blocks; an install writes back the
// global and the SMTP block.
inline constexpr ServiceSkeleton kControlSkeleton{
    .suiteService = SuiteServiceControl, .internalName = "TVRCTRL", .serviceName = "TavrinControl",
    .displayName = "TAVRIN Control-Service", .program = "tvrctrl", .parametersKey = kControlParametersKey,
    .runNowBytes = 0, .logTitle = "Control", .logPrefix = "c",
    .loads = kGlobalBlock | kSmtpBlock | kPop3Block | kImap4Block, .owns = kGlobalBlock | kSmtpBlock,
    .loopPerWorker = false};

// The skeleton of a service code; null for an unknown one.
constexpr const ServiceSkeleton* SuiteServiceSkeleton(int32_t service) {
  switch (service) {
    case SuiteServiceSmtp: return &kSmtpSkeleton;
    case SuiteServicePop3: return &kPop3Skeleton;
    case SuiteServiceImap4: return &kImap4Skeleton;
    case SuiteServiceControl: return &kControlSkeleton;
    default: return nullptr;
  }
}
