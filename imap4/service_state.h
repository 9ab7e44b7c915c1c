// The running state of the IMAP4 service, in one object that owns its
// locks: what the service main, the control handler and (later) the
// remote-account threads share.
//
//   group            guarded by        touched by
//   ---------------  ----------------  ------------------------------------
//   stop flag        atomic            the control handler, the service main
//   service          service.mutex     the service main, the control handler
//   accounts         its own lock      the service main, reloads, the
//                                      scheduler, the collection threads
//
// One object per process: a process runs one IMAP4 service.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "collect/service_collections.h"
#include "common/service_runtime.h"
#include "common/thread_annotations.h"

class ConnServer;

struct ImapServiceState {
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

  // The remote IMAP4 accounts collected into local mailboxes (loaded at
  // start and on every reload) and the collections running.
  AccountCollections accounts;

  ImapServiceState();
};

// The process's IMAP4 service state.
ImapServiceState& ImapState();
