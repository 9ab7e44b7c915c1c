/*
 * Turns the text of a set into ranges and answers questions about them. Parse keeps the ranges in
 * the order written and stores "*" as 0, because its value is known only when a query passes
 * `largest`. Contains, Next and Spans resolve each range through Bounds first, so one parsed set
 * can be asked again with another `largest`. The two free functions parse the text afresh on every
 * call.
 */
#include "imapstore/message_set.h"

#include <algorithm>

namespace {

// One set number: a non-zero decimal or "*" (0).
bool ParseNumber(std::string_view s, uint32_t& n) {
  if (s == "*") {
    n = 0;
    return true;
  }
  // Ten digits are enough for 4294967295 and cannot overflow the 64-bit `v`, so the range check
  // can wait until after the loop.
  if (s.empty() || s.size() > 10) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v == 0 || v > 0xFFFFFFFFull) return false;
  n = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

bool MessageSet::Parse(std::string_view text) {
  ranges_.clear();
  if (text.empty()) return false;
  size_t start = 0;
  // `<=` gives a trailing comma one more, empty item: for "1," start becomes 2, the size, and
  // ParseNumber refuses the empty text.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string_view item = text.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                 : comma - start);
    Range r;
    size_t colon = item.find(':');
    bool ok = colon == std::string_view::npos
                  ? ParseNumber(item, r.first)
                  : ParseNumber(item.substr(0, colon), r.first) && ParseNumber(item.substr(colon + 1), r.last);
    if (!ok) {
      ranges_.clear();
      return false;
    }
    if (colon == std::string_view::npos) r.last = r.first;
    ranges_.push_back(r);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return true;
}

void MessageSet::Bounds(const Range& r, uint32_t largest, uint32_t& low, uint32_t& high) {
  // The ends are ordered only after "*" is replaced: 12:* with largest 9 gives a = 12, b = 9, and
  // so low 9, high 12.
  uint32_t a = r.first == 0 ? largest : r.first;
  uint32_t b = r.last == 0 ? largest : r.last;
  low = a < b ? a : b;
  high = a < b ? b : a;
}

bool MessageSet::Contains(uint32_t number, uint32_t largest) const {
  if (number == 0) return false;
  for (const Range& r : ranges_) {
    uint32_t low, high;
    Bounds(r, largest, low, high);
    if (low != 0 && number >= low && number <= high) return true;
  }
  return false;
}

uint32_t MessageSet::Next(uint32_t previous, uint32_t largest) const {
  // Nothing lies above the highest number, and previous + 1 would wrap to 0 below.
  if (previous == 0xFFFFFFFFu) return 0;
  uint32_t best = 0;
  for (const Range& r : ranges_) {
    uint32_t low, high;
    Bounds(r, largest, low, high);
    if (low == 0) continue;
    uint32_t candidate = previous + 1 > low ? previous + 1 : low;
    if (candidate <= high && (best == 0 || candidate < best)) best = candidate;
  }
  return best;
}

std::vector<MessageSet::Span> MessageSet::Spans(uint32_t largest) const {
  std::vector<Span> all;
  for (const Range& r : ranges_) {
    Span s;
    Bounds(r, largest, s.low, s.high);
    if (s.low != 0) all.push_back(s);
  }
  std::sort(all.begin(), all.end(), [](const Span& a, const Span& b) { return a.low < b.low; });
  std::vector<Span> out;
  for (const Span& s : all) {
    // Widened to 64 bits so that a high of 4294967295 does not wrap. The + 1 also joins
    // neighbours: 1:3 and 4 become 1:4.
    if (!out.empty() && s.low <= static_cast<uint64_t>(out.back().high) + 1)
      out.back().high = std::max(out.back().high, s.high);
    else
      out.push_back(s);
  }
  return out;
}

bool MessageSetContains(std::string_view set, uint32_t number, uint32_t largest) {
  MessageSet s;
  return s.Parse(set) && s.Contains(number, largest);
}

uint32_t MessageSetNext(std::string_view set, uint32_t previous, uint32_t largest) {
  MessageSet s;
  return s.Parse(set) ? s.Next(previous, largest) : 0;
}
