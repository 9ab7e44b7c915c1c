#include "smtp/message_claims.h"

#include <mutex>
#include <set>

namespace smtp_internal {

namespace {

std::mutex g_claimsMutex;
std::set<std::string>& Claimed() {
  static auto* claimed = new std::set<std::string>;  // delivery threads may outlive static destruction
  return *claimed;
}

}  // namespace

void MessageClaim::reset() {
  if (path_.empty()) return;
  std::lock_guard<std::mutex> lock(g_claimsMutex);
  Claimed().erase(path_);
  path_.clear();
}

MessageClaim ClaimMessage(const std::string& spoolPath) {
  MessageClaim claim;
  if (spoolPath.empty()) return claim;
  std::lock_guard<std::mutex> lock(g_claimsMutex);
  if (Claimed().insert(spoolPath).second) claim.path_ = spoolPath;
  return claim;
}

}  // namespace smtp_internal
