#include "imapstore/message_table.h"

#include <utility>

namespace {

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
  Entries own;
  own.reserve(size());
  for (size_t k = 0; k < baseSize_; ++k) own.push_back((*this)[k]);
  for (MessageTableEntry& e : added_) own.push_back(std::move(e));
  *this = MessageTable(std::move(own));
}
