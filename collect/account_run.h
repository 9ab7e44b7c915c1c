// One collection of a remote account, as both collectors run it: a shared
// account is one remote mailbox whose messages go to the local recipients
// their headers name; any other account is collected once per local user
// whose MailAccount names it (";"-separated patterns), each time into that
// user's mailbox, one connection per user, one second apart. Around the
// dialogues: the shared dial-up line (AccountFlagRas), the host lookup and
// the connection, and the log lines of both.
//
// The dialogue itself (POP3 or IMAP4) and the delivery of each message are
// the collector's (CollectorKind::fetch, DeliverCollectedMessage).
//
// Threads: RunAccountCollection runs on the collection's own thread; several
// accounts are collected at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "collect/account_table.h"
#include "common/records.h"

// One mailbox dialogue's parameters.
struct MailboxRun {
  int sock = -1;                // connected to the remote server
  const ACCOUNTSTRUCT* account = nullptr;
  bool shared = false;
  std::string userAlias;        // per-user run: the local user ("" for a shared account)
  std::string userDomain;
  std::string logUser;          // the user column of the dialogue's log lines
  std::string login, password;  // at the remote server
  std::string serverAddress;    // dotted address of the remote server
  std::string peerText;         // "Received: from" text of the deliveries
  int64_t sizeLimit = 0;        // bytes; 0: none
};

struct CollectorKind {
  const char* logPrefix = "p";
  const char* rasOwner = "";
  int32_t port = 0;  // the remote server's port
  // Login and log user of a per-user run for `user` (the account's Login
  // and Password unless AccountFlagUserLogin says otherwise).
  std::function<void(const ACCOUNTSTRUCT& account, const USERSTRUCT& user, MailboxRun& run)> perUserLogin;
  // Runs the dialogue; true when it reached its end.
  std::function<bool(const MailboxRun& run)> fetch;
  // True once the service is stopping: no further connection is made.
  std::function<bool()> stopping;
};

// Collects the account of `request` and gives its row back to `table` on
// every way out. True when every dialogue ran to its end.
bool RunAccountCollection(const CollectionRequest& request, RemoteAccountTable& table, const CollectorKind& kind);
