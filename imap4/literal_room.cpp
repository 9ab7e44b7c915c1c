/*
 * Keeps one mutex-guarded table of byte counts per client address; a granted LiteralHold adds its
 * bytes and takes them off once, on release, destruction or being overwritten.
 */
#include "imap4/literal_room.h"

#include <mutex>
#include <unordered_map>
#include <utility>

#include "common/thread_annotations.h"

namespace {

struct Held {
  std::mutex mutex;
  std::unordered_map<std::string, int64_t> bytes TVR_GUARDED_BY(mutex);
};

Held& TheHeld() {
  static auto* held = new Held;  // sessions may end during exit
  return *held;
}

}  // namespace

LiteralHold::LiteralHold(LiteralHold&& other) noexcept { *this = std::move(other); }

LiteralHold& LiteralHold::operator=(LiteralHold&& other) noexcept {
  if (this != &other) {
    Release();
    address_ = std::move(other.address_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void LiteralHold::Release() {
  if (bytes_ == 0) return;
  Held& h = TheHeld();
  std::lock_guard<std::mutex> lock(h.mutex);
  auto it = h.bytes.find(address_);
  // Dropping the entry at zero keeps only addresses with outstanding bytes in the table.
  if (it != h.bytes.end() && (it->second -= bytes_) <= 0) h.bytes.erase(it);
  bytes_ = 0;
}

bool HoldForLiteral(const std::string& address, int64_t bytes, int64_t roomLeft, LiteralHold& hold) {
  hold.Release();
  if (bytes <= 0) return true;
  Held& h = TheHeld();
  std::lock_guard<std::mutex> lock(h.mutex);
  int64_t& held = h.bytes[address];
  // With 8 MB held and 8 MB left, 4 MB more is refused, as 12 exceeds 8; the subtraction keeps the
  // sum from overflowing. A refusal needs a count above zero, so it leaves no empty entry behind.
  if (held > 0 && (bytes > INT64_MAX - held || held + bytes > roomLeft)) return false;
  held += bytes;
  hold.address_ = address;
  hold.bytes_ = bytes;
  return true;
}

int64_t LiteralBytesHeld(const std::string& address) {
  Held& h = TheHeld();
  std::lock_guard<std::mutex> lock(h.mutex);
  auto it = h.bytes.find(address);
  return it == h.bytes.end() ? 0 : it->second;
}
