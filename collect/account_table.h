// The remote accounts a mail service collects, and the scheduler that
// decides when each is collected.
//
// The table holds the accounts of the user database that the service
// collects (the POP3 service those without AccountFlagImap4, the IMAP4
// service those with it), at most 100, in the database's listing order. An
// account is its name within its domain (mailproc/account_scope.h): two
// domains' accounts of one name are two rows.
// It is loaded at start and on every reload. A row is busy from the moment
// its collection is requested until the collection ends: the busy flag is
// the only guard against two collections of one account, so it is taken
// under the table's lock (TryStart) and given back by the collection on
// every way out (Finish).
//
// The scheduler thread looks at the table every 3 seconds: once a minute
// every row whose schedule is due (common/schedule.h, with the minute
// counter of the scheduler and the time window) is started, and while the
// SMTP service exchanges mail (its `Updating` marker is 1) every row that
// follows SMTP exchanges (AccountFlagSyncOutbasket) is started as well. At
// its first pass every row due at start-up is started.
//
// Threads: every method of RemoteAccountTable may be called from any
// thread. AccountScheduler is started and stopped by the service thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/thread_annotations.h"

inline constexpr size_t kMaxRemoteAccounts = 100;

// One row of the table.
struct RemoteAccountEntry {
  std::string name;      // ACCOUNTSTRUCT Name
  std::string domain;    // ACCOUNTSTRUCT Domain ("" for a global account without one)
  std::string schedule;  // ";"-separated schedule entries
  bool busy = false;     // a collection of this account runs
  bool followsSmtp = false;  // AccountFlagSyncOutbasket
};

// What a collection is handed: the row and the schedule entry that fell due
// ("" for a run-now request; its limit, in kilobytes, is the size limit of
// the run).
struct CollectionRequest {
  size_t row = 0;
  std::string accountName;
  std::string accountDomain;
  std::string scheduleEntry;
};

// The size limit of a run in bytes from its due schedule entry (0: none).
int64_t CollectionSizeLimit(const std::string& scheduleEntry);

class RemoteAccountTable {
 public:
  // Rebuilds the table from the user database: the accounts with a name
  // whose AccountFlagImap4 equals `imap4`. A row of an account that is being
  // collected keeps its busy flag (the collection gives it back). Returns
  // the number of rows.
  size_t LoadRemoteAccounts(bool imap4);

  // Rows, copied (for tests and the scheduler).
  std::vector<RemoteAccountEntry> Rows() const;

  // Marks row `row` busy when it is not; false when it is busy or gone.
  bool TryStart(size_t row, CollectionRequest& request);
  // The rows of the accounts named `name` (ignoring case; one per domain
  // that has one) that are not busy, each marked busy as TryStart does.
  std::vector<CollectionRequest> TryStartByName(const std::string& name);
  // The collection of `request` ended: its account is no longer busy.
  void Finish(const CollectionRequest& request);

 private:
  bool StartRow(size_t row, CollectionRequest& request) TVR_REQUIRES(mutex_);

  mutable std::mutex mutex_;
  std::vector<RemoteAccountEntry> rows_ TVR_GUARDED_BY(mutex_);
  // Accounts being collected, by name and domain: a reload keeps them busy.
  std::vector<std::pair<std::string, std::string>> running_ TVR_GUARDED_BY(mutex_);
};

struct AccountSchedulerOptions {
  // Starts the collection of `request` on a thread of its own; the
  // collection calls RemoteAccountTable::Finish when it ends.
  std::function<void(const CollectionRequest& request)> startCollection;
  // The POP3 service deletes the SMTP service's Updating marker after a
  // pass that started the accounts following it.
  bool clearSmtpUpdating = false;
  // Pauses (tests shorten them).
  int tickMs = 3000;       // between two looks at the table
  int ticksPerMinute = 20;
  int startPauseMs = 1000;  // after starting a collection
};

class AccountScheduler {
 public:
  AccountScheduler(RemoteAccountTable& table, AccountSchedulerOptions options);
  ~AccountScheduler();  // stops the thread
  AccountScheduler(const AccountScheduler&) = delete;
  AccountScheduler& operator=(const AccountScheduler&) = delete;

  // False when the thread cannot be started.
  bool Start();
  // Ends the thread (waits for it). Idempotent.
  void Stop();

 private:
  void AccountPollThread();  // the thread's body
  void Pass(int32_t minute, bool checkTime, bool smtpExchanging);
  bool Pause(int ms);  // false when stopped

  RemoteAccountTable& table_;
  AccountSchedulerOptions options_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ TVR_GUARDED_BY(mutex_) = false;
};
