// The running state of a collecting service (POP3, IMAP4), in one object
// that owns its locks: what the service main, the control handler and the
// collection threads share.
//
//   group            guarded by        touched by
//   ---------------  ----------------  ------------------------------------
//   stop flag        atomic            the control handler, the service main
//   service          service.mutex     the service main, the control handler
//   accounts         its own lock      the service main, reloads, the
//                                      scheduler, the collection threads
//
// One object per process: a process runs one service (Pop3State(),
// ImapState()).
#pragma once

#include <atomic>
#include <mutex>
#include <utility>

#include "collect/service_collections.h"
#include "common/service_runtime.h"
#include "common/thread_annotations.h"

class ConnServer;

struct CollectingServiceState {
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

  // The remote accounts the service collects (loaded at start and on every
  // reload) and the collections running.
  AccountCollections accounts;

  // `imap4` and `body` as AccountCollections takes them.
  CollectingServiceState(bool imap4, CollectionThreadBody body) : accounts(imap4, std::move(body)) {}
};
