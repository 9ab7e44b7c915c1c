// Addresses and domains a data source held nothing of, remembered for a
// moment.
//
// Most mail a server receives comes from senders outside its domains, and
// every relayed message goes to a recipient outside them; asking a
// database server about each costs a round trip that a busy machine makes
// slow. When a read of an address (userdb/odbc_address.h) finds neither a
// list, program alias or user of it nor a record of its domain, the ODBC
// store remembers both facts for kLife - the address names nothing, its
// domain has no record - and answers the same address, and the record of
// that domain, from them in the meantime. A domain or record another
// program adds in that time is seen at most kLife later - as if its save
// had taken that much longer. Only what was found missing is remembered:
// what an address names, or a domain that has its record, is read again by
// every question, and a write of this store forgets everything at once. A
// read the source could not answer is never remembered.
//
// Thread-safe; one per store.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace userdb {

class AbsentNames {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kLife{1000};
  // Names remembered at most: a full table drops those older than half the
  // life (all of them if that is not enough), so senders of ever new
  // addresses cannot make it grow.
  static constexpr size_t kMaxNames = 4096;

  // The name of an address, and of its domain's record.
  static std::string Address(const std::string& local, const std::string& domain) { return local + "@" + domain; }
  static std::string Domain(const std::string& domain) { return "@" + domain; }

  // `writes` is the store's count of its saves and deletes when the read
  // began; `at` when it began.
  void Remember(const std::string& name, uint64_t writes, Clock::time_point at);
  // True when `name` (compared without regard to case) was found missing
  // less than kLife before `now`, with no write of the store since.
  bool Missing(const std::string& name, uint64_t writes, Clock::time_point now);
  size_t Size();  // names remembered now

 private:
  struct Entry {
    uint64_t writes;
    Clock::time_point at;
  };
  std::mutex mu_;
  std::unordered_map<std::string, Entry> names_;  // by lower-case name
};

}  // namespace userdb
