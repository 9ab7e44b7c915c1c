/*
 * Keeps three process-wide tables keyed by spool path: the paths claimed now, the owed states
 * remembered, and the journal places parked. One mutex guards them all, and each function takes it
 * once and calls no other locking function while holding it. The two take functions remove what
 * they hand out, so an entry goes to one caller only.
 */
#include "smtp/message_claims.h"

#include <map>
#include <mutex>
#include <set>

namespace smtp_internal {

namespace {

std::mutex g_claimsMutex;
std::set<std::string>& Claimed() {
  static auto* claimed = new std::set<std::string>;  // delivery threads may outlive static destruction
  return *claimed;
}

std::map<std::string, OwedInMemory>& Remembered() {
  static auto* remembered = new std::map<std::string, OwedInMemory>;
  return *remembered;
}

std::map<std::string, JournalTicket>& Parked() {
  static auto* parked = new std::map<std::string, JournalTicket>;
  return *parked;
}

}  // namespace

void MessageClaim::reset() {
  // An empty or moved-from claim leaves here without the mutex, so destroying one never releases a
  // path that another claim now holds.
  if (path_.empty()) return;
  std::lock_guard<std::mutex> lock(g_claimsMutex);
  Claimed().erase(path_);
  path_.clear();
}

MessageClaim ClaimMessage(const std::string& spoolPath) {
  MessageClaim claim;
  if (spoolPath.empty()) return claim;
  std::lock_guard<std::mutex> lock(g_claimsMutex);
  // insert reports false for a path already in the set; the claim then stays empty and its
  // destructor leaves the holder's entry alone.
  if (Claimed().insert(spoolPath).second) claim.path_ = spoolPath;
  return claim;
}

void RememberOwed(const std::string& spoolPath, OwedInMemory owed) {
  std::lock_guard<std::mutex> lock(g_claimsMutex);
  // A second state for the same path replaces the first; the two are not merged.
  Remembered()[spoolPath] = std::move(owed);
}

bool TakeRememberedOwed(const std::string& spoolPath, OwedInMemory& owed) {
  std::lock_guard<std::mutex> lock(g_claimsMutex);
  auto it = Remembered().find(spoolPath);
  if (it == Remembered().end()) return false;
  owed = std::move(it->second);
  Remembered().erase(it);
  return true;
}

void ParkJournalPlace(const std::string& spoolPath, JournalTicket ticket) {
  // An empty ticket is dropped here, so it cannot overwrite one already waiting for this path.
  if (!ticket) return;
  std::lock_guard<std::mutex> lock(g_claimsMutex);
  Parked()[spoolPath] = std::move(ticket);
}

JournalTicket TakeJournalPlace(const std::string& spoolPath) {
  std::lock_guard<std::mutex> lock(g_claimsMutex);
  auto it = Parked().find(spoolPath);
  if (it == Parked().end()) return {};
  JournalTicket ticket = std::move(it->second);
  Parked().erase(it);
  return ticket;
}

}  // namespace smtp_internal
