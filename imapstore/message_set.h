// IMAP message sets: comma-separated numbers and ranges in any mix
// ("1,5:7" is 1, 5, 6 and 7; "5:2" is 2:5), "*" standing for the largest
// number in use (the message count for sequence numbers, the highest UID for
// UIDs). The same syntax serves sequence numbers and UIDs.
//
// Pure; any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

class MessageSet {
 public:
  // False for anything that is not a set: empty items, 0, signs, blanks,
  // numbers above 4294967295.
  bool Parse(std::string_view text);
  // True when `number` is in the set; `largest` is what "*" stands for.
  bool Contains(uint32_t number, uint32_t largest) const;
  // The smallest number of the set above `previous`, or 0 when there is none.
  // "*" is `largest`, so an open range ends there: a walk over a set never
  // runs past the largest number in use.
  uint32_t Next(uint32_t previous, uint32_t largest) const;
  bool empty() const { return ranges_.empty(); }
  // The numbers of the set as ranges, ascending, apart and not adjacent:
  // what a walk over the messages of the set visits, without looking at
  // the others.
  struct Span {
    uint32_t low = 0, high = 0;
  };
  std::vector<Span> Spans(uint32_t largest) const;

 private:
  struct Range {
    uint32_t first = 0, last = 0;  // 0 stands for "*"
  };
  static void Bounds(const Range& r, uint32_t largest, uint32_t& low, uint32_t& high);
  std::vector<Range> ranges_;
};

// The two operations by text; an unparsable set contains nothing.
bool MessageSetContains(std::string_view set, uint32_t number, uint32_t largest);
uint32_t MessageSetNext(std::string_view set, uint32_t previous, uint32_t largest);
