// A table of recent entries by text key, for state a peer can make grow
// (the login guard's addresses and names): it holds at most `capacity`
// entries and forgets one `keepMs` after it was last touched; when full,
// the entry touched longest ago goes first. Each call costs O(log n) and
// the forgetting is done a few entries at a time as entries are touched,
// so a table that a peer has filled costs no more per call than a small
// one, and never a walk over all of it. The keys sit in an ordered map,
// not a hash table, so keys chosen to collide cannot slow it down.
//
// Not thread-safe: the owner guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <list>
#include <map>
#include <string>

template <class Value>
class RecentTable {
 public:
  RecentTable(size_t capacity, int64_t keepMs) : capacity_(capacity), keepMs_(keepMs) {}

  // The entry of `key`, made (a default value) when there is none; it
  // becomes the most recent. Entries quiet for longer than keepMs, and the
  // oldest beyond the capacity, are forgotten first (never the one
  // returned). The reference holds until the next Touch, Erase or Clear.
  Value& Touch(const std::string& key, int64_t nowMs) {
    auto found = index_.find(key);
    if (found != index_.end()) {
      order_.splice(order_.end(), order_, found->second);
    } else {
      order_.push_back(Node{key, Value{}, nowMs});
      found = index_.emplace(key, std::prev(order_.end())).first;
    }
    found->second->touchedMs = nowMs;
    Forget(nowMs);
    return found->second->value;
  }

  // The entry of `key` or null; its age is left as it is.
  Value* Find(const std::string& key) {
    auto found = index_.find(key);
    return found == index_.end() ? nullptr : &found->second->value;
  }

  void Erase(const std::string& key) {
    auto found = index_.find(key);
    if (found == index_.end()) return;
    order_.erase(found->second);
    index_.erase(found);
  }

  void Clear() {
    index_.clear();
    order_.clear();
  }

  size_t Size() const { return index_.size(); }

 private:
  struct Node {
    std::string key;
    Value value;
    int64_t touchedMs;
  };

  // The most recent entry (the one just touched) is never forgotten here.
  void Forget(int64_t nowMs) {
    while (order_.size() > 1) {
      const Node& oldest = order_.front();
      if (order_.size() <= capacity_ && nowMs - oldest.touchedMs <= keepMs_) break;
      index_.erase(oldest.key);
      order_.pop_front();
    }
  }

  const size_t capacity_;
  const int64_t keepMs_;
  std::list<Node> order_;  // least recently touched first
  std::map<std::string, typename std::list<Node>::iterator> index_;
};
