/*
 * Keeps a session's view of a folder in three parts: the shared scan in base_, replaced entries in
 * changed_ by index, and later messages in added_, at positions from baseSize_ on. Set and
 * push_back write only to the session's parts, until Set finds changed_ too large and rebuilds the
 * table as its own. ForEachPosition turns a set's spans into positions, by arithmetic for sequence
 * numbers and by UidPositions for UIDs.
 */
#include "imapstore/message_table.h"

#include "imapstore/message_set.h"

#include <algorithm>
#include <utility>

namespace {

// One empty scan stands in wherever a table has none, so base_ can be dereferenced without a null
// check.
const std::shared_ptr<const ScanEntries>& NoEntries() {
  static const auto none = std::make_shared<const ScanEntries>(MessageTable::Entries{}, nullptr);
  return none;
}

}  // namespace

MessageTable::MessageTable() : base_(NoEntries()) {}

MessageTable::MessageTable(Entries entries)
    : base_(std::make_shared<const ScanEntries>(std::move(entries), nullptr)), baseSize_(base_->entries.size()) {}

MessageTable::MessageTable(std::shared_ptr<const ScanEntries> shared)
    : base_(shared ? std::move(shared) : NoEntries()), baseSize_(base_->entries.size()) {}

MessageTable::MessageTable(const MessageTable&) = default;
// The source is left a valid empty table: base_ and baseSize_ change together, and the clears are
// needed because a moved-from container may still hold entries.
MessageTable::MessageTable(MessageTable&& o) noexcept
    : base_(std::exchange(o.base_, NoEntries())), baseSize_(std::exchange(o.baseSize_, 0)),
      added_(std::move(o.added_)), changed_(std::move(o.changed_)) {
  o.added_.clear();
  o.changed_.clear();
}
MessageTable& MessageTable::operator=(const MessageTable&) = default;
MessageTable& MessageTable::operator=(MessageTable&& o) noexcept {
  if (this != &o) {
    base_ = std::exchange(o.base_, NoEntries());
    baseSize_ = std::exchange(o.baseSize_, 0);
    added_ = std::move(o.added_);
    changed_ = std::move(o.changed_);
    o.added_.clear();
    o.changed_.clear();
  }
  return *this;
}
MessageTable::~MessageTable() = default;

const MessageTableEntry& MessageTable::Changed(size_t i) const {
  auto it = changed_.find(i);
  return it == changed_.end() ? base_->entries[i] : it->second;
}

void MessageTable::UidPositions(uint32_t low, uint32_t high, size_t& begin, size_t& end) const {
  // The first position whose UID is not below `uid`.
  auto first = [this](uint64_t uid) {
    // Searches with Known, as operator[] would make the scan read every size and time just to
    // compare UIDs.
    size_t a = 0, b = size();
    while (a < b) {
      const size_t mid = a + (b - a) / 2;
      if (Known(mid).uid < uid) a = mid + 1;
      else b = mid;
    }
    return a;
  };
  begin = first(low);
  // The sum is 64-bit so that a high of 4294967295 gives the table's end, not position 0.
  end = std::max(begin, first(static_cast<uint64_t>(high) + 1));
}

void MessageTable::push_back(MessageTableEntry entry) { added_.push_back(std::move(entry)); }

void MessageTable::Set(size_t i, const MessageTableEntry& entry) {
  if (i >= baseSize_) {
    added_[i - baseSize_] = entry;
    return;
  }
  changed_[i] = entry;
  // Past a quarter of the table the delta costs more than a copy of its
  // own: the session takes one (and shares nothing from then on).
  if (changed_.size() * 4 <= baseSize_ || changed_.size() < 64) return;
  // With 1000 scanned entries the 251st changed one gets here; with 100, the 64th does.
  Entries own;
  own.reserve(size());
  // operator[] picks up the changed entries and completes the scan first. The new table counts as
  // completed from the start, so sizes not read by now would stay 0.
  for (size_t k = 0; k < baseSize_; ++k) own.push_back((*this)[k]);
  for (MessageTableEntry& e : added_) own.push_back(std::move(e));
  *this = MessageTable(std::move(own));
}

bool ForEachPosition(const MessageTable& table, const MessageSet& set, bool uid,
                     const std::function<bool(size_t i)>& visit) {
  const uint32_t largest = uid ? table.LastUid() : static_cast<uint32_t>(table.size());
  for (const MessageSet::Span& span : set.Spans(largest)) {
    // Sequence number 1 is position 0: span 3:5 in a table of 4 visits positions 2 and 3, and a
    // span wholly past the end visits none.
    size_t i = span.low - 1, end = std::min<size_t>(span.high, table.size());
    if (uid) table.UidPositions(span.low, span.high, i, end);
    for (; i < end; ++i)
      if (!visit(i)) return false;
  }
  return true;
}
