// The messages of a folder as one session knows them, in UID order.
//
// Every session that opens a folder nobody changed since it was scanned
// shares that one scan, read-only (a folder with 100,000 messages would
// otherwise cost each session megabytes). Beside the shared part a session
// keeps only its own small delta: the entries whose flags it set or was
// told of, and messages it learnt of after the scan. When the delta grows
// to a fair share of the table, the session takes a private copy instead.
//
// A scan reads the names of the files only (SELECT needs no more); the
// sizes and times of names it did not know before are looked up when first
// asked for, and Known() reads an entry without asking for them. That look
// at each file is also where a file that is no stored message
// (common/stored_message.h) is found out (MessageTableEntry::served); the
// next scan of the folder leaves it out.
//
// Threads: one table belongs to one session; the shared part may be read
// by any number of threads (the first to need sizes and times fills them
// in for all, once).
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <functional>
#include <iterator>
#include <mutex>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// One message of a scanned folder.
struct MessageTableEntry {
  int32_t flags = 0;     // flag mask from the file name
  uint16_t date = 0;     // DOS date word of the file's time, in UTC (SINCE, ON, BEFORE)
  // False once its file, looked at for its size and time, proved to be no
  // stored message (common/stored_message.h: a second hard link, say): no
  // command serves it, and its size and time stay 0, so nothing of the
  // file it leads to is shown.
  bool served = true;
  uint32_t size = 0;     // file size in bytes
  uint32_t uid = 0;      // the base name read as a number
  std::string baseName;  // the file name without its extension
  int64_t time = 0;      // the file's time, seconds since 1970 (INTERNALDATE)
  // The file's inode (as its directory lists it): with the folder's
  // UIDVALIDITY and the base name, what tells one message file from another
  // that took its name after it (a cache never serves one for the other).
  // A flag change renames the file and keeps it.
  uint64_t inode = 0;
};


class MessageFinder;

// A scan as sessions share it.
struct ScanEntries {
  // Fills in what the scan left for later; run once, before the first read
  // of a size, time or date. Files renamed since the scan are looked up
  // through `finder` when one is given (the finder of the command that
  // asked first, over the scan's folder).
  using Completion = std::function<void(std::vector<MessageTableEntry>&, MessageFinder* finder)>;
  ScanEntries(std::vector<MessageTableEntry> e, Completion c) : entries(std::move(e)), complete(std::move(c)) {
    if (!complete) ready.store(true, std::memory_order_relaxed);
  }
  void Complete(MessageFinder* finder = nullptr) const {
    if (ready.load(std::memory_order_acquire)) return;
    std::call_once(once, [this, finder] {
      complete(entries, finder);
      complete = nullptr;
      for (const MessageTableEntry& e : entries) unserved |= !e.served;
      ready.store(true, std::memory_order_release);
    });
  }
  bool Completed() const { return ready.load(std::memory_order_acquire); }
  // Whether the completion found a file that is no stored message: a scan
  // of the folder made now would leave it out.
  bool FoundUnserved() const { return Completed() && unserved; }

  // Written only by the completion, which every reader waits for.
  mutable std::vector<MessageTableEntry> entries;

 private:
  mutable Completion complete;
  mutable std::once_flag once;
  mutable std::atomic<bool> ready{false};
  mutable bool unserved = false;  // written by the completion only
};

class MessageTable {
 public:
  using Entries = std::vector<MessageTableEntry>;

  MessageTable();
  // A table of its own (the result of EXPUNGE, tests).
  MessageTable(Entries entries);  // NOLINT(google-explicit-constructor): a table is its entries
  // A table over a shared scan.
  explicit MessageTable(std::shared_ptr<const ScanEntries> shared);
  MessageTable(const MessageTable&);
  MessageTable(MessageTable&&) noexcept;
  MessageTable& operator=(const MessageTable&);
  MessageTable& operator=(MessageTable&&) noexcept;
  ~MessageTable();

  size_t size() const { return baseSize_ + added_.size(); }
  bool empty() const { return size() == 0; }
  const MessageTableEntry& operator[](size_t i) const {
    if (i < baseSize_) {
      base_->Complete();
      return changed_.empty() ? base_->entries[i] : Changed(i);
    }
    return added_[i - baseSize_];
  }
  // The entry for its UID, base name and flags only: its size, time and
  // date may not have been read yet.
  const MessageTableEntry& Known(size_t i) const {
    if (i < baseSize_) return changed_.empty() ? base_->entries[i] : Changed(i);
    return added_[i - baseSize_];
  }
  // Whether every size, time and date has been read.
  bool Completed() const { return base_->Completed(); }
  // Whether reading them found a file of the shared scan to be no stored
  // message (MessageTableEntry::served).
  bool FoundUnserved() const { return base_->FoundUnserved(); }
  // Reads every size, time and date now, unless done before: a command
  // that will read them over its folder passes its finder, so that files
  // renamed since the scan are looked up in the reading it makes anyway.
  void Complete(MessageFinder* finder) const { base_->Complete(finder); }
  // The highest UID (0 for an empty table), without reading any size.
  uint32_t LastUid() const { return empty() ? 0 : Known(size() - 1).uid; }
  const MessageTableEntry& front() const { return (*this)[0]; }
  const MessageTableEntry& back() const { return (*this)[size() - 1]; }

  // The positions [begin, end) of the messages whose UIDs are `low` to
  // `high` (found by halving: the table is in UID order).
  void UidPositions(uint32_t low, uint32_t high, size_t& begin, size_t& end) const;

  // Appends a message (its UID above all others).
  void push_back(MessageTableEntry entry);
  // Replaces the entry at `i` (its flags changed).
  void Set(size_t i, const MessageTableEntry& entry);
  // Whether the part that is not this session's own is shared with `other`.
  bool SharesScanWith(const MessageTable& other) const { return base_ && base_ == other.base_; }
  // Whether the table is the shared scan as it was taken: no flags set and
  // no message added by this session since.
  bool AsScanned() const { return changed_.empty() && added_.empty(); }

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = MessageTableEntry;
    using difference_type = std::ptrdiff_t;
    using pointer = const MessageTableEntry*;
    using reference = const MessageTableEntry&;
    const_iterator() = default;
    const_iterator(const MessageTable* table, size_t i) : table_(table), i_(i) {}
    reference operator*() const { return (*table_)[i_]; }
    pointer operator->() const { return &(*table_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++i_;
      return was;
    }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }
    bool operator!=(const const_iterator& o) const { return i_ != o.i_; }

   private:
    const MessageTable* table_ = nullptr;
    size_t i_ = 0;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

 private:
  const MessageTableEntry& Changed(size_t i) const;

  std::shared_ptr<const ScanEntries> base_;  // never null
  size_t baseSize_ = 0;
  Entries added_;
  std::unordered_map<size_t, MessageTableEntry> changed_;  // by index into base_
};

// Calls `visit(i)` with the position of every message of `set` in `table`
// (sequence numbers, or UIDs with `uid`), in order, until it returns false;
// the other messages are not looked at, so a command on a few messages of
// a large folder costs what it costs in a small one. False when `visit`
// returned false.
class MessageSet;
bool ForEachPosition(const MessageTable& table, const MessageSet& set, bool uid,
                     const std::function<bool(size_t i)>& visit);
