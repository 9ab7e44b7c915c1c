/*
 * Keeps a mutex-guarded copy of the accounts to collect and runs a polling thread that decides
 * which of them to start. A load replaces the rows; the thread copies them, claims one through the
 * table, adds the schedule entry that fell due and hands the request to the startCollection
 * callback. The claim stands until Finish gets that request. Claims are also kept by name and
 * domain, apart from the rows, so they outlive a reload.
 */
#include "collect/account_table.h"

#include <algorithm>

#include "common/ascii.h"
#include "common/records.h"
#include "common/schedule.h"
#include "common/service_control.h"
#include "mailproc/maildb.h"
#include "userdb/tvr_db.h"

int64_t CollectionSizeLimit(const std::string& scheduleEntry) {
  if (scheduleEntry.empty()) return 0;
  SCHEDULESTRUCT entry;
  ParseSchedule(entry, scheduleEntry.c_str());
  // Widened to 64 bits before the multiplication, so a large limit does not overflow: 100 gives
  // 102400 bytes. A zero or negative limit means none.
  return entry.limit > 0 ? static_cast<int64_t>(entry.limit) * 1024 : 0;
}

size_t RemoteAccountTable::LoadRemoteAccounts(bool imap4) {
  std::vector<RemoteAccountEntry> rows;
  ACCOUNTSTRUCT a{};
  // The database is read before the lock is taken, so starts and finishes need not wait for it.
  // Accounts skipped below do not count towards the cap.
  for (bool more = TVR_DB_GetFirstAccount(MailDb(), &a, nullptr); more && rows.size() < kMaxRemoteAccounts;
       more = TVR_DB_GetNextAccount(MailDb(), &a)) {
    if (a.Name[0] == '\0' || ((a.Flags & AccountFlagImap4) != 0) != imap4) continue;
    RemoteAccountEntry e;
    e.name = a.Name;
    e.domain = a.Domain;
    e.schedule = a.Schedule;
    e.followsSmtp = (a.Flags & AccountFlagSyncOutbasket) != 0;
    rows.push_back(std::move(e));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // New rows begin as not busy. The claims are looked up under the same lock as the swap, so one
  // made or given back during the read is still seen.
  for (RemoteAccountEntry& e : rows)
    for (const auto& [name, domain] : running_)
      if (AsciiEqualNoCase(name, e.name) && AsciiEqualNoCase(domain, e.domain)) e.busy = true;
  rows_ = std::move(rows);
  return rows_.size();
}

std::vector<RemoteAccountEntry> RemoteAccountTable::Rows() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rows_;
}

bool RemoteAccountTable::StartRow(size_t row, CollectionRequest& request) {
  if (row >= rows_.size() || rows_[row].busy) return false;
  rows_[row].busy = true;
  running_.emplace_back(rows_[row].name, rows_[row].domain);
  request.row = row;
  request.accountName = rows_[row].name;
  request.accountDomain = rows_[row].domain;
  return true;
}

bool RemoteAccountTable::TryStart(size_t row, CollectionRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  return StartRow(row, request);
}

std::vector<CollectionRequest> RemoteAccountTable::TryStartByName(const std::string& name) {
  std::vector<CollectionRequest> started;
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t row = 0; row < rows_.size(); ++row) {
    CollectionRequest request;
    if (AsciiEqualNoCase(rows_[row].name, name) && StartRow(row, request)) started.push_back(std::move(request));
  }
  return started;
}

void RemoteAccountTable::Finish(const CollectionRequest& request) {
  auto same = [&](const std::string& name, const std::string& domain) {
    return AsciiEqualNoCase(name, request.accountName) && AsciiEqualNoCase(domain, request.accountDomain);
  };
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find_if(running_.begin(), running_.end(), [&](const auto& r) { return same(r.first, r.second); });
  if (it != running_.end()) running_.erase(it);
  // A reload may have moved the account to another row: name and domain decide.
  for (RemoteAccountEntry& e : rows_)
    if (same(e.name, e.domain)) e.busy = false;
}

AccountScheduler::AccountScheduler(RemoteAccountTable& table, AccountSchedulerOptions options)
    : table_(table), options_(std::move(options)) {}

AccountScheduler::~AccountScheduler() { Stop(); }

bool AccountScheduler::Start() {
  try {
    thread_ = std::thread([this] { AccountPollThread(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void AccountScheduler::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock, or the thread could find it false and then miss the notification before
    // it waits.
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool AccountScheduler::Pause(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_; });
  return !stop_;
}

void AccountScheduler::Pass(int32_t minute, bool checkTime, bool smtpExchanging) {
  std::vector<RemoteAccountEntry> rows = table_.Rows();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].busy) continue;
    std::string due;
    bool start = smtpExchanging && rows[i].followsSmtp;
    // Asked even when the SMTP exchange has already decided the start, because this call also
    // fills in the due entry that sets the size limit. A row without a schedule leaves it empty
    // and runs without a limit.
    if (!rows[i].schedule.empty() &&
        IsScheduleDue(rows[i].schedule.c_str(), minute, checkTime, nullptr, false, &due, nullptr))
      start = true;
    if (!start) continue;
    CollectionRequest request;
    if (!table_.TryStart(i, request)) continue;
    request.scheduleEntry = due;
    options_.startCollection(request);
    if (!Pause(options_.startPauseMs)) return;
  }
}

void AccountScheduler::AccountPollThread() {
  Pass(0, false, false);
  int32_t minute = 0;
  int ticks = 0;
  while (Pause(options_.tickMs)) {
    const bool exchanging = IsSmtpUpdating();
    bool following = false;
    for (const RemoteAccountEntry& e : table_.Rows()) following |= e.followsSmtp;
    // With the defaults, 20 ticks of 3000 ms make one minute.
    const bool minutePassed = ++ticks >= options_.ticksPerMinute;
    if (minutePassed) {
      ticks = 0;
      ++minute;
    }
    if (!minutePassed && !(exchanging && following)) continue;
    Pass(minute, true, exchanging && following);
    // The marker goes only after the pass that acted on it, and stays when no row follows SMTP.
    if (options_.clearSmtpUpdating && exchanging && following) ClearSmtpUpdating();
  }
}
