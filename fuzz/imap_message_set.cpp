// IMAP message sets (imapstore/message_set.h) as a client writes them after
// FETCH, STORE, COPY and SEARCH. The input is the set text.
//
// Checked, for several values of "*": walking the set with Next visits
// increasing numbers within 1..largest, each of them in the set, and (for
// small folders) exactly the numbers Contains accepts.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_home.h"
#include "imapstore/message_set.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  MessageSet set;
  if (!set.Parse(text)) {
    FUZZ_CHECK(set.empty(), "a refused set keeps ranges");
    FUZZ_CHECK(MessageSetNext(text, 0, 100) == 0, "a refused set has members");
    return 0;
  }
  FUZZ_CHECK(!set.empty(), "an accepted set is empty");
  for (uint32_t largest : {0u, 1u, 7u, 150u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    std::vector<uint32_t> walked;
    uint32_t n = 0;
    while (walked.size() < 2000 && (n = set.Next(n, largest)) != 0) {
      FUZZ_CHECK(walked.empty() || n > walked.back(), "Next does not increase");
      FUZZ_CHECK(set.Contains(n, largest), "Next gave a number outside the set");
      walked.push_back(n);
    }
    if (largest <= 150) {
      size_t k = 0;
      for (uint32_t m = 1; m <= 200; ++m) {
        bool inWalk = k < walked.size() && walked[k] == m;
        if (inWalk) ++k;
        FUZZ_CHECK(set.Contains(m, largest) == inWalk, "Contains and Next disagree");
      }
      size_t small = 0;
      while (small < walked.size() && walked[small] <= 200) ++small;
      FUZZ_CHECK(k == small, "Next gave a number Contains refuses");
    }
    FUZZ_CHECK(MessageSetNext(text, 0, largest) == (walked.empty() ? 0 : walked[0]),
               "MessageSetNext differs from MessageSet::Next");
  }
  return 0;
}
