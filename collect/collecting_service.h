// The POP3 and IMAP4 service programs, written once: a collecting service
// is described by a table (its skeleton, its state, its delivery router,
// its port and how the service program serves it), and its program, its
// service main, its control handler, its run and the steps its desktop
// build runs are made from that table.
//
// Threads: as the service programs' (pop3/service.h, imap4/service.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "collect/collecting_service_state.h"
#include "common/service_skeleton.h"
#include "mailproc/service_run.h"
#include "platform/service_host.h"

class ConnServer;

struct CollectingService {
  const ServiceSkeleton* skeleton;
  CollectingServiceState& (*state)();
  void (*registerRouter)();
  // What the service itself does at every start once the user database is
  // open: its bounds (may be null).
  void (*bounds)();
  // Its own work beside the port once it serves (may be null;
  // CollectingServiceRun::besidePort).
  void (*besidePort)(const std::function<bool()>& stop);
  bool clearSmtpUpdating;                 // the account scheduler's option of that name
  int32_t (*port)();                      // the configured port
  // The service program's connection server (common/connserver.h).
  std::unique_ptr<ConnServer> (*createPort)();
  int (*listen)(ConnServer& port);
  int (*acceptLoop)(ConnServer& port);
  void (*serviceMain)(int argc, char** argv);
  void (*controlHandler)(int control);
};

// The service's part of the life cycle (collect/service_collections.h).
// The desktop build leaves the SMTP program's Updating marker alone
// (`clearSmtpUpdating` false), whatever the service program does with it.
ServiceRunSteps CollectingServiceSteps(const CollectingService& service, bool clearSmtpUpdating);

// The program with its switches.
platform::ServiceProgram CollectingServiceProgram(const CollectingService& service);
// The service main: the stop flag lowered, then the run served.
void ServeCollectingService(const CollectingService& service);
// The run of the service program (its own connection server).
uint32_t RunCollectingService(const CollectingService& service);
// Stop and interrogate (platform/service_host.h codes); others are ignored.
void ControlCollectingService(const CollectingService& service, int control);
// The interrogate control's reload.
void ReloadCollectingService(const CollectingService& service);
