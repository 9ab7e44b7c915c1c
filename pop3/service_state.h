// The running state of the POP3 service, in one object that owns its
// locks: what the service main, the control handler and the collection
// threads share.
//
//   group            guarded by        touched by
//   ---------------  ----------------  ------------------------------------
//   stop flag        atomic            the control handler, the service main
//   service          service.mutex     the service main, the control handler
//   accounts         its own lock      the service main, reloads, the
//                                      scheduler, the collection threads
//
// One object per process: a process runs one POP3 service.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "collect/service_collections.h"
#include "common/service_runtime.h"
#include "common/thread_annotations.h"

class ConnServer;

struct Pop3ServiceState {
  // Set by the stop control; an accept loop that ends without it is a
  // failure of the service.
  std::atomic<bool> ServiceStopping{false};

  struct Service {
    std::mutex mutex;
    // The running connection server, owned by the service main; null while
    // none runs. The control handler stops its accept loop under the mutex,
    // and the service main clears it under the mutex before freeing it.
    ConnServer* port TVR_GUARDED_BY(mutex) = nullptr;
    OdbcLogFollower odbcLog;  // its own lock
  } service;

  // The remote POP3 accounts the service collects and the collections
  // running (the scheduler is the service main's while it runs).
  AccountCollections accounts;

  Pop3ServiceState();
};

// The process's POP3 service state.
Pop3ServiceState& Pop3State();
