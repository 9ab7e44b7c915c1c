/*
 * A mutex-guarded map from lower-cased name to the write count and time of the read that missed
 * it; entries leave it when a question finds them outdated or when a full table makes room.
 */
#include "userdb/odbc_absent.h"

#include "common/ascii.h"

namespace userdb {

void AbsentNames::Remember(const std::string& name, uint64_t writes, Clock::time_point at) {
  std::lock_guard<std::mutex> g(mu_);
  if (names_.size() >= kMaxNames) {
    // Those past half their life first; when all are younger, all of them.
    const Clock::time_point now = Clock::now();
    std::erase_if(names_, [&](const auto& e) { return now - e.second.at >= kLife / 2; });
    if (names_.size() >= kMaxNames) names_.clear();
  }
  names_[AsciiLowerCopy(name)] = Entry{writes, at};
}

bool AbsentNames::Missing(const std::string& name, uint64_t writes, Clock::time_point now) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = names_.find(AsciiLowerCopy(name));
  if (it == names_.end()) return false;
  // Any difference in the count ends the entry, as does an age of exactly kLife.
  if (it->second.writes != writes || now - it->second.at >= kLife) {
    names_.erase(it);
    return false;
  }
  return true;
}

size_t AbsentNames::Size() {
  std::lock_guard<std::mutex> g(mu_);
  return names_.size();
}

}  // namespace userdb
